#pragma once
// Procedures that other threads queue for the UI thread (CMainWndCore::QueueMainThreadProc).
class CSurfEditText;

class CMainThreadProc {
 public:
  CMainThreadProc() = default;
  CMainThreadProc(const CMainThreadProc&) = delete;
  CMainThreadProc& operator=(const CMainThreadProc&) = delete;
  virtual ~CMainThreadProc() = default;
  virtual void Run() {}
};

// Gives an edit field the key focus (give 1) or takes it away (give 0) on the UI thread.
class CEditTextFocusProc : public CMainThreadProc {
 public:
  CEditTextFocusProc(CSurfEditText* edit, int give) : m_pEdit(edit), m_give(give) {}
  void Run() override;
  CSurfEditText* GetEdit() const { return m_pEdit; }
  // The field was deleted before the procedure ran.
  void Forget() { m_pEdit = nullptr; }

 private:
  CSurfEditText* m_pEdit;
  int m_give;
};
