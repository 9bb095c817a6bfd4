// The capture thread against starts and stops from another thread: no callback runs after
// StopCapture returns, and the callbacks' user data may go right after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "scripted_v4l2.h"
#include "webcam.h"

namespace {

struct Owner {
  std::atomic<int> frames{0};
  std::atomic<bool> alive{true};
  static int Accept(void* user) { return static_cast<Owner*>(user)->alive.load() ? 1 : 0; }
  static void Frame(void* user, const uint8_t* bytes, int width, int height, int) {
    auto* owner = static_cast<Owner*>(user);
    EXPECT_TRUE(owner->alive.load());
    EXPECT_EQ(bytes[static_cast<size_t>(width) * height * 2 - 1], 9);
    ++owner->frames;
  }
};

}  // namespace

TEST(WebcamConcurrency, StopReturnsAfterTheLastCallback) {
  unsetenv("KT_WEBCAM_FILE");
  kttest::ScriptedV4L2 device;
  device.formats = {{V4L2_PIX_FMT_YUYV, {{32, 16}}, false, {}}};
  device.frames.assign(32 * 16 * 2, 9);
  platform::SetV4L2Calls(&device);
  for (int round = 0; round < 20; ++round) {
    auto owner = std::make_unique<Owner>();
    ASSERT_TRUE(StartCapture(0, owner.get(), Owner::Accept, Owner::Frame));
    for (int i = 0; i < 200 && owner->frames.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second start from another thread while frames flow is refused.
    std::thread other([] {
      Owner stranger;
      EXPECT_FALSE(StartCapture(0, &stranger, Owner::Accept, Owner::Frame));
    });
    other.join();
    StopCapture();
    owner->alive = false;  // a callback now would see it
    owner.reset();
  }
  platform::SetV4L2Calls(nullptr);
}
