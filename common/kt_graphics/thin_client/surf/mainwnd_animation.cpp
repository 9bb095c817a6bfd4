// The main window's animating list, the animation step, the animation events and the
// periodic tasks.
#include <cstdint>

#include "ktlock.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "surf_animation.h"

namespace {

constexpr uint32_t kStateRecheckVisibility = 0x40000000;
constexpr uint32_t kWaitAnimationsMs = 2000;

// The predecessor of `surf` in the list starting at `head` (null for the head itself);
// `hint` is tried first, since the walk usually knows it. `found` says whether it is listed.
CSurf* LocateBefore(CSurf* head, CSurf* surf, CSurf* hint, bool* found) {
  if ((hint != nullptr ? hint->GetNextAnimating() : head) == surf) {
    *found = true;
    return hint;
  }
  CSurf* prev = nullptr;
  for (CSurf* s = head; s != nullptr; prev = s, s = s->GetNextAnimating()) {
    if (s == surf) {
      *found = true;
      return prev;
    }
  }
  *found = false;
  return nullptr;
}

}  // namespace

void CMainWndCore::AddAnimatingSurf(CSurf* surf) {
  if (surf == nullptr) return;
  {
    CKTLock lock(&m_animationLock);
    bool found = false;
    LocateBefore(m_pAnimatingHead, surf, nullptr, &found);
    if (!found) {
      surf->SetNextAnimating(m_pAnimatingHead);
      m_pAnimatingHead = surf;
    }
  }
  m_redrawEvent.Set();
  WakeMainLoop();
}

CSurf* CMainWndCore::RemoveAnimatingSurf(CSurf* surf) {
  if (surf == nullptr) return nullptr;
  CKTLock lock(&m_animationLock);
  bool found = false;
  CSurf* prev = LocateBefore(m_pAnimatingHead, surf, nullptr, &found);
  if (!found) return nullptr;
  if (prev == nullptr) {
    m_pAnimatingHead = surf->GetNextAnimating();
  } else {
    prev->SetNextAnimating(surf->GetNextAnimating());
  }
  surf->SetNextAnimating(nullptr);
  return surf;
}

int CMainWndCore::StepAnimations() {
  // The tree lock first, as every thread that changes the tree takes them: the step's
  // callbacks move, show and reorder surfaces.
  CKTLock treeLock(&m_treeLock);
  CKTLock lock(&m_animationLock);
  if (m_pAnimatingHead == nullptr) return 0;
  m_inStep.store(1);
  const int64_t now = CSurfAnimation::CounterNow();
  bool anyRunning = false;
  CSurf* prev = nullptr;
  CSurf* surf = m_pAnimatingHead;
  while (surf != nullptr) {
    const int result = surf->RunAnimations(now);
    if (result == 0) surf->OnAllAnimationsEnd();
    bool found = false;
    prev = LocateBefore(m_pAnimatingHead, surf, prev, &found);
    // The surface left the list during its own callbacks: the rest waits for the next pass.
    if (!found) break;
    CSurf* next = surf->GetNextAnimating();
    // An animation started by the end callback keeps the surface listed.
    if (result == 0 && surf->GetAnimations() == nullptr) {
      if (prev == nullptr) {
        m_pAnimatingHead = next;
      } else {
        prev->SetNextAnimating(next);
      }
      surf->SetNextAnimating(nullptr);
    } else {
      if (result == 1) anyRunning = true;
      prev = surf;
    }
    surf = next;
  }
  m_inStep.store(0);
  if (anyRunning) return 1;
  // Whoever waits for a synchronous animation to end is released here.
  m_animationsCompleteEvent.Set();
  return 2;
}

void CMainWndCore::SetAnimationsStartTime(int64_t counterValue) {
  CKTLock lock(&m_animationLock);
  for (CSurf* s = m_pAnimatingHead; s != nullptr; s = s->GetNextAnimating()) {
    s->SetAnimationStartTime(counterValue);
  }
}

void CMainWndCore::DelayAllAnimations(int ms) {
  CKTLock lock(&m_animationLock);
  for (CSurf* s = m_pAnimatingHead; s != nullptr; s = s->GetNextAnimating()) {
    s->DelayAnimations(ms);
  }
}

void CMainWndCore::RequestFrame() {
  // The loop draws right after the step anyway.
  if (m_inStep.load() != 0) return;
  m_redrawEvent.Set();
  WakeMainLoop();
}

void CMainWndCore::InvalidateTreeAnyThread() {
  // Left for the UI thread in every case: a run of store items costs one walk of the tree.
  m_leftInvalidations.fetch_or(kLeftTree);
  RequestFrame();
}

void CMainWndCore::TakeLeftInvalidations() {
  const int left = m_leftInvalidations.exchange(0);
  if ((left & kLeftTree) != 0) {
    SetStateFlagsDeep(SurfState::kContentDirty);
    Invalidate();
  }
  if ((left & kLeftSurfaces) != 0) CSurf::TakeLeftInvalidations();
}

void CMainWndCore::ResetRenderedEvent() { m_animationsCompleteEvent.Reset(); }

void CMainWndCore::WaitFrameRendered() {
  bool animating;
  {
    CKTLock lock(&m_animationLock);
    animating = m_pAnimatingHead != nullptr;
  }
  if (animating) m_animationsCompleteEvent.Wait(kWaitAnimationsMs);
}

int RunAnimationPass(CMainWndCore* wnd) {
  const int result = wnd->StepAnimations();
  if (result != 2) return result;
  CKTLock treeLock(wnd->GetTreeLock());
  const uint32_t state = wnd->GetStateFlags();
  if (state & kStateRecheckVisibility) {
    wnd->UpdateVisibleState();
    wnd->SetStateFlags(wnd->GetStateFlags() & ~kStateRecheckVisibility);
  }
  LogInfo("Animations Complete!");
  wnd->DeleteMarkedChildren();
  return result;
}

// ---- Periodic tasks: registrations that keep the loop drawing at their rate ----

namespace {

int ShortestInterval(const int* intervals, int count) {
  int shortest = 0;
  for (int i = 0; i < count; ++i) {
    if (shortest == 0 || intervals[i] < shortest) shortest = intervals[i];
  }
  return shortest;
}

}  // namespace

void CMainWndCore::AddPeriodicTask(void* object, int intervalMs) {
  CKTLock lock(&m_timerLock);
  if (m_periodicTaskCount >= kMaxPeriodicTasks) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  // A zero or negative interval would ask for frames without end; 1 ms is the loop's floor.
  m_periodicTasks[m_periodicTaskCount].object = object;
  m_periodicTasks[m_periodicTaskCount].intervalMs = intervalMs > 0 ? intervalMs : 1;
  ++m_periodicTaskCount;
  int intervals[kMaxPeriodicTasks];
  for (int i = 0; i < m_periodicTaskCount; ++i) intervals[i] = m_periodicTasks[i].intervalMs;
  m_shortestTaskInterval = ShortestInterval(intervals, m_periodicTaskCount);
}

void CMainWndCore::RemovePeriodicTask(void* object) {
  CKTLock lock(&m_timerLock);
  int kept = 0;
  int intervals[kMaxPeriodicTasks];
  for (int i = 0; i < m_periodicTaskCount; ++i) {
    if (m_periodicTasks[i].object == object) continue;
    m_periodicTasks[kept] = m_periodicTasks[i];
    intervals[kept] = m_periodicTasks[i].intervalMs;
    ++kept;
  }
  m_periodicTaskCount = kept;
  m_shortestTaskInterval = ShortestInterval(intervals, kept);
}
