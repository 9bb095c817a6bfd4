#include "debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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
  const bool routed = dup2(target, 1) == 1;
  close(target);
  // Each trace reaches the file when it is printed, not when a buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return routed;
}

}  // namespace platform
