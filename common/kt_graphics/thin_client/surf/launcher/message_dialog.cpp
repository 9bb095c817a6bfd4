/*
 * Builds a modal box over a dimming backdrop and turns button releases into handler calls. The
 * public constructors end in one shared constructor, which makes the backdrop first and then the
 * content, plain or with Cancel. Sizes come later: the dialog's Layout covers its whole rect with
 * the backdrop and hands a centred, size-limited rect to the content, which splits it into text
 * and a button strip. A release travels from the button through the content's OnChildAction to the
 * handler.
 */
#include "message_dialog.h"

#include <algorithm>

#include "launcher_button.h"

namespace {
constexpr int kButtonStrip = 60;
constexpr int kBodyLines = 4;
}  // namespace

// ---- CMessageDialogContent ----

CMessageDialogContent::CMessageDialogContent(CSurf* parent, const CKTString& message,
                                             CDialogHandler* handler, bool confirm)
    : CLauncherDialog(parent, message, 0), m_pHandler(handler) {
  // The message went to the base dialog as its title, so these calls restyle the title surface to
  // serve as the body text.
  m_pTitle->SetTextColor(LauncherColor::kText);
  m_pTitle->SetFontSize(16);
  m_pTitle->SetFormatFlags(0x12);
  m_pTitle->SetTextMode(1, kBodyLines);
  m_pSeparator = new CLauncherRect(this, LauncherColor::kText, 1, 0);
  // Both layouts, 0 and 1, start at a 1x1 placeholder; Layout gives the line its real place.
  m_pSeparator->CSurf::SetRect(0, CKTRect(0, 0, 1, 1), 1);
  m_pSeparator->CSurf::SetRect(1, CKTRect(0, 0, 1, 1), 1);
  m_pSeparator->SetAlphaDirect(32);
  AddChild(m_pSeparator);
  if (confirm) {
    m_pVertical = new CLauncherRect(this, LauncherColor::kText, 1, 0);
    m_pVertical->CSurf::SetRect(0, CKTRect(0, 0, 1, 1), 1);
    m_pVertical->CSurf::SetRect(1, CKTRect(0, 0, 1, 1), 1);
    m_pVertical->SetAlphaDirect(32);
    AddChild(m_pVertical);
    m_pCancel = new CLauncherDialogButton(this, CKTString("Cancel"), OuterRadius(), 1);
    AddChild(m_pCancel);
  }
  m_pOk = new CLauncherDialogButton(this, CKTString("Ok"), OuterRadius(), 8);
  AddChild(m_pOk);
}

void CMessageDialogContent::Layout(const CKTRect& rect, int layout) {
  // The message dialogs lay themselves out: no size limit, title strip or content rect.
  m_pOuter->SetRect(layout, rect, 0);
  CKTRect r = InsetRect(rect, 2, 2, 2, 2);
  m_pInner->SetRect(layout, r, 0);
  // The strip never exceeds the inner height, and a negative height counts as 0. In a box too low
  // for both, the buttons take everything and the text gets no height.
  const int stripHeight = std::min(ScaleByDPI(kButtonStrip), std::max(0, r.height));
  CKTRect strip = r.BottomPart(stripHeight);
  r = InsetRect(r, 0, 0, 0, stripHeight);
  m_pSeparator->SetRect(layout, strip.TopPart(1), 0);
  strip = InsetRect(strip, 0, std::min(1, strip.height), 0, 0);
  if (m_pCancel == nullptr) {
    m_pOk->Resize(strip, layout);
  } else {
    const int half = std::max(0, strip.width) / 2;
    m_pOk->Resize(strip.RightPart(half), layout);
    CKTRect left = InsetRect(strip, 0, 0, half, 0);
    const int line = std::min(1, left.width);
    m_pVertical->SetRect(layout, left.RightPart(line), 0);
    m_pCancel->Resize(InsetRect(left, 0, 0, line, 0), layout);
  }
  m_pTitle->SetRect(layout, r, 0);
  m_content[layout & 1] = r;
}

int CMessageDialogContent::OnChildAction(CSurf* child, int /*value*/) {
  // This test must come first: without a Cancel button m_pCancel is null, and a null child would
  // match it and be reported as a cancel.
  if (child == nullptr) return 0;
  if (child == m_pCancel) {
    if (m_pHandler != nullptr) m_pHandler->OnDialogCancel();
    return 1;
  }
  if (child == m_pOk) {
    // No member is read after this call, as the handler may close the dialog from inside it.
    if (m_pHandler != nullptr) m_pHandler->OnDialogOK();
    return 1;
  }
  return 0;
}

// ---- CMessageDialog and CConfirmDialog ----

CMessageDialog::CMessageDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                               const CKTRect& backdrop, const CKTString& message,
                               CDialogHandler* handler, bool confirm)
    : CLauncherSurf(parent, rect0, rect1) {
  m_pBackdrop = new CLauncherRect(this, 0x000000, 1, 0);
  // An empty backdrop rect means that the backdrop takes the dialog's own two rects.
  const bool own = backdrop.IsEmpty();
  m_pBackdrop->CSurf::SetRect(0, own ? rect0 : backdrop, 1);
  m_pBackdrop->CSurf::SetRect(1, own ? rect1 : backdrop, 1);
  m_pBackdrop->SetAlphaDirect(128);
  AddChild(m_pBackdrop);
  m_pContent = confirm ? new CConfirmDialogContent(this, message, handler)
                       : new CMessageDialogContent(this, message, handler, false);
  AddChild(m_pContent);
}

CMessageDialog::CMessageDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                               const CKTString& message, CDialogHandler* handler)
    : CMessageDialog(parent, rect0, rect1, CKTRect(), message, handler, false) {}

// For a dialog placed later through Layout. The 1x1 backdrop is passed because an empty one would
// select the dialog's rects, which are empty here too.
CMessageDialog::CMessageDialog(CSurf* parent, const CKTString& message, CDialogHandler* handler)
    : CMessageDialog(parent, CKTRect(), CKTRect(), CKTRect(0, 0, 1, 1), message, handler, false) {}

void CMessageDialog::Layout(const CKTRect& rect, int layout) {
  m_pBackdrop->SetRect(layout, rect, 0);
  CKTRect content = rect;
  content.LimitSizeCentered(ScaleByDPI(kMaxWidth), ScaleByDPI(kMaxHeight));
  m_pContent->Resize(content, layout);
}

CConfirmDialog::CConfirmDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                               const CKTString& message, CDialogHandler* handler)
    : CMessageDialog(parent, rect0, rect1, CKTRect(), message, handler, true) {}

CConfirmDialog::CConfirmDialog(CSurf* parent, const CKTString& message, CDialogHandler* handler)
    : CMessageDialog(parent, CKTRect(), CKTRect(), CKTRect(0, 0, 1, 1), message, handler, true) {}
