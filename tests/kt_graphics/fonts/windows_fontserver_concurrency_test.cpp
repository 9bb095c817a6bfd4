// Temporary instances measure on one thread while the current server draws on another:
// each has its own face over the shared copy of the file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows_fontserver.h"

namespace {

TEST(WindowsServerConcurrency, InstancesOnTwoThreadsAgreeWithOneThread) {
  CWindowsFontServer reference;
  TextExtent expected;
  reference.MeasureText(&expected, 20, 0, u"Concurrent text", 15, 1, 0, 1.0f);
  ASSERT_GT(expected.width, 0);
  std::atomic<int> mismatches{0};
  std::thread drawing([&] {
    CWindowsFontServer current;
    for (int i = 0; i < 200; ++i) {
      TextStyle style;
      style.size = 20 + i % 3;
      style.boxWidth = 400;
      CWindowsFontServer::Block block;
      if (!current.RenderToBlock(CKTString(u"Concurrent text"), &style, &block)) ++mismatches;
    }
  });
  std::thread measuring([&] {
    for (int i = 0; i < 200; ++i) {
      CWindowsFontServer temporary;
      TextExtent extent;
      temporary.MeasureText(&extent, 20, 0, u"Concurrent text", 15, 1, 0, 1.0f);
      if (extent.width != expected.width) ++mismatches;
    }
  });
  drawing.join();
  measuring.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
