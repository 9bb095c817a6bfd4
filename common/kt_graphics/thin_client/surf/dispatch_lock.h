#pragma once
// The lock that keeps the controller-message dispatcher on one thread at a time: the
// pump thread, the message worker and the relayed streams' threads all dispatch. It is
// re-entered by its own thread (a handler that pumps the session dispatches again), and
// a handler that waits on the user or on animations (20121, the file dialogs) leaves it
// for the length of the wait, so that the others may go on.
// The pump thread dispatches while holding the session lock: a handler that takes the
// session lock itself (queued sends, receivers added or removed, queries) leaves this lock
// first (CDispatchUnlocked), or the pump thread and it would wait for each other.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CDispatchLock {
 public:
  void Enter();
  // Takes the lock only when no thread holds it or waits for it; re-entered by its owner.
  bool TryEnter();
  void Leave();
  // Leaves every holding of the calling thread; answers how many to give back to Resume.
  // 0 when the thread did not hold it.
  int Suspend();
  void Resume(int depth);
  bool HeldByCaller();
  // Whether a thread waits for its turn (tests that order dispatchers).
  bool HasWaiters() const;
  // Whether a thread holds it or waits for it: a look that writes nothing.
  bool IsTaken() const {
    return m_nextTicket.load(std::memory_order_relaxed) != m_serving.load(std::memory_order_acquire);
  }

 private:
  // A ticket lock: threads are served in the order they came. Each controller message
  // takes it, and with barging a thread that dispatches message after message (the
  // arriving thread while the worker's queue is full) kept the worker from its batch.
  // Taking it is one locked add; a waiter spins a while (a holding lasts one message,
  // one worker batch or one read) and then sleeps on the condition.
  void Take();
  void Release();

  // A waiter spins on the turn: the turn's line holds nothing the owner writes while it
  // holds the lock. With the depth beside it, every message a holder dispatched (each
  // re-enters the lock) took the line from the waiting core and gave it back, about a
  // microsecond a message.
  alignas(64) std::atomic<uint32_t> m_nextTicket{0};
  std::atomic<uint32_t> m_serving{0};
  std::atomic<int> m_sleepers{0};
  alignas(64) std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // only the owner reads or changes it
  std::mutex m_mutex;  // only for the sleeps
  std::condition_variable m_turn;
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
