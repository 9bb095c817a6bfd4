// The demo page end to end: the viewer's main window on a real window and GL context,
// its session adopting the demo controller's loopback port (client kind 4, as with
// /LOOPBACK:), the page the controller sends after 20000 drawn by the main loop, and the
// frame after the page settled compared with a reviewed golden picture. The run
// command's launcher does the same with the built program under Xvfb.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "mainwnd.h"
#include "message_box.h"
#include "python_peer.h"
#include "session_codes.h"
#include "shell_services.h"
#include "surf_rect.h"
#include "test_support.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "window_queue.h"
#include "windows_fontserver.h"

namespace {

const char* kGolden = "tests/data/golden/demo_page.png";
// Pixels allowed to differ by more than the fuzz: the rasterisers round edges apart.
constexpr int kAllowedDifferentPixels = 1500;

// Writes RGBA rows (bottom row first, as GL reads them) as a binary PPM, top row first.
void WritePPM(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      out.write(reinterpret_cast<const char*>(&rgba[(static_cast<size_t>(y) * width + x) * 4]), 3);
    }
  }
}

struct Shown {
  std::string caption;
  std::string text;
};
std::mutex g_shownMutex;
std::vector<Shown> g_shown;
void RecordBox(const std::string& caption, const std::string& text, platform::MessageBoxIcon) {
  std::lock_guard<std::mutex> hold(g_shownMutex);
  g_shown.push_back({caption, text});
}

// Differing pixels against the golden; -1 when the comparison could not run.
int CompareWithGolden(const std::string& actual, std::string* why) {
  std::vector<std::string> args = {actual, kttest::SourceDir() + "/" + kGolden};
  if (std::getenv("KT_UPDATE_GOLDEN") != nullptr) args.push_back("--update");
  bool ok = false;
  const std::string out = kttest::RunPython("tests/support/image_compare.py", args, &ok);
  *why = out;
  if (!ok) return -1;
  return std::atoi(out.c_str());
}

class DemoPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // A repeat counts its own boxes only.
      std::lock_guard<std::mutex> hold(g_shownMutex);
      g_shown.clear();
    }
    ShellServices services;
    services.session = &session;
    services.messageBoxPresenter = &RecordBox;
    viewertest::PrepareViewerTest(services);
    platform::EnsureFolderTree(platform::CacheFolder(), 0700);
    RegisterBasicSurfClasses();
    // The labels draw with the start-up server, as the program's are until a font comes.
    savedFonts = CurrentFontServer;
    CurrentFontServer = &fonts;
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    viewertest::DrainWindowEvents();
    store = new CGraphicStore();
  }
  void TearDown() override {
    session.Close();
    CurrentFontServer = savedFonts;
    delete store;
    ClearShellServices();
  }
  CKTServer session;
  CGraphicStore* store = nullptr;
  CWindowsFontServer fonts;
  CFontServer* savedFonts = nullptr;
};

TEST_F(DemoPageTest, PageFromTheDemoControllerMatchesTheGolden) {
  kttest::PythonPeer demo("tools/peers/controller/demo_controller.py", {"--port", "0", "--loopback"});
  unsigned port = 0;
  ASSERT_TRUE(demo.Started());
  ASSERT_EQ(std::sscanf(demo.FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &port), 1);

  const CKTRect rect(0, 0, 1024, 576);
  auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  ASSERT_TRUE(wnd->InitOpenGL());
  session.SetClientKind(kClientHosted, CKTString(""), 1);
  ASSERT_EQ(session.ConnectLoopback(static_cast<uint16_t>(port)), 1001);

  int width = 0;
  int height = 0;
  wnd->GetGLWindow()->GetDrawableSize(&width, &height);
  std::mutex frameMutex;
  std::vector<uint8_t> frame;
  std::atomic<int> pageFrames{0};
  CMainWnd* raw = wnd.get();
  wnd->SetBeforeSwapHook([&]() {
    if (raw->GetFirstChild() == nullptr) return;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::lock_guard<std::mutex> hold(frameMutex);
    frame.swap(pixels);
    ++pageFrames;
  });
  wnd->StartPumpThread(CKTString(""));
  std::atomic<bool> settled{false};
  std::atomic<bool> tinted{false};
  std::atomic<bool> pageArrived{false};
  std::atomic<bool> linkUp{false};
  std::string demoLog;  // written by the watcher before it ends
  std::vector<uint8_t> settledFrame;
  std::thread watcher([&]() {
    // Beside a full parallel run the page can take well over ten seconds to come in, and
    // more than a minute with eight entries on two cores.
    for (int i = 0; i < 18000 && raw->GetFirstChild() == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pageArrived = raw->GetFirstChild() != nullptr;
    linkUp = session.IsConnected();
    // The settle mark forces a frame half a second after the last batch; then one more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int before = pageFrames.load();
    raw->SetStateFlags(raw->GetStateFlags() | MainWndState::kRedraw);
    // The page's first frame compiles the rasteriser's variants of every program and blend
    // state it uses: seconds on a busy machine, so the wait is long (and ends at the frame).
    for (int i = 0; i < 3000 && pageFrames.load() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settled = pageFrames.load() > before;
    {
      // The golden is the settled page: a frame drawn after the tint below may come in
      // before the link loss takes the page away.
      std::lock_guard<std::mutex> hold(frameMutex);
      settledFrame = frame;
    }
    // A touch report from the first touch surface: the demo answers with its tint.
    CKTMSG touch(0, 20204, 0, 0);
    for (int32_t v : {100, 150, 1, 20, 20, 0}) touch.WriteI32(v);
    session.Send(&touch);
    for (int i = 0; i < 500; ++i) {
      {
        CKTLock tree(raw->GetTreeLock());
        CSurf* button = raw->FindSurfById(150);
        if (button != nullptr && button->GetTintColor() == 0x40C0FFu) {
          tinted = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The controller goes away: a handed-over connection ends the program, through the
    // message box and the destroy path.
    demoLog = demo.Stop();
    for (int i = 0; i < 1000 && raw->IsMainLoopRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (raw->IsMainLoopRunning()) platform::PostDestroyEvent();
  });
  EXPECT_EQ(wnd->MainLoop(), 0);
  watcher.join();
  ASSERT_TRUE(settled.load()) << (pageArrived.load() ? "the page was never drawn" : "the page never arrived")
                              << (linkUp.load() ? " (link up)" : " (link down)")
                              << " (" << pageFrames.load() << " frames of the page); the demo controller said:\n"
                              << demoLog;
  EXPECT_TRUE(tinted.load()) << "the touch report was answered with a tint";
  {
    std::lock_guard<std::mutex> hold(g_shownMutex);
    ASSERT_EQ(g_shown.size(), 1u) << "the link loss ended the loop through the box";
    EXPECT_EQ(g_shown[0].caption, "Karv Viewer");
    EXPECT_EQ(g_shown[0].text, "The Connection to the System has been Closed");
  }

  kttest::TempDir dir;
  const std::string actual = dir.File("demo_page.ppm");
  WritePPM(actual, width, height, settledFrame);
  std::string why;
  const int different = CompareWithGolden(actual, &why);
  ASSERT_GE(different, 0) << why;
  EXPECT_LE(different, kAllowedDifferentPixels) << "pixels differ from " << kGolden;
  wnd.reset();
  session.Close();
  demo.Stop();
}

// The run command's launcher, headless, on this build's program: it takes its picture
// once the page has settled and stops the viewer, then the controller.
TEST(DemoLauncher, HeadlessRunTakesThePictureOfTheSettledPage) {
  kttest::TempDir dir;
  const std::string png = dir.File("demo.png");
  bool ok = false;
  const std::string out = kttest::RunPython(
      "tests/panorix_ts_opengl/run_demo_launcher.py", {KT_VIEWER_BINARY, png}, &ok);
  ASSERT_TRUE(ok) << out;
  std::string why;
  const int different = CompareWithGolden(png, &why);
  ASSERT_GE(different, 0) << why;
  EXPECT_LE(different, kAllowedDifferentPixels) << "pixels differ from " << kGolden;
}

}  // namespace
