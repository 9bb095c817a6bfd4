#pragma once
// A lock that two programs of the user share by name: an flock on a file of that name in
// $XDG_RUNTIME_DIR (or /tmp when it is unset), created with mode 0600.
#include <cstdint>
#include <string>

namespace platform {

// The lock file's path for `name` (a plain file name).
std::string NamedLockPath(const char* name);
// Tries for up to `timeoutMs` (on the installed tick source) to lock it. The descriptor,
// locked or not, goes to *fd (-1 when the file could not be opened); the caller keeps it
// open for as long as it holds the lock. True when locked.
bool WaitNamedLock(const char* name, uint32_t timeoutMs, int* fd);

}  // namespace platform
