// The plan views in the viewer's real X11 window under Xvfb, built by the plan-view peer
// (tools/peers/controller/plan_view_peer.py): xdotool presses and releases on a bound area
// of a camera view without gestures (device commands 1 and 0 at the controller's decoder,
// and the fill turning to parameter 191 in a later screenshot once the controller answers),
// and a left, a right-button and a Ctrl drag over the view with gestures, each reported
// once after its release as the Python model of the gesture rules says; and a label on a
// region drawn over the region's anchor as the view turns, while labels on a missing level,
// a missing entity and outside any plan view draw nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listening_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::RunCommand;
using viewertest::TrimLine;

// The peer on a free loopback port; its stdout lines collected by a thread of their own.
class PlanViewPeer {
 public:
  explicit PlanViewPeer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/plan_view_peer.py",
                                     "--port", "0", "--record", viewertest::PrivateDataHome() + "/plan_view_peer.jsonl"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    out_ = viewertest::SpawnListeningPeer(argv, &pid_, &port_);
    if (out_ != nullptr) reader_ = std::thread([this] { Read(); });
  }
  ~PlanViewPeer() {
    viewertest::EndListeningPeer(pid_);
    if (reader_.joinable()) reader_.join();
    if (out_ != nullptr) fclose(out_);
  }
  unsigned port() const { return port_; }
  // The lines so far that start with `prefix`, the prefix cut off.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // Waits until `done` holds or `ms` (grown as the suite's limits are) passed.
  template <typename Done>
  bool WaitFor(Done done, int ms = 10000) {
    return viewertest::WaitUntil(ms, done);
  }

 private:
  void Read() {
    char line[1024];
    while (fgets(line, sizeof(line), out_) != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(TrimLine(line));
    }
  }
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The red, green and blue of a window pixel as the X server has it now.
std::string PixelOf(const std::string& id, int x, int y) { return viewertest::PixelNow(id, x, y); }

bool Reddish(const std::string& rgb) {
  int r = 0, g = 0, b = 0;
  return std::sscanf(rgb.c_str(), "%d %d %d", &r, &g, &b) == 3 && r > 150 && g < 90;
}
bool Greenish(const std::string& rgb) {
  int r = 0, g = 0, b = 0;
  return std::sscanf(rgb.c_str(), "%d %d %d", &r, &g, &b) == 3 && g > 150 && r < 90;
}

// xdotool steps 100 ms apart (closer ones lose the held Ctrl on the way to SDL).
void Xdo(const std::string& args) {
  RunCommand("xdotool " + args + " 2>/dev/null");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct Drag {
  const char* kind;  // "left", "right", "ctrl"
  int fromX, fromY, toX, toY;
};

// The decoded event of a view state, as "pan_x pan_y tilt heading zoom".
std::string ViewStateOf(const std::string& json) {
  auto field = [&](const std::string& name) {
    const size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? std::string("?")
                                   : json.substr(at + name.size() + 4,
                                                 json.find_first_of(",}", at) - at - name.size() - 4);
  };
  return field("pan_x") + " " + field("pan_y") + " " + field("tilt") + " " + field("heading") + " " +
         field("zoom");
}

TEST(PlanViewX11, AreaPressesReachTheControllerAndDragsReportTheModelsViewStates) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  PlanViewPeer peer;
  ASSERT_NE(peer.port(), 0u) << "the plan-view peer did not start";
  viewertest::ViewerProcess viewer({"/WNDDX:640", "/WNDDY:360", "/LOOPBACK:" + std::to_string(peer.port())},
                                   {{"XDG_DATA_HOME", viewertest::PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(viewer.Started());
  const std::string id = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(id.empty()) << viewer.Output();
  ASSERT_TRUE(peer.WaitFor([&] { return !peer.Lines("PAGE").empty(); })) << viewer.Output();
  // The touch view (20, 20, 280, 280): its middle shows the red area once drawn.
  std::string before;
  viewertest::WaitUntil(10000, [&] {
    before = PixelOf(id, 160, 160);
    return Reddish(before);
  });
  ASSERT_TRUE(Reddish(before)) << before << ": the area was not drawn: " << viewer.Output();
  ASSERT_TRUE(viewertest::FocusWindow(id)) << "the window never got the keyboard focus";

  // Press and release on the area: device commands 1 and 0 at the view-local point.
  Xdo("mousemove --window " + id + " 160 160");
  Xdo("mousedown 1");
  Xdo("mouseup 1");
  ASSERT_TRUE(peer.WaitFor([&] { return peer.Lines("EVENT ").size() >= 2; })) << viewer.Output();
  const std::string device =
      R"("device_a": 7, "device_b": 3, "device_c": 4, "id": 50, "sub": 50, "tag": 52, "value": 5})";
  EXPECT_EQ(peer.Lines("EVENT "),
            (std::vector<std::string>{R"({"at_x": 140, "at_y": 140, "command": 1, )" + device,
                                      R"({"at_x": 140, "at_y": 140, "command": 0, )" + device}));
  // The controller's answer (command 50, code 51, value 7) turns the fill to parameter 191.
  std::string after = before;
  viewertest::WaitUntil(6000, [&] {
    after = PixelOf(id, 160, 160);
    return Greenish(after);
  });
  EXPECT_TRUE(Greenish(after)) << after;

  // The gesture view (340, 20, 280, 280): drags away from its area, each reported once.
  const std::vector<Drag> drags = {{"left", 380, 60, 420, 40},
                                   {"right", 380, 60, 380, 110},
                                   {"ctrl", 380, 60, 330 + 280 - 20, 60 + 100}};
  std::ostringstream model;
  model << R"({"view":[280,280],"gestures":[)";
  for (size_t i = 0; i < drags.size(); ++i) {
    const Drag& d = drags[i];
    model << (i ? "," : "") << R"({"kind":")" << d.kind << R"(","from":[)" << d.fromX << "," << d.fromY
          << R"(],"to":[)" << d.toX << "," << d.toY << "]}";
  }
  model << "]}";
  const std::string expected = TrimLine(RunCommand("echo '" + model.str() + "' | /usr/bin/python3 " +
                                                   std::string(KT_SOURCE_ROOT) +
                                                   "/tools/oracles/plan_gesture_oracle.py"));
  std::vector<std::string> states;
  for (size_t i = 0; i < drags.size(); ++i) {
    const Drag& d = drags[i];
    const std::string button = std::string(d.kind) == "right" ? "3" : "1";
    if (std::string(d.kind) == "ctrl") Xdo("keydown ctrl");
    Xdo("mousemove --window " + id + " " + std::to_string(d.fromX) + " " + std::to_string(d.fromY));
    Xdo("mousedown " + button);
    for (int step = 1; step <= 4; ++step) {
      Xdo("mousemove --window " + id + " " + std::to_string(d.fromX + (d.toX - d.fromX) * step / 4) + " " +
          std::to_string(d.fromY + (d.toY - d.fromY) * step / 4));
    }
    Xdo("mouseup " + button);
    if (std::string(d.kind) == "ctrl") Xdo("keyup ctrl");
    const size_t want = 2 + i + 1;
    EXPECT_TRUE(peer.WaitFor([&] { return peer.Lines("EVENT ").size() >= want; })) << d.kind;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> events = peer.Lines("EVENT ");
    ASSERT_EQ(events.size(), want) << d.kind << ": one report a release";
    EXPECT_NE(events.back().find(R"("id": 51, "pan_x")"), std::string::npos) << events.back();
    states.push_back(ViewStateOf(events.back()));
  }
  std::string got;
  for (size_t i = 0; i < states.size(); ++i) got += (i ? "\n" : "") + states[i];
  EXPECT_EQ(got, expected) << "reported view states against the model";
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// The bounds and centre of a window's pixels that pass `match`.
struct Ink {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
  double CentreX() const { return (left + right) / 2.0; }
  double CentreY() const { return (top + bottom) / 2.0; }
};
template <typename Match>
Ink InkOf(const viewertest::WindowShot& shot, Match match) {
  Ink ink;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = &shot.rgb[3 * (static_cast<size_t>(y) * shot.width + x)];
      if (!match(p[0], p[1], p[2])) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      ++ink.count;
    }
  }
  return ink;
}
bool Blue(uint8_t r, uint8_t g, uint8_t b) { return b > 150 && r < 90 && g < 90; }
bool Red(uint8_t r, uint8_t g, uint8_t b) { return r > 150 && g < 90 && b < 90; }

// The label peer: a red area at the plan's origin (its middle is the view's middle), a
// region 7 units right of it carrying label "HH", and three labels that must draw nothing.
// A turn of 90 degrees moves the region's anchor from right of the middle to above or below
// it at the same distance: the label follows it there.
TEST(PlanViewX11, ALabelShowsOverItsRegionAndFollowsItAsTheViewTurns) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  PlanViewPeer peer({"--labels"});
  ASSERT_NE(peer.port(), 0u) << "the plan-view peer did not start";
  viewertest::ViewerProcess viewer({"/WNDDX:640", "/WNDDY:360", "/LOOPBACK:" + std::to_string(peer.port())},
                                   {{"XDG_DATA_HOME", viewertest::PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(viewer.Started());
  const std::string id = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(id.empty()) << viewer.Output();
  ASSERT_TRUE(peer.WaitFor([&] { return !peer.Lines("PAGE").empty(); })) << viewer.Output();
  viewertest::WindowShot shot;
  Ink label, area;
  ASSERT_TRUE(peer.WaitFor([&] {
    shot = viewertest::CaptureWindow(id);
    if (shot.empty()) return false;
    label = InkOf(shot, Blue);
    area = InkOf(shot, Red);
    return label.count > 20 && area.count > 1000;
  })) << "no label drawn: " << label.count << " blue pixels; " << viewer.Output();
  const double middleX = area.CentreX(), middleY = area.CentreY();
  // One text of two letters: the labels without a provider and the one outside a view add none.
  EXPECT_LT(label.right - label.left, 60) << label.left << ".." << label.right;
  EXPECT_LT(label.bottom - label.top, 40) << label.top << ".." << label.bottom;
  EXPECT_NEAR(label.CentreY(), middleY, 4.0) << "level with the region's anchor";
  const double distance = label.CentreX() - middleX;
  EXPECT_GT(distance, 60.0) << "right of the middle, over the region";

  // A press on the area makes the peer turn the view by 90 degrees in 300 ms.
  ASSERT_TRUE(viewertest::FocusWindow(id)) << "the window never got the keyboard focus";
  Xdo("mousemove --window " + id + " " + std::to_string(static_cast<int>(middleX)) + " " +
      std::to_string(static_cast<int>(middleY)));
  Xdo("mousedown 1");
  Xdo("mouseup 1");
  Ink turned;
  const bool moved = peer.WaitFor([&] {
    shot = viewertest::CaptureWindow(id);
    turned = InkOf(shot, Blue);
    return turned.count > 20 && std::abs(turned.CentreX() - middleX) < 4.0 &&
           std::abs(std::abs(turned.CentreY() - middleY) - distance) < 6.0;
  });
  EXPECT_TRUE(moved) << "label at " << turned.CentreX() << "," << turned.CentreY() << " (" << turned.count
                     << " pixels); the middle " << middleX << "," << middleY << ", distance " << distance;
  EXPECT_LT(turned.right - turned.left, 60);
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

}  // namespace
