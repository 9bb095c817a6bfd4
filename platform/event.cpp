#include "event.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset) : manualReset_(manualReset) {}

void Event::Set() {
  // Notify under the lock: a waiter may destroy the event as soon as its wait returns.
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = true;
  if (manualReset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = false;
}

bool Event::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto isSignalled = [this] { return signalled_; };
  bool satisfied;
  if (milliseconds == kWaitForever) {
    changed_.wait(lock, isSignalled);
    satisfied = true;
  } else {
    satisfied = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled);
  }
  if (satisfied && !manualReset_) {
    signalled_ = false;
  }
  return satisfied;
}

}  // namespace platform
