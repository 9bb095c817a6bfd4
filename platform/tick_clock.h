#pragma once
// The tick count, the performance counter and sleeping, behind one process-wide
// source that tests replace so time-out loops run without real waiting.
#include <cstdint>

namespace platform {

// Ticks: CLOCK_MONOTONIC milliseconds truncated to 32 bits (wraps like the 49.7-day
// Windows tick). The performance counter runs at 10 MHz.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t TickCount() = 0;
  virtual int64_t PerfCounter() = 0;
  virtual int64_t PerfFrequency() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// Installs a replacement source (nullptr restores the system clock). The source must
// outlive its installation; it may be read from any thread.
void SetTickSource(TickSource* source);
// True while a replacement source is installed.
bool TickSourceReplaced();

uint32_t GetTickCount32();
int64_t GetPerfCounter();
int64_t GetPerfFrequency();
void SleepMs(uint32_t milliseconds);

// The system clock itself, whatever source is installed.
uint32_t SystemTickCount32();
int64_t SystemPerfCounter();
constexpr int64_t kSystemPerfFrequency = 10000000;

}  // namespace platform
