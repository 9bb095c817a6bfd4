/*
 * Counts events under one lock and hands the caller the accumulated count at most once per 1000
 * ms.
 */
#include "log_throttle.h"

uint32_t CLogThrottle::Note(uint32_t nowMs) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_pending;
  ++m_total;
  // Unsigned subtraction keeps the interval right when the tick count wraps past zero.
  if (m_written && nowMs - m_lastLine < 1000) return 0;
  m_written = true;
  m_lastLine = nowMs;
  const uint32_t count = m_pending;
  m_pending = 0;
  return count;
}

uint32_t CLogThrottle::Total() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_total;
}
