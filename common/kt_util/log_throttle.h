#pragma once
// Log lines a peer could draw for every datagram or byte it sends: written at most once a
// second, with how often the event happened since the line before.
#include <cstdint>
#include <mutex>

// Owners on several threads may share one.
class CLogThrottle {
 public:
  // The count to write now (1 or more), or 0 while the second since the last line runs.
  uint32_t Note(uint32_t nowMs);
  uint32_t Total() const;

 private:
  mutable std::mutex m_lock;
  uint32_t m_lastLine = 0;
  uint32_t m_pending = 0;
  uint32_t m_total = 0;
  bool m_written = false;
};

// A LogError line through `throttle` on the tick clock: written when the throttle lets it
// through, with " (N times since the last such line)" when N such events were held back
// into it.
void LogThrottled(CLogThrottle* throttle, const char* format, ...);
