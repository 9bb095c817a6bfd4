// The viewer's real X11 window under Xvfb against the demo controller: xdotool clicks a
// touch surface (20204 press and release at the controller, and the tint it answers with
// in a later picture of the window), drags over empty space (one 20220) and clicks the image button
// (20201 press and release, and the selection it answers with); and a main window of this
// process, where xdotool's typing reaches a recording key handler of the focused field and
// its wheel clicks the tree under the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "demo_controller_process.h"
#include "input_recorders.h"
#include "recorded_messages.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"
#include "app_data_folder.h"
#include "graphstore.h"
#include "key_event_handler.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "window_events.h"

namespace {

using viewertest::RunCommand;
using viewertest::ViewerProcess;

// The recorded messages of `code`, one line each: their i32 fields space-separated.
std::string Recorded(const std::string& record, int code) {
  std::string lines;
  for (const auto& message : viewertest::RecordedMessages(record, code)) {
    if (!lines.empty()) lines += "\n";
    std::string words;
    for (int32_t word : message.Words()) words += (words.empty() ? "" : " ") + std::to_string(word);
    lines += words;
  }
  return lines;
}

// The red, green and blue of a window pixel as the X server has it now.
std::string PixelOf(const std::string& id, int x, int y) {
  return viewertest::CaptureWindow(id).PixelOf(x, y);
}

TEST(ViewerInputX11, ClickOnATouchSurfaceAndSwipeOverEmptySpace) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  viewertest::DemoOnX11 run("demo_record");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_TRUE(run.viewer.Started());
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  // The page: the first touch surface (id 150) lies at (20, 466), 321 x 90, in the window.
  std::string before;
  for (int i = 0; i < 100; ++i) {
    before = PixelOf(id, 60, 480);
    if (before == "80 80 80") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(before, "80 80 80") << "the page was not drawn: " << viewer.Output();
  // Held down: the demo answers the press with a tint, which a later frame shows.
  RunCommand("xdotool mousemove --window " + id + " 60 480 mousedown 1");
  std::string tinted = before;
  for (int i = 0; i < 60 && tinted == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tinted = PixelOf(id, 60, 480);
  }
  EXPECT_NE(tinted, before);
  RunCommand("xdotool mouseup 1");
  std::string reports;
  for (int i = 0; i < 100; ++i) {
    reports = Recorded(record, 20204);
    if (std::count(reports.begin(), reports.end(), '\n') >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Press (parent, id, 1, x, y, key flags) and release (no key flags) in the surface's
  // coordinates: the layout is one pixel taller than the client area, as on Windows.
  EXPECT_EQ(reports, "100 150 1 40 13 1\n100 150 0 40 13") << viewer.Output();

  // A drag over the background between the header and the cards: one swipe to the right.
  RunCommand("xdotool mousemove --window " + id + " 40 100 mousedown 1");
  for (int x = 100; x <= 700; x += 100) {
    RunCommand("xdotool mousemove --window " + id + " " + std::to_string(x) + " 100");
  }
  RunCommand("xdotool mouseup 1");
  std::string swipes;
  for (int i = 0; i < 60 && swipes.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    swipes = Recorded(record, 20220);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Recorded(record, 20220), "5");
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

// Whether a screenshot pixel ("r g b") lies within 3 of each channel of `want`.
bool NearPixel(const std::string& got, int r, int g, int b) {
  int c[3] = {-100, -100, -100};
  if (std::sscanf(got.c_str(), "%d %d %d", &c[0], &c[1], &c[2]) != 3) return false;
  return std::abs(c[0] - r) <= 3 && std::abs(c[1] - g) <= 3 && std::abs(c[2] - b) <= 3;
}

TEST(ViewerInputX11, ClickOnTheDemosImageButtonReportsPressAndRelease) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  viewertest::DemoOnX11 run("demo_buttons");
  ASSERT_NE(run.demo.port(), 0u);
  ASSERT_TRUE(run.viewer.Started());
  ASSERT_FALSE(run.window.empty()) << run.viewer.Output();
  const std::string& record = run.record;
  const std::string& id = run.window;
  ViewerProcess& viewer = run.viewer;
  // The image button (id 160 in the header, 101) lies at (812, 30), 50 x 50, in the window;
  // its normal picture has a grey core, its selected one an amber core.
  std::string before;
  for (int i = 0; i < 100; ++i) {
    before = PixelOf(id, 837, 55);
    if (NearPixel(before, 90, 90, 100)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(NearPixel(before, 90, 90, 100)) << before << ": the button was not drawn: " << viewer.Output();
  RunCommand("xdotool mousemove --window " + id + " 837 55 click 1");
  std::string reports;
  for (int i = 0; i < 100; ++i) {
    reports = Recorded(record, 20201);
    if (std::count(reports.begin(), reports.end(), '\n') >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Press (parent, id, 1, key flags of the touch) and release inside (0, key flags).
  EXPECT_EQ(reports, "101 160 1 1\n101 160 0 0") << viewer.Output();
  // The demo answers the press by selecting the button, which fades to its amber picture.
  std::string selected = before;
  for (int i = 0; i < 60 && !NearPixel(selected, 255, 220, 120); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    selected = PixelOf(id, 837, 55);
  }
  EXPECT_TRUE(NearPixel(selected, 255, 220, 120)) << selected;
  int code = -1;
  ASSERT_TRUE(viewer.Terminate(&code));
}

using viewertest::Call;

class WheelSurf : public CSurf {
 public:
  WheelSurf(CSurf* parent, const CKTRect& r) : CSurf(parent, 5, r, r, 0) {}
  int OnMouseWheel(int, int x, int y, int steps) override {
    calls.push_back({"wheel", x, y, steps});
    return 1;
  }
  std::vector<Call> calls;
};

using viewertest::RecordingKeys;

RecordingKeys* g_keys = nullptr;
CKeyEventHandler* KeysOf(CSurfEditText*) { return g_keys; }

// Hands the window's queued events to it until `done` holds or about three seconds pass.
template <typename Done>
void PumpUntil(CMainWnd* wnd, Done done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    platform::WaitWindowEvent(10);
    platform::WindowEvent event;
    while (platform::PollWindowEvent(&event)) wnd->WindowProc(event);
  }
}

TEST(ViewerInputX11, TypingReachesTheFocusedFieldAndTheWheelTheTree) {
  if (RunCommand("command -v xdotool").empty()) FAIL() << "this test needs `xdotool`: apt-get install xdotool";
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (tests/support/gl/run_under_xvfb.sh)";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  viewertest::PrepareViewerTest();
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  auto store = std::make_unique<CGraphicStore>();
  const CKTRect rect(0, 0, 320, 240);
  auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  auto* surf = new WheelSurf(wnd.get(), CKTRect(0, 0, 2000, 2000));
  wnd->AddChild(surf);
  RecordingKeys keys;
  g_keys = &keys;
  EditTextBinding binding;
  binding.keyHandler = KeysOf;
  SetEditTextBinding(binding);
  wnd->SetFocusEditText(reinterpret_cast<CSurfEditText*>(0x1000));

  std::string id;
  for (int i = 0; i < 100 && id.empty(); ++i) {
    PumpUntil(wnd.get(), [] { return true; });
    id = viewertest::FindWindowNow(getpid(), "PANORIX");
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(viewertest::FocusWindow(id)) << "the window never got the keyboard focus";
  PumpUntil(wnd.get(), [] { return false; });  // the focus reaches SDL

  // Lower-case letters, Enter (a key and its character 13) and Ctrl+C: the Ctrl key itself,
  // the copy command and the control character 3 that Win32 derives from it.
  RunCommand("xdotool type --delay 20 hi && xdotool key Return ctrl+c");
  const std::vector<Call> typed = {{"key", 'H', 0}, {"char", 'h', 0}, {"key", 'I', 0}, {"char", 'i', 0},
                                   {"key", 0x0D, 0}, {"char", 13, 0}, {"key", 0x11, 2}, {"clip", 3, 0},
                                   {"char", 3, 2}};
  PumpUntil(wnd.get(), [&] { return keys.calls.size() >= typed.size(); });
  EXPECT_EQ(keys.calls, typed);

  // Wheel up then down over the window: one step each, at the cursor.
  RunCommand("xdotool mousemove --window " + id + " 50 60 click 4 click 5");
  PumpUntil(wnd.get(), [&] { return surf->calls.size() >= 2; });
  EXPECT_EQ(surf->calls, (std::vector<Call>{{"wheel", 50, 60, 1}, {"wheel", 50, 60, -1}}));

  wnd->SetFocusEditText(nullptr);
  SetEditTextBinding(EditTextBinding());
  g_keys = nullptr;
  wnd.reset();
  store.reset();
  ClearShellServices();
}

}  // namespace
