#pragma once
// CPasswordDlg: the modal prompt for a saved system's password ("Enter Password for %s"),
// a masked entry and "Cancel"/"Connect", answered to a CPasswordHandler. The typed text
// serves one attempt; the dialog keeps nothing of it.
#include "launcher_icon.h"
#include "launcher_surf.h"

class CEditBox;
class CLauncherDialogButton;

class CPasswordDialogContent : public CLauncherDialog, public CSIPSink {
 public:
  static constexpr int kButtonStrip = 60;
  static constexpr int kMaxWidth = 275;
  static constexpr int kMaxHeight = 64;  // 40 + 16 + 8

  CPasswordDialogContent(CSurf* parent, const CKTString& prompt, CPasswordHandler* handler);
  void Layout(const CKTRect& rect, int layout) override;
  int OnChildAction(CSurf* child, int value) override;
  void OnSIPChange(int shown) override;

  CEditBox* GetEntry() const { return m_pEntry; }
  CLauncherDialogButton* GetCancelButton() const { return m_pCancel; }
  CLauncherDialogButton* GetConnectButton() const { return m_pConnect; }

 private:
  CPasswordHandler* m_pHandler;
  CEditBox* m_pEntry = nullptr;
  CLauncherRect* m_pHorizontal = nullptr;
  CLauncherRect* m_pVertical = nullptr;
  CLauncherDialogButton* m_pCancel = nullptr;
  CLauncherDialogButton* m_pConnect = nullptr;
};

class CPasswordDlg : public CLauncherSurf {
 public:
  static constexpr int kMaxWidth = 400;
  static constexpr int kMaxHeight = 150;

  CPasswordDlg(CSurf* parent, const CKTString& prompt, CPasswordHandler* handler);
  void Layout(const CKTRect& rect, int layout) override;
  CPasswordDialogContent* GetContent() const { return m_pContent; }
  CLauncherRect* GetBackdrop() const { return m_pBackdrop; }

 private:
  CLauncherRect* m_pBackdrop = nullptr;
  CPasswordDialogContent* m_pContent = nullptr;
};
