// The controller pump thread: it pumps the session while run-state bit 0 is set.
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd.h"

namespace {
constexpr uint32_t kPumpThreadStack = 256 * 1024;
constexpr int kPumpWaitMs = 50;
}  // namespace

// The pump itself and the work of each pass are pump_thread.cpp's.
uint32_t CMainWnd::PumpThreadMain(void* parameter) {
  return static_cast<CMainWnd*>(parameter)->RunPumpThread();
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
