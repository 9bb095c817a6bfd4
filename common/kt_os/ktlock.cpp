#include "ktlock.h"

#include "ktreport.h"
#include "ktticks.h"

namespace {
constexpr uint32_t kPollSleepMs = 10;
constexpr uint32_t kShortLimitMs = 250;
constexpr uint32_t kDefaultLimitMs = 5000;
}  // namespace

CKTCritical::CKTCritical() = default;

CKTCritical::~CKTCritical() = default;

void CKTCritical::NoteEntered() {
  if (m_depth++ == 0) {
    m_owner.store(std::this_thread::get_id());
  }
  ++m_enterCount;
}

int32_t CKTCritical::Enter() {
  m_section.Lock();
  NoteEntered();
  return m_enterCount.load();
}

bool CKTCritical::IsHeldByCurrentThread() const {
  return m_owner.load() == std::this_thread::get_id();
}

bool CKTCritical::Leave() {
  // Unlocking a section this thread does not hold is undefined; refuse it instead.
  if (!IsHeldByCurrentThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  if (--m_depth == 0) {
    m_owner.store(std::thread::id());
  }
  m_section.Unlock();
  --m_enterCount;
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
