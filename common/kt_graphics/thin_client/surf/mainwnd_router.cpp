// The main window's dispatcher: every code with a row in the controller-message table (the
// graphic store's, the surface codes and the session codes built in; the file, sound and
// text-entry codes add their rows with the shell). A code without a row is dropped. Also
// the state those rows keep on the main window: controller waits, user activity and the
// session's values.
#include "controller_message_table.h"
#include "ktmsg.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "voice_config.h"

namespace {
// Controller waits sleep in slices so that a cancel ends them within one.
constexpr uint32_t kWaitSliceMs = 20;
}  // namespace

void CMainWndCore::HandleControllerMessage(CKTMSG* msg) {
  CDispatchHold hold(&m_dispatchLock);
  DispatchControllerMessage(this, msg);
}

void CMainWndCore::CancelControllerWaits() {
  m_waitsCancelled.store(true);
  m_waitsCancelledEvent.Set();
  // Wakes a wait for the animations-complete event.
  m_animationsCompleteEvent.Set();
}

void CMainWndCore::ResumeControllerWaits() {
  m_waitsCancelledEvent.Reset();
  m_waitsCancelled.store(false);
}

bool CMainWndCore::ControllerWaitSleep(uint32_t milliseconds) {
  const uint32_t start = GetTickCount();
  for (;;) {
    if (m_waitsCancelled.load()) return false;
    const uint32_t spent = GetTickCount() - start;
    if (spent >= milliseconds) return true;
    const uint32_t left = milliseconds - spent;
    Sleep(left < kWaitSliceMs ? left : kWaitSliceMs);
  }
}

void CMainWndCore::NoteUserActivity() {
  m_userActivityTick.store(GetTickCount());
  m_userActive.store(true);
}

bool CMainWndCore::IsUserActive() {
  if (m_userActive.load() && GetTickCount() - m_userActivityTick.load() > kUserActivityMs) {
    m_userActive.store(false);
  }
  return m_userActive.load();
}

void CMainWndCore::ClearUserActivity() { m_userActive.store(false); }

void CMainWndCore::SetPendingVoiceConfig(CVoiceProcessorConfig* config) {
  delete m_pendingVoiceConfig.exchange(config);
}
