/*
 * Builds and lays out a small bar of one text field and three buttons, and turns what the user
 * does there into calls on its delegate. Field input and two of the buttons end in the same
 * delegate calls, so the delegate needs no button handling of its own. The match-case flag is the
 * one state changed here, and its owner has to poll it.
 */
#include "find_dlg.h"

#include <algorithm>

#include "launcher_button.h"
#include "launcher_surf.h"
#include "surf_text_editor.h"

CFindDlg::CFindDlg(CSurf* parent, CFindDlgDelegate* delegate, const CKTString& text,
                   int matchCase)
    : CLauncherDialog(parent, CKTString(""), 1), m_pDelegate(delegate), m_matchCase(matchCase) {
  m_pEdit = AddEditBox(text, CKTString(""), 0, CEditBox::kSolid);
  // The edit text can be null, so each use of it is guarded. Being its input delegate is what
  // brings OnEditChar and OnEditKey here.
  if (m_pEdit->GetEditText() != nullptr) m_pEdit->GetEditText()->SetInputDelegate(this);
  m_pMatchCase = AddIconButton(kMatchCasePicture, 0);
  m_pMatchCase->SetChecked(matchCase);
  m_pFindNext = AddIconButton(kFindNextPicture, 0);
  m_pClose = AddIconButton(kClosePicture, 0);
  const int w = ScaleByDPI(kWidth);
  const int h = ScaleByDPI(kHeight);
  for (int layout = 0; layout < kLayoutCount; ++layout) CSurf::SetRect(layout, CKTRect(0, 0, w, h), 0);
}

CFindDlg::~CFindDlg() {
  if (m_pEdit != nullptr && m_pEdit->GetEditText() != nullptr) {
    // Unhooks this object so that the field holds no pointer to a destroyed delegate.
    m_pEdit->GetEditText()->SetInputDelegate(nullptr);
  }
}

void CFindDlg::GetSize(int /*layout*/, int* width, int* height) {
  *width = ScaleByDPI(kWidth);
  *height = ScaleByDPI(kHeight);
}

void CFindDlg::Layout(const CKTRect& rect, int layout) {
  m_pOuter->SetRect(layout, rect, 0);
  const int inset = ScaleByDPI(kInset);
  CKTRect r(rect.x + inset, rect.y + inset, std::max(0, rect.width - 2 * inset),
            std::max(0, rect.height - 2 * inset));
  m_pInner->SetRect(layout, r, 0);
  m_pTitle->SetRect(layout, CKTRect(r.x, r.y, 0, 0), 0);
  const int row = std::min(ScaleByDPI(kRow), r.height);
  r = CKTRect(r.x, r.y + (r.height - row) / 2, r.width, row);
  const int strip = ScaleByDPI(kRow);
  int right = r.x + r.width;
  // Placed from the right edge inwards, and the field gets what is left. Unscaled, a 400 wide bar
  // at x 0 has its inner right edge at 398, so the buttons start at 374, 350 and 326 and the field
  // is 324 wide.
  for (CLauncherButton* button : {m_pClose, m_pFindNext, m_pMatchCase}) {
    right -= strip;
    button->Layout(CKTRect(right, r.y, strip, row), layout);
  }
  m_pEdit->SetRect(layout, CKTRect(r.x, r.y, std::max(0, right - r.x), row), 0);
  m_pEdit->Layout(CKTRect(0, 0, std::max(0, right - r.x), row), layout);
}

int CFindDlg::OnChildAction(CSurf* child, int /*value*/) {
  if (child == m_pClose) {
    m_pDelegate->OnFindKey(27);
    return 1;
  }
  if (child == m_pFindNext) {
    m_pDelegate->OnFindKey(13);
    return 1;
  }
  if (child == m_pMatchCase) {
    // The delegate is not told about the toggle; it shows only through GetMatchCase.
    m_matchCase = m_matchCase != 0 ? 0 : 1;
    m_pMatchCase->SetChecked(m_matchCase);
    return 1;
  }
  return 0;
}

int CFindDlg::OnEditChar(CSurfEditText* /*edit*/, int character) {
  return m_pDelegate->OnFindKey(character);
}

int CFindDlg::OnEditKey(CSurfEditText* /*edit*/, int virtualKey) {
  return m_pDelegate->OnFindKeyDown(virtualKey);
}

CKTString CFindDlg::GetSearchText() const { return m_pEdit->GetText(); }

void CFindDlg::TakeKeyFocus() {
  CSurfEditText* edit = m_pEdit->GetEditText();
  if (edit == nullptr) return;
  const TextEditorShell& shell = GetTextEditorShell();
  // The shell's focus moves first, then the field's own; ReleaseKeyFocus undoes the two in reverse
  // order.
  if (shell.setKeyFocus != nullptr) shell.setKeyFocus(edit);
  edit->SetFocus();
}

void CFindDlg::ReleaseKeyFocus() {
  CSurfEditText* edit = m_pEdit->GetEditText();
  if (edit == nullptr) return;
  edit->KillFocus();
  const TextEditorShell& shell = GetTextEditorShell();
  if (shell.releaseKeyFocus != nullptr) shell.releaseKeyFocus(edit);
}
