#pragma once
// A hand-driven tick count and performance counter (10 MHz, as on the real machine) for
// the timer and animation tests, and a main window built on it.
#include <atomic>
#include <cstdint>

#include "ktticks.h"
#include "mainwnd_core.h"
#include "tick_clock.h"

namespace surftest {

class ManualClock : public platform::TickSource {
 public:
  static constexpr int64_t kFrequency = 10000000;
  uint32_t TickCount() override { return static_cast<uint32_t>(ms_.load()); }
  int64_t PerfCounter() override { return ms_.load() * (kFrequency / 1000); }
  int64_t PerfFrequency() override { return kFrequency; }
  void Sleep(uint32_t milliseconds) override { ms_ += milliseconds; }
  void Advance(int64_t milliseconds) { ms_ += milliseconds; }
  int64_t NowMs() const { return ms_.load(); }
  static int64_t CounterAt(int64_t milliseconds) { return milliseconds * (kFrequency / 1000); }

 private:
  std::atomic<int64_t> ms_{1000};
};

// Installs the clock and a main window of 800 x 480 in both layouts for one test.
class ClockedWindow {
 public:
  ClockedWindow() {
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
    wnd = new CMainWndCore(CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 0);
  }
  ~ClockedWindow() {
    delete wnd;
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }
  ClockedWindow(const ClockedWindow&) = delete;
  ClockedWindow& operator=(const ClockedWindow&) = delete;

  ManualClock clock;
  CMainWndCore* wnd = nullptr;
};

}  // namespace surftest
