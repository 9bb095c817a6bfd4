#pragma once
// The critical-section primitive: a recursive mutex that the same thread may enter again.
#include <mutex>

namespace platform {

class RecursiveMutex {
 public:
  void Lock() { mutex_.lock(); }
  bool TryLock() { return mutex_.try_lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
