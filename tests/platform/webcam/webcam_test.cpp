// The webcam layer against a scripted V4L2 device (the test machines have no kernel video
// support), the system's own calls where no device exists, and the file-fed source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_tick_source.h"
#include "scripted_v4l2.h"
#include "test_support.h"
#include "tick_clock.h"
#include "webcam.h"

namespace {

using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;

// Installs the scripted device for one test, with no file source in the way.
class ScriptedScope {
 public:
  ScriptedScope() {
    unsetenv("KT_WEBCAM_FILE");
    platform::SetV4L2Calls(&device);
  }
  // The capture stops before the calls are switched back, because its thread may still be using
  // the device, and the device member goes away only after this body has run.
  ~ScriptedScope() {
    StopCapture();
    platform::SetV4L2Calls(nullptr);
  }
  kttest::ScriptedV4L2 device;
};

// Two bytes per pixel. The i / 4096 term sets large frames apart, since i * 31 alone repeats every
// 256 bytes: at 128x96 a frame takes 24576 bytes, so frame 0 starts with 0, frame 1 with 6 and
// frame 2 with 12.
std::vector<uint8_t> Yuyv(int width, int height, int frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2 * frames);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 4096);
  return bytes;
}

// Receives the callbacks of a capture. The lock covers the frames and their size while callbacks
// run; the tests read those without it only after StopCapture. The two counters are atomic because
// WaitFor and the tests read count during a capture.
struct Sink {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> frames;
  int width = 0, height = 0;
  std::atomic<int> accepts{0};
  std::atomic<int> count{0};
  int acceptEvery = 1;

  static int Accept(void* user) {
    auto* sink = static_cast<Sink*>(user);
    // With acceptEvery 2 the calls 2, 4, 6 and so on are accepted; with 1 each call is. It must
    // not be 0, as it is the divisor.
    return ++sink->accepts % sink->acceptEvery == 0;
  }
  static void Frame(void* user, const uint8_t* bytes, int width, int height, int zero) {
    auto* sink = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(sink->lock);
    sink->width = width;
    sink->height = height;
    EXPECT_EQ(zero, 0);
    sink->frames.emplace_back(bytes, bytes + static_cast<size_t>(width) * height * 2);
    // Raised only after the frame is stored, so once WaitFor(n) succeeds at least n frames are in
    // the vector.
    ++sink->count;
  }
  // Polls in real time, for about two seconds at the least before giving up. More than n frames
  // may have arrived when it returns.
  bool WaitFor(int n) {
    for (int i = 0; i < 500 && count < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    return count >= n;
  }
};

}  // namespace

TEST(Webcam, EnumerationKeepsYuyvSizesWithinBoundsOnce) {
  ScriptedScope scope;
  auto& d = scope.device;
  d.metadataNodes = {0, 1};  // a camera's metadata nodes come first and are skipped
  d.captureNode = 2;
  // Of the YUYV sizes, 641x480 has an odd width, 0x0 is empty and the second 640x480 is a repeat.
  // None of them may take an index, which leaves 1280x720 with index 2. The MJPEG sizes do not
  // count either.
  d.formats = {{V4L2_PIX_FMT_MJPEG, Sizes{{640, 480}, {1280, 720}}, false, {}},
               {V4L2_PIX_FMT_YUYV, Sizes{{320, 240}, {640, 480}, {641, 480}, {0, 0}, {1280, 720}, {640, 480}},
                false, {}}};
  CaptureFormatRecord records[32];
  ASSERT_EQ(EnumCaptureFormats(records, 32, 640, 480, 1280, 960), 2);
  EXPECT_EQ(d.opened.back(), "/dev/video2");
  // Indexes in enumeration order of the usable YUYV sizes: 320x240 is 0, 640x480 1.
  EXPECT_EQ(records[0].index, 1);
  EXPECT_EQ(records[0].width, 640);
  EXPECT_EQ(records[0].height, 480);
  EXPECT_EQ(records[0].zero, 0);
  EXPECT_EQ(records[1].index, 2);
  EXPECT_EQ(records[1].width, 1280);
  EXPECT_EQ(EnumCaptureFormats(records, 1, 0, 0, 4096, 4096), 1) << "the maximum count holds";
  EXPECT_EQ(EnumCaptureFormats(records, 0, 0, 0, 4096, 4096), 0);
  EXPECT_EQ(d.opens, d.closes) << "every enumeration closes the device";

  // A stepwise range gives the fixed sizes that fit it.
  d.formats = {{V4L2_PIX_FMT_YUYV, {}, true, {160, 1280, 16, 120, 800, 8}}};  // 1280x960, 1920x1080 too high
  // A fixed size fits when it is within the range and on its steps. 800x600 does: 800 is 160 plus
  // 40 steps of 16, and 600 is 120 plus 60 steps of 8.
  ASSERT_EQ(EnumCaptureFormats(records, 32, 0, 0, 4096, 4096), 5);
  const int expected[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].index, i);
    EXPECT_EQ(records[i].width, expected[i][0]);
    EXPECT_EQ(records[i].height, expected[i][1]);
  }

  // Only MJPEG or RGB: nothing; only 320x240: nothing within the main window's bounds.
  d.formats = {{V4L2_PIX_FMT_MJPEG, Sizes{{640, 480}}, false, {}}, {V4L2_PIX_FMT_RGB24, Sizes{{640, 480}}, false, {}}};
  EXPECT_EQ(EnumCaptureFormats(records, 32, 0, 0, 4096, 4096), 0);
  d.formats = {{V4L2_PIX_FMT_YUYV, Sizes{{320, 240}}, false, {}}};
  EXPECT_EQ(EnumCaptureFormats(records, 32, 640, 480, 1280, 960), 0);
  // The 320x240 format is still set and the bounds below would admit it, so the empty result comes
  // from the missing capture node.
  d.captureNode = -1;
  EXPECT_EQ(EnumCaptureFormats(records, 32, 0, 0, 4096, 4096), 0);
}

TEST(Webcam, CaptureHandsOverEveryAcceptedFrameAndStopsCleanly) {
  ScriptedScope scope;
  auto& d = scope.device;
  d.formats = {{V4L2_PIX_FMT_YUYV, Sizes{{64, 48}, {128, 96}}, false, {}}};
  d.frames = Yuyv(128, 96, 3);
  // These errors are passing conditions, not the end of the stream: the capture has to try again
  // and still deliver the frames in order.
  d.dqbufErrors = {EAGAIN, EINTR, EAGAIN};
  Sink sink;
  sink.acceptEvery = 2;  // every other frame refused before delivery
  ASSERT_TRUE(StartCapture(1, &sink, Sink::Accept, Sink::Frame));
  EXPECT_TRUE(IsCaptureRunning());
  Sink other;
  EXPECT_FALSE(StartCapture(0, &other, Sink::Accept, Sink::Frame)) << "one capture at a time";
  // Six deliveries at every other buffer take at least twelve buffers, so the three-frame script
  // has looped by then.
  ASSERT_TRUE(sink.WaitFor(6));
  StopCapture();
  const int after = sink.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.count, after) << "no callback after the stop returned";
  EXPECT_FALSE(IsCaptureRunning());
  EXPECT_EQ(other.count, 0);
  EXPECT_EQ(sink.width, 128);
  EXPECT_EQ(sink.height, 96);
  const size_t frameBytes = 128 * 96 * 2;
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    // Accepted were the 2nd, 4th, ... buffers: frames 1, 0, 2, 1, ... of the looping script.
    const size_t source = (2 * i + 1) % 3;
    EXPECT_TRUE(std::equal(sink.frames[i].begin(), sink.frames[i].end(), d.frames.begin() + source * frameBytes))
        << i;
  }
  EXPECT_EQ(d.streamOns, 1);
  EXPECT_EQ(d.streamOffs, 1);
  // Four buffers are mapped for a capture, and each mapping has to be undone by the stop.
  EXPECT_EQ(d.maps, 4);
  EXPECT_EQ(d.unmaps, 4);
  EXPECT_EQ(d.opens, d.closes);
  StopCapture();  // none running: nothing
  EXPECT_EQ(d.streamOffs, 1);
}

TEST(Webcam, DriverAnswersAndBadBuffersAreHandled) {
  struct Case {
    const char* name;
    uint32_t answerWidth, answerHeight, answerFourcc, bytesPerLine, shortBy;
    bool starts;
    int width, height;  // of the frames delivered (0: none delivered)
  };
  // A zero in an answer column leaves that part of the request unchanged. The padded case has rows
  // of 160 bytes holding 128 bytes of pixels, and the sink must get them without the 32 spare
  // bytes. The short case lacks one byte of the 6144 a 64x48 frame needs.
  const Case cases[] = {
      {"as asked", 0, 0, 0, 0, 0, true, 64, 48},
      {"another size holds", 32, 24, 0, 0, 0, true, 32, 24},
      {"MJPEG answered", 0, 0, V4L2_PIX_FMT_MJPEG, 0, 0, false, 0, 0},
      {"odd size answered", 63, 48, 0, 0, 0, false, 0, 0},
      {"padded rows repacked", 0, 0, 0, 64 * 2 + 32, 0, true, 64, 48},
      {"short buffer dropped", 0, 0, 0, 0, 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedScope scope;
    auto& d = scope.device;
    d.formats = {{V4L2_PIX_FMT_YUYV, Sizes{{64, 48}}, false, {}}};
    d.answerWidth = c.answerWidth;
    d.answerHeight = c.answerHeight;
    d.answerFourcc = c.answerFourcc;
    d.bytesPerLine = c.bytesPerLine;
    d.shortBy = c.shortBy;
    // The script's frames follow the size the driver answers, not the one asked for, since that is
    // the size delivered.
    const int w = c.answerWidth != 0 ? static_cast<int>(c.answerWidth) : 64;
    const int h = c.answerHeight != 0 ? static_cast<int>(c.answerHeight) : 48;
    d.frames = Yuyv(w, h, 2);
    Sink sink;
    ASSERT_EQ(StartCapture(0, &sink, Sink::Accept, Sink::Frame), c.starts) << c.name;
    if (!c.starts) {
      EXPECT_EQ(d.opens, d.closes) << c.name << ": a failed start releases the device";
      continue;
    }
    if (c.width == 0) {
      // No delivery can be waited for here, so the wait is on buffers taken from the device. Four
      // taken and none delivered shows they were dropped, not merely late.
      for (int i = 0; i < 200 && d.taken < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      StopCapture();
      EXPECT_GE(d.taken, 4) << c.name;
      EXPECT_EQ(sink.count, 0) << c.name;
      continue;
    }
    ASSERT_TRUE(sink.WaitFor(2)) << c.name;
    StopCapture();
    EXPECT_EQ(sink.width, c.width) << c.name;
    EXPECT_EQ(sink.height, c.height) << c.name;
    EXPECT_TRUE(std::equal(sink.frames[0].begin(), sink.frames[0].end(), d.frames.begin())) << c.name;
  }
}

TEST(Webcam, ALostDeviceEndsTheCapture) {
  ScriptedScope scope;
  auto& d = scope.device;
  d.formats = {{V4L2_PIX_FMT_YUYV, Sizes{{64, 48}}, false, {}}};
  d.frames = Yuyv(64, 48, 1);
  // The device vanishes after three buffers, so exactly three frames may arrive; the pause further
  // down gives a wrong fourth one time to show up.
  d.enodevAfter = 3;
  Sink sink;
  ASSERT_TRUE(StartCapture(0, &sink, Sink::Accept, Sink::Frame));
  ASSERT_TRUE(sink.WaitFor(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(sink.count, 3);
  StopCapture();  // joins the ended thread and releases the device
  EXPECT_EQ(d.opens, d.closes);
  EXPECT_EQ(d.unmaps, d.maps);
}

// No scripted device is installed, so the system's own calls run. The result depends on the test
// machine having no video device.
TEST(Webcam, WithoutAVideoDeviceNothingIsListedOrStarted) {
  unsetenv("KT_WEBCAM_FILE");
  CaptureFormatRecord records[4];
  EXPECT_EQ(EnumCaptureFormats(records, 4, 0, 0, 4096, 4096), 0);
  Sink sink;
  EXPECT_FALSE(StartCapture(0, &sink, Sink::Accept, Sink::Frame));
  EXPECT_FALSE(IsCaptureRunning());
}

TEST(Webcam, TheFileSourceLoopsItsFramesAtItsRate) {
  kttest::TempDir temp;
  const std::string path = temp.File("cam.yuyv");
  const std::vector<uint8_t> frames = Yuyv(32, 16, 3);
  std::vector<uint8_t> file = frames;
  // Were the tail played as a fourth frame, the i % 3 comparison below would fail at frame 3,
  // which has to be the first frame again.
  file.resize(frames.size() + 100, 7);  // a short tail, not a frame
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the source reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  setenv("KT_WEBCAM_FILE", path.c_str(), 1);
  setenv("KT_WEBCAM_FORMAT", "32x16@25", 1);
  CaptureFormatRecord records[4];
  ASSERT_EQ(EnumCaptureFormats(records, 4, 0, 0, 4096, 4096), 1);
  EXPECT_EQ(records[0].width, 32);
  EXPECT_EQ(records[0].height, 16);

  kttest::FakeTickSource ticks(5000);
  // Installed before the start and removed only after the stop, so the capture runs on one clock
  // throughout. The test then measures scripted ticks instead of real time.
  platform::SetTickSource(&ticks);
  Sink sink;
  EXPECT_FALSE(StartCapture(1, &sink, Sink::Accept, Sink::Frame)) << "only format 0";
  ASSERT_TRUE(StartCapture(0, &sink, Sink::Accept, Sink::Frame));
  ASSERT_TRUE(sink.WaitFor(7));
  // Frames are 1000 / 25 = 40 ms apart and the first is due at once, so the seventh comes after
  // six gaps. The source may already be past it when the clock is read, hence only a lower bound
  // is checked.
  const uint32_t elapsed = ticks.TickCount() - 5000;
  StopCapture();
  platform::SetTickSource(nullptr);
  // Seven frames at 25 per second: the seventh is due at 240 ms.
  EXPECT_GE(elapsed, 240u);
  const size_t frameBytes = 32 * 16 * 2;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(std::equal(sink.frames[i].begin(), sink.frames[i].end(), frames.begin() + (i % 3) * frameBytes)) << i;
  }

  setenv("KT_WEBCAM_FORMAT", "33x16@25", 1);
  EXPECT_EQ(EnumCaptureFormats(records, 4, 0, 0, 4096, 4096), 0) << "odd width";
  // One 64x64 frame needs 8192 bytes, while the file holds 3 * 1024 + 100 = 3172.
  setenv("KT_WEBCAM_FORMAT", "64x64@25", 1);
  EXPECT_EQ(EnumCaptureFormats(records, 4, 0, 0, 4096, 4096), 0) << "file shorter than a frame";
  // The environment belongs to the whole process, so a leftover setting would reach the tests that
  // run later.
  unsetenv("KT_WEBCAM_FILE");
  unsetenv("KT_WEBCAM_FORMAT");
}
