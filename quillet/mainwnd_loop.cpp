// The UI loop of the configurator.
#include "graphstore.h"
#include "ktlock.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "mainwnd_step.h"
#include "window_events.h"

uint32_t CMainWnd::ComputeWait(uint32_t msSinceFrameStart) {
  // 1. Idle: 250 ms; 10 ms while a file dialog is open (node flag bit 0).
  uint32_t wait = (CSurf::GetNodeFlags() & 1) != 0 ? kFileDialogWaitMs : kIdleWaitMs;
  // 3. A frame period while anything animates or a surface timer runs.
  if (GetAnimatingHead() != nullptr || m_pTimers != nullptr) {
    wait = msSinceFrameStart >= kFramePeriodMs ? 0 : kFramePeriodMs - msSinceFrameStart;
  }
  const int shortest = GetShortestTaskInterval();
  if (shortest > 0 && static_cast<uint32_t>(shortest) < wait) {
    wait = static_cast<uint32_t>(shortest);
  }
  return wait;
}

int CMainWnd::RunMessageLoop() {
  uint32_t frameStart = GetTickCount();
  CRenderPass pass;
  pass.layout = GetLayoutIndex();
  pass.stencilOwner = this;
  while ((m_runFlags.load() & QuilletRun::kUILoop) != 0) {
    // 2. A size change that rested.
    CheckResize();
    const uint32_t wait = ComputeWait(ElapsedMs(frameStart));
    if (m_waitObserver) m_waitObserver(wait);
    // 4. What other threads dropped goes on this thread.
    if (g_pGraphicStore != nullptr) g_pGraphicStore->FlushDeferredDeletes();
    // 5. Events or a redraw request (which also posts a wake-up event).
    if (!m_redrawEvent.Wait(0)) {
      platform::WaitWindowEvent(wait);
      m_redrawEvent.Wait(0);
    }
    // 7. Window events; the destroy path ends the loop at once.
    platform::WindowEvent event;
    while (platform::PollWindowEvent(&event)) {
      WindowProc(event);
      if ((m_runFlags.load() & QuilletRun::kUILoop) == 0) return 0;
    }
    // 8-9. Garbage goes, queued focus procedures run.
    DrainGarbage();
    RunMainThreadProcs();
    // 10. Surface timers.
    if (m_pTimers != nullptr) CheckTimers();
    ServiceTraceWindows();
    // 11-13. Animations step, then the frame with the tree held still.
    frameStart = GetTickCount();
    m_inFrame = true;
    RunAnimationPass(this);
    m_inFrame = false;
    // Frames may follow each other without a wait (a picture's bands go up one a frame): a
    // dispatcher waiting for the tree gets it first, or a controller message could wait
    // through all of them.
    GetTreeLock()->LetWaitersIn(kTreeHandOverMs);
    CKTLock treeLock(GetTreeLock());
    TakeLeftInvalidations();
    if ((GetStateFlags() & QuilletState::kNeverOnMain) != 0) ReportAssertion(__FILE__, __LINE__, 1);
    Render(&pass);
  }
  return 0;
}
