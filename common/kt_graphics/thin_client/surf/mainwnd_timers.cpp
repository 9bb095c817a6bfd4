// The main window's surface-timer list and its queue of main-thread procedures.
#include <algorithm>
#include <cstdint>

#include "ktlock.h"
#include "ktsemaphore.h"
#include "ktticks.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "surf_animation.h"
#include "surf_timer.h"

namespace {

// Set on the UI thread while it checks the timers: a callback that kills a timer then
// only disarms it, since the walk still holds it; the walk deletes it afterwards.
thread_local int t_timerWalkDepth = 0;

}  // namespace

void CMainWndCore::SetTimer(CSurf* surf, int intervalMs, int repeat, int index) {
  if (surf == nullptr || index < 0 || index > 2) return;
  CKTLock lock(&m_timerLock);
  for (CSurfTimer* timer = m_pTimers; timer != nullptr; timer = timer->GetNext()) {
    if (timer->GetSurf() == surf && timer->GetIndex() == index) {
      timer->Reset(intervalMs, repeat);
      return;
    }
  }
  auto* timer = new CSurfTimer(surf, intervalMs, repeat, index);
  timer->SetNext(m_pTimers);
  m_pTimers = timer;
  m_redrawEvent.Set();
  WakeMainLoop();
}

void CMainWndCore::KillTimer(CSurf* surf, int index) {
  CKTLock lock(&m_timerLock);
  CSurfTimer* prev = nullptr;
  CSurfTimer* timer = m_pTimers;
  while (timer != nullptr) {
    CSurfTimer* next = timer->GetNext();
    if (timer->Matches(surf, index)) {
      if (t_timerWalkDepth > 0) {
        timer->Disarm();
        prev = timer;
      } else {
        if (prev == nullptr) {
          m_pTimers = next;
        } else {
          prev->SetNext(next);
        }
        delete timer;
      }
    } else {
      prev = timer;
    }
    timer = next;
  }
}

uint32_t CMainWndCore::CheckTimers() {
  // The tree lock first (the callbacks change surfaces), then the timer lock.
  CKTLock treeLock(&m_treeLock);
  CKTLock lock(&m_timerLock);
  uint32_t nextDue = KT_INFINITE;
  if (m_pTimers == nullptr) return nextDue;
  const int64_t now = CSurfAnimation::CounterNow();
  ++t_timerWalkDepth;
  CSurfTimer* prev = nullptr;
  CSurfTimer* timer = m_pTimers;
  while (timer != nullptr) {
    CSurfTimer* headBefore = m_pTimers;
    const int dueIn = timer->Check(now);
    CSurfTimer* next = timer->GetNext();
    // A callback that added a timer changed the head: this one then waits for a later pass.
    if (timer->IsDone() && m_pTimers == headBefore) {
      if (prev == nullptr) {
        m_pTimers = next;
      } else {
        prev->SetNext(next);
      }
      delete timer;
    } else {
      if (!timer->IsDone() && static_cast<uint32_t>(dueIn) < nextDue) nextDue = dueIn;
      prev = timer;
    }
    timer = next;
  }
  --t_timerWalkDepth;
  if (t_timerWalkDepth == 0) {
    // Timers killed by the callbacks.
    prev = nullptr;
    timer = m_pTimers;
    while (timer != nullptr) {
      CSurfTimer* next = timer->GetNext();
      if (timer->IsDisarmed()) {
        if (prev == nullptr) {
          m_pTimers = next;
        } else {
          prev->SetNext(next);
        }
        delete timer;
      } else {
        prev = timer;
      }
      timer = next;
    }
  }
  return nextDue;
}

bool CMainWndCore::QueueMainThreadProc(CMainThreadProc* proc) {
  if (proc == nullptr) return false;
  {
    CKTLock lock(&m_procQueueLock);
    if (m_procCount >= kMaxQueuedProcs) return false;
    m_procQueue[m_procCount++] = proc;
  }
  RequestFrame();
  return true;
}

bool CMainWndCore::QueueMainThreadProcOrDrop(CMainThreadProc* proc) {
  if (QueueMainThreadProc(proc)) return true;
  delete proc;
  return false;
}

void CMainWndCore::RunMainThreadProcs() {
  {
    CKTLock lock(&m_procQueueLock);
    if (m_procCount <= 0) return;
    // The count is read again after each one: a procedure may queue another.
    for (int i = 0; i < m_procCount; ++i) {
      CMainThreadProc* proc = m_procQueue[i];
      m_procQueue[i] = nullptr;
      if (proc == nullptr) continue;
      proc->Run();
      delete proc;
    }
    m_procCount = 0;
  }
  m_procsDoneEvent.Set();
}

bool CMainWndCore::WaitProcs(uint32_t milliseconds) {
  const uint32_t start = GetTickCount();
  while (true) {
    {
      CKTLock lock(&m_procQueueLock);
      if (m_procCount <= 0) return true;
    }
    const uint32_t elapsed = ElapsedMs(start);
    if (elapsed >= milliseconds) return false;
    // A set left from an earlier pass returns at once; the count decides.
    m_procsDoneEvent.Wait(std::min<uint32_t>(milliseconds - elapsed, 50));
  }
}

bool CMainWndCore::WaitProcsLong() { return WaitProcs(30000); }

void CMainWndCore::CancelProcs() {
  {
    CKTLock lock(&m_procQueueLock);
    // The queue owns what it holds: dropping the count alone would leak them.
    for (int i = 0; i < m_procCount; ++i) {
      delete m_procQueue[i];
      m_procQueue[i] = nullptr;
    }
    m_procCount = 0;
  }
  m_procsDoneEvent.Set();
}
