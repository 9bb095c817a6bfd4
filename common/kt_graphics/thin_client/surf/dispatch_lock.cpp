#include "dispatch_lock.h"

namespace {
// A holder keeps the lock for one message, one worker batch or the messages of one read
// (up to about 100 microseconds; a pause is some 20 ns here): a spin that long takes it
// over without the sleep and wake-up that the wait costs (each several microseconds and a
// thread switch, and the worker's whole batch waited behind them).
constexpr int kSpins = 8192;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

void CDispatchLock::Take() {
  const uint32_t ticket = m_nextTicket.fetch_add(1);
  for (int spin = 0; spin < kSpins; ++spin) {
    if (m_serving.load(std::memory_order_acquire) == ticket) return;
    CpuRelax();
  }
  std::unique_lock<std::mutex> hold(m_mutex);
  // Counted before the turn is read again: a leaving owner that saw no sleeper had
  // already passed the turn on, and this read sees it.
  m_sleepers.fetch_add(1);
  m_turn.wait(hold, [this, ticket] { return m_serving.load() == ticket; });
  m_sleepers.fetch_sub(1);
}

void CDispatchLock::Release() {
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_serving.fetch_add(1);
  if (m_sleepers.load() > 0) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_turn.notify_all();
  }
}

void CDispatchLock::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread stores its own id: a relaxed read cannot see it falsely.
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return;
  }
  Take();
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
}

bool CDispatchLock::TryEnter() {
  const std::thread::id self = std::this_thread::get_id();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return true;
  }
  // The next ticket equals the turn only while nobody holds or waits; only a holder moves
  // the turn on, so the turn read here is still current when the exchange succeeds.
  uint32_t turn = m_serving.load(std::memory_order_acquire);
  if (m_nextTicket.load(std::memory_order_relaxed) != turn ||
      !m_nextTicket.compare_exchange_strong(turn, turn + 1, std::memory_order_acquire)) {
    return false;
  }
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
  return true;
}

void CDispatchLock::Leave() {
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--m_depth == 0) Release();
}

int CDispatchLock::Suspend() {
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
  const int depth = m_depth;
  m_depth = 0;
  Release();
  return depth;
}

void CDispatchLock::Resume(int depth) {
  if (depth <= 0) return;
  Take();
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  m_depth = depth;
}

bool CDispatchLock::HeldByCaller() {
  return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool CDispatchLock::HasWaiters() const {
  // Each thread holding or waiting has drawn a ticket that is not served yet.
  return m_nextTicket.load() - m_serving.load() > 1;
}
