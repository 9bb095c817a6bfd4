#pragma once
// A tick source that moves only when something sleeps, so time-out loops finish at
// once and their sleeps can be counted.
#include <atomic>
#include <cstdint>
#include <functional>

#include "tick_clock.h"

namespace kttest {

class FakeTickSource : public platform::TickSource {
 public:
  explicit FakeTickSource(uint32_t startTick = 0, int64_t frequency = 10000000)
      : tick_(startTick), frequency_(frequency) {}

  uint32_t TickCount() override { return tick_.load(); }
  int64_t PerfCounter() override { return counter_.load(); }
  int64_t PerfFrequency() override { return frequency_; }
  void Sleep(uint32_t milliseconds) override {
    tick_ += milliseconds;
    counter_ += static_cast<int64_t>(milliseconds) * frequency_ / 1000;
    int count = ++sleeps_;
    if (onSleep_) onSleep_(count);
  }

  void SetTick(uint32_t tick) { tick_ = tick; }
  void SetCounter(int64_t counter) { counter_ = counter; }
  int Sleeps() const { return sleeps_.load(); }
  // Called after each sleep with the number of sleeps so far; set before installing.
  void OnSleep(std::function<void(int)> hook) { onSleep_ = std::move(hook); }

 private:
  std::atomic<uint32_t> tick_;
  std::atomic<int64_t> counter_{0};
  const int64_t frequency_;
  std::atomic<int> sleeps_{0};
  std::function<void(int)> onSleep_;
};

// Installs a source for the scope of a test.
class ScopedTickSource {
 public:
  explicit ScopedTickSource(platform::TickSource* source) { platform::SetTickSource(source); }
  ~ScopedTickSource() { platform::SetTickSource(nullptr); }
  ScopedTickSource(const ScopedTickSource&) = delete;
  ScopedTickSource& operator=(const ScopedTickSource&) = delete;
};

}  // namespace kttest
