#pragma once
// The demo controller (tools/peers/controller/demo_controller.py) on a free loopback port,
// its record of what it received in a file, ended by its own pid.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace viewertest {

class DemoController {
 public:
  DemoController(const std::string& sourceRoot, const std::string& record) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string script = sourceRoot + "/tools/peers/controller/demo_controller.py";
    // The viewer adopts the connection with /LOOPBACK: (no login).
    std::vector<std::string> args = {"/usr/bin/python3", script, "--port", "0", "--record", record,
                                     "--loopback"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[128] = {};
    if (pid_ > 0 && out_ != nullptr && fgets(line, sizeof(line), out_) != nullptr) {
      std::sscanf(line, "LISTENING 127.0.0.1 %u", &port_);
    }
  }
  ~DemoController() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) fclose(out_);
  }
  DemoController(const DemoController&) = delete;
  DemoController& operator=(const DemoController&) = delete;
  unsigned port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace viewertest
