#pragma once
// Shared pieces of the sound tests: files of samples, the Python tools, log capture and
// waiting for the wave layer's delivery thread.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report_capture.h"
#include "test_support.h"

namespace soundtest {

inline void WriteFile(const std::string& path, const void* data, size_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> ReadSamples(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

inline void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  WriteFile(path, samples.data(), samples.size() * 2);
}

// Runs a tool under tools/; fails the test (with the tool's own message on stderr) when
// it does not exit with 0.
inline std::string Tool(const std::string& script, const std::vector<std::string>& args) {
  bool ok = false;
  std::string out = kttest::RunPython("tools/" + script, args, &ok);
  if (!ok) ADD_FAILURE() << "tools/" << script << " failed (see its message above)";
  return out;
}

// "name hex" lines into a map.
inline std::map<std::string, std::vector<uint8_t>> HexLines(const std::string& text) {
  std::map<std::string, std::vector<uint8_t>> lines;
  std::istringstream in(text);
  std::string name, hex;
  while (in >> name >> hex) lines[name] = kttest::FromHex(hex);
  return lines;
}

// The shared report capture of tests/support, under the names the sound tests use.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
  size_t Count() const { return LogLines().size(); }
};

// Polls (real time) until the condition holds, up to five seconds, grown as the suite's
// limits are (kttest::ScaledMs).
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(5000));
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace soundtest
