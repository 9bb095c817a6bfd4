#pragma once
// CFindDlg: the code editor's one-line find bar over its top right corner: a search field
// and three picture buttons (match case as a toggle, find next, close). It does not search:
// Enter, Escape and F3 in its field and its buttons go to the editor (CFindDlgDelegate).
#include "edit_box.h"
#include "launcher_icon.h"
#include "surf_edit_text.h"

class CFindDlgDelegate;
class CLauncherButton;

class CFindDlg : public CLauncherDialog, public CEditInputDelegate {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 30;
  static constexpr int kInset = 2;
  static constexpr int kRow = 24;
  // Built-in pictures of the buttons.
  static constexpr int kMatchCasePicture = 35;
  static constexpr int kFindNextPicture = 34;
  static constexpr int kClosePicture = 26;

  CFindDlg(CSurf* parent, CFindDlgDelegate* delegate, const CKTString& text, int matchCase);
  ~CFindDlg() override;

  void GetSize(int layout, int* width, int* height) override;
  void Layout(const CKTRect& rect, int layout) override;
  int OnChildAction(CSurf* child, int value) override;

  int OnEditChar(CSurfEditText* edit, int character) override;
  int OnEditKey(CSurfEditText* edit, int virtualKey) override;
  int OnEditKillFocus(CSurfEditText* edit) override { return 0; }

  CKTString GetSearchText() const;
  int GetMatchCase() const { return m_matchCase; }
  // The main window's key focus to the search field, and back out of it.
  void TakeKeyFocus();
  void ReleaseKeyFocus();

  CEditBox* GetEditBox() const { return m_pEdit; }
  CLauncherButton* GetMatchCaseButton() const { return m_pMatchCase; }
  CLauncherButton* GetFindNextButton() const { return m_pFindNext; }
  CLauncherButton* GetCloseButton() const { return m_pClose; }

 private:
  CFindDlgDelegate* m_pDelegate;
  CEditBox* m_pEdit = nullptr;
  CLauncherButton* m_pMatchCase = nullptr;
  CLauncherButton* m_pFindNext = nullptr;
  CLauncherButton* m_pClose = nullptr;
  int m_matchCase = 0;
};
