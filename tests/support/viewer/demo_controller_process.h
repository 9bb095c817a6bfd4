#pragma once
// The demo controller (tools/peers/controller/demo_controller.py) on a free loopback port,
// its record of what it received in a file, ended by its own pid.
#include <cstdio>
#include <string>
#include <vector>

#include "listening_peer.h"

namespace viewertest {

class DemoController {
 public:
  // `extra`: further options of the controller.
  DemoController(const std::string& sourceRoot, const std::string& record,
                 const std::vector<std::string>& extra = {}) {
    const std::string script = sourceRoot + "/tools/peers/controller/demo_controller.py";
    // The viewer adopts the connection with /LOOPBACK: (no login).
    std::vector<std::string> command{"/usr/bin/python3", script, "--port", "0", "--record", record, "--loopback"};
    command.insert(command.end(), extra.begin(), extra.end());
    out_ = SpawnListeningPeer(command, &pid_, &port_);
  }
  ~DemoController() {
    EndListeningPeer(pid_);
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
