/*
 * Supplies tick count, performance counter and sleep from the monotonic clock, or from a
 * TickSource while one is installed. The pointer is not owned, so the source must outlive its use;
 * storing null brings the system clock back.
 */
#include "tick_clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<TickSource*> g_replacement{nullptr};

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void SetTickSource(TickSource* source) { g_replacement.store(source); }

bool TickSourceReplaced() { return g_replacement.load() != nullptr; }

uint32_t SystemTickCount32() {
  // Wraps to 0 after 2^32 ms, about 49.7 days, so compare ticks by unsigned difference.
  return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicNanoseconds() / 1000000));
}

// Counts units of 100 ns, 10,000,000 per second.
int64_t SystemPerfCounter() { return MonotonicNanoseconds() / 100; }

uint32_t GetTickCount32() {
  TickSource* source = g_replacement.load();
  return source ? source->TickCount() : SystemTickCount32();
}

int64_t GetPerfCounter() {
  TickSource* source = g_replacement.load();
  return source ? source->PerfCounter() : SystemPerfCounter();
}

int64_t GetPerfFrequency() {
  TickSource* source = g_replacement.load();
  return source ? source->PerfFrequency() : kSystemPerfFrequency;
}

void SleepMs(uint32_t milliseconds) {
  if (TickSource* source = g_replacement.load()) {
    source->Sleep(milliseconds);
    return;
  }
  // 1500 ms becomes 1 s and 500,000,000 ns, as nanosleep requires less than a full second of
  // nanoseconds.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted sleep writes back the time left, so the loop resumes instead of starting over.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
