#pragma once
// What the viewer's X11 tests need before they start: their command-line tools and a
// display. A missing one fails the test with the package to install; these tests never skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "demo_controller_process.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"

namespace viewertest {

// `needs` holds "tool:package" entries. Call through ASSERT_NO_FATAL_FAILURE so that the
// test stops at the first failure.
inline void RequireX11Tools(std::initializer_list<const char*> needs) {
  for (const char* need : needs) {
    const std::string entry(need);
    const std::string tool = entry.substr(0, entry.find(':'));
    if (RunCommand("command -v " + tool).empty()) {
      FAIL() << "this test needs `" << tool << "`: apt-get install " << entry.substr(entry.find(':') + 1);
    }
  }
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (tests/support/gl/run_under_xvfb.sh)";
}

inline std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The visible window named PANORIX of process `pid`, waited for up to 10 s (grown as the
// suite's limits are: kttest::ScaledMs); empty if none.
inline std::string FindViewerWindow(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
  do {
    const std::string id = FindWindowNow(pid, "PANORIX");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return std::string();
}

// Polls the predicate every 100 ms until it holds or `timeoutMs` (grown as the suite's limits
// are: kttest::ScaledMs) passed; its last answer.
template <typename Predicate>
bool WaitUntil(int timeoutMs, Predicate predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return predicate();
}

// Gives the window the keyboard focus and waits until it has it, up to 10 s (grown as
// WaitUntil's). `xdotool windowfocus --sync` alone waits without a limit when the focus it
// asked for never arrives, which left a whole test entry to its time-out: each try is cut at
// 3 s and the focus asked for again.
inline bool FocusWindow(const std::string& window) {
  return WaitUntil(10000, [&] {
    const std::string done = RunCommand("timeout 3 xdotool windowfocus --sync " + window +
                                        " >/dev/null 2>&1 && echo focused");
    return done.find("focused") != std::string::npos;
  });
}

// A left click at (x, y) of the window, through xdotool.
inline void Click(const std::string& window, int x, int y) {
  RunCommand("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
             std::to_string(y) + " click 1");
}

// Waits until the window has settled: two shots 150 ms apart differ in under 1 % of its
// pixels (a caret blinks, a wait indicator turns). Slides take 500 ms, and on a loaded machine
// their last frames come later still. False when it did not settle within `timeoutMs` (grown
// as WaitUntil's).
inline bool WaitSettled(const std::string& window, int timeoutMs = 10000) {
  WindowShot before = CaptureWindow(window);
  return WaitUntil(timeoutMs, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const WindowShot now = CaptureWindow(window);
    const bool settled = !now.empty() && !before.empty() &&
                         DifferingPixels(before, now) * 100 < now.width * now.height;
    before = now;
    return settled;
  });
}

// A click that changes the window, and then the wait until the window has settled: what the
// next click aims at is in place. False when the window did not change or settle in time.
inline bool ClickAndSettle(const std::string& window, int x, int y, int timeoutMs = 10000) {
  const WindowShot before = CaptureWindow(window);
  Click(window, x, y);
  const bool changed = WaitUntil(timeoutMs, [&] { return DifferingPixels(before, CaptureWindow(window)) > 0; });
  return changed && WaitSettled(window, timeoutMs);
}

// A window's place and size on the screen as xwininfo reports them; -1 where it says nothing.
struct WindowGeometry {
  int x = -1, y = -1, width = -1, height = -1;
};

inline WindowGeometry MeasureWindow(const std::string& id) {
  const std::string info = RunCommand("xwininfo -id " + id);
  auto value = [&info](const char* key) {
    const size_t at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(key));
  };
  WindowGeometry g;
  g.x = value("Absolute upper-left X:");
  g.y = value("Absolute upper-left Y:");
  g.width = value("Width:");
  g.height = value("Height:");
  return g;
}

// A viewer's X11 window on a demo controller of its own: the controller records into a
// fresh <private data home>/<name>.jsonl, the viewer opens width x height on it, and
// `window` is its X window once shown (empty when the controller did not start or no
// window came).
struct DemoOnX11 {
  explicit DemoOnX11(const std::string& name, int width = 1024, int height = 576,
                     const std::vector<std::string>& demoOptions = {})
      : record(FreshRecord(name)),
        demo(KT_SOURCE_ROOT, record, demoOptions),
        viewer({"/WNDDX:" + std::to_string(width), "/WNDDY:" + std::to_string(height),
                "/LOOPBACK:" + std::to_string(demo.port())},
               {{"XDG_DATA_HOME", PrivateDataHome()}, {"SDL_VIDEODRIVER", "x11"}}),
        window(demo.port() != 0 ? FindViewerWindow(viewer.Pid()) : std::string()) {}

  std::string record;
  DemoController demo;
  ViewerProcess viewer;
  std::string window;

 private:
  static std::string FreshRecord(const std::string& name) {
    const std::string path = PrivateDataHome() + "/" + name + ".jsonl";
    std::remove(path.c_str());
    return path;
  }
};

}  // namespace viewertest
