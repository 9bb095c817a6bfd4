/*
 * Builds and lays out a modal password prompt: a half-transparent black backdrop over the whole
 * area and a centred box with the prompt, a masked entry and two buttons. A button press reaches
 * the box's OnChildAction, which reports to the handler either the typed text or that the user
 * cancelled. Nothing here closes the dialog, so that is left to the handler.
 */
#include "password_dialog.h"

#include <algorithm>

#include "edit_box.h"
#include "launcher_button.h"

namespace {
constexpr int kFadeMs = 250;
constexpr int kSeparatorAlpha = 32;
constexpr int kPromptHeight = 16;
constexpr int kEntryHeight = 40;
// Touches on the backdrop stay in the dialog; style 0x400 as the other dialog backdrops.
constexpr uint32_t kBackdropStyle = 0x8000 | 0x400;

// The 1 by 1 rectangles are placeholders for both layouts until Layout places the line. The caller
// must still add it as a child.
CLauncherRect* NewSeparator(CSurf* parent) {
  auto* line = new CLauncherRect(parent, LauncherColor::kText, 1, 0);
  line->CSurf::SetRect(0, CKTRect(0, 0, 1, 1), 1);
  line->CSurf::SetRect(1, CKTRect(0, 0, 1, 1), 1);
  line->SetAlphaDirect(kSeparatorAlpha);
  return line;
}
}  // namespace

CPasswordDialogContent::CPasswordDialogContent(CSurf* parent, const CKTString& prompt,
                                               CPasswordHandler* handler)
    : CLauncherDialog(parent, CKTString(), 0), m_pHandler(handler) {
  m_pTitle->ReplaceText(prompt);
  m_pTitle->SetTextColor(LauncherColor::kText);
  m_pTitle->SetFontSize(16);
  m_pTitle->SetFormatFlags(0x11);
  m_pEntry = AddEditBox(CKTString(), CKTString(), CEditBox::kPasswordMask, CEditBox::kOutlined);
  m_pHorizontal = NewSeparator(this);
  AddChild(m_pHorizontal);
  m_pVertical = NewSeparator(this);
  AddChild(m_pVertical);
  m_pCancel = new CLauncherDialogButton(this, CKTString("Cancel"), OuterRadius(), 1);
  AddChild(m_pCancel);
  m_pConnect = new CLauncherDialogButton(this, CKTString("Connect"), OuterRadius(), 8);
  AddChild(m_pConnect);
}

// Unscaled example for a box of 400 by 150: the bottom 60 rows are the button strip, whose first
// row is the horizontal line. Connect takes the right 200 columns, the vertical line column 199
// and Cancel the 199 columns before it. An odd width gives its spare column to Cancel.
void CPasswordDialogContent::Layout(const CKTRect& rect, int layout) {
  m_pOuter->SetRect(layout, rect, 0);
  CKTRect r = InsetRect(rect, 2, 2, 2, 2);
  m_pInner->SetRect(layout, r, 0);
  r = rect;
  const int stripHeight = std::min(ScaleByDPI(kButtonStrip), std::max(0, r.height));
  CKTRect strip = r.BottomPart(stripHeight);
  r = InsetRect(r, 0, 0, 0, stripHeight);
  m_pHorizontal->SetRect(layout, strip.TopPart(std::min(1, strip.height)), 0);
  strip = InsetRect(strip, 0, std::min(1, strip.height), 0, 0);
  const int half = std::max(0, strip.width) / 2;
  m_pConnect->SetRect(layout, strip.RightPart(half), 0);
  CKTRect left = InsetRect(strip, 0, 0, half, 0);
  const int line = std::min(1, left.width);
  m_pVertical->SetRect(layout, left.RightPart(line), 0);
  m_pCancel->SetRect(layout, InsetRect(left, 0, 0, line, 0), 0);
  // These limits are this class's own 275 by 64, not the outer dialog's 400 by 150. The prompt
  // takes the top 16 rows and the entry the bottom 40, which leaves 8 between them.
  r.LimitSizeCentered(ScaleByDPI(kMaxWidth), ScaleByDPI(kMaxHeight));
  m_pTitle->SetRect(layout, r.TopPart(std::min(ScaleByDPI(kPromptHeight), std::max(0, r.height))), 0);
  m_pEntry->Resize(r.BottomPart(std::min(ScaleByDPI(kEntryHeight), std::max(0, r.height))), layout);
  m_content[layout & 1] = r;
}

int CPasswordDialogContent::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr || m_pHandler == nullptr) return 0;
  if (child == m_pCancel) {
    m_pHandler->OnPasswordCancelled();
    return 1;
  }
  if (child == m_pConnect) {
    // The text is marked secret before the handler gets it. An empty entry is passed on as it is,
    // so the handler has to deal with it.
    CKTString typed = m_pEntry->GetText();
    typed.MarkSecret();
    m_pHandler->OnPasswordEntered(typed);
    return 1;
  }
  return 0;
}

// A nonzero value fades both buttons out and zero brings them back; their places in the layout do
// not change.
void CPasswordDialogContent::OnSIPChange(int shown) {
  const int alpha = shown != 0 ? 0 : 255;
  m_pCancel->FadeTo(alpha, kFadeMs);
  m_pConnect->FadeTo(alpha, kFadeMs);
}

CPasswordDlg::CPasswordDlg(CSurf* parent, const CKTString& prompt, CPasswordHandler* handler)
    : CLauncherSurf(parent) {
  m_pBackdrop = new CLauncherRect(this, 0x000000, 1, 0);
  m_pBackdrop->CSurf::SetRect(0, CKTRect(0, 0, 1, 1), 1);
  m_pBackdrop->CSurf::SetRect(1, CKTRect(0, 0, 1, 1), 1);
  m_pBackdrop->SetAlphaDirect(128);
  m_pBackdrop->SetStyle(m_pBackdrop->GetStyle() | kBackdropStyle);
  AddChild(m_pBackdrop);
  m_pContent = new CPasswordDialogContent(this, prompt, handler);
  AddChild(m_pContent);
}

void CPasswordDlg::Layout(const CKTRect& rect, int layout) {
  m_pBackdrop->SetRect(layout, rect, 0);
  CKTRect content = rect;
  content.LimitSizeCentered(ScaleByDPI(kMaxWidth), ScaleByDPI(kMaxHeight));
  m_pContent->Resize(content, layout);
}
