#include "debug_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_logMutex;
std::string g_logPath;  // empty while standard output is not routed to a file
off_t g_logLimit = static_cast<off_t>(kLogFileLimitBytes);

// Never blocks and takes regular files only: a FIFO or device in the log's place would
// hold the program before its window.
int OpenLogFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The full log becomes the previous one (replacing the one before); false when it could
// not be moved.
bool MovePreviousLog(const std::string& path) {
  return rename(path.c_str(), (path + kPreviousLogSuffix).c_str()) == 0;
}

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
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::fflush(stdout);
  int target = -1;
  if (IsDebuggerAttached()) {
    target = dup(2);
  } else {
    struct stat info;
    if (lstat(logPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > g_logLimit) {
      MovePreviousLog(logPath);
    }
    target = OpenLogFile(logPath);
  }
  if (target < 0) return false;
  if (g_processOutput < 0) g_processOutput = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const bool routed = dup2(target, 1) == 1;
  close(target);
  // Each trace reaches the file when it is printed, not when a buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (routed && !IsDebuggerAttached()) g_logPath = logPath;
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
  KeepLogWithinLimit();
}

void KeepLogWithinLimit() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logPath.empty()) return;
  std::fflush(stdout);
  struct stat info;
  if (fstat(1, &info) != 0 || info.st_size <= g_logLimit) return;
  if (!MovePreviousLog(g_logPath)) {
    // The full file cannot be moved: start it anew rather than grow without end.
    if (ftruncate(1, 0) != 0) g_logPath.clear();
    return;
  }
  const int target = OpenLogFile(g_logPath);
  if (target < 0) {
    g_logPath.clear();
    return;
  }
  dup2(target, 1);
  close(target);
}

void WriteLogLine(const char* line) {
  if (IsDebuggerAttached() || line == nullptr) return;
  // One line ending in the file, LF: a trace written with CR LF (or none) ends in LF alone.
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  std::fwrite(line, 1, length, stdout);
  std::fputc('\n', stdout);
  KeepLogWithinLimit();
}

void SetLogFileLimitForTests(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLimit = static_cast<off_t>(bytes);
}

}  // namespace platform
