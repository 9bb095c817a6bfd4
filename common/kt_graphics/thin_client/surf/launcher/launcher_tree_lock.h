#pragma once
// The main window's tree lock for the launcher's own threads (discovery, connect): rows
// and the saved systems change only under it. A worker never blocks on it: it polls, and
// gives up once its owner asks it to stop, since the owner may be joining it from a thread
// that holds the lock (the deferred deletion of the launcher), and once the main window's
// teardown began.
#include <atomic>

#include "ktlock.h"
#include "ktthread.h"
#include "ktticks.h"
#include "mainwnd_core.h"

class CLauncherTreeLock {
 public:
  // `stopWanted` (optional) is a second reason to give up, checked with the thread's own.
  explicit CLauncherTreeLock(const std::atomic<int>* stopWanted = nullptr) {
    CMainWndCore* wnd = g_pMainWnd;
    if (wnd == nullptr) {
      m_held = true;  // no window: nothing to serialise with
      return;
    }
    // Not held once the window's tree is being taken apart either.
    if (!wnd->EnterTreeUnlessTearingDown([stopWanted] {
          return CKTThread::StopRequested() || (stopWanted != nullptr && stopWanted->load() != 0);
        })) {
      return;
    }
    m_lock = wnd->GetTreeLock();
    m_held = true;
  }
  ~CLauncherTreeLock() {
    if (m_lock != nullptr) m_lock->Leave();
  }
  CLauncherTreeLock(const CLauncherTreeLock&) = delete;
  CLauncherTreeLock& operator=(const CLauncherTreeLock&) = delete;
  bool Held() const { return m_held; }

 private:
  CKTCritical* m_lock = nullptr;
  bool m_held = false;
};
