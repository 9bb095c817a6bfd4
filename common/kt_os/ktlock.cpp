#include "ktlock.h"

#include <chrono>
#include <thread>

#include "ktreport.h"
#include "ktticks.h"

namespace {
constexpr uint32_t kPollSleepMs = 10;
constexpr uint32_t kShortLimitMs = 250;
constexpr uint32_t kDefaultLimitMs = 5000;
}  // namespace

CKTCritical::CKTCritical() = default;

CKTCritical::~CKTCritical() = default;

// The count and the owner change only while the section is held, so plain atomic stores
// do: a locked read-modify-write costs tens of nanoseconds here, on every entry of a lock
// that each controller message takes several times.
void CKTCritical::NoteEntered() {
  if (m_depth++ == 0) {
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  m_enterCount.store(m_enterCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int32_t CKTCritical::Enter() {
  // Counted only when it has to wait: the uncontended entry stays one attempt.
  if (!m_section.TryLock()) {
    m_waiters.fetch_add(1, std::memory_order_relaxed);
    m_section.Lock();
    m_waiters.fetch_sub(1, std::memory_order_release);
  }
  NoteEntered();
  return m_enterCount.load();
}

void CKTCritical::LetWaitersIn(uint32_t limitMs) {
  // A holder would wait for threads that wait for it.
  if (IsHeldByCurrentThread() || !HasWaiters()) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (HasWaiters() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

bool CKTCritical::IsHeldByCurrentThread() const {
  // Only this thread stores its own id, so a relaxed read cannot see it falsely.
  return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool CKTCritical::Leave() {
  // Unlocking a section this thread does not hold is undefined; refuse it instead.
  if (!IsHeldByCurrentThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  if (--m_depth == 0) {
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
  }
  m_enterCount.store(m_enterCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  m_section.Unlock();
  return true;
}

bool CKTCritical::TryEnter() {
  if (!m_section.TryLock()) {
    return false;
  }
  NoteEntered();
  return true;
}

bool CKTCritical::TryEnterFor(uint32_t sleepMs, uint32_t timeoutMs) {
  uint32_t start = GetTickCount();
  for (;;) {
    if (TryEnter()) {
      return true;
    }
    Sleep(sleepMs);
    if (ElapsedMs(start) > timeoutMs) {
      return false;
    }
  }
}

bool CKTCritical::TryEnter250() { return TryEnterFor(kPollSleepMs, kShortLimitMs); }

bool CKTCritical::TryEnter5000() {
  if (TryEnter()) {
    return true;
  }
  return TryEnterFor(kPollSleepMs, kDefaultLimitMs);
}

bool CKTCritical::TryEnterDefault() { return TryEnter5000(); }

CKTLock::CKTLock(CKTCritical* critical) : m_critical(critical) {
  if (m_critical != nullptr) {
    m_critical->Enter();
    m_entered = true;
  }
}

CKTLock::CKTLock(CKTCritical* critical, bool timed) : m_critical(critical) {
  if (m_critical == nullptr) {
    return;
  }
  if (timed) {
    m_entered = m_critical->TryEnterDefault();
  } else {
    m_critical->Enter();
    m_entered = true;
  }
}

CKTLock::~CKTLock() {
  if (m_entered && m_critical != nullptr) {
    m_critical->Leave();
  }
}
