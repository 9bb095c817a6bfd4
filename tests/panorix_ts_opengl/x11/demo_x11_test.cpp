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
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::TrimLine;
using viewertest::ViewerProcess;

// How many 20204 touch reports of surface `id` the controller received.
int TouchReports(const std::string& record, int id) {
  return std::atoi(RunCommand(
      "/usr/bin/python3 -c 'import json,struct,sys\n"
      "n=0\n"
      "for line in open(sys.argv[1]):\n"
      "  r=json.loads(line)\n"
      "  if r.get(\"code\")==20204 and struct.unpack(\"<2i\",bytes.fromhex(r[\"body\"])[:8])[1]==" +
      std::to_string(id) + ": n+=1\n"
      "print(n)' " + record).c_str());
}

// How many 20200 reports of width x height (client sizes: the window's + 1) the controller
// received.
int ResizeReports(const std::string& record, int width, int height) {
  return std::atoi(RunCommand(
      "/usr/bin/python3 -c 'import json,struct,sys\n"
      "n=0\n"
      "for line in open(sys.argv[1]):\n"
      "  r=json.loads(line)\n"
      "  if r.get(\"code\")==20200 and struct.unpack(\"<3i\",bytes.fromhex(r[\"body\"]))==(0," +
      std::to_string(width + 1) + "," + std::to_string(height + 1) + "): n+=1\n"
      "print(n)' " + record).c_str());
}

// The y of every 20202 position report of surface `id` the controller received, in order.
std::vector<int> ScrollReports(const std::string& record, int id) {
  const std::string out = RunCommand(
      "/usr/bin/python3 -c 'import json,struct,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  r=json.loads(line)\n"
      "  if r.get(\"code\")==20202:\n"
      "    p,i,l,x,y=struct.unpack(\"<5i\",bytes.fromhex(r[\"body\"]))\n"
      "    if i==" + std::to_string(id) + ": print(y)' " + record);
  std::vector<int> ys;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) ys.push_back(std::atoi(line.c_str()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ys;
}

// Differing pixels (a channel off by more than 24) of two pictures; -1 when their sizes
// differ or one cannot be read.
int DifferingPixels(const std::string& a, const std::string& b) {
  const std::string out = RunCommand(
      "/usr/bin/python3 -c 'import sys\n"
      "from PIL import Image, ImageChops\n"
      "a=Image.open(sys.argv[1]).convert(\"RGB\"); b=Image.open(sys.argv[2]).convert(\"RGB\")\n"
      "if a.size!=b.size: print(-1); sys.exit()\n"
      "d=ImageChops.difference(a,b).point(lambda v: 255 if v>24 else 0).convert(\"L\")\n"
      "print(sum(1 for v in d.getdata() if v))' " + a + " " + b + " 2>/dev/null");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

// The red, green and blue at (x, y) of a picture.
std::string PixelOf(const std::string& picture, int x, int y) {
  return TrimLine(RunCommand("/usr/bin/python3 -c 'import sys; from PIL import Image\n"
                         "print(*Image.open(sys.argv[1]).convert(\"RGB\").getpixel((" +
                         std::to_string(x) + "," + std::to_string(y) + ")))' " + picture));
}

// The window's picture once the page is shown (the header's colour at its left end) and
// two screenshots 300 ms apart agree; empty when it never settles or the window is not
// width x height.
std::string SettledShot(const std::string& id, const std::string& name, int width, int height) {
  const std::string base = viewertest::PrivateDataHome() + "/" + name;
  const std::string wanted = std::to_string(width) + " " + std::to_string(height);
  std::string previous;
  for (int i = 0; i < 60; ++i) {
    const std::string shot = base + "_" + std::to_string(i % 2) + ".png";
    RunCommand("import -window " + id + " " + shot + " 2>/dev/null");
    const std::string size = TrimLine(RunCommand("identify -format '%w %h' " + shot + " 2>/dev/null"));
    const bool shown = size == wanted && PixelOf(shot, 30, 60) == "42 74 106";
    if (shown && !previous.empty() && DifferingPixels(previous, shot) == 0) return shot;
    previous = shown ? shot : "";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return std::string();
}

// The settled page of a viewer started at width x height against its own demo controller.
std::string PageFromTheStart(int width, int height) {
  viewertest::DemoOnX11 run("reference", width, height);
  const std::string& id = run.window;
  if (id.empty()) return std::string();
  const std::string name = "reference_" + std::to_string(width) + "x" + std::to_string(height);
  const std::string shot = SettledShot(id, name, width, height);
  if (shot.empty()) return shot;
  const std::string kept = viewertest::PrivateDataHome() + "/" + name + ".png";
  std::rename(shot.c_str(), kept.c_str());
  return kept;
}

TEST(ViewerResizeX11, EverySettledSizeShowsThePageLaidOutForIt) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools(
      {"xdotool:xdotool", "import:imagemagick", "identify:imagemagick"}));
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{640, 360}, {1280, 720}, {800, 600}};
  std::vector<std::string> references;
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
  const std::string first = SettledShot(id, "first", 1024, 576);
  ASSERT_FALSE(first.empty()) << viewer.Output();
  const std::string original = viewertest::PrivateDataHome() + "/original.png";
  std::rename(first.c_str(), original.c_str());

  // Resizes to a size; once reported and answered, the settled frame.
  auto resizeTo = [&](int width, int height, const std::string& name) {
    const int before = ResizeReports(record, width, height);
    RunCommand("xdotool windowsize " + id + " " + std::to_string(width) + " " + std::to_string(height));
    for (int i = 0; i < 100 && ResizeReports(record, width, height) == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ResizeReports(record, width, height), before) << "no 20200 for " << width << " x " << height;
    // The controller's new page settles 500 ms after its batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return SettledShot(id, name, width, height);
  };
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Size& size = sizes[i];
    const std::string shot = resizeTo(size.width, size.height, "resized");
    ASSERT_FALSE(shot.empty()) << size.width << " x " << size.height << ": " << viewer.Output();
    EXPECT_EQ(DifferingPixels(shot, references[i]), 0) << size.width << " x " << size.height;
  }
  std::string back = resizeTo(1024, 576, "back");
  ASSERT_FALSE(back.empty()) << viewer.Output();
  EXPECT_EQ(DifferingPixels(back, original), 0) << "back at the first size";

  // A window shrunk to one pixel reports nothing (a minimised one); one larger than the
  // screen is drawn; back at the first size the page is the first one again.
  RunCommand("xdotool windowsize " + id + " 1 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(ResizeReports(record, 1, 1), 0);
  RunCommand("xdotool windowsize " + id + " 8192 8192");
  for (int i = 0; i < 150 && ResizeReports(record, 8192, 8192) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ResizeReports(record, 8192, 8192), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(viewer.StillRunning()) << viewer.Output();
  back = resizeTo(1024, 576, "back_again");
  ASSERT_FALSE(back.empty()) << viewer.Output();
  EXPECT_EQ(DifferingPixels(back, original), 0) << "back at the first size after 1 x 1 and 8192 x 8192";
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// A click on the first touch surface turns it on (a lasting tint and the label's value),
// a second one off again: the same picture as before. A tap turns the flip card over.
TEST(ViewerDemoX11, ClicksToggleATouchSurfaceAndTurnTheFlipCard) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools(
      {"xdotool:xdotool", "import:imagemagick", "identify:imagemagick"}));
  viewertest::DemoOnX11 run("toggle_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  const std::string first = SettledShot(id, "toggle_first", 1024, 576);
  ASSERT_FALSE(first.empty()) << viewer.Output();
  const std::string off = viewertest::PrivateDataHome() + "/toggle_off.png";
  std::rename(first.c_str(), off.c_str());
  // The first touch surface (id 150) lies at (20, 466), 321 x 90; its label in the middle.
  const std::string offColour = PixelOf(off, 40, 480);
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
  const std::string on = SettledShot(id, "toggle_on", 1024, 576);
  ASSERT_FALSE(on.empty());
  EXPECT_NE(PixelOf(on, 40, 480), offColour) << "the on state is tinted after the release";
  // The label's value changed: its text differs from the off picture.
  const std::string labelOff = viewertest::PrivateDataHome() + "/label_off.png";
  const std::string labelOn = viewertest::PrivateDataHome() + "/label_on.png";
  RunCommand("convert " + off + " -crop 200x40+80+490 +repage " + labelOff);
  RunCommand("convert " + on + " -crop 200x40+80+490 +repage " + labelOn);
  EXPECT_GT(DifferingPixels(labelOff, labelOn), 100);
  click(40, 480, 150, 2);
  const std::string offAgain = SettledShot(id, "toggle_off_again", 1024, 576);
  ASSERT_FALSE(offAgain.empty());
  EXPECT_EQ(DifferingPixels(offAgain, off), 0) << "off again: the first picture";

  // The flip card (the second card, from (271, 110)): its front is red, its back green.
  EXPECT_EQ(PixelOf(off, 285, 125), "200 40 40");
  click(285, 125, 121, 0);
  const std::string flipped = SettledShot(id, "flipped", 1024, 576);
  ASSERT_FALSE(flipped.empty());
  EXPECT_EQ(PixelOf(flipped, 285, 125), "40 200 40") << "the back is shown";
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// The list of scenes lies in the header at (670, 24), 220 x 62, with 360 px of rows; it
// reports every 20 px. Real time and a real X server: the checks leave margins.
TEST(ViewerDemoX11, WheelNotchesAndADragOverTheListReachTheControllerAsScrollReports) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools(
      {"xdotool:xdotool", "import:imagemagick", "identify:imagemagick"}));
  viewertest::DemoOnX11 run("list_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  ASSERT_FALSE(SettledShot(id, "list_page", 1024, 576).empty()) << viewer.Output();
  constexpr int kList = 600;
  auto waitFor = [&](size_t count) {
    for (int i = 0; i < 100 && ScrollReports(record, kList).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<int> after = ScrollReports(record, kList);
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
