#pragma once
// The launcher tests' fixture: a main window of 800 x 480 in both layouts on the hand-driven
// clock (animations step without sleeping), a clip for touches, a font server that measures
// every character 8 pixels wide, the report capture, and the shared offscreen GL context.
#include <gtest/gtest.h>

#include <string>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "fontserver.h"
#include "gl_test_env.h"
#include "launcher_surf.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "render_pass.h"
#include "report_capture.h"
#include "shader_set.h"
#include "ui_thread.h"
#include "surf_codes.h"

namespace launchertest {

class FixedWidthFontServer : public CFontServer {
 public:
  static constexpr int kCharWidth = 8;
  int32_t LineHeight(int32_t height, int32_t /*secondary*/) override { return height; }
  void MeasureString(TextExtent* out, int32_t size, int32_t /*secondary*/, const CKTString& text,
                     int32_t /*reserved*/, int32_t /*flags*/, float /*scale*/) override {
    out->width = text.GetLength() * kCharWidth;
    out->height = size;
    out->baseline = size;
  }
  int32_t CountLines(int32_t /*size*/, int32_t /*secondary*/, int32_t width, int32_t maxLines,
                     const CKTString& text) override {
    const int perLine = width / kCharWidth > 0 ? width / kCharWidth : 1;
    const int lines = (text.GetLength() + perLine - 1) / perLine;
    return lines < maxLines ? lines : maxLines;
  }
};

// A launcher surface that counts its layout passes and its show and hide calls.
class CountingSurf : public CLauncherSurf {
 public:
  using CLauncherSurf::CLauncherSurf;
  void Layout(const CKTRect& rect, int layout) override {
    ++layouts[layout & 1];
    lastRect[layout & 1] = rect;
  }
  void OnShow() override {
    ++shows;
    CLauncherSurf::OnShow();
  }
  void OnHide() override {
    ++hides;
    CLauncherSurf::OnHide();
  }
  int layouts[2] = {0, 0};
  CKTRect lastRect[2];
  int shows = 0;
  int hides = 0;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Render passes draw the host's background and the buttons: a current context and the
    // shader set, on this thread as the UI thread.
    kttest::OffscreenGL& gl = kttest::SharedGL();
    ASSERT_TRUE(gl.Ready());
    gl.Window().MakeCurrent();
    SetUIThread();
    CreateShaderSet();
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
    savedFonts = CurrentFontServer;
    CurrentFontServer = &fonts;
    wnd = new CMainWndCore(CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 0);
    clip.Init(CKTRect(0, 0, 800, 480));
  }
  void TearDown() override {
    delete wnd;
    DeleteShaderSet();
    CurrentFontServer = savedFonts;
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }

  // Moves the clock and runs one animation step (and, when all ended, the deletions).
  void Step(int ms) {
    clock.Advance(ms);
    RunAnimationPass(wnd);
  }
  // One render pass of a layout over the surface, without drawing anything that needs GL
  // when the tree holds only plain launcher surfaces.
  void RenderPass(CSurf* surf, int layout) {
    CRenderPass pass;
    pass.layout = layout;
    CClipStack paint;
    paint.Init(CKTRect(0, 0, 800, 480));
    Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    surf->Render(255, &paint, identity, &pass);
  }
  int Down(int x, int y) { return wnd->OnTouchDown(0, x, y, 0, &clip); }
  int Up(int x, int y) { return wnd->OnTouchUp(0, x, y, 0); }

  surftest::ManualClock clock;
  FixedWidthFontServer fonts;
  CFontServer* savedFonts = nullptr;
  CMainWndCore* wnd = nullptr;
  CClipStack clip;
  kttest::ReportCapture reports;
};

inline ::testing::AssertionResult RectIs(const CKTRect& got, int x, int y, int w, int h) {
  if (got.x == x && got.y == y && got.width == w && got.height == h) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << got.x << ", " << got.y << ", " << got.width << ", " << got.height
         << ") instead of (" << x << ", " << y << ", " << w << ", " << h << ")";
}

}  // namespace launchertest
