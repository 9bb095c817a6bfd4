#pragma once
// Shared pieces of the GL tests: one offscreen context for the whole binary, the UI
// thread set to the test thread, and recorders for log lines, assertion reports and the
// GL names handed to the deletion queues.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "offscreen_gl.h"

namespace kttest {

// The context of the test binary (made on first use, kept current on the test thread).
OffscreenGL& SharedGL();

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  OffscreenGL& gl() { return SharedGL(); }
  // Clears the frame buffer to transparent black.
  void ClearFrame();
};

// Log lines and assertion reports seen while it lives.
class ReportRecorder {
 public:
  ReportRecorder();
  ~ReportRecorder();
  std::vector<std::string> LogLines() const;
  int AssertionCount() const;
  bool LogContains(const std::string& text) const;
};

// Names handed to the deletion queues while it lives (instead of any graphic store).
class NameQueueRecorder {
 public:
  NameQueueRecorder();
  ~NameQueueRecorder();
  std::vector<int> Buffers() const;
  std::vector<int> Textures() const;
};

}  // namespace kttest
