#pragma once
// Critical sections (re-entrant for their owner) and the scope guard that holds one.
#include <atomic>
#include <cstdint>
#include <thread>

#include "recursive_mutex.h"

class CKTCritical {
 public:
  CKTCritical();
  virtual ~CKTCritical();
  CKTCritical(const CKTCritical&) = delete;
  CKTCritical& operator=(const CKTCritical&) = delete;

  // Blocks until entered; answers the new enter count.
  int32_t Enter();
  // Leaves one level. False (with an assertion report) when the calling thread does
  // not hold the section.
  bool Leave();
  bool TryEnter();
  // Attempts, sleeping `sleepMs` after each failure, and gives up once more than
  // `timeoutMs` have passed since the first attempt.
  bool TryEnterFor(uint32_t sleepMs, uint32_t timeoutMs);
  bool TryEnter250();
  // One immediate attempt, then 10 ms polls up to 5000 ms.
  bool TryEnter5000();
  bool TryEnterDefault();

  // Informational only: entries minus leaves over all threads.
  int32_t GetEnterCount() const { return m_enterCount.load(); }
  // True when the calling thread holds the section.
  bool IsHeldByCurrentThread() const;
  // True while a thread waits in Enter.
  bool HasWaiters() const { return m_waiters.load(std::memory_order_acquire) > 0; }
  // For a thread that takes the section again and again (a frame loop) before it enters:
  // the threads waiting in Enter go first, for at most `limitMs`. The section does not
  // queue its waiters, and one that woke as it was left found it taken again.
  void LetWaitersIn(uint32_t limitMs);

 private:
  void NoteEntered();

  platform::RecursiveMutex m_section;
  std::atomic<int32_t> m_enterCount{0};
  std::atomic<int32_t> m_waiters{0};  // threads blocked in Enter
  std::atomic<std::thread::id> m_owner{};
  int32_t m_depth = 0;  // touched only by the owner
};

class CKTLock {
 public:
  // Enters the section (null: does nothing).
  explicit CKTLock(CKTCritical* critical);
  // Timed form: up to 5000 ms; IsEntered says whether it succeeded.
  CKTLock(CKTCritical* critical, bool timed);
  virtual ~CKTLock();
  CKTLock(const CKTLock&) = delete;
  CKTLock& operator=(const CKTLock&) = delete;

  bool IsEntered() const { return m_entered; }

 private:
  CKTCritical* m_critical;
  bool m_entered = false;
};
