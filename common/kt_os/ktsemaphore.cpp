/*
 * Forwards to a platform event allocated without exceptions. When that allocation fails there is
 * no event: setting and resetting do nothing, and every wait fails at once, even an unlimited one.
 */
#include "ktsemaphore.h"

#include <new>

#include "event.h"

CKTSemaphore::CKTSemaphore(bool manualReset)
    : m_event(new (std::nothrow) platform::Event(manualReset)) {}

CKTSemaphore::~CKTSemaphore() = default;

void CKTSemaphore::Set() {
  if (m_event) {
    m_event->Set();
  }
}

void CKTSemaphore::Reset() {
  if (m_event) {
    m_event->Reset();
  }
}

bool CKTSemaphore::Wait(uint32_t milliseconds) {
  static_assert(KT_INFINITE == platform::kWaitForever, "one value means wait forever");
  return m_event && m_event->Wait(milliseconds);
}

// On an auto-reset event this test also clears the signal it finds.
bool CKTSemaphore::IsSet() { return Wait(0); }

bool SemaphoreWait(CKTSemaphore* event, uint32_t milliseconds) {
  return event != nullptr && event->Wait(milliseconds);
}

bool SemaphoreSet(CKTSemaphore* event) {
  if (event == nullptr) {
    return false;
  }
  event->Set();
  return true;
}

bool SemaphoreReset(CKTSemaphore* event) {
  if (event == nullptr) {
    return false;
  }
  event->Reset();
  return true;
}
