#pragma once
// A Python peer from tools/peers (or a test's own) as a child process: it prints
// "LISTENING 127.0.0.1 <port>" first on its standard output, which comes back on a pipe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

extern char** environ;

namespace viewertest {

// Starts `args` (args[0] the program's path) with its stdout on a pipe and reads the port
// from its first line. *pid is -1 when it did not start, *port stays 0 without that line.
// Returns the read end of the pipe (nullptr when there is none) for the caller to close.
inline FILE* SpawnListeningPeer(std::vector<std::string> args, pid_t* pid, unsigned* port) {
  *pid = -1;
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) *pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[256] = {};
  if (*pid > 0 && out != nullptr && fgets(line, sizeof(line), out) != nullptr) {
    std::sscanf(line, "LISTENING 127.0.0.1 %u", port);
  }
  return out;
}

// Ends a peer SpawnListeningPeer started, and reaps it. A peer still there 10 s (grown as
// the suite's limits are) after SIGTERM is killed and the test fails: a wait without a limit
// here left a whole entry to its time-out with no word of where it stood.
inline void EndListeningPeer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the peer (pid " << pid << ") did not end on SIGTERM; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace viewertest
