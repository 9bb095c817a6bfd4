// The controller pump thread: it pumps the session while run-state bit 0 is set.
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd.h"

namespace {
constexpr uint32_t kPumpThreadStack = 256 * 1024;
constexpr int kPumpWaitMs = 50;
}  // namespace

uint32_t CMainWnd::PumpThreadMain(void* parameter) {
  auto* wnd = static_cast<CMainWnd*>(parameter);
  while ((wnd->m_runState.load() & MainWndRun::kPump) != 0) {
    CKTServer* session = GetGlobalServer();
    if (session == nullptr) {
      Sleep(kPumpWaitMs);
      continue;
    }
    session->Pump(kPumpWaitMs);
  }
  return 0;
}

void CMainWnd::StartPumpThread(const CKTString& text) {
  (void)text;
  m_runState.fetch_or(MainWndRun::kPump);
  if (!m_pumpThread.IsRunning()) {
    m_pumpThread.Start(&CMainWnd::PumpThreadMain, this, kPumpThreadStack, nullptr);
  }
}

void CMainWnd::StopPumpThread() {
  m_runState.fetch_and(~MainWndRun::kPump);
  while (m_pumpThread.IsRunning()) Sleep(kPumpWaitMs);
}

bool CMainWnd::IsPumpThreadRunning() { return m_pumpThread.IsRunning(); }
