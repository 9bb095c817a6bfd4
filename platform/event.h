#pragma once
// An event in the Windows sense: signalled or not; an auto-reset event lets exactly
// one satisfied wait through and clears itself, a manual-reset one stays set.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Event {
 public:
  explicit Event(bool manualReset);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was (or became) signalled within the time-out (real time;
  // kWaitForever blocks). An auto-reset event is cleared by the satisfied wait.
  bool Wait(uint32_t milliseconds);

 private:
  const bool manualReset_;
  bool signalled_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace platform
