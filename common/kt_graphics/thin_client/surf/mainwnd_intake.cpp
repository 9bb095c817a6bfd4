#include "mainwnd_intake.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "controller_message_table.h"
#include "dispatch_lock.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktsemaphore.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_codes.h"
#include "mainwnd_core.h"
#include "surf_codes.h"

namespace {

// The worker waits for work in slices so that its idle time is measured on the tick
// clock (tests drive it by hand) and a stop is seen promptly.
constexpr uint32_t kWorkerWaitSliceMs = 50;
// After a batch the worker looks for the next copy a while before it waits for the event:
// in a burst the next copy is usually a copy away, and a wait costs the arriving thread a
// wake-up, a system call that in a virtual machine lasts longer than a batch (measured:
// 10-20 microseconds). A worker that looked for less than that waited again while the
// arriving thread was still inside the wake-up it had caused, and every message cost one.
// Pauses, never yields: on a busy machine a yield hands the core to another program for its
// whole time slice (milliseconds), and the worker starved.
constexpr auto kBurstLook = std::chrono::microseconds(60);
constexpr int kPausesPerLook = 16;
// Inside a read, the arriving thread wakes a waiting worker once this many copies wait (or
// at the read's end), not for the first: the wake-up's system call then serves a batch.
constexpr int kWakeAtQueued = 16;
// The longest the worker keeps the tree lock over a run of its batch before it lets the
// frame (and any other dispatcher) in, and how many messages pass between two looks at the
// clock (a clock read costs about as much as a small dispatch).
constexpr auto kBatchTreeHoldLimit = std::chrono::milliseconds(2);
constexpr int kClockEvery = 32;
// Inside a read the clock is read once this many units of work have passed, a unit being a
// message and each 16 bytes of its body (about one entry of a surface list): a clock read
// in this machine's guest costs some 60 ns, twice a small message, and a read of small
// messages looks every few microseconds while one of long lists looks as its work asks.
constexpr int kBurstClockUnits = 128;
constexpr int kClockUnitBytes = 16;
// A hand-over costs the worker and the arriving thread a few moves of the queue's lines
// and lock between the cores, each about as long as several dispatches: while a burst is
// still coming in, the worker lets the queue grow to this many before it takes it, looking
// again after a few copies' time, and takes it at once when a look finds it grew no more.
constexpr int kBatchWanted = 32;
constexpr int kGatherLooks = 8;
// While another thread holds the dispatch lock (a read dispatching at once while the queue
// is full), a batch taken now would only wait for it, and each try at the queue lock took
// the lock's line from the arriving thread in the middle of its copies: the worker leaves
// the queue alone until the lock is free, this many looks at most (a pause each, about as
// long as the dispatch lock's own spin), and then takes it and waits as before.
constexpr int kFreeDispatchLooks = 8192;
// How many copies ahead the arriving thread asks for the lines of the block it will fill.
constexpr int kPrefetchBlocksAhead = 6;
// The packet's start may lie at the end of a line: the next line holds the rest of a
// small message.
constexpr int kPacketLineSpan = 63;
// Zero bytes after a queued copy's body.
constexpr int kCopyPadding = 8;
// Attempts at the queue lock before a thread sleeps on it, and the longest pause between
// two (in pause instructions, some 20 ns each here), so that a lock given back is seen
// within a holding's time (see QueueHold).
constexpr int kQueueLockAttempts = 64;
constexpr int kQueueLockLongestPause = 16;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Asks for a line that this thread is about to write, in the state a write needs (a read
// prefetch would leave the other core's copy, and the write would wait for it again).
inline void PrefetchForWrite(const void* at) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
  __builtin_prefetch(at, 1);
#endif
}

// The arriving thread and the worker each hold the queue lock for a copy or a hand-over,
// tens of nanoseconds, and in a burst the arriving thread holds it about half the time:
// the worker nearly always found it taken and slept on it, and the futex wait and wake-up
// (a thread switch and a system call on each side) cost a hundred holdings. A thread that
// finds it taken tries again a while before it sleeps, with growing pauses between the
// attempts: each attempt takes the lock's line from the holder, whose leaving then waits
// for it.
class QueueHold {
 public:
  explicit QueueHold(CKTCritical* lock) : m_lock(lock) {
    int pause = 1;
    for (int attempt = 0; attempt < kQueueLockAttempts; ++attempt) {
      if (lock->TryEnter()) return;
      for (int i = 0; i < pause; ++i) CpuRelax();
      if (pause < kQueueLockLongestPause) pause *= 2;
    }
    lock->Enter();
  }
  ~QueueHold() { m_lock->Leave(); }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

 private:
  CKTCritical* m_lock;
};

bool IsReplaceableCode(uint16_t code) {
  return code == kCodeSetSurfaceProperty || code == kCodeUpdateSurfaceContent;
}

// The first i32 of the body (the first entry's surface id), read in place; false for a
// shorter body. The message is left rewound.
bool FirstId(CKTMSG* msg, int32_t* id) {
  msg->Rewind();
  const unsigned char* body = msg->GetBody();
  if (body == nullptr || msg->GetLength() < 4) return false;
  *id = static_cast<int32_t>(static_cast<uint32_t>(ktmsg_detail::GetLE(body, 4)));
  return true;
}

// What the arriving thread holds over the messages of one read: the dispatch lock of the
// main window whose message took it, while set, and its tree lock once a message was
// dispatched at once (a read that only queues holds no tree lock: the frame goes on). Per
// thread: the pump thread and the relayed streams' threads each arrive on their own.
struct BurstHold {
  int open = 0;         // brackets open on this thread
  int dispatching = 0;  // messages being dispatched under the hold (a nested pump)
  CDispatchLock* dispatch = nullptr;
  CKTCritical* tree = nullptr;  // null while the hold has only queued
  int sinceClock = 0;
  std::chrono::steady_clock::time_point heldSince;
};
thread_local BurstHold t_burst;

// The session pump's thread (DeferOnThisThread), and whether it is dispatching deferred
// messages: what a handler's nested pump delivers meanwhile is dispatched at once, as
// before, so that a handler waiting for an answer gets it.
thread_local bool t_defers = false;
thread_local int t_draining = 0;

// Need no tree and say the link is alive: answered ahead of deferred messages once those
// have waited a while.
bool IsPingOrEcho(uint16_t code) { return code == kCodePingRequest || code == kCodeEchoRequest; }

// Gives the hold back unless a message dispatched under it is still running.
void ReleaseBurstHold(BurstHold* burst) {
  if (burst->dispatch == nullptr || burst->dispatching > 0) return;
  if (burst->tree != nullptr) burst->tree->Leave();
  burst->dispatch->Leave();
  burst->dispatch = nullptr;
  burst->tree = nullptr;
}

// A length that cannot be (negative) counts as a long message: the clock is read.
int ClockUnits(const CKTMSG* msg) {
  return 1 + static_cast<int>(static_cast<uint32_t>(msg->GetLength()) / kClockUnitBytes);
}

// A tree-lock row under this thread's hold; the intake applied the row's relayed rule on
// arrival. A handler that pumps nests: what it dispatches meanwhile runs on its own.
inline void RunUnderHold(BurstHold* burst, CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  ++burst->dispatching;
  RunHeldTreeRow(mainWnd, msg, row);
  --burst->dispatching;
}

void SendContentDone(int32_t id) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG done(0, kCodeUpdateSurfaceContentDone, 0, 0);
  done.WriteI32(id);
  server->Send(&done);
}

}  // namespace

CMessageIntake::CMessageIntake(CMainWndCore* mainWnd, CKTCritical* queueLock,
                               CKTSemaphore* workerEvent)
    : m_mainWnd(mainWnd), m_queueLock(queueLock), m_workerEvent(workerEvent) {
  for (int i = 0; i < kBlocks; ++i) PushFreeBlock(i);
}

CMessageIntake::~CMessageIntake() { Stop(); }

void CMessageIntake::OnMessage(CKTMSG* msg) {
  if (msg == nullptr) return;
  const uint16_t code = msg->GetCode();
  // Found once: the relayed check and the dispatch both read it.
  const ControllerMessageRow* row = FindControllerMessage(code);
  // Checked before anything else: a refused frame must neither switch the queue mode nor
  // replace a queued update nor reach the worker. A relayed stream is not the controller:
  // it may deliver only what its row allows, and never the queue mode, which the table has
  // no row for.
  if (msg->IsRelayed() &&
      (code == kCodeSetMessageQueueMode || row == nullptr || row->relayed != Relayed::kAllowed)) {
    DropRefusedRelayed(msg);
    return;
  }
  // Behind what already waits for the frame to end: order is kept (the queue mode too
  // is taken when its message comes out).
  if (t_defers && m_deferredCount.load(std::memory_order_acquire) != 0 && t_draining == 0 &&
      t_burst.dispatching == 0 && DeferBehind(msg, code)) {
    return;
  }
  if (code == kCodeSetMessageQueueMode) TakeQueueMode(msg);
  const bool queue = m_queueMode.load(std::memory_order_relaxed) == kQueueMode;
  // Nothing waits and the worker holds nothing: a message dispatched at once replaces
  // nothing, and needs no lock. The queued count is read first: the hand-over counts the
  // batch before it empties the queue. (What another thread queues after this look
  // arrived after this message.)
  const bool waiting = IsReplaceableCode(code) && (m_queuedHint.load(std::memory_order_acquire) != 0 ||
                                                   m_batchLeft.load(std::memory_order_acquire) != 0);
  if ((queue || waiting) && QueueOrReplace(msg, queue, waiting)) return;
  // Most messages of a read: a tree-lock row while the read already holds this window's
  // locks, nothing nested, nothing waiting to be woken, the hold's clock not yet due for a
  // look. Anything else goes through DispatchAtOnce, which adds the units itself.
  BurstHold& burst = t_burst;
  if (row != nullptr && row->locks == MessageLocks::kTreeLock && burst.tree != nullptr &&
      burst.open != 0 && burst.dispatching == 0 && burst.dispatch == m_mainWnd->GetDispatchLock() &&
      !m_wakeDeferred.load(std::memory_order_relaxed)) {
    const int units = burst.sinceClock + ClockUnits(msg);
    if (units < kBurstClockUnits) {
      burst.sinceClock = units;
      RunUnderHold(&burst, m_mainWnd, msg, *row);
      return;
    }
  }
  DispatchAtOnce(msg, row);
}

void CMessageIntake::TakeQueueMode(CKTMSG* msg) {
  int32_t mode = 0;
  msg->Rewind();
  if (msg->ReadI32(mode)) {
    m_queueMode.store(mode);
  } else {
    LogError("queue-mode message without its mode; the mode stays %d", m_queueMode.load());
  }
  msg->Rewind();
}

void CMessageIntake::WakeDeferred() {
  if (!m_wakeDeferred.load(std::memory_order_relaxed)) return;
  bool wake = false;
  {
    QueueHold hold(m_queueLock);
    m_wakeDeferred.store(false, std::memory_order_relaxed);
    wake = m_workerWaiting && m_queued > 0;
    if (wake) m_workerWaiting = false;
  }
  if (wake) m_workerEvent->Set();
}

void CMessageIntake::BeginBurst() { ++t_burst.open; }

void CMessageIntake::EndBurst() {
  BurstHold& burst = t_burst;
  if (burst.open == 0) return;
  if (--burst.open == 0) ReleaseBurstHold(&burst);
}

void CMessageIntake::DispatchAtOnce(CKTMSG* msg, const ControllerMessageRow* row) {
  // What waits in the queue arrived first: its wake-up is not put off behind this message,
  // which may wait long (a dialog).
  if (m_wakeDeferred.load(std::memory_order_relaxed)) WakeDeferred();
  BurstHold& burst = t_burst;
  const bool underTree = row != nullptr && row->locks == MessageLocks::kTreeLock;
  // On the pump's thread, a message that would wait for the frame waits in the deferred
  // queue instead; pings and echoes need no tree.
  const bool mayDefer = t_defers && t_draining == 0 && burst.dispatching == 0 && !IsPingOrEcho(msg->GetCode());
  if (burst.open == 0 || !underTree) {
    // Outside a read, or a row that waits between its own locks: it runs with neither
    // held, as it would alone.
    ReleaseBurstHold(&burst);
    // A row that takes the tree inside (a page of new surfaces, say), or a tree row outside
    // a read, runs in a turn of the deferred queue's, which a frame waits for: dispatched
    // here, a frame that began between two of its takes held it up for the frame's length.
    if (mayDefer && (underTree || (row != nullptr && row->locks == MessageLocks::kOwnLocksTakingTree)) &&
        (RunInTurn(msg) || Defer(msg))) {
      return;
    }
    m_mainWnd->HandleControllerMessage(msg);
    return;
  }
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  if (burst.dispatch != nullptr) {
    if (burst.dispatch != dispatch) {
      if (burst.dispatching > 0) {
        // Inside another window's dispatch: on its own.
        m_mainWnd->HandleControllerMessage(msg);
        return;
      }
      ReleaseBurstHold(&burst);
    } else if (burst.dispatching == 0 && (burst.sinceClock += ClockUnits(msg)) >= kBurstClockUnits) {
      burst.sinceClock = 0;
      if (std::chrono::steady_clock::now() - burst.heldSince > kBatchTreeHoldLimit) ReleaseBurstHold(&burst);
    }
  }
  if (burst.dispatch == nullptr) {
    // The dispatcher's order: its hold first, the tree lock inside it.
    CKTCritical* tree = m_mainWnd->GetTreeLock();
    if (mayDefer) {
      // Taken only when free; a message that cannot wait in the queue waits for them.
      if (!dispatch->TryEnter()) {
        if (Defer(msg)) return;
        dispatch->Enter();
      }
      if (!tree->TryEnter()) {
        if (Defer(msg)) {
          dispatch->Leave();
          return;
        }
        tree->Enter();
      }
    } else {
      dispatch->Enter();
      tree->Enter();
    }
    burst.dispatch = dispatch;
    burst.tree = tree;
    burst.sinceClock = 0;
    burst.heldSince = std::chrono::steady_clock::now();
  } else if (__builtin_expect(burst.tree == nullptr, 0)) {
    // The hold of a read that has queued so far.
    CKTCritical* tree = m_mainWnd->GetTreeLock();
    if (!mayDefer || !tree->TryEnter()) {
      if (mayDefer && Defer(msg)) return;
      tree->Enter();
    }
    burst.tree = tree;
  }
  // The dispatcher's own hold is the burst's: taking it again would only count.
  RunUnderHold(&burst, m_mainWnd, msg, *row);
}

void CMessageIntake::HoldTheRead() {
  BurstHold& burst = t_burst;
  if (burst.open == 0 || burst.dispatching > 0) return;
  // Held: its time is counted by the messages dispatched at once, which follow within
  // the queue's 32 copies (the worker waits for the hold).
  if (burst.dispatch != nullptr) return;
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  // Only a free lock: while the worker dispatches, the read goes on queueing (and waits
  // for the lock only for a message it dispatches at once).
  if (!dispatch->TryEnter()) return;
  burst.dispatch = dispatch;
  burst.tree = nullptr;
  burst.sinceClock = 0;
  burst.heldSince = std::chrono::steady_clock::now();
}

int CMessageIntake::DropReplaced(uint16_t code, int32_t key, int32_t* dropped) {
  const auto matches = [code, key](const Slot& slot) {
    return slot.code == code && slot.keyed && slot.key == key;
  };
  int droppedCount = 0;
  const auto drop = [&](CKTMSG* replaced) {
    if (code == kCodeUpdateSurfaceContent) dropped[droppedCount++] = key;
    Dispose(replaced);
  };
  // The worker's batch first: it arrived before what still waits.
  const int batchCount = m_batchKeys.MayHold(code, key) ? m_batchCount : 0;
  for (int i = 0; i < batchCount; ++i) {
    const SlotKey& what = m_batchWhat[i];
    if (what.code != code || !what.keyed || what.key != key) continue;
    CKTMSG* replaced = m_batchMsgs[i].exchange(nullptr);
    if (replaced == nullptr) continue;  // the worker took it
    m_batchLeft.fetch_sub(1);
    --m_batchLeftBound;
    drop(replaced);
  }
  if (!m_queueKeys.MayHold(code, key)) return droppedCount;
  int kept = 0;
  for (int i = 0; i < m_queued; ++i) {
    CKTMSG* queued = m_queue[i].msg.load(std::memory_order_relaxed);
    if (matches(m_queue[i])) {
      drop(queued);
      continue;
    }
    if (kept != i) {
      m_queue[kept].msg.store(queued, std::memory_order_relaxed);
      m_queue[kept].code = m_queue[i].code;
      m_queue[kept].keyed = m_queue[i].keyed;
      m_queue[kept].key = m_queue[i].key;
    }
    ++kept;
  }
  for (int i = kept; i < m_queued; ++i) m_queue[i].msg.store(nullptr, std::memory_order_relaxed);
  m_queued = kept;
  m_queuedHint.store(m_queued, std::memory_order_release);
  return droppedCount;
}

__attribute__((always_inline)) inline bool CMessageIntake::FullAndNothingToReplace(uint16_t code, bool keyed,
                                                                              int32_t key) const {
  // Inside a hand-over the copies it moves count in the queue and in the batch at once:
  // a look that overlaps one counts nothing as full, and takes the lock.
  const uint32_t handOvers = m_handOvers.load(std::memory_order_acquire);
  if ((handOvers & 1) != 0) return false;
  // A count the hand-over wrote (both are released after its odd mark) shows that mark
  // to the second look.
  const int batched = m_batchLeft.load(std::memory_order_acquire);
  const int queued = m_queuedHint.load(std::memory_order_acquire);
  if (m_handOvers.load(std::memory_order_relaxed) != handOvers) return false;
  if (batched + queued < kMaxQueued) return false;
  return !keyed || !MayBeQueued(code, key);
}

__attribute__((always_inline)) inline bool CMessageIntake::DropAndEnqueue(CKTMSG* msg, bool keyed, int32_t key,
                                                                      bool queue) {
  if (!keyed && !queue) return false;
  // Nothing waits and the worker holds nothing: a message dispatched at once replaces
  // nothing, and needs no lock. The queued count is read first: the hand-over counts the
  // batch before it empties the queue. (What another thread queues after this look
  // arrived after this message.)
  if (!queue && m_queuedHint.load(std::memory_order_acquire) == 0 &&
      m_batchLeft.load(std::memory_order_acquire) == 0) {
    return false;
  }
  // Mode 0 with copies still waiting, or a full queue: the lock only when a waiting copy
  // may be replaced. In a burst that fills the queue this is most messages, and the lock's
  // line moved between the arriving core and the worker's for each.
  if (!queue ? !MayBeQueued(msg->GetCode(), key) : FullAndNothingToReplace(msg->GetCode(), keyed, key)) {
    return false;
  }
  return LockDropAndEnqueue(msg, keyed, key, queue);
}

__attribute__((noinline)) bool CMessageIntake::QueueOrReplace(CKTMSG* msg, bool queue, bool waiting) {
  // Before the copy is queued: a worker that sees it then finds the read's hold taken.
  if (queue) HoldTheRead();
  // The first id is read once, and only when a replacement or the queued slot compares it.
  int32_t key = 0;
  const bool keyed = IsReplaceableCode(msg->GetCode()) && FirstId(msg, &key);
  const bool mayReplace = keyed && waiting;
  return (queue || mayReplace) && DropAndEnqueue(msg, keyed, key, queue);
}

__attribute__((noinline)) bool CMessageIntake::LockDropAndEnqueue(CKTMSG* msg, bool keyed, int32_t key, bool queue) {
  int32_t dropped[2 * kMaxQueued];
  int droppedCount = 0;
  bool queued = false;
  bool noCopy = false;
  bool start = false;
  bool wake = false;
  // A copy too large for a block is made before the lock when a slot looks free, so that
  // the worker never waits on the queue lock for an allocation and a large copy; not when
  // the queue looks full, which in a burst is most messages (a copy thrown away would cost
  // as much as the dispatch). A small one goes into a block under the lock: no allocation.
  std::unique_ptr<CKTMSG> heapCopy;
  const bool small = FitsBlock(msg);
  if (queue && !small &&
      m_queuedHint.load(std::memory_order_relaxed) + m_batchLeft.load(std::memory_order_relaxed) < kMaxQueued) {
    heapCopy = msg->CloneWithPadding(kCopyPadding);
    // The copy carries no stream mark: the relayed check was made above, and a queued
    // relayed 20125 is acknowledged when applied, as the controller's own would be.
    noCopy = heapCopy == nullptr;
  }
  {
    // One holding for both steps: a message costs the lock once.
    QueueHold hold(m_queueLock);
    if (keyed) droppedCount = DropReplaced(msg->GetCode(), key, dropped);
    // A bound on what the batch still holds: the live count, which the worker changes
    // with every message, is read only when the bound leaves no room (each read moves its
    // line from the worker's core), and the bound is then lowered to it.
    bool room = m_queued + m_batchLeftBound < kMaxQueued;
    if (!room) {
      m_batchLeftBound = m_batchLeft.load();
      room = m_queued + m_batchLeftBound < kMaxQueued;
    }
    if (queue && !m_stopping.load() && room) {
      CKTMSG* copy = nullptr;
      if (heapCopy != nullptr) {
        copy = heapCopy.release();
      } else if (!noCopy) {
        copy = CopyIntoBlock(msg);
        if (copy == nullptr) copy = msg->CloneWithPadding(kCopyPadding).release();  // large, or no block free
        noCopy = copy == nullptr;
      }
      if (copy != nullptr) {
        Slot& slot = m_queue[m_queued++];
        slot.code = copy->GetCode();
        slot.keyed = keyed;
        slot.key = key;
        slot.msg.store(copy, std::memory_order_relaxed);
        if (keyed) m_queueKeys.Add(slot.code, key);
        m_queuedHint.store(m_queued, std::memory_order_release);
        queued = true;
        if (!m_workerRunning) {
          m_workerRunning = true;
          start = true;
        }
        // A busy worker finds the message when it comes back for the queue: only a waiting
        // one needs the event, so a burst costs one wake-up, not one a message. Inside a
        // read the wake-up waits for a few more copies; the read's end gives it
        // (WakeDeferred).
        wake = start || (m_workerWaiting && (t_burst.open == 0 || m_queued >= kWakeAtQueued));
        if (wake) {
          m_workerWaiting = false;
        } else if (m_workerWaiting) {
          m_wakeDeferred.store(true, std::memory_order_relaxed);
        }
      }
    }
  }
  if (noCopy) LogError("no copy of %d for the message worker; dispatched at once", msg->GetCode());
  // Outside the queue lock: a send may wait on the socket.
  for (int i = 0; i < droppedCount; ++i) SendContentDone(dropped[i]);
  if (start) StartWorker();
  if (wake) m_workerEvent->Set();
  return queued;
}

bool CMessageIntake::FitsBlock(const CKTMSG* msg) {
  // A tagged message keeps its tag only in a heap copy.
  const int64_t body = msg->GetLength();
  return msg->GetFlag() == 0 && body >= 0 && (body == 0 || msg->GetBody() != nullptr) &&
         CKTMSG::kHeaderSize + body + kCopyPadding <= kBlockPacketBytes;
}

CKTMSG* CMessageIntake::CopyIntoBlock(const CKTMSG* msg) {
  if (m_freeBlockCount == 0 || !FitsBlock(msg)) return nullptr;
  CopyBlock& block = m_blocks[m_freeBlocks[m_freeHead]];
  m_freeHead = (m_freeHead + 1) % kBlocks;
  --m_freeBlockCount;
  // The worker last read the blocks that come next: asking for their lines now, a few
  // copies ahead, spares this thread the wait for them when it writes there (the lock it
  // leaves next would wait for those writes).
  if (m_freeBlockCount > kPrefetchBlocksAhead) {
    const CopyBlock& ahead = m_blocks[m_freeBlocks[(m_freeHead + kPrefetchBlocksAhead) % kBlocks]];
    PrefetchForWrite(ahead.view);
    PrefetchForWrite(ahead.packet);
    PrefetchForWrite(ahead.packet + kPacketLineSpan);
  }
  const uint32_t body = static_cast<uint32_t>(msg->GetLength());
  const uint32_t padded = body + kCopyPadding;
  unsigned char* packet = block.packet;
  const uint16_t sinkId = msg->GetId();
  const uint16_t code = msg->GetCode();
  const unsigned char header[CKTMSG::kHeaderSize] = {
      static_cast<unsigned char>(sinkId), static_cast<unsigned char>(sinkId >> 8),
      static_cast<unsigned char>(code),   static_cast<unsigned char>(code >> 8),
      static_cast<unsigned char>(padded), static_cast<unsigned char>(padded >> 8),
      static_cast<unsigned char>(padded >> 16), static_cast<unsigned char>(padded >> 24)};
  std::memcpy(packet, header, sizeof header);
  if (body > 0) std::memcpy(packet + CKTMSG::kHeaderSize, msg->GetBody(), body);
  std::memset(packet + CKTMSG::kHeaderSize + body, 0, kCopyPadding);
  // Reads the block in place, as the session's messages read its receive buffer; it has
  // no stream mark.
  return new (block.view) CKTMSG(packet);
}

int CMessageIntake::BlockOf(const CKTMSG* copy) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(copy);
  const uintptr_t first = reinterpret_cast<uintptr_t>(&m_blocks[0]);
  if (at < first || at >= first + sizeof m_blocks) return -1;
  return static_cast<int>((at - first) / sizeof(CopyBlock));
}

int CMessageIntake::Destroy(CKTMSG* copy) {
  const int block = BlockOf(copy);
  if (block < 0) {
    delete copy;
  } else {
    copy->~CKTMSG();
  }
  return block;
}

void CMessageIntake::Dispose(CKTMSG* copy) {
  const int block = Destroy(copy);
  if (block >= 0) PushFreeBlock(block);
}

void CMessageIntake::DisposeDispatched(CKTMSG* copy) {
  const int block = Destroy(copy);
  if (block >= 0) m_dispatchedBlocks[m_dispatchedBlockCount++] = block;
}

void CMessageIntake::PushFreeBlock(int block) {
  m_freeBlocks[(m_freeHead + m_freeBlockCount) % kBlocks] = block;
  ++m_freeBlockCount;
}

void CMessageIntake::ReturnDispatchedBlocks() {
  for (int i = 0; i < m_dispatchedBlockCount; ++i) PushFreeBlock(m_dispatchedBlocks[i]);
  m_dispatchedBlockCount = 0;
}

void CMessageIntake::StartWorker() {
  // A worker that gave up its running mark is on its way out: collect it first.
  while (m_worker.Holds() && !m_worker.ReleaseEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!m_worker.Start(&CMessageIntake::WorkerProc, this, kWorkerStackBytes)) {
    LogError("message worker could not start; the queue is dispatched here");
    {
      CKTLock hold(m_queueLock);
      m_workerRunning = false;
    }
    while (CKTMSG* queued = [this] {
      CKTLock hold(m_queueLock);
      return TakeFirst();
    }()) {
      Deliver(queued);
      CKTLock hold(m_queueLock);
      Dispose(queued);
    }
  }
}

CKTMSG* CMessageIntake::TakeFirst() {
  if (m_queued == 0) return nullptr;
  CKTMSG* first = m_queue[0].msg.load(std::memory_order_relaxed);
  for (int i = 1; i < m_queued; ++i) {
    m_queue[i - 1].msg.store(m_queue[i].msg.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_queue[i - 1].code = m_queue[i].code;
    m_queue[i - 1].keyed = m_queue[i].keyed;
    m_queue[i - 1].key = m_queue[i].key;
  }
  m_queue[--m_queued].msg.store(nullptr, std::memory_order_relaxed);
  m_queuedHint.store(m_queued, std::memory_order_release);
  return first;
}

void CMessageIntake::HandOverQueue() {
  const uint32_t handOvers = m_handOvers.load(std::memory_order_relaxed);
  m_handOvers.store(handOvers + 1, std::memory_order_relaxed);
  for (int i = 0; i < m_queued; ++i) {
    m_batchWhat[i].code = m_queue[i].code;
    m_batchWhat[i].keyed = m_queue[i].keyed;
    m_batchWhat[i].key = m_queue[i].key;
    // Plain stores: the lock orders them for the intake, and the worker reads its own.
    m_batchMsgs[i].store(m_queue[i].msg.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_queue[i].msg.store(nullptr, std::memory_order_relaxed);
  }
  m_batchCount = m_queued;
  m_batchLeftBound = m_queued;
  // The batch's bits before the queue's are cleared: a look without the lock that finds the
  // queue's cleared finds the batch's.
  m_batchKeys.TakeOver(&m_queueKeys);
  m_batchLeft.store(m_queued, std::memory_order_release);
  m_queued = 0;
  // After the batch's count: a look without the lock that sees the queue empty sees what
  // the batch holds.
  m_queuedHint.store(0, std::memory_order_release);
  m_handOvers.store(handOvers + 2, std::memory_order_release);
}

void CMessageIntake::SetLocalRequestHandler(LocalRequestHandler handler, void* context) {
  m_localContext.store(context);
  m_localHandler.store(handler);
}

void CMessageIntake::Deliver(CKTMSG* msg) {
  const LocalRequestHandler local = m_localHandler.load();
  if (local != nullptr && msg->GetCode() == kLocalRequestCode) {
    msg->Rewind();
    local(m_localContext.load(), msg);
    return;
  }
  m_mainWnd->HandleControllerMessage(msg);
}

bool CMessageIntake::QueueLocalRequest(CKTMSG* msg) {
  if (msg == nullptr) return false;
  std::unique_ptr<CKTMSG> copy = msg->CloneWithPadding(kCopyPadding);
  if (copy == nullptr) {
    LogError("no copy of a local device request for the message worker; dropped");
    return false;
  }
  bool start = false;
  bool wake = false;
  {
    CKTLock hold(m_queueLock);
    if (m_stopping.load() || m_queued + m_batchLeft.load() >= kMaxQueued) {
      LogError("local device request dropped: the message queue is full");
      return false;
    }
    Slot& slot = m_queue[m_queued++];
    slot.code = copy->GetCode();
    slot.keyed = false;
    slot.key = 0;
    slot.msg.store(copy.release(), std::memory_order_relaxed);
    m_queuedHint.store(m_queued, std::memory_order_release);
    if (!m_workerRunning) {
      m_workerRunning = true;
      start = true;
    }
    wake = start || m_workerWaiting;
    m_workerWaiting = false;
  }
  if (start) StartWorker();
  if (wake) m_workerEvent->Set();
  return true;
}

uint32_t CMessageIntake::WorkerProc(void* self) {
  static_cast<CMessageIntake*>(self)->WorkerLoop();
  return 0;
}

void CMessageIntake::LetTheBurstGather() {
  int seen = m_queuedHint.load(std::memory_order_relaxed);
  for (int look = 0; look < kGatherLooks && seen > 0 && seen < kBatchWanted; ++look) {
    for (int i = 0; i < kPausesPerLook; ++i) CpuRelax();
    const int now = m_queuedHint.load(std::memory_order_relaxed);
    if (now == seen) return;  // the burst paused, or the arriving thread shares this core
    seen = now;
  }
}

void CMessageIntake::WaitForFreeDispatch() {
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  for (int look = 0; look < kFreeDispatchLooks && dispatch->IsTaken(); ++look) {
    if (m_stopping.load(std::memory_order_relaxed)) return;
    CpuRelax();
  }
}

void CMessageIntake::WorkerLoop() {
  uint32_t idleSince = 0;
  for (;;) {
    LetTheBurstGather();
    if (m_queuedHint.load(std::memory_order_relaxed) != 0) WaitForFreeDispatch();
    bool handed = false;
    {
      QueueHold hold(m_queueLock);
      ReturnDispatchedBlocks();
      if (m_stopping.load()) {
        m_workerRunning = false;
        m_workerIdle = false;
        m_workerWaiting = false;
        return;
      }
      if (m_queued > 0) {
        // One holding of the lock for the whole queue, however long it grew.
        HandOverQueue();
        handed = true;
        m_workerIdle = false;
      } else {
        m_batchCount = 0;
        if (!m_workerIdle) {
          m_workerIdle = true;
          idleSince = GetTickCount();
        } else if (GetTickCount() - idleSince > kWorkerIdleMs) {
          // Ends under the lock that the intake tests: a message queued from here on
          // finds the worker not running and starts a new one.
          m_workerRunning = false;
          m_workerIdle = false;
          m_workerWaiting = false;
          return;
        }
        m_workerWaiting = true;
        m_workerEvent->Reset();
      }
    }
    if (handed) {
      DispatchBatch();
      const auto lookUntil = std::chrono::steady_clock::now() + kBurstLook;
      while (m_queuedHint.load(std::memory_order_relaxed) == 0 && !m_stopping.load(std::memory_order_relaxed)) {
        for (int i = 0; i < kPausesPerLook; ++i) CpuRelax();
        if (std::chrono::steady_clock::now() > lookUntil) break;
      }
      continue;
    }
    m_workerEvent->Wait(kWorkerWaitSliceMs);
  }
}

void CMessageIntake::DispatchBatch() {
  // One dispatch hold and one tree-lock holding for each run of the batch whose rows
  // dispatch under the tree lock: taken for each message, the worker and a thread that
  // dispatches at once while the queue is full met on both locks for every message. A row
  // with its own locks and a local request run with neither held, as they would alone, and
  // a long run lets the frame in between two messages.
  const LocalRequestHandler local = m_localHandler.load();
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  CKTCritical* tree = m_mainWnd->GetTreeLock();
  bool held = false;
  int sinceClock = 0;
  std::chrono::steady_clock::time_point heldSince;
  const auto release = [&] {
    if (!held) return;
    tree->Leave();
    dispatch->Leave();
    held = false;
  };
  const int count = m_batchCount;  // only this thread changes it, under the lock
  // The arriving thread wrote every copy of the batch: their lines are asked for together
  // rather than one wait a message. Addresses only: a copy not yet taken may be replaced
  // and freed meanwhile, so nothing is read through it here.
  for (int i = 0; i < count; ++i) {
    const CKTMSG* copy = m_batchMsgs[i].load(std::memory_order_relaxed);
    if (copy == nullptr) continue;
    __builtin_prefetch(copy);
    const int block = BlockOf(copy);
    if (block >= 0) __builtin_prefetch(m_blocks[block].packet);
  }
  for (int i = 0; i < count && !m_stopping.load(); ++i) {
    CKTMSG* next = m_batchMsgs[i].exchange(nullptr);
    if (next == nullptr) continue;  // replaced by a newer one
    m_batchLeft.fetch_sub(1);
    const uint16_t code = next->GetCode();
    const ControllerMessageRow* row = FindControllerMessage(code);
    const bool underTree = row != nullptr && row->locks == MessageLocks::kTreeLock &&
                           (local == nullptr || code != kLocalRequestCode);
    if (!underTree) {
      release();
    } else if (held && ++sinceClock >= kClockEvery) {
      sinceClock = 0;
      if (std::chrono::steady_clock::now() - heldSince > kBatchTreeHoldLimit) release();
    }
    if (underTree && !held) {
      // The dispatcher's order: its hold first, the tree lock inside it.
      dispatch->Enter();
      tree->Enter();
      held = true;
      sinceClock = 0;
      heldSince = std::chrono::steady_clock::now();
    }
    if (underTree) {
      DispatchHeldTreeRow(m_mainWnd, next, *row);
    } else {
      Deliver(next);
    }
    DisposeDispatched(next);
  }
  release();
}

int CMessageIntake::GetQueuedCount() {
  CKTLock hold(m_queueLock);
  return m_queued + m_batchLeft.load();
}

bool CMessageIntake::IsWorkerIdle() {
  CKTLock hold(m_queueLock);
  return m_workerIdle;
}

bool CMessageIntake::IsWorkerRunning() {
  CKTLock hold(m_queueLock);
  return m_workerRunning;
}

void CMessageIntake::Stop() {
  m_stopping.store(true);
  m_workerEvent->Set();
  while (m_worker.Holds() && !m_worker.ReleaseEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CKTLock hold(m_queueLock);
  ReturnDispatchedBlocks();  // the worker has ended
  for (int i = 0; i < m_batchCount; ++i) {
    if (CKTMSG* left = m_batchMsgs[i].exchange(nullptr)) Dispose(left);
  }
  m_batchCount = 0;
  m_batchLeftBound = 0;
  m_batchLeft.store(0);
  while (CKTMSG* queued = TakeFirst()) Dispose(queued);
  DropDeferred();
}

void CMessageIntake::DeferOnThisThread(bool defer) { t_defers = defer; }

bool CMessageIntake::Defer(const CKTMSG* msg) {
  const int64_t body = msg->GetLength() > 0 ? msg->GetLength() : 0;
  const size_t bytes = sizeof(CKTMSG) + CKTMSG::kHeaderSize + static_cast<size_t>(body) + kCopyPadding;
  {
    std::lock_guard<std::mutex> hold(m_deferredLock);
    if (m_stopping.load() || m_deferredBytes + bytes > kDeferredMaxBytes) return false;
  }
  std::unique_ptr<CKTMSG> copy = msg->CloneWithPadding(kCopyPadding);
  if (copy == nullptr) {
    LogError("no copy of %d to keep until the frame ends; dispatched when the tree is free", msg->GetCode());
    return false;
  }
  copy->SetRelayed(msg->IsRelayed());
  const uint16_t code = copy->GetCode();
  std::lock_guard<std::mutex> hold(m_deferredLock);
  if (m_stopping.load()) return false;
  m_deferred.push_back(DeferredMessage{std::move(copy), std::chrono::steady_clock::now(), bytes});
  m_deferredBytes += bytes;
  if (IsPingOrEcho(code)) ++m_deferredPings;
  m_deferredCount.store(static_cast<int>(m_deferred.size()), std::memory_order_release);
  return true;
}

bool CMessageIntake::DeferBehind(CKTMSG* msg, uint16_t code) {
  DrainDeferred(false);
  if (!HasDeferred()) return false;
  if (IsPingOrEcho(code)) {
    // Answered ahead once the queue's head has waited the grace: a ping behind messages
    // that only wait for a frame would otherwise wait as long as the frame draws, and the
    // controller takes a link whose pings go unanswered for long as lost. Before that it
    // waits its turn, so that its answer still tells that what came before was handled.
    bool ahead = false;
    {
      std::lock_guard<std::mutex> hold(m_deferredLock);
      ahead = !m_deferred.empty() && std::chrono::steady_clock::now() - m_deferred.front().since >=
                                         std::chrono::milliseconds(kPingsAheadAfterMs);
    }
    if (ahead) {
      AnswerPingsAhead();
      const ControllerMessageRow* row = FindControllerMessage(code);
      msg->Rewind();
      if (row != nullptr) row->handler(m_mainWnd, msg, *row);
      return true;
    }
  }
  if (Defer(msg)) return true;
  // No room: as before, the pump waits for the locks, after everything that waits.
  LogInfo("%d controller messages kept for the frame's end fill their %zu bytes: the pump waits for the frame",
          GetDeferredCount(), kDeferredMaxBytes);
  DrainDeferred(true);
  return false;
}

void CMessageIntake::AnswerPingsAhead() {
  std::vector<std::unique_ptr<CKTMSG>> ahead;
  {
    std::lock_guard<std::mutex> hold(m_deferredLock);
    if (m_deferredPings == 0 || m_deferred.empty() ||
        std::chrono::steady_clock::now() - m_deferred.front().since < std::chrono::milliseconds(kPingsAheadAfterMs)) {
      return;
    }
    for (auto it = m_deferred.begin(); it != m_deferred.end();) {
      if (IsPingOrEcho(it->msg->GetCode())) {
        m_deferredBytes -= it->bytes;
        ahead.push_back(std::move(it->msg));
        it = m_deferred.erase(it);
      } else {
        ++it;
      }
    }
    m_deferredPings = 0;
    m_deferredCount.store(static_cast<int>(m_deferred.size()), std::memory_order_release);
  }
  // Their rows only answer: run without the dispatch lock, which a dispatcher waiting for
  // the frame may hold.
  for (const std::unique_ptr<CKTMSG>& ping : ahead) {
    const ControllerMessageRow* row = FindControllerMessage(ping->GetCode());
    ping->Rewind();
    if (row != nullptr) row->handler(m_mainWnd, ping.get(), *row);
  }
}

void CMessageIntake::DrainDeferred(bool all) {
  if (!HasDeferred()) return;
  AnswerPingsAhead();
  if (!HasDeferred()) return;
  BurstHold& burst = t_burst;
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  CKTCritical* tree = m_mainWnd->GetTreeLock();
  // What the worker holds arrived before: it goes first.
  const auto workerHolds = [this] {
    return m_queuedHint.load(std::memory_order_acquire) != 0 || m_batchLeft.load(std::memory_order_acquire) != 0;
  };
  // Nothing of a read's hold stays under the turn: a row with its own locks runs with
  // neither lock, and a waiting drain lets the worker have the dispatch lock.
  if (burst.dispatching == 0) ReleaseBurstHold(&burst);
  if (all) {
    while (workerHolds() && !m_stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (workerHolds()) {
    return;
  }
  // The turn holds the dispatch lock throughout, and the tree (inside it, the dispatcher's
  // order) for tree rows: a row with its own locks runs without the tree, as it would
  // alone, and a frame waits for it (EnterTreeForFrame) unless its handler leaves the
  // dispatch lock to wait, for the frames among other things.
  if (all) {
    dispatch->Enter();
    tree->Enter();
  } else {
    if (!dispatch->TryEnter()) return;
    if (!tree->TryEnter()) {
      dispatch->Leave();
      return;
    }
  }
  bool treeHeld = true;
  m_turnRunning.store(true);
  ++t_draining;
  const auto turnEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTurnMs);
  for (;;) {
    DeferredMessage next;
    {
      std::lock_guard<std::mutex> hold(m_deferredLock);
      if (m_deferred.empty()) break;
      next = std::move(m_deferred.front());
      m_deferred.pop_front();
      m_deferredBytes -= next.bytes;
      if (IsPingOrEcho(next.msg->GetCode())) --m_deferredPings;
      m_deferredCount.store(static_cast<int>(m_deferred.size()), std::memory_order_release);
    }
    CKTMSG* msg = next.msg.get();
    const uint16_t code = msg->GetCode();
    const ControllerMessageRow* row = FindControllerMessage(code);
    const bool underTree = row != nullptr && row->locks == MessageLocks::kTreeLock;
    if (underTree && !treeHeld) {
      treeHeld = all ? tree->Enter() > 0 : tree->TryEnter();
      if (!treeHeld) {
        // A frame came in while a row with its own locks waited: the message keeps its
        // place at the head.
        std::lock_guard<std::mutex> hold(m_deferredLock);
        m_deferredBytes += next.bytes;
        if (IsPingOrEcho(code)) ++m_deferredPings;
        m_deferred.push_front(std::move(next));
        m_deferredCount.store(static_cast<int>(m_deferred.size()), std::memory_order_release);
        break;
      }
    } else if (!underTree && treeHeld) {
      tree->Leave();
      treeHeld = false;
    }
    if (code == kCodeSetMessageQueueMode) TakeQueueMode(msg);
    if (underTree) {
      // The relayed rule was applied on arrival.
      RunHeldTreeRow(m_mainWnd, msg, *row);
    } else {
      m_mainWnd->HandleControllerMessage(msg);
    }
    if (!all && std::chrono::steady_clock::now() >= turnEnd) break;
  }
  --t_draining;
  if (treeHeld) tree->Leave();
  dispatch->Leave();
  m_turnRunning.store(false);
  {
    std::lock_guard<std::mutex> hold(m_turnLock);
    ++m_turns;
  }
  m_turnEnded.notify_all();
}

bool CMessageIntake::RunInTurn(CKTMSG* msg) {
  CDispatchLock* dispatch = m_mainWnd->GetDispatchLock();
  CKTCritical* tree = m_mainWnd->GetTreeLock();
  if (!dispatch->TryEnter()) return false;
  if (!tree->TryEnter()) {
    dispatch->Leave();
    return false;
  }
  // Marked while the tree is held: a frame that takes it from here on sees the turn.
  m_turnRunning.store(true);
  tree->Leave();
  ++t_draining;
  m_mainWnd->HandleControllerMessage(msg);
  --t_draining;
  dispatch->Leave();
  m_turnRunning.store(false);
  {
    std::lock_guard<std::mutex> hold(m_turnLock);
    ++m_turns;
  }
  m_turnEnded.notify_all();
  return true;
}

bool CMessageIntake::TurnWantsTree() const {
  return m_turnRunning.load() && m_mainWnd->GetDispatchLock()->IsTaken();
}

void CMessageIntake::EnterTreeForFrame() {
  CKTCritical* tree = m_mainWnd->GetTreeLock();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameYieldMs);
  for (;;) {
    {
      // Messages waiting: the pump's next turn first. A turn running: until it ends, or
      // while its handler waits with the dispatch lock left (for the frames, say).
      std::unique_lock<std::mutex> hold(m_turnLock);
      const uint64_t seen = m_turns;
      const bool waitTurn = HasDeferred();
      while (((waitTurn && m_turns == seen) || TurnWantsTree()) && std::chrono::steady_clock::now() < end) {
        m_turnEnded.wait_for(hold, std::chrono::milliseconds(1));
      }
    }
    tree->Enter();
    // A turn that began as this thread came to the tree goes first too: its rows with
    // their own locks take the tree between the turn's own holds.
    if (!TurnWantsTree() || std::chrono::steady_clock::now() >= end) return;
    tree->Leave();
  }
}

void CMessageIntake::DropDeferred() {
  std::deque<DeferredMessage> dropped;
  {
    std::lock_guard<std::mutex> hold(m_deferredLock);
    dropped.swap(m_deferred);
    m_deferredBytes = 0;
    m_deferredPings = 0;
    m_deferredCount.store(0, std::memory_order_release);
  }
  if (!dropped.empty()) LogInfo("%zu controller messages kept for the frame's end dropped: the pump ends", dropped.size());
}
