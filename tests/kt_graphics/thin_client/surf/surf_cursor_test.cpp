// The highlight cursor: glides, catch-ups and jumps on the hand-driven clock, its style
// animations, the 22-vertex strip of the nine-slice, and on Mesa the strip drawn
// additively compared with a numpy nine-slice of the cursor's own texture.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "anim_test_clock.h"
#include "clip_stack.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_cursor.h"
#include "surf_test_util.h"
#include "test_support.h"
#include "tick_clock.h"

namespace {

// Base class that puts the hand-driven clock in place for a test's whole life. Bases are built
// before a fixture's own members and destroyed after them, so wnd in CursorTest is created and
// torn down under the manual clock. InitTimerFrequencyB runs again after each change of tick
// source, on the way in and on the way out.
struct ClockInstalled {
  ClockInstalled() {
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
  }
  ~ClockInstalled() {
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }
  surftest::ManualClock clock;
};

class CursorTest : public ::testing::Test, protected ClockInstalled {
 protected:
  // The clock moves first, so that StepAnimations sees the new time. No real time passes.
  void Step(int ms) {
    clock.Advance(ms);
    wnd.StepAnimations();
  }
  CMainWndCore wnd{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
};

// The start rectangle is a 256 px square centred in the 800 x 600 window: (800 - 256) / 2 = 272
// and (600 - 256) / 2 = 172.
TEST_F(CursorTest, AGlideIsCaughtUpInA150MsStepAndADurationOf0JumpsOntoTheSurface) {
  CSurf* target = surftest::NewSurf(&wnd, 5, CKTRect(100, 80, 200, 50));
  wnd.AddChild(target);
  const CKTRect start(272, 172, 256, 256);
  // The cursor is not added as a child; the test owns it and destroys it before the fixture's
  // window. Step still drives its animations through the window.
  auto cursor = std::make_unique<CSurfCursor>(&wnd, start, start);
  EXPECT_EQ(cursor->GetId(), -1);
  EXPECT_EQ(cursor->GetTargetId(), CSurfCursor::kNoTarget);

  cursor->MoveToSurface(0, 5, 4, 300);
  CSurfAnimation* glide = cursor->FindAnimation(CSurfCursor::kKindMove);
  ASSERT_NE(glide, nullptr);
  EXPECT_EQ(glide->GetDuration(), 300);
  EXPECT_EQ(glide->GetCurve(), surfcurve::kDecelerate);
  EXPECT_EQ(cursor->GetProgress(), 0);
  EXPECT_EQ(cursor->GetFromRect(), start);
  EXPECT_EQ(cursor->GetInset(), 4);
  Step(100);
  EXPECT_GT(cursor->GetProgress(), 0);
  // Asked again while gliding, whatever the duration: from 250 in 150 ms, linearly.
  cursor->MoveToSurface(0, 5, 4, 1000);
  // Looked up afresh, because the second call may have replaced the animation the old pointer
  // named.
  glide = cursor->FindAnimation(CSurfCursor::kKindMove);
  ASSERT_NE(glide, nullptr);
  EXPECT_EQ(glide->GetDuration(), 150);
  EXPECT_EQ(glide->GetFrom(), 250);
  EXPECT_EQ(glide->GetCurve(), surfcurve::kLinear);
  EXPECT_EQ(cursor->GetProgress(), 250);
  // 160 ms is past the 150 ms of the catch-up, so progress ends at its full 1000 and the finished
  // animation can no longer be found.
  Step(160);
  EXPECT_EQ(cursor->GetProgress(), 1000);
  EXPECT_EQ(cursor->FindAnimation(CSurfCursor::kKindMove), nullptr);

  // Duration 0: an id no surface has leaves the rectangle; a known one is taken at once.
  const CKTRect before = cursor->GetRect(0);
  cursor->MoveToSurface(0, 99, 0, 0);
  EXPECT_EQ(cursor->GetRect(0), before);
  cursor->MoveToSurface(0, 5, 0, 0);
  EXPECT_EQ(cursor->GetRect(0), CKTRect(100, 80, 200, 50));
  EXPECT_EQ(cursor->GetFromRect(), cursor->GetToRect());
  EXPECT_EQ(cursor->GetProgress(), 1000);

  // A rectangle: from where it is, shrunk by the inset, linearly; the target stays.
  cursor->MoveToSurface(0, 5, 3, 0);
  cursor->MoveToRect(CKTRect(10, 10, 50, 50), 200);
  // The inset of 3 from the last MoveToSurface applies on each side: 10 + 3 = 13 and 50 - 2 * 3 =
  // 44. The starting rectangle keeps the surface's full size.
  EXPECT_EQ(cursor->GetToRect(), CKTRect(13, 13, 44, 44));
  EXPECT_EQ(cursor->GetFromRect(), CKTRect(100, 80, 200, 50));
  EXPECT_EQ(cursor->GetTargetId(), 5);
  cursor->ClearTarget();
  EXPECT_EQ(cursor->GetTargetId(), CSurfCursor::kNoTarget);
}

TEST_F(CursorTest, StyleChangesAnimateOver250MsAndSizesStayWithinAByte) {
  auto cursor = std::make_unique<CSurfCursor>(&wnd, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64));
  cursor->SetAppearance(128, 50, 0x112233, 0x445566);
  cursor->SetSize(30, 10, 5);
  // Six kinds for the six values that animate: two alphas, two colours, extra size and edge width.
  // The sides mask is not among them and reads 5 before the clock has moved.
  for (int kind : {7, 13, 14, 15, 16, 17}) {
    CSurfAnimation* a = cursor->FindAnimation(kind);
    ASSERT_NE(a, nullptr) << kind;
    EXPECT_EQ(a->GetDuration(), 250) << kind;
  }
  EXPECT_EQ(cursor->GetSides(), 5);
  Step(260);
  EXPECT_EQ(cursor->GetAlpha(), 128);
  EXPECT_EQ(cursor->GetFillAlpha(), 50);
  EXPECT_EQ(cursor->GetFillColor(), 0x112233u);
  EXPECT_EQ(cursor->GetEdgeColor(), 0x445566u);
  EXPECT_EQ(cursor->GetExtraSize(), 30);
  EXPECT_EQ(cursor->GetEdgeWidth(), 10);
  // Sizes past a byte are taken as 255: the texture stays 3 x 510 px.
  cursor->SetSize(300, 255, 0xFFFF);
  Step(260);
  EXPECT_EQ(cursor->GetExtraSize(), 255);
  std::unique_ptr<CAlphaDIB> dib(cursor->BuildTextureDIB());
  // Three times 255 + 255 is 1530, the height; the width is 1532, the next multiple of four.
  EXPECT_EQ(dib->GetWidth(), 1532);
  EXPECT_EQ(dib->GetHeight(), 1530);
  // Faded out, the cursor draws nothing (and touches no GL).
  cursor->SetAppearance(0, 50, 0x112233, 0x445566);
  Step(260);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 800, 600));
  CRenderPass pass;
  Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // This fixture makes no GL context, so Render has to return before any GL call. BuildTextureDIB
  // above worked in memory only, which is why there is still no texture.
  EXPECT_EQ(cursor->Render(255, &clip, identity, &pass), 0);
  EXPECT_EQ(cursor->GetTexture(), nullptr);
}

TEST(ROIVBOTest, TheStripKeepsCornersOfTextureSizeAndHalvesThemOnSmallRects) {
  // Edge width 20 and extra size 20: a 120 x 120 texture with corners of 42 px.
  CMainWndCore wnd{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
  CSurfCursor cursor(&wnd, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64));
  // Built from the default sizes, as SetSize is not called: 3 * (20 + 20) = 120.
  std::unique_ptr<CAlphaDIB> dib(cursor.BuildTextureDIB());
  EXPECT_EQ(dib->GetWidth(), 120);
  EXPECT_EQ(dib->GetHeight(), 120);
  // 22 vertices of five floats (x, y, z, u, v) at 4 bytes each.
  EXPECT_EQ(CROIVBO::kBytes, 440);
  CROIVBO strip;
  // 60 px high: corners of 60 / 2 - 1 = 29 rows; 42 columns.
  EXPECT_EQ(strip.Update(200, 60, 120, 120, 42, 42, false), 1);
  // This pointer is read again after the later updates, so Update must rewrite the vertices in
  // place.
  const float* v = strip.GetVertices();
  // One strip snakes through the three bands: the top one left to right, the middle one right to
  // left, the bottom one left to right. At each turn three points share one x, as in (200,0),
  // (200,29), (200,31), giving a triangle of no area instead of a stray one.
  const int xy[22][2] = {{0, 0},    {0, 29},   {42, 0},   {42, 29},  {158, 0},  {158, 29},
                         {200, 0},  {200, 29}, {200, 31}, {158, 29}, {158, 31}, {42, 29},
                         {42, 31},  {0, 29},   {0, 31},   {0, 60},   {42, 31},  {42, 60},
                         {158, 31}, {158, 60}, {200, 31}, {200, 60}};
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(v[i * 5], xy[i][0]) << i;
    EXPECT_EQ(v[i * 5 + 1], xy[i][1]) << i;
    EXPECT_EQ(v[i * 5 + 2], 0.0f);
    // Each position takes the texture coordinate of its column and row.
    const float u = xy[i][0] == 0 ? 0.0f : xy[i][0] == 42 ? 42.0f / 120 : xy[i][0] == 158 ? 78.0f / 120 : 1.0f;
    // A shortened corner takes only as many texels as it has rows, so it is cut and not squeezed:
    // row 31 maps to 1 - 29/120 = 91/120.
    const float t = xy[i][1] == 0 ? 0.0f : xy[i][1] == 29 ? 29.0f / 120 : xy[i][1] == 31 ? 1.0f - 29.0f / 120 : 1.0f;
    EXPECT_FLOAT_EQ(v[i * 5 + 3], u) << i;
    EXPECT_FLOAT_EQ(v[i * 5 + 4], t) << i;
  }
  EXPECT_EQ(strip.Update(200, 60, 120, 120, 42, 42, false), 0) << "the same six values";
  EXPECT_EQ(strip.Update(200, 61, 120, 120, 42, 42, false), 1);
  // A rectangle of size 0 keeps no corners rather than negative ones.
  strip.Update(0, 0, 120, 120, 42, 42, false);
  // Half of 0 less 1 would give a corner of -1, so the corner has to be held at 0.
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(v[i * 5], 0.0f);
    EXPECT_EQ(v[i * 5 + 1], 0.0f);
  }
}

class CursorPixelTest : public shadertest::ShaderSetTest, protected ClockInstalled {};

TEST_F(CursorPixelTest, TheFrameIsTheNineSliceOfItsTextureDrawnAdditivelyOverItsTarget) {
  CMainWndCore wnd{CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0};
  CSurf* target = surftest::NewSurf(&wnd, 5, CKTRect(40, 60, 160, 100));
  wnd.AddChild(target);
  CSurfCursor cursor(&wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256));
  cursor.SetSize(10, 12, 0xFFFF);
  cursor.SetAppearance(255, 111, 0x3060C0, 0x20E040);
  // Past the 250 ms of the style animations, so the texture is built from the final sizes and
  // colours.
  clock.Advance(300);
  wnd.StepAnimations();
  ASSERT_EQ(cursor.GetEdgeWidth(), 12);
  cursor.MoveToSurface(0, 5, 0, 0);

  glDisable(GL_BLEND);
  // On black, additive drawing leaves just the cursor's own contribution, which is what the model
  // is compared with.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, 256, 256);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 256, 256));
  CRenderPass pass;
  pass.stencilOwner = &wnd;
  EXPECT_EQ(cursor.Render(255, &clip, projection, &pass), 1);
  ASSERT_NE(cursor.GetTexture(), nullptr);
  EXPECT_EQ(cursor.GetRect(0), CKTRect(40, 60, 160, 100));

  // The model: the same texture, sliced by the numpy oracle.
  std::unique_ptr<CAlphaDIB> dib(cursor.BuildTextureDIB());
  const int tw = dib->GetWidth();
  const int th = dib->GetHeight();
  std::string rgba;
  for (int y = 0; y < th; ++y) {
    // The stride counts pixels, since it steps a 32-bit pointer. Copying only tw pixels leaves out
    // any row padding.
    const uint32_t* row = dib->GetPixels() + static_cast<size_t>(y) * dib->GetStride();
    rgba += kttest::ToHex(row, static_cast<size_t>(tw) * 4);
  }
  // Edge width + extra size + 2 = 24, by the same sum that gives 42 for 20 and 20. Half the height
  // less 1 is 49, so no corner is cut here.
  const int f = 12 + 10 + 2;
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput(
      "tools/oracles/cursor_oracle.py", {},
      R"({"texture":[)" + std::to_string(tw) + "," + std::to_string(th) + R"(,")" + rgba +
          R"("],"rect":[160,100],"corner":[)" + std::to_string(f) + "," + std::to_string(f) + "]}",
      &ok);
  ASSERT_TRUE(ok) << out;
  const std::vector<unsigned char> want = kttest::FromHex(out.substr(0, out.find('\n')));
  ASSERT_EQ(want.size(), 160u * 100u * 3u);
  int off = 0;
  int lit = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint32_t got = gl().PixelAt(40 + x, 60 + y);
      bool near = true;
      // One channel more than 24 levels away marks the whole pixel as off, while lit counts
      // channels, up to three for a pixel. The limit of 160 off pixels is 1% of the 16000
      // compared.
      for (int ch = 0; ch < 3; ++ch) {
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        const int w = want[(static_cast<size_t>(y) * 160 + x) * 3 + ch];
        if (std::abs(g - w) > 24) near = false;
        if (g > 0) ++lit;
      }
      if (!near) ++off;
    }
  }
  // Texel boundaries may round the other way along the slice lines.
  EXPECT_LT(off, 160) << "pixels away from the nine-slice model";
  EXPECT_GT(lit, 1000) << "the frame was drawn";
  EXPECT_EQ(gl().PixelAt(20, 20) & 0xFFFFFF, 0u) << "nothing outside the rectangle";
  glDisable(GL_BLEND);
}

}  // namespace
