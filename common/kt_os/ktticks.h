#pragma once
// The tick count and the stopwatches that every time-out loop measures with.
#include <cstdint>

// Milliseconds of the (32-bit, wrapping) tick count; replaceable in tests through
// platform::SetTickSource.
uint32_t GetTickCount();
// Sleeps through the same replaceable source.
void Sleep(uint32_t milliseconds);

// Milliseconds from `start` to `now`. Across the wrap of the tick count the result is
// (0xFFFFFFFF - start) + now, one less than the modular difference: every time-out
// of the system is measured this way.
uint32_t ElapsedMsBetween(uint32_t start, uint32_t now);
// Milliseconds since a stored GetTickCount value.
uint32_t ElapsedMs(uint32_t start);

class CTickTimer {
 public:
  CTickTimer();
  uint32_t GetStart() const { return m_start; }
  uint32_t ElapsedMs() const;

 private:
  uint32_t m_start;
};

// Caches the performance-counter frequency for CPerfTimer; called once at start-up
// before any timing (and again by tests that replace the counter).
void InitTimerFrequencyB();
int64_t GetTimerFrequencyB();

class CPerfTimer {
 public:
  void Start();
  // Milliseconds since Start (plus the base values).
  uint32_t GetMs() const;

  uint32_t m_baseMs = 0;
  uint32_t m_baseUs = 0;
  int64_t m_startCounter = 0;
};
