#include "debug_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
// The standard output the process was started with, once RouteStandardOutput moved fd 1.
int g_processOutput = -1;
}  // namespace

bool IsDebuggerAttached() {
  const char* value = std::getenv("KT_DEBUG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void WriteDebugText(const char* utf8Text) {
  if (!IsDebuggerAttached() || utf8Text == nullptr) return;
  std::fputs(utf8Text, stderr);
  size_t length = std::strlen(utf8Text);
  if (length == 0 || utf8Text[length - 1] != '\n') std::fputc('\n', stderr);
}

bool RouteStandardOutput(const std::string& logPath) {
  constexpr off_t kLargestLog = 1 << 20;
  std::fflush(stdout);
  int target = -1;
  if (IsDebuggerAttached()) {
    target = dup(2);
  } else {
    struct stat info;
    const bool tooLarge = stat(logPath.c_str(), &info) == 0 && info.st_size > kLargestLog;
    target = open(logPath.c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | (tooLarge ? O_TRUNC : O_APPEND), 0600);
  }
  if (target < 0) return false;
  if (g_processOutput < 0) g_processOutput = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const bool routed = dup2(target, 1) == 1;
  close(target);
  // Each trace reaches the file when it is printed, not when a buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return routed;
}

void PrintToProcessOutput(const char* text) {
  if (text == nullptr) return;
  std::fputs(text, stdout);
  std::fflush(stdout);
  if (g_processOutput < 0) return;
  // A reader that went away must not end the program with SIGPIPE: the signal is held for
  // this thread while writing and a pending one is taken away.
  sigset_t pipeSignal;
  sigset_t before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const size_t length = std::strlen(text);
  bool broken = false;
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(g_processOutput, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (broken) {
    const timespec none = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
