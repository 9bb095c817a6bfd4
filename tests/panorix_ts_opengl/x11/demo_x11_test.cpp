// The viewer's real X11 window under Xvfb against the demo controller. Resized by xdotool:
// after each resize has rested, the viewer reports the size (20200), the controller lays the
// page out again, and the settled frame equals that of a viewer started at that size; a
// window shrunk to 1 x 1 or grown to 8192 x 8192 comes back to the same page. Clicked: a
// touch surface toggles its state on and off, and a tap turns the flip card over. Wheel
// notches and a drag over the header's list of scenes reach the controller as position
// reports (20202), each acknowledged by the controller so that the next one comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo_controller_process.h"
#include "recorded_messages.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::ViewerProcess;

using viewertest::CaptureWindow;
using viewertest::DifferingPixels;
using viewertest::RecordedMessages;
using viewertest::WindowShot;

// The first touch surface's colour when on: its lasting tint over the grey.
constexpr char kOnTint[] = "80 67 42";

// How many 20204 touch reports of surface `id` the controller received.
int TouchReports(const std::string& record, int id) {
  int n = 0;
  for (const auto& message : RecordedMessages(record, 20204)) {
    const std::vector<int32_t> words = message.Words();
    if (words.size() >= 2 && words[1] == id) ++n;
  }
  return n;
}

// How many 20200 reports of width x height (client sizes: the window's + 1) the controller
// received.
int ResizeReports(const std::string& record, int width, int height) {
  int n = 0;
  for (const auto& message : RecordedMessages(record, 20200)) {
    if (message.Words() == std::vector<int32_t>{0, width + 1, height + 1}) ++n;
  }
  return n;
}

// The y of every 20202 position report of surface `id` the controller received, in order.
std::vector<int> ScrollReports(const std::string& record, int id) {
  std::vector<int> ys;
  for (const auto& message : RecordedMessages(record, 20202)) {
    const std::vector<int32_t> words = message.Words();
    if (words.size() == 5 && words[1] == id) ys.push_back(words[4]);
  }
  return ys;
}

// The window's picture once the page is shown (the header's colour at its left end) and
// two pictures 300 ms apart agree; empty when it never settles or the window is not
// width x height.
WindowShot SettledShot(const std::string& id, int width, int height) {
  WindowShot previous;
  for (int i = 0; i < 60; ++i) {
    WindowShot shot = CaptureWindow(id);
    const bool shown = shot.width == width && shot.height == height && shot.PixelOf(30, 60) == "42 74 106";
    if (shown && !previous.empty() && DifferingPixels(previous, shot) == 0) return shot;
    previous = shown ? std::move(shot) : WindowShot();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return WindowShot();
}

// The settled page of a viewer started at width x height against its own demo controller.
WindowShot PageFromTheStart(int width, int height) {
  viewertest::DemoOnX11 run("reference", width, height);
  if (run.window.empty()) return WindowShot();
  return SettledShot(run.window, width, height);
}

TEST(ViewerResizeX11, EverySettledSizeShowsThePageLaidOutForIt) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{640, 360}, {1280, 720}, {800, 600}};
  std::vector<WindowShot> references;
  for (const Size& size : sizes) {
    references.push_back(PageFromTheStart(size.width, size.height));
    ASSERT_FALSE(references.back().empty()) << "no settled page at " << size.width << " x " << size.height;
  }

  viewertest::DemoOnX11 run("resize_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  const WindowShot original = SettledShot(id, 1024, 576);
  ASSERT_FALSE(original.empty()) << viewer.Output();

  // Resizes to a size; once reported and answered, the settled frame.
  auto resizeTo = [&](int width, int height) {
    const int before = ResizeReports(record, width, height);
    RunCommand("xdotool windowsize " + id + " " + std::to_string(width) + " " + std::to_string(height));
    for (int i = 0; i < 100 && ResizeReports(record, width, height) == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ResizeReports(record, width, height), before) << "no 20200 for " << width << " x " << height;
    // The controller's new page settles 500 ms after its batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return SettledShot(id, width, height);
  };
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Size& size = sizes[i];
    const WindowShot shot = resizeTo(size.width, size.height);
    ASSERT_FALSE(shot.empty()) << size.width << " x " << size.height << ": " << viewer.Output();
    EXPECT_EQ(DifferingPixels(shot, references[i]), 0) << size.width << " x " << size.height;
  }
  WindowShot back = resizeTo(1024, 576);
  ASSERT_FALSE(back.empty()) << viewer.Output();
  EXPECT_EQ(DifferingPixels(back, original), 0) << "back at the first size";

  // A window shrunk to one pixel reports nothing (a minimised one); one larger than the
  // screen is drawn; back at the first size the page is the first one again.
  RunCommand("xdotool windowsize " + id + " 1 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ResizeReports(record, 1, 1), 0);
  RunCommand("xdotool windowsize " + id + " 8192 8192");
  // A loaded machine takes long over a window this large: up to a minute.
  for (int i = 0; i < 600 && ResizeReports(record, 8192, 8192) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ResizeReports(record, 8192, 8192), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(viewer.StillRunning()) << viewer.Output();
  back = resizeTo(1024, 576);
  ASSERT_FALSE(back.empty()) << viewer.Output();
  EXPECT_EQ(DifferingPixels(back, original), 0) << "back at the first size after 1 x 1 and 8192 x 8192";
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// A click on the first touch surface turns it on (a lasting tint and the label's value),
// a second one off again: the same picture as before. A tap turns the flip card over.
TEST(ViewerDemoX11, ClicksToggleATouchSurfaceAndTurnTheFlipCard) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  viewertest::DemoOnX11 run("toggle_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  const WindowShot off = SettledShot(id, 1024, 576);
  ASSERT_FALSE(off.empty()) << viewer.Output();
  // The first touch surface (id 150) lies at (20, 466), 321 x 90; its label in the middle.
  const std::string offColour = off.PixelOf(40, 480);
  EXPECT_EQ(offColour, "80 80 80");

  auto click = [&](int x, int y, int surface, int reportsBefore) {
    RunCommand("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
               std::to_string(y) + " click 1");
    // Press and release.
    for (int i = 0; i < 100 && TouchReports(record, surface) < reportsBefore + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(TouchReports(record, surface), reportsBefore + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  };
  click(40, 480, 150, 0);
  const WindowShot on = SettledShot(id, 1024, 576);
  ASSERT_FALSE(on.empty());
  EXPECT_NE(on.PixelOf(40, 480), offColour) << "the on state is tinted after the release";
  // The label's value changed: its text (200 x 40 at (80, 490)) differs from the off picture.
  EXPECT_GT(DifferingPixels(off, on, 80, 490, 200, 40), 100);
  click(40, 480, 150, 2);
  const WindowShot offAgain = SettledShot(id, 1024, 576);
  ASSERT_FALSE(offAgain.empty());
  EXPECT_EQ(DifferingPixels(offAgain, off), 0) << "off again: the first picture";

  // The flip card (the second card, from (271, 110)): its front is red, its back green.
  EXPECT_EQ(off.PixelOf(285, 125), "200 40 40");
  click(285, 125, 121, 0);
  const WindowShot flipped = SettledShot(id, 1024, 576);
  ASSERT_FALSE(flipped.empty());
  EXPECT_EQ(flipped.PixelOf(285, 125), "40 200 40") << "the back is shown";
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// In queue mode, each toggle's tint arrives as the last of 40 frames for the surface in one
// write, the others with other colours at full strength: the viewer shows the last frame's
// tint, as with one frame, and the off state again after the second toggle.
TEST(ViewerDemoX11, AQueuedRunOfTintFramesShowsTheLastFrame) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  viewertest::DemoOnX11 run("tint_run_record", 1024, 576, {"--tint-frames", "40"});
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& id = run.window;
  const WindowShot off = SettledShot(id, 1024, 576);
  ASSERT_FALSE(off.empty()) << run.viewer.Output();
  EXPECT_EQ(off.PixelOf(40, 480), "80 80 80");
  for (int reportsBefore : {0, 2}) {
    RunCommand("xdotool mousemove --window " + id + " 40 480 click 1");
    for (int i = 0; i < 100 && TouchReports(run.record, 150) < reportsBefore + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(TouchReports(run.record, 150), reportsBefore + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const WindowShot shot = SettledShot(id, 1024, 576);
    ASSERT_FALSE(shot.empty());
    if (reportsBefore == 0) {
      EXPECT_EQ(shot.PixelOf(40, 480), kOnTint) << "the last frame's tint";
    } else {
      EXPECT_EQ(DifferingPixels(shot, off), 0) << "off again: the first picture";
    }
  }
  int code = -1;
  ASSERT_TRUE(run.viewer.Terminate(&code));
}

// The list of scenes lies in the header at (670, 24), 220 x 62, with 360 px of rows; it
// reports every 20 px. Real time and a real X server: the checks leave margins.
TEST(ViewerDemoX11, WheelNotchesAndADragOverTheListReachTheControllerAsScrollReports) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  viewertest::DemoOnX11 run("list_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  ASSERT_FALSE(SettledShot(id, 1024, 576).empty()) << viewer.Output();
  constexpr int kList = 600;
  auto waitFor = [&](size_t count) {
    viewertest::WaitUntil(5000, [&] { return ScrollReports(record, kList).size() >= count; });
    return ScrollReports(record, kList);
  };
  // Three notches down, apart: 40 px each, each past the report step after the
  // controller's acknowledgement of the one before.
  for (int notch = 0; notch < 3; ++notch) {
    RunCommand("xdotool mousemove --window " + id + " 590 55 click 5");
    waitFor(static_cast<size_t>(notch) + 1);
  }
  std::vector<int> ys = ScrollReports(record, kList);
  ASSERT_GE(ys.size(), 2u) << "the wheel moved the list";
  EXPECT_EQ(ys.front(), -40);
  EXPECT_EQ(ys.back(), -120) << "three notches of 40 px";
  // A drag back down by 50 px in steps: the content follows the finger towards the top.
  RunCommand("xdotool mousemove --window " + id + " 590 30 mousedown 1");
  for (int y = 35; y <= 80; y += 5) {
    RunCommand("xdotool mousemove --window " + id + " 590 " + std::to_string(y));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunCommand("xdotool mouseup 1");
  std::vector<int> after;
  viewertest::WaitUntil(1500, [&] {
    after = ScrollReports(record, kList);
    return after.size() > ys.size() && after.back() > -120;
  });
  ASSERT_GT(after.size(), ys.size()) << "the drag was reported";
  EXPECT_GT(after.back(), -120) << "moved towards the top";
  for (int y : after) {
    EXPECT_LE(y, 0);
    EXPECT_GE(y, 62 - 360) << "inside the list's range";
  }
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

}  // namespace
