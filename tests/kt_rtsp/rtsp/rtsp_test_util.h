#pragma once
// Shared pieces of the RTSP session tests: the scripted RTSP server, a tick source on the
// system clock that tests move forward, and helpers over the peer's log.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "python_peer.h"
#include "rtsp_session.h"
#include "tick_clock.h"

namespace kttest {

// System time plus jumps: keep-alives and reports fall due without sleeping 30 s.
class JumpTickSource : public platform::TickSource {
 public:
  uint32_t TickCount() override { return platform::SystemTickCount32() + offset_.load(); }
  int64_t PerfCounter() override { return platform::SystemPerfCounter() + int64_t{offset_.load()} * 10000; }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  void Jump(uint32_t milliseconds) { offset_ += milliseconds; }

 private:
  std::atomic<uint32_t> offset_{0};
};

class ScopedJumpTicks {
 public:
  ScopedJumpTicks() { platform::SetTickSource(&source_); }
  ~ScopedJumpTicks() { platform::SetTickSource(nullptr); }
  void Jump(uint32_t milliseconds) { source_.Jump(milliseconds); }

 private:
  JumpTickSource source_;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// The scripted RTSP server of tools/peers/rtsp with one case of its table.
class ScriptedRTSPServer {
 public:
  explicit ScriptedRTSPServer(std::vector<std::string> args)
      : peer_("tools/peers/rtsp/scripted_rtsp_server.py", args) {
    port_ = peer_.Started() ? std::atoi(peer_.FirstLine().c_str()) : 0;
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/cam") const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Everything the peer printed, once it is stopped.
  std::vector<std::string> Stop() {
    if (!stopped_) lines_ = SplitLines(peer_.Stop());
    stopped_ = true;
    return lines_;
  }
  // The raw requests, with CR and LF as "\r" and "\n" text.
  std::vector<std::string> Requests() {
    std::vector<std::string> requests;
    for (const std::string& line : Stop()) {
      if (line.rfind("REQ ", 0) == 0) requests.push_back(Unescape(line.substr(4)));
    }
    return requests;
  }
  int CountLines(const std::string& prefix) {
    int count = 0;
    for (const std::string& line : Stop()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }
  static std::string Unescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
        result += text[i + 1] == 'r' ? '\r' : '\n';
        ++i;
      } else {
        result += text[i];
      }
    }
    return result;
  }

 private:
  PythonPeer peer_;
  int port_ = 0;
  bool stopped_ = false;
  std::vector<std::string> lines_;
};

inline RTSPSessionRecord SessionRecord(const std::string& url, int transport, const char* user = "",
                                       const char* password = "") {
  RTSPSessionRecord record;
  record.baseUrl = CKTString(url.c_str());
  record.setupUrl = CKTString((url + "/stream=0").c_str());
  record.transport = transport;
  record.user = CKTString(user);
  record.password = CKTString(password);
  return record;
}

// Sequence number of an RTP packet.
inline int RTPSequence(const uint8_t* packet) { return packet[2] << 8 | packet[3]; }

// Where this process's RTP port counter starts. The real viewer, which other entries run
// beside this one, counts from 4232 like every process: a test that binds its session's
// ports counts from a block of 20 ports of its own, away from the viewer's and from the
// blocks the other RTSP test binaries take.
inline uint32_t OwnRTPPortCounter() {
  return 8100 + static_cast<uint32_t>(::getpid() % 80) * 20;
}

// The first local port a session takes after the counter is set to OwnRTPPortCounter().
inline uint16_t OwnFirstRTPPort() { return static_cast<uint16_t>(4232 + OwnRTPPortCounter()); }

}  // namespace kttest
