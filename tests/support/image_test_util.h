#pragma once
// Helpers of the image decoder tests: fixtures and captured log lines.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ktreport.h"
#include "test_support.h"
#include "report_capture.h"

namespace imagetest {

inline std::string FixturePath(const std::string& name) {
  return kttest::SourceDir() + "/tests/data/images/" + name;
}

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Collects LogError/LogInfo lines while it lives.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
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
  if (!ran || !(in >> image.width >> image.height >> hex)) return image;
  image.bytes = kttest::FromHex(hex);
  image.ok = true;
  return image;
}

}  // namespace imagetest
