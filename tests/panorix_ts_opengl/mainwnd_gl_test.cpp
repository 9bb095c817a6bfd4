// The main window on a real window and GL context (SDL's offscreen driver, or X11 under
// Xvfb): GL set-up, frames read back right before the swap, the error log, the loop.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "surf_rect.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include <chrono>

namespace {

class MainWndGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store_ = new CGraphicStore();
  }
  void TearDown() override {
    delete store_;
    ClearShellServices();
  }
  // A window of `width` x `height` with its GL set up.
  std::unique_ptr<CMainWnd> MakeWindow(int width, int height) {
    const CKTRect rect(0, 0, width, height);
    auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    if (!wnd->RegisterWindowClass()) return nullptr;
    wnd->ShowMainWindow();
    if (!wnd->InitOpenGL()) return nullptr;
    return wnd;
  }
  CGraphicStore* store_ = nullptr;
};

// RGBA words of the back buffer, bottom row first.
struct BackBuffer {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int yFromTop) const {
    return pixels[static_cast<size_t>(height - 1 - yFromTop) * width + x] & 0xFFFFFF;
  }
};

TEST_F(MainWndGLTest, SetUpSizesTheLayoutAndLoadsTheBuiltinImages) {
  auto wnd = MakeWindow(320, 240);
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(wnd->HasGLContext());
  int w = 0, h = 0;
  wnd->GetGLWindow()->GetDrawableSize(&w, &h);
  // The client size counts right - left + 1, so the layout is one pixel larger.
  EXPECT_EQ(wnd->GetRect(0).width, w + 1);
  EXPECT_EQ(wnd->GetRect(0).height, h + 1);
  EXPECT_NE(store_->GetBuiltinImage(4), nullptr);
  EXPECT_NE(store_->GetBuiltinImage(32), nullptr);
  EXPECT_EQ(store_->GetBuiltinImage(8), nullptr) << "resource 104 has no picture";
  wnd->CloseWindow();
  EXPECT_FALSE(wnd->HasGLContext());
  // No context: a frame does nothing.
  CRenderPass pass;
  wnd->RenderFrame(&pass);
  EXPECT_EQ(wnd->GetFrameCount(), 0u);
}

TEST_F(MainWndGLTest, TreePointsLandOnTheirPixels) {
  auto wnd = MakeWindow(320, 240);
  ASSERT_NE(wnd, nullptr);
  const CKTRect box(40, 30, 100, 60);
  {
    CKTLock lock(wnd->GetTreeLock());
    wnd->SetColor(0, 0x00000000);
    wnd->AddChild(new CSurfRect(wnd.get(), 5, box, box, 0xFF0000FF, 1));
  }
  BackBuffer frame;
  wnd->GetGLWindow()->GetDrawableSize(&frame.width, &frame.height);
  wnd->SetBeforeSwapHook([&frame]() {
    frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
  });
  CRenderPass pass;
  pass.stencilOwner = wnd.get();
  pass.stencilRect[0] = 7;
  EXPECT_EQ(wnd->Render(&pass), 0) << "nothing asked for a frame";
  wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
  EXPECT_EQ(wnd->Render(&pass), 1);
  EXPECT_EQ(wnd->GetStateFlags() & (MainWndState::kRedraw | MainWndState::kPartialRedraw), 0u);
  ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(frame.width) * frame.height);
  // The stencil buffer is undefined after the swap: the pass forgets its rectangle.
  EXPECT_EQ(pass.stencilRect[0], 0);
  const uint32_t red = 0x0000FF;
  // Inside, and a pixel off each edge on either side (within a pixel, as the projection
  // promises).
  EXPECT_EQ(frame.At(90, 60), red);
  const int left = box.x, right = box.x + box.width - 1;
  const int top = box.y, bottom = box.y + box.height - 1;
  EXPECT_EQ(frame.At(left + 1, 60), red);
  EXPECT_EQ(frame.At(left - 2, 60), 0u);
  EXPECT_EQ(frame.At(right - 1, 60), red);
  EXPECT_EQ(frame.At(right + 2, 60), 0u);
  EXPECT_EQ(frame.At(90, top + 1), red);
  EXPECT_EQ(frame.At(90, top - 2), 0u);
  EXPECT_EQ(frame.At(90, bottom - 1), red);
  EXPECT_EQ(frame.At(90, bottom + 2), 0u);
  // The view transform is the one the frame used: the box's corner maps near its pixel.
  Matrix4 transform;
  wnd->GetViewTransform(transform);
  float corner[4] = {static_cast<float>(left), static_cast<float>(top), 0.0f, 1.0f};
  MatrixTransformVector4(transform, corner);
  const CKTRect layout = wnd->GetRect(0);
  const float px = (corner[0] / corner[3] + 1.0f) / 2.0f * layout.width;
  const float pyFromBottom = (corner[1] / corner[3] + 1.0f) / 2.0f * layout.height;
  EXPECT_NEAR(px, left, 1.5f);
  EXPECT_NEAR(frame.height - pyFromBottom, top, 1.5f);
  wnd->CloseWindow();
}

TEST_F(MainWndGLTest, ResizeAsksForANewPassAndProjection) {
  auto wnd = MakeWindow(200, 150);
  ASSERT_NE(wnd, nullptr);
  wnd->SetStateFlags(0);
  // No pump thread runs to apply the size later: it is applied at once, with a frame.
  wnd->GetGLWindow()->SetSize(300, 120);
  wnd->OnResize();
  EXPECT_EQ(wnd->GetStateFlags() & MainWndState::kResizePending, 0u);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kResetRenderPass, 0u);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kRebuildProjection, 0u);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kRedraw, 0u);
  EXPECT_EQ(wnd->GetRect(0).width, 301) << "client sizes count right - left + 1";
  EXPECT_EQ(wnd->GetRect(0).height, 121);
  // A minimised window (a side below 10) keeps the layout's size.
  wnd->GetGLWindow()->SetSize(5, 5);
  wnd->OnResize();
  EXPECT_EQ(wnd->GetRect(0).width, 301);
  EXPECT_EQ(wnd->GetStateFlags() & MainWndState::kResizePending, 0u);
  // A rebuilt projection uses the frame renderer's left edge: still within a pixel.
  wnd->SetStateFlags(MainWndState::kRebuildProjection | MainWndState::kRedraw);
  CRenderPass pass;
  EXPECT_EQ(wnd->Render(&pass), 1);
  EXPECT_EQ(wnd->GetStateFlags() & MainWndState::kRebuildProjection, 0u);
  Matrix4 transform;
  wnd->GetViewTransform(transform);
  float point[4] = {100.0f, 75.0f, 0.0f, 1.0f};
  MatrixTransformVector4(transform, point);
  EXPECT_NEAR((point[0] / point[3] + 1.0f) / 2.0f * wnd->GetRect(0).width, 100.0f, 1.5f);
  wnd->CloseWindow();
}

TEST_F(MainWndGLTest, GLErrorsAppendOneLineEach) {
  auto wnd = MakeWindow(64, 64);
  ASSERT_NE(wnd, nullptr);
  if (wnd->GetGLWindow()->ContextKind() != platform::GLContextKind::Debug21) {
    GTEST_FAIL() << "the driver refused the debug context: nothing would be logged";
  }
  const std::string log = platform::AppDataFolder() + "/glerrors.log";
  std::remove(log.c_str());
  ASSERT_TRUE(wnd->GetGLWindow()->MakeCurrent());
  glEnable(0x7FFF);  // no such capability: GL_INVALID_ENUM
  glGetError();
  wnd->GetGLWindow()->ReleaseCurrent();
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
  wnd->CloseWindow();
}

TEST_F(MainWndGLTest, LoopWakesForFramesAndEndsOnDestroy) {
  auto wnd = MakeWindow(160, 120);
  ASSERT_NE(wnd, nullptr);
  CMainWnd* raw = wnd.get();
  std::atomic<bool> done{false};
  std::thread other([raw, &done]() {
    // Requests from another thread wake the loop's wait; then the window is destroyed
    // from here as a link loss would.
    for (int i = 0; i < 500 && raw->GetFrameCount() < 3; ++i) {
      raw->SetStateFlags(raw->GetStateFlags() | MainWndState::kRedraw);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    platform::PostDestroyEvent();
    done = true;
  });
  EXPECT_EQ(wnd->MainLoop(), 0);
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_GE(wnd->GetFrameCount(), 3u);
  EXPECT_FALSE(wnd->HasGLContext()) << "the close handling released GL";
  EXPECT_FALSE(wnd->IsMainLoopRunning());
}

TEST_F(MainWndGLTest, CloseEndsTheLoopBeforeTheRestOfThePass) {
  auto wnd = MakeWindow(160, 120);
  ASSERT_NE(wnd, nullptr);
  platform::WindowEvent close;
  close.kind = platform::WindowEventKind::kClose;
  wnd->WindowProc(close);
  EXPECT_FALSE(wnd->IsMainLoopRunning());
  EXPECT_FALSE(wnd->HasGLContext());
  // The destroy the close posted finds the work done.
  EXPECT_EQ(wnd->MainLoop(), 0);
  platform::WindowEvent event;
  while (platform::PollWindowEvent(&event)) wnd->WindowProc(event);
  EXPECT_EQ(wnd->GetFrameCount(), 0u);
}

TEST_F(MainWndGLTest, MaximiseAndTheRestoreAfterItSaveThePlacement) {
  auto wnd = MakeWindow(160, 120);
  ASSERT_NE(wnd, nullptr);
  const std::string path = WindowPlacementPath(platform::AppDataFolder());
  std::remove(path.c_str());
  platform::WindowEvent event;
  event.kind = platform::WindowEventKind::kRestored;
  wnd->WindowProc(event);
  std::ifstream none(path);
  EXPECT_FALSE(none.good()) << "a restore without a maximise before it saves nothing";
  event.kind = platform::WindowEventKind::kMaximized;
  wnd->WindowProc(event);
  EXPECT_EQ(wnd->IsMaximized(), 1);
  WindowPlacement saved;
  ASSERT_TRUE(LoadWindowPlacement(path, ScreenBounds{0, 0, 4096, 4096}, &saved));
  EXPECT_EQ(saved, wnd->CurrentPlacement());
  std::remove(path.c_str());
  event.kind = platform::WindowEventKind::kRestored;
  wnd->WindowProc(event);
  EXPECT_EQ(wnd->IsMaximized(), 0);
  // The same placement as stored: nothing new to write.
  std::ifstream again(path);
  EXPECT_FALSE(again.good());
  wnd->CloseWindow();
}

}  // namespace
