#include "crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Filled before any crash: the handler may not allocate.
char g_reportPath[4096];
constexpr size_t kAltStackSize = 64 * 1024;
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteText(int fd, const char* text) {
  ssize_t ignored = write(fd, text, strlen(text));
  (void)ignored;
}

// Async-signal-safe number formatting.
void WriteHex(int fd, uintptr_t value) {
  char digits[2 + sizeof(uintptr_t) * 2 + 1];
  digits[0] = '0';
  digits[1] = 'x';
  for (size_t i = 0; i < sizeof(uintptr_t) * 2; ++i) {
    const unsigned nibble = (value >> (4 * (sizeof(uintptr_t) * 2 - 1 - i))) & 0xF;
    digits[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
  }
  digits[sizeof(digits) - 1] = '\0';
  WriteText(fd, digits);
}

void WriteDecimal(int fd, int value) {
  char text[16];
  int n = 0;
  unsigned v = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
  do {
    text[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  if (value < 0) WriteText(fd, "-");
  char out[16];
  for (int i = 0; i < n; ++i) out[i] = text[n - 1 - i];
  out[n] = '\0';
  WriteText(fd, out);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void*) {
  // Never blocks: a FIFO in the report's place has no reader in a dying process.
  int fd = open(g_reportPath,
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  struct stat fileInfo;
  if (fd >= 0 && (fstat(fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // An older report with wider permissions keeps its mode on truncation.
    fchmod(fd, 0600);
    WriteText(fd, "signal ");
    WriteDecimal(fd, signalNumber);
    WriteText(fd, "\naddress ");
    WriteHex(fd, reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr));
    WriteText(fd, "\nbacktrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  // The default action ends the process as the signal would have.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

bool InstallCrashReport(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(g_reportPath)) return false;
  std::memcpy(g_reportPath, path.c_str(), path.size() + 1);
  // Load the unwinder now: its first use may allocate, which a handler must not.
  void* warm[1];
  backtrace(warm, 1);
  static char* altStack = nullptr;
  if (altStack == nullptr) {
    altStack = static_cast<char*>(std::malloc(kAltStackSize));
    if (altStack == nullptr) return false;
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) return false;
  }
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kSignals) {
    if (sigaction(signalNumber, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace platform
