#pragma once
// On-screen keys: a button that reports its press to a key handler (the text-entry panel
// is one) with a click, and shows a text, a picture or a character of a normal/shifted
// pair. Keys are client-made: they never report to the controller.
#include <cstdint>

#include "ktstring.h"
#include "surf_button.h"

class CKeyboardKey;
class CSurfText;

class CKeyHandler {
 public:
  virtual ~CKeyHandler() = default;
  virtual void OnKey(CKeyboardKey* key) = 0;
};

class CKeyboardKey : public CSurfButton {
 public:
  static constexpr int kLabelSize = 18;

  // A key with a text label.
  CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKeyHandler* handler,
               const CKTString& label);
  // A key showing a picture of the graphic store.
  CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKeyHandler* handler,
               int imageId);
  // A key of a character pair: the label shows the normal one until shifted.
  CKeyboardKey(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKeyHandler* handler,
               char16_t normal, char16_t shifted);

  using CSurfButton::SetRect;
  int SetRect(int layout, const CKTRect& rect, int quiet) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  bool ReportsToController() const override { return false; }

  void SetShift(int on);
  char16_t GetNormal() const { return m_normal; }
  char16_t GetShifted() const { return m_shifted; }
  CSurfText* GetLabel() const { return m_pLabel; }
  CKeyHandler* GetHandler() const { return m_pHandler; }

 private:
  void BuildLabel(const CKTString& text);

  CKeyHandler* m_pHandler;
  char16_t m_normal = 0;
  char16_t m_shifted = 0;
  CSurfText* m_pLabel = nullptr;
};
