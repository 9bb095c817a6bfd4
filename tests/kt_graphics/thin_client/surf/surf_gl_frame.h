#pragma once
// Pixel tests of the surface classes: one frame of a main window's whole tree, drawn on the
// shared offscreen context over black (or a grey), and read back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "ktlock.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "ui_thread.h"

namespace surfgltest {

// The shared offscreen context made current on this thread, which becomes the UI thread,
// with the shader set built on it; DeleteShaderSet() undoes the latter.
inline ::testing::AssertionResult PrepareSharedGL() {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  if (!gl.Ready()) return ::testing::AssertionFailure() << "no offscreen GL context";
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  return ::testing::AssertionSuccess();
}

// The pixel of a read-back frame at window coordinates (y down), as 0xAABBGGRR.
inline uint32_t PixelAt(const std::vector<uint32_t>& frame, int x, int y) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
}

// One colour channel of such a pixel (0 red, 1 green, 2 blue).
inline int Channel(uint32_t pixel, int ch) { return static_cast<int>((pixel >> (8 * ch)) & 0xFF); }

// The frame's pixels as 0xAABBGGRR, bottom row first (glReadPixels' order); cleared to and
// the window coloured with the grey level `grey` (black by default).
inline std::vector<uint32_t> RenderFrame(CMainWndCore& wnd, int layout = 0, int grey = 0) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  // Errors left by the context's set-up or an earlier test are not this frame's.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glClearColor(grey / 255.0f, grey / 255.0f, grey / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  CClipStack paint;
  paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
  CRenderPass pass;
  pass.layout = layout;
  pass.stencilOwner = &wnd;
  wnd.SetColor(0, grey | grey << 8 | grey << 16);
  wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.Render(255, &paint, projection, &pass);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return gl.ReadPixels();
}

}  // namespace surfgltest
