#pragma once
// Pixel tests of the surface classes: one frame of a main window's whole tree, drawn on the
// shared offscreen context over black, and read back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "ktlock.h"
#include "mainwnd_core.h"
#include "render_pass.h"

namespace surfgltest {

// The frame's pixels as 0xAABBGGRR, bottom row first (glReadPixels' order).
inline std::vector<uint32_t> RenderFrame(CMainWndCore& wnd, int layout = 0) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  // Errors left by the context's set-up or an earlier test are not this frame's.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  CClipStack paint;
  paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
  CRenderPass pass;
  pass.layout = layout;
  pass.stencilOwner = &wnd;
  wnd.SetColor(0, 0);
  wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.Render(255, &paint, projection, &pass);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return gl.ReadPixels();
}

}  // namespace surfgltest
