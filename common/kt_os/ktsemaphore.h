#pragma once
// Events: auto-reset (one satisfied wait clears it) or manual-reset.
#include <cstdint>
#include <memory>

namespace platform {
class Event;
}

constexpr uint32_t KT_INFINITE = 0xFFFFFFFFu;

class CKTSemaphore {
 public:
  explicit CKTSemaphore(bool manualReset);
  virtual ~CKTSemaphore();
  CKTSemaphore(const CKTSemaphore&) = delete;
  CKTSemaphore& operator=(const CKTSemaphore&) = delete;

  void Set();
  void Reset();
  // True only when the event was signalled within the time-out (KT_INFINITE blocks).
  bool Wait(uint32_t milliseconds);
  bool IsSet();

 private:
  std::unique_ptr<platform::Event> m_event;
};

class CKTAutoSemaphore : public CKTSemaphore {
 public:
  CKTAutoSemaphore() : CKTSemaphore(false) {}
};

class CKTManualSemaphore : public CKTSemaphore {
 public:
  CKTManualSemaphore() : CKTSemaphore(true) {}
};

// Null-tolerant helpers: false for a null event.
bool SemaphoreWait(CKTSemaphore* event, uint32_t milliseconds);
bool SemaphoreSet(CKTSemaphore* event);
bool SemaphoreReset(CKTSemaphore* event);
