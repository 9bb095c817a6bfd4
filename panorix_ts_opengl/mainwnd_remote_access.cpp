// The controller's remote-access error (14043 below 150): a question whose Ok resets the
// controller's remote access (14050, then 8184 to reboot it) and says so in a message
// dialog whose Ok does it again. The answers come on the UI thread from the dialog's
// touches: the dialog is marked for deletion at the end of its fade instead of waited for,
// and the blocking request runs on a worker thread of its own.
#include <memory>

#include "controller_message_table.h"
#include "ktmsg.h"
#include "ktquery.h"
#include "ktreport.h"
#include "ktserver.h"
#include "main_thread_proc.h"
#include "mainwnd.h"
#include "mainwnd_codes.h"
#include "message_dialog.h"

namespace {

constexpr int32_t kRemoteAccessErrorBelow = 150;
constexpr uint16_t kCodeResetRemoteAccess = 14050;
constexpr uint16_t kCodeRebootController = 8184;
constexpr char kServersFile[] = "/KARV/CONFIG/servers.txt";
constexpr char kQuestion[] = "Controller Remote Access Error\nReset Remote Access and reboot?";
constexpr int kFadeMs = 250;

class CShowRemoteAccessProc : public CMainThreadProc {
 public:
  CShowRemoteAccessProc(CMainWnd* wnd, bool confirm) : m_wnd(wnd), m_confirm(confirm) {}
  void Run() override { m_wnd->ShowRemoteAccessDialog(m_confirm); }

 private:
  CMainWnd* m_wnd;
  bool m_confirm;
};

void RemoteAccessCheckResult(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t value = 0;
  if (!msg->ReadI32(value)) {
    LogError("%s without its value; dropped", row.name);
    return;
  }
  if (value >= kRemoteAccessErrorBelow) return;
  auto* wnd = dynamic_cast<CMainWnd*>(core);
  if (wnd == nullptr) return;
  if (!wnd->QueueMainThreadProcOrDrop(new CShowRemoteAccessProc(wnd, true))) {
    LogError("%s: the UI thread's queue is full; the question is not shown", row.name);
  }
}

}  // namespace

// The main window's answers to its own dialogs.
class CRemoteAccessHandler : public CDialogHandler {
 public:
  explicit CRemoteAccessHandler(CMainWnd* wnd) : m_wnd(wnd) {}
  void OnDialogOK() override { m_wnd->OnRemoteAccessAnswer(true); }
  void OnDialogCancel() override { m_wnd->OnRemoteAccessAnswer(false); }

 private:
  CMainWnd* m_wnd;
};

void CMainWnd::InstallRemoteAccessMessages() {
  m_remoteAccessHandler = std::make_shared<CRemoteAccessHandler>(this);
  RegisterControllerMessage({kCodeRemoteAccessCheckResult, "RemoteAccessCheckResult",
                             ControllerMessageRow::kNoFixedEntry, MessageLocks::kOwnLocks,
                             Relayed::kRefused, RemoteAccessCheckResult});
}

void CMainWnd::StopRemoteAccessWork() { m_remoteAccessThread.StopAndJoin(); }

void CMainWnd::ShowRemoteAccessDialog(bool confirm) {
  CKTLock lock(GetTreeLock());
  if (m_remoteAccessDialog != nullptr) {
    // One question at a time: the shown one goes.
    m_remoteAccessDialog->SetNodeFlags(SurfNode::kDeletePending);
    m_remoteAccessDialog->FadeTo(0, kFadeMs);
    m_remoteAccessDialog = nullptr;
  }
  const CKTString text(kQuestion);
  CSurf* dialog = confirm ? new CConfirmDialog(this, GetLayoutSizeRect(0), GetLayoutSizeRect(1),
                                               text, m_remoteAccessHandler.get())
                          : new CMessageDialog(this, GetLayoutSizeRect(0), GetLayoutSizeRect(1),
                                               text, m_remoteAccessHandler.get());
  dialog->CSurf::SetAlpha(0, 1);
  AddChild(dialog);
  dialog->FadeTo(255, kFadeMs);
  m_remoteAccessDialog = dialog;
  m_remoteAccessConfirm = confirm;
}

void CMainWnd::OnRemoteAccessAnswer(bool ok) {
  {
    CKTLock lock(GetTreeLock());
    if (m_remoteAccessDialog == nullptr) return;
    // Deleted by the tree when its fade ends; the UI thread never waits for it here.
    m_remoteAccessDialog->SetNodeFlags(SurfNode::kDeletePending);
    m_remoteAccessDialog->FadeTo(0, kFadeMs);
    m_remoteAccessDialog = nullptr;
  }
  if (!ok) return;
  if (m_remoteAccessThread.IsRunning()) {
    LogInfo("remote-access reset already under way");
    return;
  }
  m_remoteAccessThread.Start(&CMainWnd::RemoteAccessThreadMain, this, 0, "RemoteAccessReset");
}

uint32_t CMainWnd::RemoteAccessThreadMain(void* self) {
  auto* wnd = static_cast<CMainWnd*>(self);
  // The answer is awaited and not used.
  CKTQuery query;
  CKTMSG request(0, kCodeResetRemoteAccess, 32, 0);
  request.WriteString(CKTString(kServersFile));
  CKTMSG* reply = nullptr;
  if (!query.Query(&reply, &request)) LogInfo("the remote-access reset was not answered");
  CKTMSG reboot(0, kCodeRebootController, 0, 0);
  if (CKTServer* server = GetGlobalServer()) server->Send(&reboot);
  if (!wnd->QueueMainThreadProcOrDrop(new CShowRemoteAccessProc(wnd, false))) {
    LogError("the remote-access message is not shown: the UI thread's queue is full");
  }
  return 0;
}
