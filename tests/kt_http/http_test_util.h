#pragma once
// Shared helpers of the HTTP toolkit tests: the scripted peer's port, log capture and the
// expected byte pattern of its bodies.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ktreport.h"
#include "python_peer.h"

namespace httptest {

inline int PortOf(const kttest::PythonPeer& peer) {
  int port = 0;
  if (std::sscanf(peer.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port) != 1) return 0;
  return port;
}

// The body pattern of tools/peers/http_peer.py.
inline std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// Collects the LogError/LogInfo lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    SetLogObserver(&LogCapture::Observe);
  }
  ~LogCapture() { SetLogObserver(nullptr); }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> hold(Lock());
    return Lines();
  }
  bool Contains(const std::string& text) {
    for (const std::string& line : Get()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() {
    std::string all;
    for (const std::string& line : Get()) all += line + "\n";
    return all;
  }

 private:
  static void Observe(const char* line) {
    std::lock_guard<std::mutex> hold(Lock());
    Lines().push_back(line);
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
};

}  // namespace httptest
