/*
 * Forwards controller messages to the main window's dispatcher and brackets each burst of them for
 * the message intake.
 */
#include "mainwnd_receiver.h"

#include "ktmsg.h"
#include "mainwnd_core.h"
#include "mainwnd_intake.h"

CMainWndReceiver::CMainWndReceiver(CMainWndCore* mainWnd) : m_mainWnd(mainWnd) {}

CMainWndReceiver::CMainWndReceiver(uint16_t sinkId, CMainWndCore* mainWnd)
    : CSocketSink(sinkId), m_mainWnd(mainWnd) {}

void CMainWndReceiver::OnMessage(CKTMSG* message) {
  CMainWndCore* mainWnd = m_mainWnd != nullptr ? m_mainWnd : g_pMainWnd;
  if (mainWnd != nullptr && message != nullptr) mainWnd->OnControllerMessage(message);
}

void CMainWndReceiver::OnBurstBegin() { CMessageIntake::BeginBurst(); }

void CMainWndReceiver::OnBurstEnd() {
  // Ends the burst before looking for a window, so BeginBurst is matched even when there is none
  // to wake.
  CMessageIntake::EndBurst();
  CMainWndCore* mainWnd = m_mainWnd != nullptr ? m_mainWnd : g_pMainWnd;
  if (mainWnd != nullptr) mainWnd->GetIntake().WakeDeferred();
}
