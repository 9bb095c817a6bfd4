#pragma once
// Shared pieces of the GL tests: one offscreen context for the whole binary, the UI
// thread set to the test thread, and recorders for log lines, assertion reports and the
// GL names handed to the deletion queues.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "offscreen_gl.h"
#include "report_capture.h"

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

// The shared report capture of tests/support under the name the GL tests use.
using ReportRecorder = ReportCapture;

// Names handed to the deletion queues while it lives (instead of any graphic store).
class NameQueueRecorder {
 public:
  NameQueueRecorder();
  ~NameQueueRecorder();
  std::vector<int> Buffers() const;
  std::vector<int> Textures() const;
};

}  // namespace kttest
