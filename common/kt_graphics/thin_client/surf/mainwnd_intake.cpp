#include "mainwnd_intake.h"

#include <chrono>
#include <thread>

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
  if (msg->GetCode() == kCodeSetMessageQueueMode) {
    int32_t mode = 0;
    msg->Rewind();
    if (msg->ReadI32(mode)) {
      m_queueMode.store(mode);
    } else {
      LogError("queue-mode message without its mode; the mode stays %d", m_queueMode.load());
    }
  }
  if (IsReplaceableCode(msg->GetCode())) DropReplaced(msg);
  msg->Rewind();
  if (m_queueMode.load() == kQueueMode && Enqueue(msg)) return;
  m_mainWnd->HandleControllerMessage(msg);
}

void CMessageIntake::DropReplaced(CKTMSG* msg) {
  int32_t key = 0;
  if (!FirstId(msg, &key)) return;  // no first id: nothing it could replace
  int32_t dropped[kMaxQueued];
  int droppedCount = 0;
  {
    CKTLock hold(m_queueLock);
    int kept = 0;
    for (int i = 0; i < m_queued; ++i) {
      CKTMSG* queued = m_queue[i];
      int32_t queuedId = 0;
      if (queued->GetCode() == msg->GetCode() && FirstId(queued, &queuedId) &&
          queuedId == key) {
        if (queued->GetCode() == kCodeUpdateSurfaceContent) dropped[droppedCount++] = key;
        delete queued;
        continue;
      }
      m_queue[kept++] = queued;
    }
    for (int i = kept; i < m_queued; ++i) m_queue[i] = nullptr;
    m_queued = kept;
  }
  // Outside the queue lock: a send may wait on the socket.
  for (int i = 0; i < droppedCount; ++i) SendContentDone(dropped[i]);
}

bool CMessageIntake::Enqueue(CKTMSG* msg) {
  std::unique_ptr<CKTMSG> copy = msg->CloneWithPadding(8);
  if (copy == nullptr) {
    LogError("no copy of %d for the message worker; dispatched at once", msg->GetCode());
    return false;
  }
  bool start = false;
  {
    CKTLock hold(m_queueLock);
    if (m_stopping.load() || m_queued >= kMaxQueued) return false;
    m_queue[m_queued++] = copy.release();
    if (!m_workerRunning) {
      m_workerRunning = true;
      start = true;
    }
  }
  if (start) StartWorker();
  m_workerEvent->Set();
  return true;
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
      m_mainWnd->HandleControllerMessage(queued);
      delete queued;
    }
  }
}

CKTMSG* CMessageIntake::TakeFirst() {
  if (m_queued == 0) return nullptr;
  CKTMSG* first = m_queue[0];
  for (int i = 1; i < m_queued; ++i) m_queue[i - 1] = m_queue[i];
  m_queue[--m_queued] = nullptr;
  return first;
}

uint32_t CMessageIntake::WorkerProc(void* self) {
  static_cast<CMessageIntake*>(self)->WorkerLoop();
  return 0;
}

void CMessageIntake::WorkerLoop() {
  uint32_t idleSince = 0;
  for (;;) {
    CKTMSG* next = nullptr;
    {
      CKTLock hold(m_queueLock);
      if (m_stopping.load()) {
        m_workerRunning = false;
        m_workerIdle = false;
        return;
      }
      next = TakeFirst();
      if (next == nullptr) {
        if (!m_workerIdle) {
          m_workerIdle = true;
          idleSince = GetTickCount();
        } else if (GetTickCount() - idleSince > kWorkerIdleMs) {
          // Ends under the lock that the intake tests: a message queued from here on
          // finds the worker not running and starts a new one.
          m_workerRunning = false;
          m_workerIdle = false;
          return;
        }
        m_workerEvent->Reset();
      } else {
        m_workerIdle = false;
      }
    }
    if (next != nullptr) {
      m_mainWnd->HandleControllerMessage(next);
      delete next;
      continue;
    }
    m_workerEvent->Wait(kWorkerWaitSliceMs);
  }
}

int CMessageIntake::GetQueuedCount() {
  CKTLock hold(m_queueLock);
  return m_queued;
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
  while (CKTMSG* queued = TakeFirst()) delete queued;
}
