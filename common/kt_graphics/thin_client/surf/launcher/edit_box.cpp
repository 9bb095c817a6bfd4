/*
 * Wraps an edit text in a launcher surface whose box style decides which decorations exist around
 * it. The backdrop and outline are optional and stay null when the style has none, so methods test
 * them before use, while the edit text is created for every style. The edit text reports to this
 * box, which forwards the change to its owner. A display-only box has neither decoration, is
 * read-only and declines touches.
 */
#include "edit_box.h"

#include "surf_rect.h"

namespace {
constexpr int kFadeMs = 250;
}  // namespace

CEditBox::CEditBox(CLauncherSurf* owner, const CKTString& text, const CKTString& name,
                   int boxStyle, int editFlags)
    : CLauncherSurf(owner), m_pOwner(owner), m_boxStyle(boxStyle) {
  if (boxStyle != kDisplayOnly) {
    m_pBackdrop = new CLauncherRect(this, BackdropColor(), 1, ScaleByDPI(kRadius));
    // Solid and dark boxes are fully opaque; faint and outlined ones get kFaintAlpha.
    m_pBackdrop->CSurf::SetAlpha(boxStyle == kSolid || boxStyle == kDark ? 255 : kFaintAlpha, 0);
    AddChild(m_pBackdrop);
  }
  if (boxStyle == kOutlined) {
    m_pOutline = new CLauncherRect(this, LauncherTextColor(), 58, ScaleByDPI(kRadius));
    AddChild(m_pOutline);
  }
  m_pEdit = new CSurfEditText(this, NewLocalSurfID(), CKTRect(), CKTRect(), text,
                              ScaleByDPI(kFontSize), this);
  m_pEdit->SetFieldName(name);
  m_pEdit->SetTextColors(LauncherTextColor(), LauncherTextColor());
  // The flag is added to the current style, since assigning it alone would drop the bits the edit
  // text already has.
  if (boxStyle == kDisplayOnly) m_pEdit->SetStyle(m_pEdit->GetStyle() | EditStyle::kReadOnly);
  m_pEdit->SetMaskFlags(editFlags);
  AddChild(m_pEdit);
}

uint32_t CEditBox::BackdropColor() const {
  return m_boxStyle == kDark ? LauncherColor::kDarkEditBackdrop : LauncherEditBoxColor();
}

void CEditBox::Layout(const CKTRect& rect, int layout) {
  if (m_pBackdrop != nullptr) m_pBackdrop->SetRect(layout, rect, 0);
  if (m_pOutline != nullptr) m_pOutline->SetRect(layout, rect, 0);
  const int inset = ScaleByDPI(kTextInset);
  m_pEdit->SetRect(layout, InsetRect(rect, inset, 0, inset, 0), 0);
}

void CEditBox::OnThemeChanged() {
  // Colours are taken afresh from the theme, so one given through SetBackgroundColor lasts until
  // the next theme change.
  if (m_pBackdrop != nullptr) m_pBackdrop->SetFillColor(BackdropColor());
  if (m_pOutline != nullptr) m_pOutline->SetFillColor(LauncherTextColor());
  m_pEdit->SetTextColors(LauncherTextColor(), LauncherTextColor());
  CLauncherSurf::OnThemeChanged();
}

void CEditBox::OnEditChanged(CSurfEditText* edit) {
  // The edit text's own pointer is passed on, not the box's; owners compare it with GetEditText().
  if (m_pOwner != nullptr) m_pOwner->OnEditChanged(edit);
}

int CEditBox::HitTest(int layout, int x, int y, CClipStack* clip) {
  // Reporting no hit here is what lets the surface below receive the touch; the touch handlers
  // below decline with 2 for the same style.
  if (m_boxStyle == kDisplayOnly) return 0;
  return CLauncherSurf::HitTest(layout, x, y, clip);
}

int CEditBox::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if (m_boxStyle == kDisplayOnly) return 2;
  return CLauncherSurf::OnTouchDown(layout, x, y, keyFlags, clip);
}

int CEditBox::OnTouchMove(int layout, int x, int y, int keyFlags) {
  if (m_boxStyle == kDisplayOnly) return 2;
  return CLauncherSurf::OnTouchMove(layout, x, y, keyFlags);
}

int CEditBox::OnTouchUp(int layout, int x, int y, int keyFlags) {
  if (m_boxStyle == kDisplayOnly) return 2;
  return CLauncherSurf::OnTouchUp(layout, x, y, keyFlags);
}

void CEditBox::SetText(const CKTString& text) { m_pEdit->SetText(text); }

CKTString CEditBox::GetText() const { return m_pEdit->GetEditText(); }

const CKTString* CEditBox::GetTextRef() const {
  // The pointer refers to the edit text's own string, so it must not outlive this box.
  return m_pEdit != nullptr ? &m_pEdit->GetText() : nullptr;
}

void CEditBox::SetEnabled(int enabled) {
  m_pEdit->SetEnabled(enabled);
  if (m_pBackdrop != nullptr) m_pBackdrop->FadeTo(enabled != 0 ? kFaintAlpha : kDisabledBackdropAlpha, kFadeMs);
  if (m_pOutline != nullptr) m_pOutline->FadeTo(enabled != 0 ? 255 : kDisabledOutlineAlpha, kFadeMs);
}

void CEditBox::SetNext(CEditBox* other) {
  // The link runs one way: a ring of fields needs a call on each box. Passing null leaves this box
  // without a next field.
  m_pEdit->SetNextField(other != nullptr ? other->GetEditText() : nullptr);
}

void CEditBox::SetBackgroundColor(uint32_t color) {
  if (m_pBackdrop != nullptr) m_pBackdrop->SetFillColor(color);
}

uint32_t CEditBox::GetBackgroundColor() const {
  // 0 stands for a box without a backdrop, and is also what a black backdrop may give.
  return m_pBackdrop != nullptr ? m_pBackdrop->GetColor(0) : 0;
}
