#pragma once
// CMessageIntake: what the main window does with a controller message on arrival. It
// notes the queue mode the controller picks with 20151, drops queued surface updates
// (20120, 20125) that a newer one for the same first surface replaces, acknowledging each
// dropped 20125 at once, and either dispatches at once on the arriving thread or queues
// a padded copy for the message worker, a thread that drains the queue and ends after a
// second without work. The worker takes the whole queue at once: the copies it holds stay
// replaceable and count toward the 32 slots until each is dispatched.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ktmsg.h"
#include "thread.h"

class CKTCritical;
class CKTSemaphore;
class CMainWndCore;
struct ControllerMessageRow;

class CMessageIntake {
 public:
  static constexpr int kMaxQueued = 32;
  static constexpr uint32_t kWorkerIdleMs = 1000;
  static constexpr uint32_t kWorkerStackBytes = 256 * 1024;
  static constexpr int kQueueMode = 1;

  // `queueLock` guards the queue (the main window's procedure-queue lock); `workerEvent`
  // wakes the worker. Both belong to the main window and outlive the intake.
  CMessageIntake(CMainWndCore* mainWnd, CKTCritical* queueLock, CKTSemaphore* workerEvent);
  // Ends the worker and frees the copies still queued.
  ~CMessageIntake();
  CMessageIntake(const CMessageIntake&) = delete;
  CMessageIntake& operator=(const CMessageIntake&) = delete;

  // Called on the pump thread and on the relayed streams' threads; the caller keeps the
  // message.
  void OnMessage(CKTMSG* msg);
  // Bracket the messages of one read on the calling thread: the messages it dispatches at
  // once in between share one take of the dispatch lock and of the tree lock (in queue
  // mode the dispatch lock from the first message, when it is free; given back
  // before a message whose row takes its own locks, when the burst ends, and every 2 ms
  // so that a frame gets in). Nested brackets (a handler that pumps) count. The hold
  // belongs to the thread, so the bracket needs no window: the end gives back whatever the
  // thread holds.
  static void BeginBurst();
  static void EndBurst();
  // After a read's end: wakes the waiting worker for the copies the read queued, which a
  // read wakes it for only once several wait.
  void WakeDeferred();

  int GetQueueMode() const { return m_queueMode.load(); }
  void SetQueueMode(int mode) { m_queueMode.store(mode); }
  // Copies not yet dispatched: waiting in the queue or in the worker's batch.
  int GetQueuedCount();
  bool IsWorkerRunning();
  // True while the worker waits with an empty queue (its idle time runs).
  bool IsWorkerIdle();
  // Ends the worker after the message it is dispatching and frees what is queued.
  void Stop();

  // A local device request (21127) goes into the same queue whatever the mode, so that
  // device work never runs on the session thread; a full queue drops it with a log line.
  // The worker hands such copies to the handler the program installs (none: dispatched).
  static constexpr uint16_t kLocalRequestCode = 21127;
  using LocalRequestHandler = void (*)(void* context, CKTMSG* msg);
  void SetLocalRequestHandler(LocalRequestHandler handler, void* context);
  // False when the request was dropped (full queue, no copy, stopping).
  bool QueueLocalRequest(CKTMSG* msg);

  // The session pump's thread: a message it would wait for the tree lock for while another
  // thread (the frame) holds it is kept, in order, in the deferred queue instead, and the
  // pump goes on reading and answering the session. While anything waits there every later
  // message joins it; pings and echoes go ahead once its head has waited kPingsAheadAfterMs
  // (they need no tree, and the controller drops a link whose pings go unanswered). The
  // queue holds at most kDeferredMaxBytes: a message that does not fit waits for the locks
  // and the whole queue first, as every message did before. Other threads dispatch as ever.
  static constexpr size_t kDeferredMaxBytes = size_t{4} << 20;
  static constexpr uint32_t kPingsAheadAfterMs = 300;
  // The longest run of deferred messages the pump dispatches before it reads again and lets
  // a frame in, and the longest a frame waits for the pump to take its turn.
  static constexpr uint32_t kDrainTurnMs = 16;
  static constexpr uint32_t kFrameYieldMs = 250;
  // How long the pump waits for the session while messages are deferred: it looks for the
  // locks at least this often.
  static constexpr int kDeferredPumpWaitMs = 2;
  // Marks (or unmarks) the calling thread as the session pump's.
  static void DeferOnThisThread(bool defer);
  // On the pump's thread between reads: dispatches what waits, in order, when the dispatch
  // and tree locks are free (never waiting for them), for at most kDrainTurnMs; with `all`,
  // waits for the locks and dispatches everything (the link closed: nothing to answer).
  void DrainDeferred(bool all);
  bool HasDeferred() const { return m_deferredCount.load(std::memory_order_acquire) != 0; }
  int GetDeferredCount() const { return m_deferredCount.load(std::memory_order_acquire); }
  // On the frame's thread: enters the tree lock for a frame, after the pump's next turn
  // while messages wait, and never in the middle of a turn unless the turn's handler waits
  // (it left the dispatch lock); at most kFrameYieldMs late. Without it, a frame loop that
  // draws frame after frame took the tree back within microseconds, and a row with its own
  // locks that took the tree twice waited a whole frame between.
  void EnterTreeForFrame();
  // Frees what waits, with a log line (the pump ends, the window goes).
  void DropDeferred();

 private:
  // A queued copy with what replacement compares, read once as it is queued. `msg` is
  // taken by whoever exchanges it first: the worker to dispatch it, or a replacement.
  struct Slot {
    std::atomic<CKTMSG*> msg{nullptr};
    uint16_t code = 0;
    bool keyed = false;
    int32_t key = 0;
  };
  struct SlotKey {
    uint16_t code = 0;
    bool keyed = false;
    int32_t key = 0;
  };

  // A small copy lives in one of these instead of the heap: the packet (header, body and
  // the padding) and a message that reads it in place. The arriving thread then allocates
  // nothing and the worker frees nothing, and a burst's copies sit side by side. Enough
  // for every copy that can be queued, in the batch or waiting to be given back at once.
  static constexpr int kBlockPacketBytes = 256;
  static constexpr int kBlocks = 2 * kMaxQueued;
  struct alignas(64) CopyBlock {
    alignas(CKTMSG) unsigned char view[sizeof(CKTMSG)];
    alignas(8) unsigned char packet[kBlockPacketBytes];
  };

  static uint32_t WorkerProc(void* self);
  void WorkerLoop();
  // On the worker, before it takes the queue: lets a burst that is still arriving fill it.
  void LetTheBurstGather();
  // Waits a while for the dispatch lock to be free before the worker takes a batch.
  void WaitForFreeDispatch();
  // Removes the queued messages of `code` whose first i32 is `key`; under the queue lock.
  // Fills `dropped` with the ids to acknowledge (20125) and answers their count.
  int DropReplaced(uint16_t code, int32_t key, int32_t* dropped);
  // Under one holding of the queue lock: drops what a keyed message replaces, then queues
  // a copy when `queue` is set. False when nothing was queued (not in queue mode, queue
  // full, no copy, or the intake stops): the caller dispatches at once.
  bool DropAndEnqueue(CKTMSG* msg, bool keyed, int32_t key, bool queue);
  // Its work under the lock, once the looks without it found something to do. Apart, so
  // that a message the full queue turns away costs no frame for the copy's work.
  bool LockDropAndEnqueue(CKTMSG* msg, bool keyed, int32_t key, bool queue);
  // Without the lock: the queue and the batch hold 32 copies, none of which `msg` (keyed by
  // `key`) may replace. A look that overlaps a hand-over (which counts the copies it moves
  // twice for a moment) answers no, and the message takes the lock.
  bool FullAndNothingToReplace(uint16_t code, bool keyed, int32_t key) const;
  void StartWorker();
  // Removes and answers the first waiting message, or null; under the queue lock.
  CKTMSG* TakeFirst();
  // Moves the waiting messages into the worker's batch; under the queue lock.
  void HandOverQueue();
  // A queued copy to the local-request handler or the dispatcher.
  void Deliver(CKTMSG* msg);
  // A copy of `msg` with the queue's padding, in a free block when it fits (under the
  // queue lock), else on the heap; null when neither can be had.
  CKTMSG* CopyIntoBlock(const CKTMSG* msg);
  static bool FitsBlock(const CKTMSG* msg);
  // Index of the block that holds `copy`, -1 for a heap copy.
  int BlockOf(const CKTMSG* copy) const;
  // Frees a copy (a block's message ends in place) and answers its block, -1 for none.
  int Destroy(CKTMSG* copy);
  // Frees a copy; a block goes back to the free list. Under the queue lock.
  void Dispose(CKTMSG* copy);
  // Frees a copy the worker has dispatched: a block waits in the worker's list until it
  // next takes the lock, so that a dispatch costs no lock. On the worker.
  void DisposeDispatched(CKTMSG* copy);
  // A block to the free list's end: the list hands out the longest free first. Under the
  // queue lock.
  void PushFreeBlock(int block);
  // The blocks the worker has freed go back to the free list; under the queue lock.
  void ReturnDispatchedBlocks();
  // Dispatches the handed-over batch in order; on the worker.
  void DispatchBatch();
  // In queue mode inside a read, before the message is queued or dispatched: the read
  // takes the dispatch lock when it is free (never waiting for it) and keeps it to its
  // end, the tree lock only from its first message dispatched at once. Once the queue is
  // full the read dispatches at once under that hold anyway; a worker that took the lock
  // in between dispatched copy by copy as the read queued them, the two threads moving the
  // queue's lines and the lock back and forth for each, and the read waited for each of
  // its batches. The worker now takes its batch after the read, in one run.
  void HoldTheRead();
  // A 20151: the queue mode it carries.
  void TakeQueueMode(CKTMSG* msg);
  // In queue mode, or with copies waiting that `msg` (a replaceable code when `waiting`)
  // may replace: drops what it replaces and queues it in queue mode. True when it was
  // queued. Apart from OnMessage, so that a message dispatched at once saves no registers
  // for this.
  bool QueueOrReplace(CKTMSG* msg, bool queue, bool waiting);
  // A message not queued, on the arriving thread (after the relayed rule): inside a burst
  // under the burst's hold.
  void DispatchAtOnce(CKTMSG* msg, const ControllerMessageRow* row);
  // On the pump's thread, with messages deferred: tries a turn first, then keeps the message
  // behind them. False when it is to be dispatched now (nothing waits any more, a ping or
  // echo goes ahead, or it does not fit and the queue was drained waiting).
  bool DeferBehind(CKTMSG* msg, uint16_t code);
  // A copy of `msg` at the deferred queue's end; false when it does not fit or no copy can
  // be had.
  bool Defer(const CKTMSG* msg);
  // Answers the pings and echoes that wait once the head has waited long enough.
  void AnswerPingsAhead();
  // Runs a row that takes the tree itself in a turn of its own, when the dispatch and tree
  // locks are free now; false otherwise (nothing done).
  bool RunInTurn(CKTMSG* msg);
  // A turn of the deferred queue runs and holds the dispatch lock.
  bool TurnWantsTree() const;

  struct DeferredMessage {
    std::unique_ptr<CKTMSG> msg;
    std::chrono::steady_clock::time_point since;
    size_t bytes = 0;
  };

  // Which keys the queue's and the batch's keyed copies may hold, one bit per key's hash
  // (a superset: bits are set as copies come and cleared only when the queue is handed
  // over), so that an update replacing nothing skips the scan. Changed under the queue
  // lock; read without it by an arriving thread that finds the queue full, which then
  // dispatches at once without the lock (a bit is set before its copy can be seen, and a
  // hand-over sets the batch's bits before it clears the queue's).
  struct KeyFilter {
    static constexpr int kWords = 16;
    std::atomic<uint64_t> bits[kWords] = {};
    static int Bit(uint16_t code, int32_t key) {
      return static_cast<int>((static_cast<uint32_t>(key) * 2654435761u + code) >> 22);
    }
    void Add(uint16_t code, int32_t key) {
      const int bit = Bit(code, key);
      std::atomic<uint64_t>& word = bits[bit >> 6];
      word.store(word.load(std::memory_order_relaxed) | uint64_t{1} << (bit & 63), std::memory_order_release);
    }
    bool MayHold(uint16_t code, int32_t key) const {
      const int bit = Bit(code, key);
      return (bits[bit >> 6].load(std::memory_order_acquire) >> (bit & 63) & 1) != 0;
    }
    // `from`'s bits into this filter, then `from` cleared, word by word.
    void TakeOver(KeyFilter* from) {
      for (int i = 0; i < kWords; ++i) {
        bits[i].store(from->bits[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        from->bits[i].store(0, std::memory_order_release);
      }
    }
  };
  // Whether a queued or batched copy may hold (code, key); without the lock.
  bool MayBeQueued(uint16_t code, int32_t key) const {
    return m_queueKeys.MayHold(code, key) || m_batchKeys.MayHold(code, key);
  }

  // What the arriving thread and the worker each write sits on lines of its own: sharing
  // a line, every message moved it between the cores (the copy and the worker's count of
  // what it took, for one).
  static constexpr size_t kLine = 64;

  // Read-mostly.
  CMainWndCore* m_mainWnd;
  CKTCritical* m_queueLock;
  CKTSemaphore* m_workerEvent;
  std::atomic<int> m_queueMode{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<LocalRequestHandler> m_localHandler{nullptr};
  std::atomic<void*> m_localContext{nullptr};
  platform::NativeThread m_worker;

  // The queue side: written by whoever queues, under the queue lock, once a message.
  alignas(kLine) Slot m_queue[kMaxQueued];  // waiting, in arrival order
  alignas(kLine) int m_queued = 0;
  KeyFilter m_queueKeys;
  int m_freeBlocks[kBlocks];  // a ring from m_freeHead
  int m_freeHead = 0;
  int m_freeBlockCount = 0;
  // At least m_batchLeft, so that the room check needs no look at the worker's count
  // while the bound leaves room.
  int m_batchLeftBound = 0;
  bool m_workerRunning = false;
  bool m_workerIdle = false;
  bool m_workerWaiting = false;  // it waits for the event
  // A read queued copies for the waiting worker without waking it yet.
  std::atomic<bool> m_wakeDeferred{false};
  // m_queued, for the worker's look without the lock.
  alignas(kLine) std::atomic<int> m_queuedHint{0};
  // Odd while the queue is handed over (under the queue lock), counted up once a
  // hand-over: a look at both counts without the lock sees whether one overlapped it.
  std::atomic<uint32_t> m_handOvers{0};

  // The worker's batch: written under the queue lock when it is handed over (only once
  // the last copy was taken), the copies taken by exchange. What replacement compares
  // lies apart from the copies the worker exchanges, so that a scan for a replaced copy
  // does not take their lines from the worker.
  alignas(kLine) SlotKey m_batchWhat[kMaxQueued];
  KeyFilter m_batchKeys;  // under the queue lock
  int m_batchCount = 0;   // under the queue lock
  alignas(kLine) std::atomic<CKTMSG*> m_batchMsgs[kMaxQueued] = {};
  // Copies of the batch not yet taken: the worker's count, changed with every message.
  alignas(kLine) std::atomic<int> m_batchLeft{0};
  int m_dispatchedBlocks[kBlocks];  // the worker's only
  int m_dispatchedBlockCount = 0;   // the worker's only

  alignas(kLine) CopyBlock m_blocks[kBlocks];

  // The deferred queue: filled and drained by the pump's thread, freed by DropDeferred on
  // any; its lock is held only to move a message in or out.
  std::mutex m_deferredLock;
  std::deque<DeferredMessage> m_deferred;
  size_t m_deferredBytes = 0;
  int m_deferredPings = 0;
  std::atomic<int> m_deferredCount{0};
  std::atomic<bool> m_turnRunning{false};  // the pump dispatches deferred messages
  // Counted up at each turn's end: a frame waiting in EnterTreeForFrame watches it.
  std::mutex m_turnLock;
  std::condition_variable m_turnEnded;
  uint64_t m_turns = 0;
};
