#include "surf_timer.h"

#include "ktlock.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_animation_curves.h"

namespace {

const char kTimerSource[] = "surf_animation.cpp";
constexpr int kLineSelfLink = 1207;

// Intervals come from the controller; a negative one would ask the loop for a negative wait.
int ValidInterval(int intervalMs) { return intervalMs > 0 ? intervalMs : 0; }

CKTCritical* TimerLock() {
  return g_pMainWnd != nullptr ? g_pMainWnd->GetTimerLock() : nullptr;
}

}  // namespace

CSurfTimer::CSurfTimer(CSurf* surf, int intervalMs, int repeat, int index)
    : m_pSurf(surf), m_index(index), m_interval(ValidInterval(intervalMs)), m_repeat(repeat) {}

CSurfTimer::~CSurfTimer() = default;

int CSurfTimer::Check(int64_t now) {
  if (m_expired || m_pSurf == nullptr) {
    return 0;
  }
  if (!m_started) {
    m_startTime = now;
    m_started = 1;
    return m_interval;
  }
  int64_t elapsed =
      surfcurve::ElapsedMs(now, m_startTime, CSurfAnimation::CounterFrequency());
  if (elapsed < m_interval) {
    return static_cast<int>(m_interval - elapsed);
  }
  // Settled before the callbacks, so that a callback re-arming this timer is not undone.
  const int repeat = m_repeat;
  if (repeat) {
    m_startTime = now;
  } else {
    m_expired = 1;
  }
  if (!repeat) {
    m_pSurf->OnTimerExpired(m_index);
  }
  // The callback above may have killed this timer (or deleted its surface).
  if (m_pSurf != nullptr) {
    m_pSurf->OnTimer();
  }
  return m_interval;
}

void CSurfTimer::Reset(int intervalMs, int repeat) {
  intervalMs = ValidInterval(intervalMs);
  if (intervalMs == m_interval && repeat == m_repeat && !m_expired) {
    return;
  }
  m_interval = intervalMs;
  m_repeat = repeat;
  m_started = 0;
  m_expired = 0;
}

bool CSurfTimer::MatchesIndex(int index) const { return index == 3 || index == m_index; }

bool CSurfTimer::Matches(const CSurf* surf, int index) const {
  return surf != nullptr && surf == m_pSurf && MatchesIndex(index);
}

void CSurfTimer::SetNext(CSurfTimer* next) {
  if (next == this) {
    ReportAssertion(kTimerSource, kLineSelfLink, 1);
    return;
  }
  m_pNext = next;
}

void CSurfTimer::Disarm() {
  m_pSurf = nullptr;
  m_expired = 1;
}

// ---- The surface's side: its three timer records ----

void CSurf::SetTimer(int intervalMs, int repeat, int index) {
  if (index < 0 || index > 2) return;
  // The records are set and killed from message threads and cleared by the UI thread
  // when a one-shot timer fires: all under the timer lock.
  CKTLock lock(TimerLock());
  const int mode = repeat ? 2 : 1;
  if (m_timers[index].mode == mode && m_timers[index].interval == intervalMs) return;
  if (g_pMainWnd != nullptr) g_pMainWnd->SetTimer(this, intervalMs, repeat, index);
  m_timers[index].mode = mode;
  m_timers[index].interval = intervalMs;
}

void CSurf::KillTimer(int index) {
  CKTLock lock(TimerLock());
  if (index >= 0 && index <= 2) {
    if (m_timers[index].mode == 0) return;
    if (g_pMainWnd != nullptr) g_pMainWnd->KillTimer(this, index);
    m_timers[index] = SurfTimerRecord();
  } else if (index == 3) {
    if (m_timers[0].mode == 0 && m_timers[1].mode == 0 && m_timers[2].mode == 0) return;
    if (g_pMainWnd != nullptr) g_pMainWnd->KillTimer(this, 3);
    for (SurfTimerRecord& record : m_timers) record = SurfTimerRecord();
  }
}
