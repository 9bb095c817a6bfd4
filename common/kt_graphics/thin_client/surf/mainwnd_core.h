#pragma once
#include <atomic>
#include <memory>
// CMainWndCore: the process-wide main window as the surfaces see it: the root of the
// tree, its locks and events, the animating list, the surface timers, the periodic tasks,
// the main-thread procedure queue, frame listeners, text groups and the focused field.
// Each program's CMainWnd derives from it and adds the window, the GL context and the
// controller link.
//
// Where the members are implemented:
//   mainwnd_core.cpp        construction, the global pointer, layout index, lock access
//   mainwnd_animation.cpp   animating list, animation step, events, periodic tasks
//   mainwnd_timers.cpp      surface timers, main-thread procedures
//   mainwnd_services.cpp    focus and key routing, frame listeners, text groups, presses
//   mainwnd_router.cpp      the controller-message dispatcher (controller_message_table.h),
//                           the dispatch lock, user activity, the controller's session values
//   mainwnd_intake.cpp      message intake, replacement and the message worker
//   mainwnd_cursor.cpp      the highlight cursor and the hooks that drive it
#include <cstdint>

#include "dispatch_lock.h"
#include "ktlock.h"
#include "ktsemaphore.h"
#include "ktticks.h"
#include "mainwnd_intake.h"
#include "surf.h"
#include "surf_rect.h"

class CKTMSG;
class CSurfTimer;
class CSurfText;
class CSurfEditText;
class CMainThreadProc;
class CMainWndFonts;
class CMainWndSound;
class CSurfCursor;
class CTURNStreamPool;
class CVoiceProcessorConfig;
class CTextEntryOverlay;
class CKeyEventHandler;
struct KtKeyEvent;

// A rectangle of type code 0: it reads no configuration and its draw only sets the clear
// colour, so a frame drawn from the root shows the background colour.
class CMainWndCore : public CSurfRect {
 public:
  static constexpr int kMaxPeriodicTasks = 64;
  static constexpr int kMaxFrameListeners = 32;
  static constexpr int kMaxQueuedProcs = 8;
  static constexpr int kTextGroupCount = 4;
  static constexpr int kMaxTextGroupMembers = 32;

  // Root surface: no parent, id 0, type code 0. Becomes g_pMainWnd.
  CMainWndCore(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex);
  ~CMainWndCore() override;

  int GetLayoutIndex() const { return m_layoutIndex; }
  void SetLayoutIndex(int layout);
  // GL viewport over the current layout's rectangle divided by `divisor` (1 = full size);
  // surf_render.cpp.
  void SetViewportDivisor(int divisor);
  // The configurator's main window offers every key to its listeners first; the viewer's
  // keeps none.
  virtual void AddKeyListener(CKeyEventHandler* /*listener*/) {}
  virtual void RemoveKeyListener(CKeyEventHandler* /*listener*/) {}

  CKTCritical* GetTreeLock() { return &m_treeLock; }
  // CSurf::FindSurfById with the controller's common case inline: an id held once, found
  // at its home entry of the id index.
  CSurf* FindSurfById(int id);
  // The UI thread, as it starts taking the tree apart: from then on the worker threads'
  // entry (EnterTreeUnlessTearingDown) gives up, and one already inside has left when this
  // returns. A surface taken out on the way may keep a parent that is gone.
  void BeginTeardown();
  bool IsTearingDown() const { return m_tearingDown.load(); }
  // A worker thread's way into the tree (the launcher's connect, discovery and scan
  // threads): it polls rather than waits, since the UI thread may be joining the worker
  // with the lock held. False, without the lock, once the teardown began or `stop` answers
  // true; true with the tree lock entered otherwise.
  template <typename StopWanted>
  bool EnterTreeUnlessTearingDown(StopWanted stop) {
    while (!m_treeLock.TryEnter()) {
      if (m_tearingDown.load() || stop()) return false;
      Sleep(1);
    }
    if (m_tearingDown.load()) {
      m_treeLock.Leave();
      return false;
    }
    return true;
  }
  CKTCritical* GetAnimationLock() { return &m_animationLock; }
  CKTCritical* GetTimerLock() { return &m_timerLock; }
  CKTCritical* GetProcQueueLock() { return &m_procQueueLock; }

  // Animating list and animation step.
  void AddAnimatingSurf(CSurf* surf);
  CSurf* RemoveAnimatingSurf(CSurf* surf);
  int StepAnimations();
  void SetAnimationsStartTime(int64_t counterValue);
  void DelayAllAnimations(int ms);
  CSurf* GetAnimatingHead() const { return m_pAnimatingHead; }

  // Events.
  // Sets the redraw event and wakes the main loop (any thread).
  void RequestFrame();
  // Any thread: every surface draws its content again at the next frame (a verdict or a
  // font that any surface may be waiting for). Never waits for the tree lock.
  void InvalidateTreeAnyThread();
  // Any thread: a surface left its mark for the UI thread (CSurf::InvalidateAnyThread).
  void NoteInvalidationLeft() { m_leftInvalidations.fetch_or(kLeftSurfaces); }
  // UI thread, tree lock held, before the frame: takes the marks other threads left.
  void TakeLeftInvalidations();
  void ResetRenderedEvent();
  void WaitFrameRendered();

  // Surface timers.
  void SetTimer(CSurf* surf, int intervalMs, int repeat, int index);
  void KillTimer(CSurf* surf, int index);
  // Checks every timer; answers the ms until the next is due.
  uint32_t CheckTimers();

  // Periodic tasks and frame listeners.
  void AddPeriodicTask(void* object, int intervalMs);
  void RemovePeriodicTask(void* object);
  int GetShortestTaskInterval() const { return m_shortestTaskInterval.load(); }
  void AddFrameListener(CSurf* surf);
  void RemoveFrameListener(CSurf* surf);
  // The listeners in the order the overlay pass calls them; null past the last.
  int GetFrameListenerCount() const { return m_frameListenerCount; }
  CSurf* GetFrameListener(int index) const {
    return index >= 0 && index < m_frameListenerCount ? m_frameListeners[index] : nullptr;
  }

  // Main-thread procedures.
  bool QueueMainThreadProc(CMainThreadProc* proc);
  // The same, owning `proc` either way: a refused one (the queue is full) is deleted.
  bool QueueMainThreadProcOrDrop(CMainThreadProc* proc);
  void RunMainThreadProcs();
  // Waits until no procedure is queued (false when the time ran out first).
  bool WaitProcs(uint32_t milliseconds);
  bool WaitProcsLong();
  // Drops every queued procedure unrun and wakes the waiters.
  void CancelProcs();

  // Text-fit groups (keys 0x10000, 0x20000, 0x30000, 0x40000). Applying a group copies
  // what its members' fits need and empties it; a thread of the window measures the copies
  // and gives the members their sizes, holding the tree lock (which the font server's use
  // needs) a few milliseconds at a time, so that neither the caller nor the tree waits for
  // the measuring.
  void AddToTextGroup(int groupKey, CSurfText* text);
  void ApplyTextGroup(int groupKey);
  // Waits until every group applied before the call has its sizes (false when the time
  // ran out first).
  bool WaitTextFits(uint32_t milliseconds);
  void ResetTextGroup(int groupKey);
  // Takes the text out of every group (it is being detached or deleted): the next apply
  // would otherwise measure a freed surface. Answers how many applied groups still being
  // measured it left (they give it no size).
  int RemoveFromTextGroups(CSurfText* text);

  // Focused edit field.
  void SetFocusEditText(CSurfEditText* edit);
  void PostFocusEditText(CSurfEditText* edit);
  void PostBlurEditText(CSurfEditText* edit);
  void OnEditTextDeleted(CSurfEditText* edit);
  CSurfEditText* GetFocusEditText() const { return m_pFocusEdit; }

  // The open on-screen text entry. The pointer changes only under the tree lock (the rows
  // run on the pump thread or the worker, the keys on the UI thread); read it there.
  CTextEntryOverlay* GetTextEntry() const { return m_pTextEntry; }
  bool IsTextEntryOpen();
  // Adds the entry as the top child, remembers it and slides it in (mode 0).
  void OpenTextEntry(CTextEntryOverlay* entry);
  // Marks the open entry for deletion, slides it out for `layout` and forgets it.
  void CloseTextEntry(int layout);
  // A link loss dropped `dropped` (null: every child): the entry is forgotten with it.
  void ForgetTextEntry(CSurf* dropped);
  // Ends the open entry: the surface `surfaceId` is told a non-zero result, the entry
  // closes and 20208 (id, result, text) goes to the controller. Nothing without an entry.
  virtual void EndModalDialog(int surfaceId, int result, const CKTString& text);
  // A key the routing gave to the open entry; false when none is open.
  bool DeliverToTextEntry(const KtKeyEvent& key);

  // A new client size (already counted as right - left + 1) for the current layout and the
  // launcher page (null: none): each side is cut to kLargestClientSide, the largest a window
  // system draws, in place, and stored under the tree lock, which a frame of the UI thread
  // reads them under.
  static constexpr int kLargestClientSide = 16384;
  void ResizeCurrentLayout(int* width, int* height, CSurf* launcher);

  // Hands a surface taken out of the tree to the graphic store's deferred deletion (its GL
  // names go on the UI thread); without a store it is detached and deleted at once.
  void QueueDelete(CSurf* surf);

  // Called when a dial passes a detent; empty here, a program's window may react.
  virtual void OnDialStep();
  // The buttons' services: here the volume (0..100) is only stored and no click is played;
  // a program's window plays its clip and drives its sound device.
  virtual void PlayClickSound();
  virtual int GetVolume(int channel);
  virtual void SetVolume(int channel, int volume);
  // The matrix from the current layout's pixels (y down) to the screen; the viewer's
  // window adds its view and model.
  virtual void GetViewTransform(Matrix4 out) const;

  // A controller message on arrival (the main window's receiver calls it on the pump
  // thread and on the relayed streams' threads): the intake queues it for the message
  // worker or dispatches it at once.
  void OnControllerMessage(CKTMSG* msg) { m_intake.OnMessage(msg); }
  CMessageIntake& GetIntake() { return m_intake; }
  // A controller message, through its row of the controller-message table, under the
  // dispatch lock; a code without a row is dropped.
  void HandleControllerMessage(CKTMSG* msg);
  CDispatchLock* GetDispatchLock() { return &m_dispatchLock; }

  // Controller-driven waits (20121 holds its thread for the animations): a link loss or
  // the shut-down ends them at once; a new link lets them wait again.
  void CancelControllerWaits();
  void ResumeControllerWaits();
  bool ControllerWaitsCancelled() const { return m_waitsCancelled.load(); }
  // Sleeps up to `milliseconds` on the tick clock; false when cut short by a cancel.
  bool ControllerWaitSleep(uint32_t milliseconds);

  // User activity: buttons do not report presses to the controller while the user has
  // been active within the last 5000 ms.
  static constexpr uint32_t kUserActivityMs = 5000;
  void NoteUserActivity();
  bool IsUserActive();
  void ClearUserActivity();

  // Values the controller sets for the session (20001, 20190, 20229).
  int32_t GetSessionValue() const { return m_sessionValue.load(); }
  void SetSessionValue(int32_t value) { m_sessionValue.store(value); }
  // 20190: the pump thread sends its start-up notice again on its next pass.
  void RequestStartupNotice() { m_startupNoticeRequested.store(true); }
  bool TakeStartupNoticeRequest() { return m_startupNoticeRequested.exchange(false); }
  // The voice-trigger configuration handed from the dispatcher to the pump thread by an
  // atomic exchange: a newer one replaces (and frees) one not yet taken, never one the
  // pump thread has taken.
  void SetPendingVoiceConfig(CVoiceProcessorConfig* config);
  CVoiceProcessorConfig* TakePendingVoiceConfig() { return m_pendingVoiceConfig.exchange(nullptr); }

  // Objects of the program's main window that controller codes reach (null until set:
  // their codes are then dropped).
  void SetStreamPool(CTURNStreamPool* pool) { m_pStreamPool.store(pool); }
  CTURNStreamPool* GetStreamPool() const { return m_pStreamPool.load(); }
  void SetFonts(CMainWndFonts* fonts) { m_pFonts.store(fonts); }
  CMainWndFonts* GetFonts() const { return m_pFonts.load(); }
  // The sound the sound and audio rows change (sound_rows.h); the program's, null until set.
  void SetSound(CMainWndSound* sound) { m_pSound.store(sound); }
  CMainWndSound* GetSound() const { return m_pSound.load(); }

  // The highlight cursor (mainwnd_cursor.cpp): made at most 256 x 256 about the layout's
  // centre and gliding onto the window, with the hooks through which the controller's
  // cursor codes, the animation lists and the scroll areas drive it (on the dispatcher's
  // threads, under the tree lock); deleted, hooks first, when GL or the window goes.
  void CreateCursor();
  void DeleteCursor();
  CSurfCursor* GetCursor() const { return m_pCursor; }
  // Under the tree lock: the surface's ancestors, from its parent up, are asked to scroll
  // it into view (the first non-zero answer replaces the duration); the cursor glides onto
  // it with the inset b3 - b2 and takes the size (b1, b2, b4). Answers the duration used,
  // -1 for a missing surface or without a cursor.
  int PointCursorAt(int id, int b1, int b2, int b3, int b4, int durationMs);
  void MoveCursorToRect(const CKTRect& rect, int durationMs);

 protected:
  // Called on any thread after the redraw event was set: the program's main loop waits on
  // its window's input queue as well and needs a wake-up there.
  virtual void WakeMainLoop() {}

  struct PeriodicTask {
    void* object = nullptr;
    int intervalMs = 0;
  };
  struct TextGroup {
    CSurfText* members[kMaxTextGroupMembers] = {};
    int count = 0;
  };
  // The applied groups and the thread that measures them (mainwnd_services.cpp).
  struct TextFitWork;
  struct TextFitWorkDeleter {
    void operator()(TextFitWork* work) const;
  };
  void RunTextFits(TextFitWork* work);
  void FitAppliedGroup(TextFitWork* work);

  int m_layoutIndex;
  CKTAutoSemaphore m_redrawEvent;
  CKTAutoSemaphore m_animationsCompleteEvent;
  CKTAutoSemaphore m_workerEvent;
  CKTAutoSemaphore m_procsDoneEvent;
  CKTManualSemaphore m_frameRenderedEvent;
  CSurf* m_pAnimatingHead = nullptr;
  CSurfTimer* m_pTimers = nullptr;
  CKTCritical m_animationLock;
  CKTCritical m_treeLock;
  CKTCritical m_timerLock;
  CKTCritical m_procQueueLock;
  // The intake's queue: taken inside nothing else it waits on, so that a dispatcher may
  // queue while it holds the tree lock (the procedures run under m_procQueueLock take the
  // tree lock inside it).
  CKTCritical m_intakeQueueLock;
  CKTCritical m_textGroupLock;  // inside the tree lock; guards m_textGroups
  std::atomic<int> m_inStep{0};  // read by RequestFrame on any thread
  std::atomic<bool> m_tearingDown{false};
  static constexpr int kLeftSurfaces = 1;
  static constexpr int kLeftTree = 2;
  std::atomic<int> m_leftInvalidations{0};
  CMainThreadProc* m_procQueue[kMaxQueuedProcs] = {};
  int m_procCount = 0;
  TextGroup m_textGroups[kTextGroupCount];
  CSurf* m_frameListeners[kMaxFrameListeners] = {};
  int m_frameListenerCount = 0;
  CSurfEditText* m_pFocusEdit = nullptr;
  CTextEntryOverlay* m_pTextEntry = nullptr;
  PeriodicTask m_periodicTasks[kMaxPeriodicTasks];
  int m_periodicTaskCount = 0;
  std::atomic<int> m_shortestTaskInterval{0};  // read by the main loop without the timer lock
  std::atomic<int> m_volume{50};
  CDispatchLock m_dispatchLock;
  std::atomic<bool> m_waitsCancelled{false};
  CKTManualSemaphore m_waitsCancelledEvent;
  std::atomic<bool> m_userActive{false};
  std::atomic<uint32_t> m_userActivityTick{0};
  std::atomic<int32_t> m_sessionValue{0};
  std::atomic<bool> m_startupNoticeRequested{false};
  std::atomic<CVoiceProcessorConfig*> m_pendingVoiceConfig{nullptr};
  std::atomic<CTURNStreamPool*> m_pStreamPool{nullptr};
  std::atomic<CMainWndFonts*> m_pFonts{nullptr};
  std::atomic<CMainWndSound*> m_pSound{nullptr};
  CSurfCursor* m_pCursor = nullptr;  // under the tree lock
  // After the locks it takes: its thread ends before they go.
  std::unique_ptr<TextFitWork, TextFitWorkDeleter> m_textFitWork;  // made under m_textGroupLock
  // Last: built after the lock and event it uses, and ended first.
  CMessageIntake m_intake{this, &m_intakeQueueLock, &m_workerEvent};
};

// The main window of the running program; null before it exists and after its deletion.
extern CMainWndCore* g_pMainWnd;

inline CSurf* CMainWndCore::FindSurfById(int id) {
  CSurf* found = nullptr;
  if (this == g_pMainWnd && CSurfIdIndex::FindFromMainWnd(this, id, &found)) return found;
  return CSurf::FindSurfById(id);
}
