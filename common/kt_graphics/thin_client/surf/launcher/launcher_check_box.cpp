/*
 * Draws a box with a tick or dot over it and a label beside it, and turns a press and release into
 * a change of state. A press inside the box arms m_pressed; the release clears it, updates
 * m_checked and then tells the owner. The indicator always exists, and only its alpha shows
 * whether the box is checked.
 */
#include "launcher_check_box.h"

#include <algorithm>

#include "clip_stack.h"
#include "launcher_button.h"
#include "launcher_icon.h"

CLauncherCheckBox::CLauncherCheckBox(CSurf* parent, CLauncherSurf* owner, const CKTString& label,
                                     int checked, int style)
    : CLauncherSurf(parent, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1)),
      m_pOwner(owner),
      m_checked(checked) {
  m_pBox = new CLauncherRect(this, LauncherColor::kText, 58, ScaleByDPI(10));
  m_pBox->CSurf::SetRect(0, CKTRect(0, 0, 1, 1), 1);
  m_pBox->CSurf::SetRect(1, CKTRect(0, 0, 1, 1), 1);
  AddChild(m_pBox);
  if (style == kTick) {
    m_pTick = AddIcon(kCheckImageId);
  } else {
    m_pDot = new CLauncherRect(this, LauncherColor::kText, 1, ScaleByDPI(10) - 2);
    AddChild(m_pDot);
  }
  m_pLabel = AddLabel(label, 16, 0xFFFFFF);
  // m_checked already holds the starting value, so SetChecked would return early here; the alpha
  // is set directly instead.
  if (checked == 0) GetIndicator()->CSurf::SetAlpha(0, 0);
}

CSurf* CLauncherCheckBox::GetIndicator() const {
  return m_pTick != nullptr ? static_cast<CSurf*>(m_pTick) : m_pDot;
}

CKTString CLauncherCheckBox::GetLabel() const { return m_pLabel->GetText(); }

void CLauncherCheckBox::SetLabel(const CKTString& text) { m_pLabel->ReplaceText(text); }

void CLauncherCheckBox::SetChecked(int checked) {
  if (checked == m_checked) return;
  m_checked = checked;
  GetIndicator()->FadeTo(checked != 0 ? 255 : 0, 250);
}

// The label is placed after the full square side, not after the capped box. Unscaled, a 200 x 40
// rect gives side 40 and a 30 x 30 box, and the label starts 44 in for layout 1 or 52 for layout
// 0.
void CLauncherCheckBox::Layout(const CKTRect& rect, int layout) {
  const int side = std::min(std::max(0, rect.height), std::max(0, rect.width));
  CKTRect square(rect.x, rect.y, side, side);
  square.LimitSizeCentered(ScaleByDPI(30), ScaleByDPI(30));
  if (m_pTick != nullptr) m_pTick->SetRect(layout, square, 0);
  m_pBox->SetRect(layout, square, 0);
  if (m_pDot != nullptr) m_pDot->SetRect(layout, InsetRect(square, 2, 2, 2, 2), 0);
  const int gap = ScaleByDPI(4) + (layout == 0 ? ScaleByDPI(8) : 0);
  CKTRect label = InsetRect(rect, side + gap, 0, 0, 0);
  label.LimitHeightCentered(ScaleByDPI(16));
  m_pLabel->SetRect(layout, label, 0);
}

bool CLauncherCheckBox::InBox(int layout, int x, int y, CClipStack* clip) {
  const CKTRect local = m_pBox->GetRect(layout & 1);
  if (!local.Contains(x, y)) return false;
  if (clip == nullptr) return true;
  const CKTRect screen = m_pBox->GetScreenRect(layout & 1, 0);
  // Shifts the point from local to screen coordinates: local box x 10, screen x 110 and point 15
  // give 115. The sums are 64-bit so that extreme values are rejected below instead of
  // overflowing.
  const int64_t sx = int64_t{screen.x} + x - local.x;
  const int64_t sy = int64_t{screen.y} + y - local.y;
  if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return false;
  return clip->GetClip().Contains(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
}

int CLauncherCheckBox::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (IsTouchable(layout) == 0 || !InBox(layout, x, y, clip)) return 0;
  return (m_style & (0x1000u | 0x100000u)) != 0 ? 2 : 1;
}

int CLauncherCheckBox::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack* clip) {
  if (m_alpha < 1) return 2;
  if (!InBox(layout, x, y, clip)) return 2;
  m_pressed = 1;
  return 1;
}

int CLauncherCheckBox::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (m_pressed == 0) return 2;
  m_pressed = 0;
  // A radio box only turns itself on; its owner turns the others off.
  if (m_pTick != nullptr || m_checked == 0) SetChecked(m_checked == 0 ? 1 : 0);
  // The owner is told after the state is set, and also when a dot that was already on is tapped
  // again.
  if (m_pOwner != nullptr) m_pOwner->OnCheckChanged(this, m_checked);
  return 1;
}
