#pragma once
// tests/panorix_ts_opengl/x11/saved_systems_peer.py as a child process: the scripted
// controller (logins checked against a password) and, on a UDP port of its own, the answer
// to the launcher's local probes naming `lanName` (empty: "127.0.0.1:<port>") and then each
// of `extraNames`.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listening_peer.h"

namespace viewertest {

class SystemPeer {
 public:
  SystemPeer(const std::string& record, const std::string& password, const std::string& lanName,
             const std::vector<std::string>& extraNames = {}) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(KT_SOURCE_ROOT) + "/tests/panorix_ts_opengl/x11/saved_systems_peer.py",
                                     "--password", password, "--record", record};
    if (!lanName.empty()) {
      args.push_back("--name");
      args.push_back(lanName);
    }
    for (const std::string& name : extraNames) {
      args.push_back("--extra-name");
      args.push_back(name);
    }
    out_ = SpawnListeningPeer(args, &pid_, &port_);
    char line[128] = {};
    if (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) std::sscanf(line, "LAN %u", &lan_);
  }
  ~SystemPeer() {
    EndListeningPeer(pid_);
    if (out_ != nullptr) std::fclose(out_);
  }
  SystemPeer(const SystemPeer&) = delete;
  SystemPeer& operator=(const SystemPeer&) = delete;

  bool Ok() const { return port_ != 0 && lan_ != 0; }
  unsigned Port() const { return port_; }
  unsigned Lan() const { return lan_; }
  std::string Id() const { return "127.0.0.1:" + std::to_string(port_); }
  // The controller ends the newest link.
  void CloseLink() const { kill(pid_, SIGUSR1); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned port_ = 0;
  unsigned lan_ = 0;
};

}  // namespace viewertest
