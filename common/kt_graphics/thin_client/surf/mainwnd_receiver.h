#pragma once
// CMainWndReceiver: the main window's receiver of controller messages. Installed as the
// session's main-window sink (ShellServices::mainWindowSink), it sees every message that
// is not a broadcast before the addressed receiver, and hands it to the main window's
// dispatcher, CMainWndCore::HandleControllerMessage.
#include "socketsink.h"

class CKTMSG;
class CMainWndCore;

class CMainWndReceiver : public CSocketSink {
 public:
  // `mainWnd` null: the process-wide main window (g_pMainWnd) at each message, so the
  // receiver may be built before the window and outlive it.
  explicit CMainWndReceiver(CMainWndCore* mainWnd = nullptr);
  explicit CMainWndReceiver(uint16_t sinkId, CMainWndCore* mainWnd = nullptr);

  // Runs on the dispatching thread (pump, message worker or a relayed stream's thread).
  void OnMessage(CKTMSG* message) override;
  void OnBurstBegin() override;
  void OnBurstEnd() override;

 private:
  CMainWndCore* m_mainWnd;
};
