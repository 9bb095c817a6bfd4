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
#include "surf_animation.h"
#include "surf_cursor.h"
#include "surf_scroll.h"
#include "clip_stack.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "window_queue.h"
#include <chrono>

namespace {

class MainWndGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    viewertest::DrainWindowEvents();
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

// One layout unit is one pixel and layout row 0 is the top row: a surface covers exactly
// its own pixels, the last column and row included (a picture the size of its surface is
// then copied, not resampled).
TEST_F(MainWndGLTest, SurfacesCoverExactlyTheirPixels) {
  auto wnd = MakeWindow(160, 120);
  ASSERT_NE(wnd, nullptr);
  BackBuffer frame;
  wnd->GetGLWindow()->GetDrawableSize(&frame.width, &frame.height);
  wnd->SetBeforeSwapHook([&frame]() {
    frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
  });
  const CKTRect whole(0, 0, frame.width, frame.height);
  const CKTRect dot(37, 23, 1, 1);
  {
    CKTLock lock(wnd->GetTreeLock());
    wnd->SetColor(0, 0x00000000);
    wnd->AddChild(new CSurfRect(wnd.get(), 5, whole, whole, 0xFF0000FF, 1));
    wnd->AddChild(new CSurfRect(wnd.get(), 6, dot, dot, 0xFF00FF00, 1));
  }
  CRenderPass pass;
  wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
  ASSERT_EQ(wnd->Render(&pass), 1);
  ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(frame.width) * frame.height);
  int notRed = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (x == dot.x && y == dot.y) continue;
      if (frame.At(x, y) != 0x0000FFu) ++notRed;
    }
  }
  EXPECT_EQ(notRed, 0) << "every pixel, the last column and row too";
  EXPECT_EQ(frame.At(dot.x, dot.y), 0x00FF00u) << "a 1 x 1 surface is its own pixel";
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
  bool destroyTaken = false;
  for (int emptyPolls = 0; emptyPolls < 2;) {
    if (!platform::PollWindowEvent(&event)) {
      ++emptyPolls;
      continue;
    }
    emptyPolls = 0;
    destroyTaken = destroyTaken || event.kind == platform::WindowEventKind::kDestroy;
    wnd->WindowProc(event);
  }
  EXPECT_TRUE(destroyTaken);
  EXPECT_EQ(wnd->GetFrameCount(), 0u);
}

TEST_F(MainWndGLTest, MaximiseAndTheRestoreAfterItSaveThePlacement) {
  auto wnd = MakeWindow(160, 120);
  ASSERT_NE(wnd, nullptr);
  const std::string path = WindowPlacementPath(platform::AppDataFolder(), CMainWnd::kPlacementFileName);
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

namespace {

// A controller record of the cursor messages: entry count - 1 in the first header word.
std::unique_ptr<CKTMSG> CursorMessage(int code, std::initializer_list<int32_t> ints,
                                      std::initializer_list<uint8_t> bytes) {
  auto msg = std::make_unique<CKTMSG>(uint16_t{0}, static_cast<uint16_t>(code), 0, 0);
  for (int32_t v : ints) msg->WriteI32(v);
  for (uint8_t b : bytes) msg->WriteU8(b);
  msg->Rewind();
  return msg;
}

}  // namespace

TEST_F(MainWndGLTest, TheHighlightCursorGlidesOntoTheWindowThenOntoA20145SurfaceAndGoesWithGL) {
  auto wnd = MakeWindow(320, 240);
  ASSERT_NE(wnd, nullptr);
  CSurfCursor* cursor = wnd->GetCursor();
  ASSERT_NE(cursor, nullptr);
  // Made at most 256 x 256 about the centre, gliding onto the window for 500 ms.
  EXPECT_LE(cursor->GetFromRect().width, 256);
  EXPECT_EQ(cursor->GetTargetId(), wnd->GetId());
  CSurfAnimation* glide = cursor->FindAnimation(CSurfCursor::kKindMove);
  ASSERT_NE(glide, nullptr);
  EXPECT_EQ(glide->GetDuration(), 500);
  EXPECT_EQ(wnd->FindSurfById(-1), nullptr) << "the cursor is not in the tree";
  const CKTRect box(60, 50, 120, 80);
  {
    CKTLock lock(wnd->GetTreeLock());
    wnd->AddChild(new CSurfRect(wnd.get(), 7, box, box, 0xFF000000, 1));
  }
  // 20145: surface 7, extra size 6, edge width 8, inset 10 - 8 = 2, every side.
  wnd->HandleControllerMessage(CursorMessage(20145, {7}, {6, 8, 10, 0xFF}).get());
  EXPECT_EQ(cursor->GetTargetId(), 7);
  EXPECT_EQ(cursor->GetInset(), 2);
  glide = cursor->FindAnimation(CSurfCursor::kKindMove);
  ASSERT_NE(glide, nullptr);
  EXPECT_EQ(glide->GetDuration(), 150) << "caught up with the start-up glide";
  // Real time passes; then the frame's step finishes the glide and the style.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  wnd->StepAnimations();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  wnd->StepAnimations();
  EXPECT_EQ(cursor->GetProgress(), 1000);
  EXPECT_EQ(cursor->GetEdgeWidth(), 8);

  // Drawn by the test (the frame leaves it out): on the box shrunk by 2, additively.
  ASSERT_TRUE(wnd->GetGLWindow()->MakeCurrent());
  int width = 0, height = 0;
  wnd->GetGLWindow()->GetDrawableSize(&width, &height);
  glViewport(0, 0, width, height);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  Matrix4 transform;
  wnd->GetViewTransform(transform);
  CClipStack clip;
  clip.Init(wnd->GetRect(0));
  CRenderPass pass;
  pass.stencilOwner = wnd.get();
  {
    CKTLock lock(wnd->GetTreeLock());
    EXPECT_EQ(cursor->Render(255, &clip, transform, &pass), 1);
  }
  EXPECT_EQ(cursor->GetRect(0), CKTRect(62, 52, 116, 76));
  BackBuffer frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<size_t>(width) * height, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
  wnd->GetGLWindow()->ReleaseCurrent();
  // The edge glows along the rectangle (the window's projection may shift it by a pixel
  // or two); a few pixels off it and far away stay black.
  EXPECT_NE(frame.At(65, 90), 0u);
  EXPECT_NE(frame.At(172, 90), 0u);
  EXPECT_NE(frame.At(120, 56), 0u);
  EXPECT_NE(frame.At(120, 122), 0u);
  EXPECT_EQ(frame.At(57, 90), 0u);
  EXPECT_EQ(frame.At(182, 90), 0u);
  EXPECT_EQ(frame.At(250, 200), 0u);

  // 20146 with 0 parks it on the window at once; 20147 animates its appearance.
  wnd->HandleControllerMessage(CursorMessage(20146, {0}, {}).get());
  EXPECT_EQ(cursor->GetTargetId(), wnd->GetId());
  EXPECT_EQ(cursor->GetRect(0), wnd->GetScreenRect(0, 0));
  wnd->HandleControllerMessage(CursorMessage(20147, {}, {128, 40, 1, 2, 3, 4, 5, 6}).get());
  EXPECT_NE(cursor->FindAnimation(CSurfCursor::kKindAlpha), nullptr);
  // 20145 for an id nobody has: nothing moves.
  wnd->HandleControllerMessage(CursorMessage(20145, {99}, {6, 8, 10, 0xFF}).get());
  EXPECT_EQ(cursor->GetTargetId(), wnd->GetId());

  // A scroll area's glide to an edge takes the cursor along; a stop ends its glide.
  auto* area = new CSurfScroll(wnd.get(), 20, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 5);
  {
    CKTLock lock(wnd->GetTreeLock());
    wnd->AddChild(area);
    area->SetContentSize(0, 200, 2000);
    area->SetContentSize(1, 200, 2000);
  }
  cursor->StopAnimationKind(CSurfCursor::kKindMove, CSurf::kAnyLayout);
  wnd->HandleControllerMessage(
      CursorMessage(20149, {20, 1, 0}, {10, 0, 20, 0, 100, 0, 40, 0}).get());
  EXPECT_EQ(cursor->GetTargetId(), CSurfCursor::kNoTarget) << "20149 clears the target";
  ASSERT_NE(cursor->FindAnimation(CSurfCursor::kKindMove), nullptr);
  EXPECT_EQ(cursor->GetToRect(), CKTRect(10, 20, 100, 40));
  area->MoveToEdge(0, -1, 40, CKTRect(10, 20, 100, 40));
  EXPECT_EQ(cursor->FindAnimation(CSurfCursor::kKindMove), nullptr);

  // GL goes, and the cursor with it; the hooks are gone, so a late 20145 changes nothing.
  wnd->CloseWindow();
  EXPECT_EQ(wnd->GetCursor(), nullptr);
  wnd->HandleControllerMessage(CursorMessage(20145, {7}, {6, 8, 10, 0xFF}).get());
}
