#include "dispatch_lock.h"

void CDispatchLock::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m_mutex);
  if (m_depth > 0 && m_owner == self) {
    ++m_depth;
    return;
  }
  m_free.wait(hold, [this] { return m_depth == 0; });
  m_owner = self;
  m_depth = 1;
}

void CDispatchLock::Leave() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
  if (--m_depth == 0) {
    m_owner = std::thread::id();
    m_free.notify_one();
  }
}

int CDispatchLock::Suspend() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return 0;
  const int depth = m_depth;
  m_depth = 0;
  m_owner = std::thread::id();
  m_free.notify_one();
  return depth;
}

void CDispatchLock::Resume(int depth) {
  if (depth <= 0) return;
  std::unique_lock<std::mutex> hold(m_mutex);
  m_free.wait(hold, [this] { return m_depth == 0; });
  m_owner = std::this_thread::get_id();
  m_depth = depth;
}

bool CDispatchLock::HeldByCaller() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_depth > 0 && m_owner == std::this_thread::get_id();
}
