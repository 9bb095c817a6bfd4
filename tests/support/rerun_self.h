#pragma once
// Runs the test program again for one case with an environment of its own: SDL picks its
// audio driver once a process, so the cases on the disk driver run in a process of theirs.
#include <cstdio>
#include <string>

#include "folder_ops.h"

namespace kttest {

// `environment`: NAME=value words as a shell reads them (the caller quotes values). The
// sharding and filter variables of the outer run are dropped. True when the run passed its
// one test; `output` holds what it printed.
inline bool RunThisProgramAgain(const std::string& environment, const std::string& filter,
                                std::string* output) {
  const std::string command = "env -u SDL_DISKAUDIODELAY -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_FILTER " +
                              environment + " '" + platform::ExecutablePath() + "' --gtest_filter=" + filter + " 2>&1";
  output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
  return ::pclose(pipe) == 0 && output->find("[  PASSED  ] 1 test") != std::string::npos;
}

}  // namespace kttest
