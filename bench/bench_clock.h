#pragma once
// The monotonic clock the process-driving benchmarks stamp with, in the same units a child
// writes back to its parent.
#include <time.h>

#include <cstdint>

namespace benchsupport {

inline int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

inline void SleepUs(int us) {
  timespec pause{0, us * 1000L};
  nanosleep(&pause, nullptr);
}

}  // namespace benchsupport
