#pragma once
// The crash report: on a fatal signal the program writes the signal, the faulting address
// and a backtrace to a file (mode 0600) and ends. No memory contents: they hold passwords.
#include <string>

namespace platform {

// Installs the handlers on an alternate stack for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT; `path` is created or truncated when one fires. False when they could not be
// installed.
bool InstallCrashReport(const std::string& path);

}  // namespace platform
