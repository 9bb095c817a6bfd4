#pragma once
// A Python peer from tools/peers (or a test's own) as a child process: it prints
// "LISTENING 127.0.0.1 <port>" first on its standard output, which comes back on a pipe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Ends a peer SpawnListeningPeer started, and reaps it.
inline void EndListeningPeer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace viewertest
