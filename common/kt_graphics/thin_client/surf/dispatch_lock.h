#pragma once
// The lock that keeps the controller-message dispatcher on one thread at a time: the
// pump thread, the message worker and the relayed streams' threads all dispatch. It is
// re-entered by its own thread (a handler that pumps the session dispatches again), and
// a handler that waits on the user or on animations (20121, the file dialogs) leaves it
// for the length of the wait, so that the others may go on.
// The pump thread dispatches while holding the session lock: a handler that takes the
// session lock itself (queued sends, receivers added or removed, queries) leaves this lock
// first (CDispatchUnlocked), or the pump thread and it would wait for each other.
#include <condition_variable>
#include <mutex>
#include <thread>

class CDispatchLock {
 public:
  void Enter();
  void Leave();
  // Leaves every holding of the calling thread; answers how many to give back to Resume.
  // 0 when the thread did not hold it.
  int Suspend();
  void Resume(int depth);
  bool HeldByCaller();

 private:
  std::mutex m_mutex;
  std::condition_variable m_free;
  std::thread::id m_owner;
  int m_depth = 0;
};

// Holds the lock for one dispatch.
class CDispatchHold {
 public:
  explicit CDispatchHold(CDispatchLock* lock) : m_lock(lock) {
    if (m_lock != nullptr) m_lock->Enter();
  }
  ~CDispatchHold() {
    if (m_lock != nullptr) m_lock->Leave();
  }
  CDispatchHold(const CDispatchHold&) = delete;
  CDispatchHold& operator=(const CDispatchHold&) = delete;

 private:
  CDispatchLock* m_lock;
};

// Leaves the lock for a wait inside a handler and takes it back after.
class CDispatchUnlocked {
 public:
  explicit CDispatchUnlocked(CDispatchLock* lock)
      : m_lock(lock), m_depth(lock != nullptr ? lock->Suspend() : 0) {}
  ~CDispatchUnlocked() {
    if (m_lock != nullptr) m_lock->Resume(m_depth);
  }
  CDispatchUnlocked(const CDispatchUnlocked&) = delete;
  CDispatchUnlocked& operator=(const CDispatchUnlocked&) = delete;

 private:
  CDispatchLock* m_lock;
  int m_depth;
};
