#pragma once
// CEditBox: the launcher's one-line text field, an edit text over an optional backdrop and
// outline. Changes of the text reach the owner with the edit text's pointer, so a page with
// several boxes can tell them apart.
#include <cstdint>

#include "ktstring.h"
#include "launcher_surf.h"

class CEditBox : public CLauncherSurf {
 public:
  enum BoxStyle { kFaint = 0, kSolid = 1, kDark = 2, kDisplayOnly = 3, kOutlined = 4 };
  // Edit flags: the edit text's masking flags (bit 0 shows every character as U+25CF).
  enum EditFlags { kPasswordMask = 1 };
  static constexpr int kFontSize = 16;
  static constexpr int kRadius = 10;
  static constexpr int kTextInset = 10;
  static constexpr int kFaintAlpha = 64;
  static constexpr int kDisabledBackdropAlpha = 32;
  static constexpr int kDisabledOutlineAlpha = 128;

  CEditBox(CLauncherSurf* owner, const CKTString& text, const CKTString& name, int boxStyle,
           int editFlags);

  void Layout(const CKTRect& rect, int layout) override;
  void OnThemeChanged() override;
  void OnEditChanged(CSurfEditText* edit) override;
  // A display-only box lets touches through to what lies below it.
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;

  void SetText(const CKTString& text);
  CKTString GetText() const;
  const CKTString* GetTextRef() const;
  void SetEnabled(int enabled);
  // Tab moves the key focus from this box to the other one.
  void SetNext(CEditBox* other);
  void SetBackgroundColor(uint32_t color);
  uint32_t GetBackgroundColor() const;

  CSurfEditText* GetEditText() const { return m_pEdit; }
  CLauncherRect* GetBackdrop() const { return m_pBackdrop; }
  CLauncherRect* GetOutline() const { return m_pOutline; }
  int GetBoxStyle() const { return m_boxStyle; }

 private:
  uint32_t BackdropColor() const;

  CLauncherSurf* m_pOwner;
  CLauncherRect* m_pBackdrop = nullptr;
  CLauncherRect* m_pOutline = nullptr;
  CSurfEditText* m_pEdit = nullptr;
  int m_boxStyle;
};
