#pragma once
// CLauncherCheckBox: a labelled check box (tick) or radio box (dot) that reports a tap to
// its owner with OnCheckChanged.
#include "ktstring.h"
#include "launcher_surf.h"

class CLauncherIcon;

class CLauncherCheckBox : public CLauncherSurf {
 public:
  enum Style { kTick = 0, kDot = 1 };

  CLauncherCheckBox(CSurf* parent, CLauncherSurf* owner, const CKTString& label, int checked,
                    int style);
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void Layout(const CKTRect& rect, int layout) override;

  virtual CKTString GetLabel() const;
  virtual void SetChecked(int checked);
  int IsChecked() const { return m_checked; }
  void SetLabel(const CKTString& text);
  // The tick, else the dot.
  CSurf* GetIndicator() const;
  CSurf* GetBox() const { return m_pBox; }
  CLauncherLabel* GetLabelSurf() const { return m_pLabel; }
  int IsPressed() const { return m_pressed; }

 private:
  // Whether a point of this surface's coordinates lies in the box's clipped screen rect.
  bool InBox(int layout, int x, int y, CClipStack* clip);

  CLauncherSurf* m_pOwner;
  CLauncherRect* m_pBox = nullptr;
  CLauncherRect* m_pDot = nullptr;
  CLauncherIcon* m_pTick = nullptr;
  CLauncherLabel* m_pLabel = nullptr;
  int m_checked;
  int m_pressed = 0;
};
