#pragma once
// Shared helpers of the HTTP toolkit tests: the scripted peer's port, log capture and the
// expected byte pattern of its bodies.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "report_capture.h"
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

// The shared report capture of tests/support, under the names the HTTP tests use.
class LogCapture : public kttest::ReportCapture {
 public:
  std::vector<std::string> Get() const { return LogLines(); }
  bool Contains(const std::string& text) const { return LogContains(text); }
  std::string All() const {
    std::string all;
    for (const std::string& line : Get()) all += line + "\n";
    return all;
  }
};

}  // namespace httptest
