#pragma once
// Helpers of the date-and-time tests: a fixed time zone for the process and the
// Python oracle (tools/oracles/time_oracle.py) asked in one batch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "report_capture.h"
#include "test_support.h"

namespace kttimetest {

constexpr const char* kZone = "Europe/Berlin";

// Runs every test of the fixture in Europe/Berlin (the zone data comes from tzdata)
// and counts assertion reports.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) savedZone_ = old;
    setenv("TZ", kZone, 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  int Reports() const { return reports_.AssertionCount(); }

 private:
  kttest::ReportCapture reports_;
  bool hadZone_ = false;
  std::string savedZone_;
};

// One answer line per request line.
inline std::vector<std::string> AskOracle(const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& request : requests) input += request + "\n";
  bool ok = false;
  std::string output = kttest::RunPythonWithInput("tools/oracles/time_oracle.py", {}, input, &ok);
  EXPECT_TRUE(ok) << output;
  std::vector<std::string> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  EXPECT_EQ(answers.size(), requests.size());
  answers.resize(requests.size());
  return answers;
}

}  // namespace kttimetest
