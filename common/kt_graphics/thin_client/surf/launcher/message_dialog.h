/*
 * Declares the dialogs in two layers: an outer surface that owns the placing of backdrop and box,
 * and an inner content that holds the text, the lines and the buttons. The confirm variants add no
 * behaviour of their own; they pass a flag down to the shared constructors, and the presence of a
 * Cancel button then steers layout and release handling.
 */
#pragma once
// The launcher's two small modal overlays: CMessageDialog (a text and "Ok") and
// CConfirmDialog (a question, "Cancel" and "Ok"). Each reports the released button to its
// CDialogHandler once; the handler, not the dialog, closes it.
#include "ktstring.h"
#include "launcher_icon.h"
#include "launcher_surf.h"

class CLauncherDialogButton;

class CMessageDialogContent : public CLauncherDialog {
 public:
  CMessageDialogContent(CSurf* parent, const CKTString& message, CDialogHandler* handler,
                        bool confirm);
  int OnChildAction(CSurf* child, int value) override;
  // Places everything from the rect it is given; the size limit is applied beforehand by
  // CMessageDialog::Layout.
  void Layout(const CKTRect& rect, int layout) override;

  CLauncherDialogButton* GetOkButton() const { return m_pOk; }
  // Null in a dialog without Cancel, as is the vertical separator.
  CLauncherDialogButton* GetCancelButton() const { return m_pCancel; }
  CLauncherRect* GetSeparator() const { return m_pSeparator; }
  CLauncherRect* GetVerticalSeparator() const { return m_pVertical; }

 private:
  // May be null, in which case releases are consumed without a report. Not deleted here, so it has
  // to stay valid while the buttons can be released.
  CDialogHandler* m_pHandler;
  CLauncherRect* m_pSeparator = nullptr;
  CLauncherRect* m_pVertical = nullptr;
  CLauncherDialogButton* m_pCancel = nullptr;
  CLauncherDialogButton* m_pOk = nullptr;
};

// The confirm dialog's content: the same frame with "Cancel" beside "Ok".
class CConfirmDialogContent : public CMessageDialogContent {
 public:
  CConfirmDialogContent(CSurf* parent, const CKTString& message, CDialogHandler* handler)
      : CMessageDialogContent(parent, message, handler, true) {}
};

class CMessageDialog : public CLauncherSurf {
 public:
  // Limits before DPI scaling; Layout scales them on each pass.
  static constexpr int kMaxWidth = 400;
  static constexpr int kMaxHeight = 150;

  CMessageDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                 const CKTString& message, CDialogHandler* handler);
  CMessageDialog(CSurf* parent, const CKTString& message, CDialogHandler* handler);
  void Layout(const CKTRect& rect, int layout) override;
  CMessageDialogContent* GetContent() const { return m_pContent; }
  CLauncherRect* GetBackdrop() const { return m_pBackdrop; }

 protected:
  // The constructor the others delegate to; `confirm` decides which content is created.
  CMessageDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                 const CKTRect& backdrop, const CKTString& message, CDialogHandler* handler,
                 bool confirm);

  CLauncherRect* m_pBackdrop = nullptr;
  CMessageDialogContent* m_pContent = nullptr;
};

class CConfirmDialog : public CMessageDialog {
 public:
  CConfirmDialog(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                 const CKTString& message, CDialogHandler* handler);
  CConfirmDialog(CSurf* parent, const CKTString& message, CDialogHandler* handler);
};
