#include "ktticks.h"

#include <atomic>

#include "ktreport.h"
#include "tick_clock.h"

namespace {
std::atomic<int64_t> g_timerFrequency{0};
}

uint32_t GetTickCount() { return platform::GetTickCount32(); }

void Sleep(uint32_t milliseconds) { platform::SleepMs(milliseconds); }

uint32_t ElapsedMsBetween(uint32_t start, uint32_t now) {
  if (now >= start) {
    return now - start;
  }
  return (0xFFFFFFFFu - start) + now;
}

uint32_t ElapsedMs(uint32_t start) { return ElapsedMsBetween(start, GetTickCount()); }

CTickTimer::CTickTimer() : m_start(GetTickCount()) {}

uint32_t CTickTimer::ElapsedMs() const { return ::ElapsedMs(m_start); }

void InitTimerFrequencyB() { g_timerFrequency.store(platform::GetPerfFrequency()); }

int64_t GetTimerFrequencyB() { return g_timerFrequency.load(); }

void CPerfTimer::Start() {
  m_baseMs = 0;
  m_baseUs = 0;
  m_startCounter = platform::GetPerfCounter();
}

uint32_t CPerfTimer::GetMs() const {
  int64_t frequency = g_timerFrequency.load();
  if (frequency <= 0) {
    // The start-up did not cache the frequency: measure anyway rather than divide by 0.
    ReportAssertion(__FILE__, __LINE__, 1);
    frequency = platform::GetPerfFrequency();
    if (frequency <= 0) {
      return m_baseMs + m_baseUs / 1000;
    }
  }
  // The whole 64-bit difference, so intervals past 2^31 counts (214 s) stay right;
  // split so that the multiplication by 1000 cannot overflow.
  int64_t counts = platform::GetPerfCounter() - m_startCounter;
  int64_t milliseconds = counts / frequency * 1000 + counts % frequency * 1000 / frequency;
  return static_cast<uint32_t>(milliseconds) + m_baseMs + m_baseUs / 1000;
}
