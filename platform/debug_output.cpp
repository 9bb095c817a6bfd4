#include "debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace platform
