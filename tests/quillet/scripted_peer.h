#pragma once
// The scripted controller as the configurator's tests run it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "listening_peer.h"

namespace quillettest {

// tools/peers/controller/scripted_controller.py with `args`, on a free loopback port; its
// record in a file; ended by its pid.
class ScriptedPeer {
 public:
  ScriptedPeer(std::vector<std::string> extra, const std::string& script) {
    char pattern[] = "/tmp/quillet_peer_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    record_ = pattern;
    script_ = record_ + ".json";
    std::ofstream(script_) << script;
    std::vector<std::string> args = {
        "/usr/bin/python3", std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/scripted_controller.py",
        "--port", "0", "--record", record_, "--script", script_};
    args.insert(args.end(), extra.begin(), extra.end());
    FILE* out = viewertest::SpawnListeningPeer(args, &pid_, &port_);
    if (out != nullptr) fclose(out);
  }
  ~ScriptedPeer() {
    viewertest::EndListeningPeer(pid_);
    unlink(record_.c_str());
    unlink(script_.c_str());
  }
  unsigned port() const { return port_; }
  std::string Record() const {
    std::ifstream in(record_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The record lines of messages with `code`.
  std::vector<std::string> Lines(int code) const {
    std::vector<std::string> lines;
    std::istringstream in(Record());
    std::string line;
    const std::string key = "\"code\": " + std::to_string(code) + ",";
    while (std::getline(in, line)) {
      if (line.find(key) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

 private:
  pid_t pid_ = -1;
  unsigned port_ = 0;
  std::string record_;
  std::string script_;
};

}  // namespace quillettest
