/*
 * Locks a named file by polling flock without blocking, so that the wait can end at a time limit.
 */
#include "named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "tick_clock.h"

namespace platform {

std::string NamedLockPath(const char* name) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  return path + "/" + name;
}

bool WaitNamedLock(const char* name, uint32_t timeoutMs, int* fd) {
  *fd = -1;
  const std::string path = NamedLockPath(name);
  const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (handle < 0) return false;
  *fd = handle;
  constexpr uint32_t kPollMs = 10;
  // The lock is tried before the limit is checked, so a timeout of 0 still gives one try; 25 gives
  // tries at 0, 10, 20 and 30.
  for (uint32_t waited = 0;; waited += kPollMs) {
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return true;
    if (waited >= timeoutMs) return false;
    SleepMs(kPollMs);
  }
}

}  // namespace platform
