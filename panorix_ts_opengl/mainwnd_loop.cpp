// The main loop of the UI thread.
#include "graphstore.h"
#include "ktlock.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "mainwnd_intake.h"
#include "mainwnd_step.h"
#include "window_events.h"

namespace {
// Leaves the tree lock EnterTreeForFrame took at the pass's end.
class FrameTreeHold {
 public:
  explicit FrameTreeHold(CKTCritical* tree) : m_tree(tree) {}
  ~FrameTreeHold() { m_tree->Leave(); }
  FrameTreeHold(const FrameTreeHold&) = delete;
  FrameTreeHold& operator=(const FrameTreeHold&) = delete;

 private:
  CKTCritical* m_tree;
};
}  // namespace

int CMainWnd::MainLoop() {
  CPerfTimer frameTimer;
  frameTimer.Start();
  CRenderPass pass;
  pass.layout = GetLayoutIndex();
  pass.stencilOwner = this;
  while ((m_runState.load() & MainWndRun::kMainLoop) != 0) {
    m_loopPasses.fetch_add(1);
    // 1. How long to sleep: a frame period while anything animates or a timer runs.
    uint32_t sleepMs = kIdleSleepMs;
    if (GetAnimatingHead() != nullptr || m_pTimers != nullptr) {
      const uint32_t elapsed = frameTimer.GetMs();
      sleepMs = elapsed >= kFramePeriodMs ? 0 : kFramePeriodMs - elapsed;
    }
    const int shortestTask = GetShortestTaskInterval();
    if (shortestTask > 0 && sleepMs > static_cast<uint32_t>(shortestTask)) {
      sleepMs = static_cast<uint32_t>(shortestTask);
    }
    if (sleepMs < 1) sleepMs = 1;
    // 2. What other threads dropped goes on this thread.
    if (g_pGraphicStore != nullptr) g_pGraphicStore->FlushDeferredDeletes();
    // 3. Wait for input or a redraw request (which also posts a wake-up event).
    if (!m_redrawEvent.Wait(0)) {
      platform::WaitWindowEvent(sleepMs);
      m_redrawEvent.Wait(0);
    }
    // 4. Window events; a close ends the loop before the rest of the pass.
    platform::WindowEvent event;
    while (platform::PollWindowEvent(&event)) {
      WindowProc(event);
      if ((m_runState.load() & MainWndRun::kMainLoop) == 0) return 0;
    }
    CheckMoveSizeRested();
    // 5. Procedures other threads queued for this one.
    RunMainThreadProcs();
    // 6. Surface timers.
    if (m_pTimers != nullptr) CheckTimers();
    // 7-8. The next frame period starts; animations step.
    frameTimer.Start();
    RunAnimationPass(this);
    // 9. The frame, with the tree held still. Messages the pump kept while the last frame
    // drew go first: taken back at once, the tree would leave the pump no moment for them.
    GetIntake().EnterTreeForFrame();
    FrameTreeHold treeLock(GetTreeLock());
    TakeLeftInvalidations();
    const uint32_t state = GetStateFlags();
    if ((state & MainWndState::kResetRenderPass) != 0) {
      ClearPassStencil(&pass);
      CMainWndCore::SetStateFlags(GetStateFlags() & ~MainWndState::kResetRenderPass);
    }
    if ((state & MainWndState::kNeverOnMain) != 0) ReportAssertion(__FILE__, __LINE__, 1);
    Render(&pass);
  }
  return 0;
}
