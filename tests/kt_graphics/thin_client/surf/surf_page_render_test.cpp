// End to end: the scripted controller sends one 20114 page of plain surfaces over a
// loopback session; the main window builds it and one frame rendered offscreen matches
// the numpy model of where each surface lands.
#include <GL/glew.h>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "ui_thread.h"
#include "surface_message_fixture.h"

namespace {

class PageRenderTest : public surfmsgtest::SurfaceMessageTest {};

TEST_F(PageRenderTest, ControllerPageRendersAsTheModelSays) {
  RegisterBasicSurfClasses();
  bool ok = false;
  const std::string lines =
      kttest::RunPythonWithInput("tools/peers/controller/plain_page.py", {"0x203040"}, "", &ok);
  ASSERT_TRUE(ok) << "the page script failed (it needs /usr/bin/python3)";
  const size_t cut = lines.find('\n');
  ASSERT_NE(cut, std::string::npos);
  const size_t cut2 = lines.find('\n', cut + 1);
  ASSERT_NE(cut2, std::string::npos);
  const std::string frames = lines.substr(0, cut);
  const std::string model = lines.substr(cut + 1, cut2 - cut - 1);
  const std::string push = lines.substr(cut2 + 1);

  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  // The full-window picture the type-25 panel shows: a PNG pushed with 20110.
  const std::string storeFrames =
      kttest::RunPythonWithInput("tools/peers/controller/store_messages.py", {}, push, &ok);
  ASSERT_TRUE(ok) << "the store encoder failed (it needs python3-pil)";
  const surfmsgtest::Frame storeFrame =
      kttest::FromHex(storeFrames.substr(0, storeFrames.find('\n')));
  const int target = sink.handled + 1;
  ASSERT_TRUE(pair.PeerSend(storeFrame));
  for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_EQ(sink.handled, target);
  ASSERT_NE(store.GetItem(500, 0), nullptr);
  Deliver(frames);
  CSurf* page = wnd.FindSurfById(100);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(wnd.FindSurfById(104), nullptr);

  CreateShaderSet();
  glDisable(GL_BLEND);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  CClipStack clip;
  clip.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
  CRenderPass pass;
  pass.stencilOwner = &wnd;
  // The main window is a rectangle of code 0: its draw sets the frame's clear colour.
  wnd.SetColor(0, 0x00336699);
  wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
  {
    CKTLock lock(wnd.GetTreeLock());
    EXPECT_EQ(wnd.Render(255, &clip, projection, &pass), 1);
  }
  float clearColor[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  EXPECT_NEAR(clearColor[0], 0x99 / 255.0f, 0.01f);
  EXPECT_NEAR(clearColor[2], 0x33 / 255.0f, 0.01f);
  EXPECT_EQ(wnd.GetStateFlags() & SurfState::kContentDirty, 0u);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  const std::vector<uint32_t> frame = gl.ReadPixels();
  const std::string answer =
      kttest::RunPythonWithInput("tools/oracles/surface_oracle.py", {}, model, &ok);
  ASSERT_TRUE(ok) << "the surface oracle failed: it needs python3-numpy";
  const std::vector<unsigned char> want = kttest::FromHex(answer.substr(0, answer.find('\n')));
  ASSERT_EQ(want.size(), static_cast<size_t>(gl.Width() * gl.Height() * 3));
  // Away from the surfaces' edges, where the projection rounds either way.
  const int edges[] = {0, 16, 36, 76, 116, 26, 56, 140, 240, 255};
  // (the panel lies at 140..240 too)
  auto nearEdge = [&](int v) {
    for (int e : edges) {
      if (std::abs(v - e) <= 1) return true;
    }
    return false;
  };
  int mismatches = 0;
  std::string first;
  for (int y = 0; y < gl.Height(); ++y) {
    for (int x = 0; x < gl.Width(); ++x) {
      if (nearEdge(x) || nearEdge(y)) continue;
      const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
      for (int ch = 0; ch < 3; ++ch) {
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        const int w = want[static_cast<size_t>(y * gl.Width() + x) * 3 + ch];
        if (std::abs(g - w) > 3) {
          if (mismatches++ == 0) {
            first = std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(g) +
                    " want " + std::to_string(w);
          }
          break;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << first;
  DeleteShaderSet();
  store.FlushDeferredDeletes();
  for (int code : {1, 39, 41, 47, 58, 69, 86, 20, 22, 25, 28, 36, 9, 7, 78, 57, 72}) {
    UnregisterSurfClass(code);
  }
}

}  // namespace
