/*
 * Gives image tests their input bytes, a record of what the decoder logged and reference pixels to
 * compare with. Fixtures are found below the source directory; DecodeWithOracle hands the same
 * path to a Python script and parses its text output.
 */
#pragma once
// Helpers of the image decoder tests: fixtures and captured log lines.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ktreport.h"
#include "test_support.h"

namespace imagetest {

inline std::string FixturePath(const std::string& name) {
  return kttest::SourceDir() + "/tests/data/images/" + name;
}

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Collects LogError/LogInfo lines while it lives.
class LogCapture {
 public:
  // The observer captures nothing and finds its object through Current(), so only one LogCapture
  // may live at a time: a second would take over the lines, and its end would stop logging for
  // both.
  LogCapture() {
    Current() = this;
    SetLogObserver([](const char* line) {
      if (Current()) Current()->lines.push_back(line);
    });
  }
  ~LogCapture() {
    SetLogObserver(nullptr);
    Current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> lines;

 private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
};

}  // namespace imagetest

namespace imagetest {

// An independent decode by tools/oracles/image_oracle.py: width, height and the pixel bytes.
struct OracleImage {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
};

inline OracleImage DecodeWithOracle(const std::string& command, const std::string& fixture) {
  OracleImage image;
  bool ran = false;
  const std::string text =
      kttest::RunPython("tools/oracles/image_oracle.py", {command, FixturePath(fixture)}, &ran);
  std::istringstream in(text);
  std::string hex;
  // On failure ok stays false, so callers must test it before using the size or bytes.
  if (!ran || !(in >> image.width >> image.height >> hex)) return image;
  image.bytes = kttest::FromHex(hex);
  image.ok = true;
  return image;
}

}  // namespace imagetest
