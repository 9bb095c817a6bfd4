// QUILLET's real X11 window under Xvfb: resized, typed at and dragged over by xdotool and
// measured by xwininfo, with what it sends read at the scripted controller's end; and the
// stored show command applied to a window of this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "scripted_peer.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "window_placement.h"
#include "x11_tools.h"

namespace {

using quillettest::ScriptedPeer;
using viewertest::MeasureWindow;
using viewertest::RunCommand;
using viewertest::TrimLine;
using viewertest::ViewerProcess;
using viewertest::WindowGeometry;

// The visible window of process `pid`, waited for up to 30 s (an ASan start is slow).
std::string FindWindowOf(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    const std::string id = viewertest::FindWindowNow(pid, nullptr);
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string();
}

std::string PlacementPath() { return platform::AppDataFolder() + "/CONFIG.placement"; }

void WritePlacement(const WindowPlacement& placement) {
  uint8_t bytes[WindowPlacement::kRecordBytes];
  placement.ToBytes(bytes);
  std::ofstream out(PlacementPath(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

WindowPlacement Normal(int left, int top, int right, int bottom) {
  WindowPlacement p;
  p.length = WindowPlacement::kRecordBytes;
  p.showCommand = WindowPlacement::kShowNormal;
  p.minX = p.minY = p.maxX = p.maxY = -1;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return p;
}

// The decoded fields of a record line.
std::string Fields(const std::string& line) {
  const size_t at = line.find("\"fields\": [");
  if (at == std::string::npos) return std::string();
  const size_t start = at + 11;
  return line.substr(start, line.find(']', start) - start);
}

}  // namespace

// Opened at its stored rectangle; xdotool's resize gives one 20200 with the client size plus
// one after the rest and the placement file byte for byte; F5 gives 20256 with 116 and scan
// code 0x3F; a drag over empty space beyond half the width gives one 20220.
TEST(QuilletX11, ResizeKeyAndDragReachTheController) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  viewertest::UsePrivateEnvironment();
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  WritePlacement(Normal(100, 80, 700, 480));
  ScriptedPeer peer({"--password", "demo", "--login-mode", "check", "--decode", "20200=i32,i32,i32",
                     "--decode", "20256=i32,u32", "--decode", "20220=i32"},
                    "{}");
  ASSERT_GT(peer.port(), 0u);
  ViewerProcess quillet({"systemid=\"127.0.0.1:" + std::to_string(peer.port()) + "\"",
                         "password=\"demo\""},
                        {{"XDG_DATA_HOME", viewertest::PrivateDataHome()},
                         {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(quillet.Started());
  const std::string id = FindWindowOf(quillet.Pid());
  ASSERT_FALSE(id.empty()) << quillet.Output();
  ASSERT_TRUE(quillet.WaitFor(90000, [&] { return !peer.Lines(20000).empty(); }))
      << quillet.Output() << peer.Record();

  const WindowGeometry opened = MeasureWindow(id);
  EXPECT_EQ(opened.x, 100);
  EXPECT_EQ(opened.y, 80);
  EXPECT_EQ(opened.width, 600);
  EXPECT_EQ(opened.height, 400);

  // Whatever the mapping reported has rested before the resize.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const size_t before = peer.Lines(20200).size();
  RunCommand("xdotool windowsize --sync " + id + " 500 350");
  ASSERT_TRUE(quillet.WaitFor(20000, [&] { return peer.Lines(20200).size() > before; }))
      << quillet.Output() << peer.Record();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::vector<std::string> resized = peer.Lines(20200);
  ASSERT_EQ(resized.size(), before + 1) << peer.Record();
  EXPECT_EQ(Fields(resized.back()), "0, 501, 351") << resized.back();
  const WindowGeometry now = MeasureWindow(id);
  uint8_t expected[WindowPlacement::kRecordBytes];
  Normal(now.x, now.y, now.x + 500, now.y + 350).ToBytes(expected);
  EXPECT_EQ(ReadFile(PlacementPath()),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  ASSERT_TRUE(viewertest::FocusWindow(id)) << "the window never got the keyboard focus";
  RunCommand("xdotool key --window " + id + " F5");
  ASSERT_TRUE(quillet.WaitFor(20000, [&] { return !peer.Lines(20256).empty(); }))
      << quillet.Output() << peer.Record();
  const std::string key = peer.Lines(20256).front();
  const std::string keyFields = Fields(key);
  ASSERT_EQ(keyFields.rfind("116, ", 0), 0u) << key;
  const unsigned long lParam = std::strtoul(keyFields.c_str() + 5, nullptr, 10);
  EXPECT_EQ((lParam >> 16) & 0xFF, 0x3Fu) << key;
  EXPECT_EQ(lParam & 0xFFFF, 1u) << key;

  // Nothing but the window under the pointer: a drag of 300 of 501 pixels is a swipe.
  RunCommand("xdotool mousemove --window " + id + " 50 100 mousedown 1");
  for (int x = 100; x <= 350; x += 50) {
    RunCommand("xdotool mousemove --window " + id + " " + std::to_string(x) + " 100");
  }
  RunCommand("xdotool mouseup 1");
  ASSERT_TRUE(quillet.WaitFor(20000, [&] { return !peer.Lines(20220).empty(); }))
      << quillet.Output() << peer.Record();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<std::string> swipes = peer.Lines(20220);
  ASSERT_EQ(swipes.size(), 1u) << peer.Record();
  EXPECT_EQ(Fields(swipes[0]), "5") << swipes[0];

  int code = -1;
  ASSERT_TRUE(quillet.Terminate(&code));
  EXPECT_EQ(code, 0) << quillet.Output();
}

// A stored show command 1 opens at its rectangle; 3 maximises, and so does a stored 2 (a
// minimised state is never used: the window opens maximised, as with no record).
TEST(QuilletX11, StoredShowCommandOpensTheWindow) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool", "xwininfo:x11-utils"}));
  setenv("SDL_VIDEODRIVER", "x11", 1);
  viewertest::PrepareViewerTest();
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  ASSERT_TRUE(pair.Ok());
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  auto store = std::make_unique<CGraphicStore>();
  const struct {
    int showCommand;
    bool maximized;
  } cases[] = {{1, false}, {3, true}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showCommand);
    WindowPlacement stored = Normal(120, 90, 520, 390);
    stored.showCommand = c.showCommand;
    stored.maxX = 30;
    stored.maxY = 40;
    WritePlacement(stored);
    const CKTRect rect(0, 0, 640, 480);
    auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
    ASSERT_TRUE(wnd->RegisterWindowClass());
    wnd->ShowMainWindow();
    platform::WindowEvent event;
    for (int i = 0; i < 20; ++i) {
      while (platform::PollWindowEvent(&event)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(wnd->GetGLWindow()->IsMaximized(), c.maximized);
    const std::string id = FindWindowOf(getpid());
    ASSERT_FALSE(id.empty());
    const WindowGeometry g = MeasureWindow(id);
    if (c.showCommand == 1) {
      EXPECT_EQ(g.x, 120);
      EXPECT_EQ(g.y, 90);
      EXPECT_EQ(g.width, 400);
      EXPECT_EQ(g.height, 300);
    } else if (c.showCommand == 3) {
      // At the stored maximised position (Xvfb has no window manager to grow it).
      EXPECT_EQ(g.x, 30);
      EXPECT_EQ(g.y, 40);
    }
    wnd->DestroyWindow();
    wnd.reset();
  }
  store.reset();
  ClearShellServices();
}
