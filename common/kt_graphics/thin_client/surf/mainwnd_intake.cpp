#include "mainwnd_intake.h"

#include <chrono>
#include <thread>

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
constexpr int kBurstYields = 64;
// The longest the worker keeps the tree lock over a run of its batch before it lets the
// frame (and any other dispatcher) in.
constexpr auto kBatchTreeHoldLimit = std::chrono::milliseconds(2);

// A relayed stream is not the controller: it may deliver only what its row allows, and
// never the queue mode, which the table has no row for.
bool IsRefusedRelayed(CKTMSG* msg) {
  if (!msg->IsRelayed()) return false;
  if (msg->GetCode() == kCodeSetMessageQueueMode) return true;
  const ControllerMessageRow* row = FindControllerMessage(msg->GetCode());
  return row == nullptr || row->relayed != Relayed::kAllowed;
}

bool IsReplaceableCode(uint16_t code) {
  return code == kCodeSetSurfaceProperty || code == kCodeUpdateSurfaceContent;
}

// The first i32 of the body (the first entry's surface id); false for a shorter body.
bool FirstId(CKTMSG* msg, int32_t* id) {
  msg->Rewind();
  const bool ok = msg->ReadI32(*id);
  msg->Rewind();
  return ok;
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
    : m_mainWnd(mainWnd), m_queueLock(queueLock), m_workerEvent(workerEvent) {}

CMessageIntake::~CMessageIntake() { Stop(); }

void CMessageIntake::OnMessage(CKTMSG* msg) {
  if (msg == nullptr) return;
  // Checked before anything else: a refused frame must neither switch the queue mode nor
  // replace a queued update nor reach the worker.
  if (IsRefusedRelayed(msg)) {
    LogError("relayed %s dropped: only the controller may send it",
             ControllerMessageLabel(msg->GetCode()));
    return;
  }
  if (msg->GetCode() == kCodeSetMessageQueueMode) {
    int32_t mode = 0;
    msg->Rewind();
    if (msg->ReadI32(mode)) {
      m_queueMode.store(mode);
    } else {
      LogError("queue-mode message without its mode; the mode stays %d", m_queueMode.load());
    }
  }
  // The first id is read once: the replacement and the queued slot both compare it.
  int32_t key = 0;
  const bool keyed = IsReplaceableCode(msg->GetCode()) && FirstId(msg, &key);
  msg->Rewind();
  if (DropAndEnqueue(msg, keyed, key, m_queueMode.load() == kQueueMode)) return;
  m_mainWnd->HandleControllerMessage(msg);
}

int CMessageIntake::DropReplaced(uint16_t code, int32_t key, int32_t* dropped) {
  const auto matches = [code, key](const Slot& slot) {
    return slot.code == code && slot.keyed && slot.key == key;
  };
  int droppedCount = 0;
  const auto drop = [&](CKTMSG* replaced) {
    if (code == kCodeUpdateSurfaceContent) dropped[droppedCount++] = key;
    delete replaced;
  };
  // The worker's batch first: it arrived before what still waits.
  const int batchCount = m_batchKeys.MayHold(code, key) ? m_batchCount : 0;
  for (int i = 0; i < batchCount; ++i) {
    if (!matches(m_batch[i])) continue;
    CKTMSG* replaced = m_batch[i].msg.exchange(nullptr);
    if (replaced == nullptr) continue;  // the worker took it
    m_batchLeft.fetch_sub(1);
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
  m_queuedHint.store(m_queued, std::memory_order_relaxed);
  return droppedCount;
}

bool CMessageIntake::DropAndEnqueue(CKTMSG* msg, bool keyed, int32_t key, bool queue) {
  if (!keyed && !queue) return false;
  int32_t dropped[2 * kMaxQueued];
  int droppedCount = 0;
  bool queued = false;
  bool noCopy = false;
  bool start = false;
  bool wake = false;
  // Copied before the lock when a slot looks free, so that the worker never waits on
  // the queue lock for an allocation; not copied when the queue looks full, which in a
  // burst is most messages (a copy thrown away would cost as much as the dispatch).
  std::unique_ptr<CKTMSG> copy;
  if (queue && m_queuedHint.load(std::memory_order_relaxed) + m_batchLeft.load(std::memory_order_relaxed) < kMaxQueued) {
    copy = msg->CloneWithPadding(8);
    // The copy carries no stream mark: the relayed check was made above, and a queued
    // relayed 20125 is acknowledged when applied, as the controller's own would be.
    noCopy = copy == nullptr;
  }
  {
    // One holding for both steps: a message costs the lock once.
    CKTLock hold(m_queueLock);
    if (keyed) droppedCount = DropReplaced(msg->GetCode(), key, dropped);
    if (queue && !m_stopping.load() && m_queued + m_batchLeft.load() < kMaxQueued) {
      if (copy == nullptr && !noCopy) {
        copy = msg->CloneWithPadding(8);  // the queue had no room a moment ago
        noCopy = copy == nullptr;
      }
      if (copy != nullptr) {
        Slot& slot = m_queue[m_queued++];
        slot.code = copy->GetCode();
        slot.keyed = keyed;
        slot.key = key;
        slot.msg.store(copy.release(), std::memory_order_relaxed);
        if (keyed) m_queueKeys.Add(slot.code, key);
        m_queuedHint.store(m_queued, std::memory_order_relaxed);
        queued = true;
        if (!m_workerRunning) {
          m_workerRunning = true;
          start = true;
        }
        // A busy worker finds the message when it comes back for the queue: only a waiting
        // one needs the event, so a burst costs one wake-up, not one a message.
        wake = start || m_workerWaiting;
        m_workerWaiting = false;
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
      delete queued;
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
  m_queuedHint.store(m_queued, std::memory_order_relaxed);
  return first;
}

void CMessageIntake::HandOverQueue() {
  for (int i = 0; i < m_queued; ++i) {
    m_batch[i].code = m_queue[i].code;
    m_batch[i].keyed = m_queue[i].keyed;
    m_batch[i].key = m_queue[i].key;
    m_batch[i].msg.store(m_queue[i].msg.exchange(nullptr, std::memory_order_relaxed));
  }
  m_batchCount = m_queued;
  m_batchKeys = m_queueKeys;
  m_queueKeys = KeyFilter();
  m_batchLeft.store(m_queued);
  m_queued = 0;
  m_queuedHint.store(0, std::memory_order_relaxed);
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
  std::unique_ptr<CKTMSG> copy = msg->CloneWithPadding(8);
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
    m_queuedHint.store(m_queued, std::memory_order_relaxed);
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

void CMessageIntake::WorkerLoop() {
  uint32_t idleSince = 0;
  for (;;) {
    bool handed = false;
    {
      CKTLock hold(m_queueLock);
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
      // In a burst the next message is usually a copy away: a few yields find it without
      // the wake-up (a futex call and two thread switches) that a wait would cost per
      // message.
      for (int spin = 0; spin < kBurstYields && m_queuedHint.load(std::memory_order_relaxed) == 0; ++spin) {
        std::this_thread::yield();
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
  std::chrono::steady_clock::time_point heldSince;
  const auto release = [&] {
    if (!held) return;
    tree->Leave();
    dispatch->Leave();
    held = false;
  };
  const int count = m_batchCount;  // only this thread changes it, under the lock
  for (int i = 0; i < count && !m_stopping.load(); ++i) {
    CKTMSG* next = m_batch[i].msg.exchange(nullptr);
    if (next == nullptr) continue;  // replaced by a newer one
    m_batchLeft.fetch_sub(1);
    const uint16_t code = next->GetCode();
    const ControllerMessageRow* row = FindControllerMessage(code);
    const bool underTree = row != nullptr && row->locks == MessageLocks::kTreeLock &&
                           (local == nullptr || code != kLocalRequestCode);
    if (!underTree) {
      release();
    } else if (held && std::chrono::steady_clock::now() - heldSince > kBatchTreeHoldLimit) {
      release();
    }
    if (underTree && !held) {
      // The dispatcher's order: its hold first, the tree lock inside it.
      dispatch->Enter();
      tree->Enter();
      held = true;
      heldSince = std::chrono::steady_clock::now();
    }
    Deliver(next);  // re-enters what is held
    delete next;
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
  for (int i = 0; i < m_batchCount; ++i) delete m_batch[i].msg.exchange(nullptr);
  m_batchCount = 0;
  m_batchLeft.store(0);
  while (CKTMSG* queued = TakeFirst()) delete queued;
}
