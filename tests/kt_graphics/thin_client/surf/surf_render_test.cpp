// The render walk and the rectangle surface: the walk's arithmetic on recording surfaces,
// and pages of rectangles drawn on Mesa against the numpy model in
// tools/oracles/surface_oracle.py.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shader_test_util.h"
#include "clip_stack.h"
#include "graphstore.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf.h"
#include "graphic_encoder.h"
#include "surf_gradient.h"
#include "surf_panels.h"
#include "surf_rect.h"
#include "dibdc.h"
#include "ktmsg.h"
#include "rgb_dib.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_test_util.h"
#include "test_support.h"

namespace {

// Records the alpha and the pass's dim level of each draw.
class RecordingSurf : public CSurf {
 public:
  // The one rectangle is passed for both geometry arguments, so a surface stands at the same place
  // in layout 0, in layout 1 and in a blend between them, and a missing draw can't come from a
  // second, different rectangle.
  RecordingSurf(CSurf* parent, int id, const CKTRect& r) : CSurf(parent, id, r, r, 0) {}
  // Touches no GL, so the walk can be tested in plain TEST cases without a context. The alpha
  // received is what the walk has already worked out from the ancestors, the dimming and the
  // layout blend.
  void Draw(int alpha, CClipStack*, const Matrix4, CRenderPass* pass) override {
    draws.push_back({alpha, pass->dimLevel});
  }
  struct Entry {
    int alpha;
    int dim;
  };
  // One entry per call, in call order. Empty after a walk means the walk skipped this surface, and
  // the size counts the frames that reached it.
  std::vector<Entry> draws;
};

// Makes the child with the parent as its first constructor argument, then adds it to the parent's
// child list. Both steps are needed, because a surface that is only constructed with a parent,
// like the stack rectangles further down, is not part of the walk. Tests delete none of the
// children added this way.
template <typename T, typename... Args>
T* AddChild(CSurf* parent, Args&&... args) {
  T* child = new T(parent, std::forward<Args>(args)...);
  parent->AddChild(child);
  return child;
}

// Declared early because the fade panel test builds its body with it, while the definition stands
// with the gradient helpers.
void PutI32(std::vector<uint8_t>* out, int32_t v);

// Wraps raw bytes as a configuration message. ReadConfig reads from the message's current
// position, so the body is written and then rewound; without the rewind the reader would start
// behind the last byte. A body may be cut short on purpose, since the given length is what counts.
// The caller keeps the result alive while a surface reads it.
std::unique_ptr<CKTMSG> ConfigMsg(const uint8_t* body, size_t length) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(length) + 8);
  msg->WriteBytes(body, static_cast<int>(length));
  msg->Rewind();
  return msg;
}

// Enough for walks over surfaces that ignore the matrix. The pixel tests use the root's projection
// instead.
Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(TintColorTest, Table) {
  // The top byte of the first argument is the tint's strength. Here it is 0, so the second
  // argument comes back unchanged.
  EXPECT_EQ(TintColor(0x00FF0000u, 0x00123456u), 0x00123456u);
  // At strength 255 the tint's channels scale the colour's: red 0x40 x 255 / 255 stays 0x40, while
  // green and blue are scaled by 0 and vanish.
  EXPECT_EQ(TintColor(0xFF0000FFu, 0x00404040u), 0x00000040u);
  // Strength 0 ignores the tint whatever its colour; the top byte of the result is 0.
  EXPECT_EQ(TintColor(0x00FFFFFFu, 0xFF102030u), 0xFF102030u);
  // The colour's own top byte, 0xFF, passes through at strength 0 but is cleared as soon as the
  // tint has a strength, here 0x80.
  EXPECT_EQ(TintColor(0x80FFFFFFu, 0xFF000000u) >> 24, 0u);
}

// Five surfaces each give the walk another reason to draw or to skip, and three passes go over the
// same tree: layout 0 alone, a blend halfway to layout 1, and a layout that doesn't exist. The
// recorders pile up entries across the passes, so the order of the checks matters.
TEST(RenderWalkTest, LayoutVisibilityDimAndSuspension) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  auto* hidden = AddChild<RecordingSurf>(&root, 2, CKTRect(0, 0, 50, 50));
  // Hidden in layout 0 only. The plain pass must skip it, and the blended pass must bring it in
  // with layout 1's share.
  hidden->SetStyle(SurfStyle::kHiddenLayout0);
  auto* dimParent = AddChild<RecordingSurf>(&root, 3, CKTRect(0, 0, 100, 100));
  // A dim level is set on a parent but takes effect on descendants with the dimmable style. It
  // reaches them through the pass, which is why the recorder notes the pass's level too.
  dimParent->SetDimLevel(128);
  auto* dimmed = AddChild<RecordingSurf>(dimParent, 4, CKTRect(5, 5, 20, 20));
  dimmed->SetStyle(SurfStyle::kDimmable);
  auto* suspended = AddChild<RecordingSurf>(&root, 5, CKTRect(0, 0, 30, 30));
  suspended->SetSuspended(1);
  // Lies wholly beyond the 200 x 200 clip, so it is skipped by position alone; no style or flag on
  // it says so.
  auto* outside = AddChild<RecordingSurf>(&root, 6, CKTRect(300, 300, 30, 30));

  CClipStack clip;
  clip.Init(CKTRect(0, 0, 200, 200));
  // Taken after Init and compared later, so the test doesn't assume what depth a fresh clip stack
  // reports.
  const int baseDepth = clip.GetClipDepth();
  CRenderPass single;
  EXPECT_EQ(root.Render(255, &clip, kIdentity, &single), 1);
  EXPECT_TRUE(hidden->draws.empty());
  ASSERT_EQ(dimmed->draws.size(), 1u);
  // Dimming by 128 leaves 255 - 128 = 127 parts of 255, so an alpha of 255 becomes 127.
  EXPECT_EQ(dimmed->draws[0].alpha, 255 * 127 / 255);
  EXPECT_EQ(dimmed->draws[0].dim, 128);
  EXPECT_TRUE(suspended->draws.empty());
  EXPECT_TRUE(outside->draws.empty());
  // Every push was popped again.
  EXPECT_EQ(clip.GetClipDepth(), baseDepth);
  // The walk shifts the offset and depth in the shared pass as it goes down and has to restore
  // them on the way up; a leftover would displace whatever is drawn next with the same pass.
  EXPECT_EQ(single.offsetX, 0);
  EXPECT_EQ(single.depth, 0);

  CRenderPass blended;
  blended.blendMode = 2;
  // Halfway between the layouts, a surface that exists only in layout 1 gets 500 of 1000 parts of
  // the alpha: 255 x 500 / 1000 = 127 after truncation.
  blended.blendPerMille = 500;
  root.Render(255, &clip, kIdentity, &blended);
  ASSERT_EQ(hidden->draws.size(), 1u);
  EXPECT_EQ(hidden->draws[0].alpha, 127);
  // A pass layout outside 0 and 1 draws nothing.
  CRenderPass bad;
  bad.layout = 3;
  EXPECT_EQ(root.Render(255, &clip, kIdentity, &bad), 0);
}

// A cached group whose size changes from frame to frame would need a new buffer each time, so the
// walk leaves the cache out while such an animation runs. The width here goes from 100 to 150.
TEST(RenderWalkTest, CachedGroupResizingUnderAnAnimationIsDrawnDirectly) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  auto* group = AddChild<RecordingSurf>(&root, 2, CKTRect(10, 10, 100, 100));
  group->SetStyle(SurfStyle::kCachedGroup);
  auto* child = AddChild<RecordingSurf>(group, 3, CKTRect(0, 0, 20, 20));
  group->AnimateRect(0, 6, CKTRect(10, 10, 100, 100), CKTRect(10, 10, 150, 100), 0, 500, 0, 0, 0);
  // Makes sure the resize is really pending. Without a running animation 6 the group would be an
  // ordinary cached group and the checks below would test something else.
  ASSERT_NE(group->FindAnimation(6), nullptr);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 200, 200));
  CRenderPass pass;
  // Two frames, so that a buffer made late, on the second visit, would be noticed as well.
  for (int frame = 0; frame < 2; ++frame) root.Render(255, &clip, kIdentity, &pass);
  // No frame buffer was made; the group and its child were drawn as they are each frame.
  EXPECT_EQ(group->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_EQ(group->draws.size(), 2u);
  EXPECT_EQ(child->draws.size(), 2u);
  // The animation has not run out by now, so it is removed before the surfaces are destroyed.
  group->DeleteAllAnimations();
}

// A surface with the root 3D style is not drawn where the walk meets it. It is put on the clip
// stack's deferred list, and the test checks both halves: no draw, and one entry waiting.
TEST(RenderWalkTest, Root3DSurfacesWaitForTheDeferredPass) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  auto* deferred = AddChild<RecordingSurf>(&root, 2, CKTRect(0, 0, 50, 50));
  deferred->SetStyle(SurfStyle::kRoot3D);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 200, 200));
  CRenderPass pass;
  root.Render(255, &clip, kIdentity, &pass);
  EXPECT_TRUE(deferred->draws.empty());
  EXPECT_EQ(clip.GetDeferredCount(), 1);
}

// The class table is shared by the whole test program. Each registration made here has to be
// undone at the end, or a later test that builds its own table would find these codes taken.
TEST(RectSurfTest, FactoryCodes) {
  RegisterBasicSurfClasses();
  for (int code : {1, 39, 41, 47, 58, 69, 86, 20, 22, 25, 28, 36, 9, 7, 78, 57, 72}) {
    EXPECT_NE(GetSurfClass(code), nullptr) << code;
  }
  CSurf root(nullptr, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  // Code 39 reads nothing, like the main window.
  std::unique_ptr<CSurf> bg(GetSurfClass(39)(&root, 5, CKTRect(), CKTRect(), 39));
  EXPECT_EQ(bg->GetTypeCode(), 0);
  // The surface goes before its class is taken out of the table.
  bg.reset();
  // Other tests build their own tables.
  for (int code : {1, 39, 41, 47, 58, 69, 86, 20, 22, 25, 28, 36, 9, 7, 78, 57, 72}) UnregisterSurfClass(code);
}

// A configuration read compares what arrives with what is stored, and marks the content dirty only
// for changes that need a new picture. The two bodies differ in a single field, so the second read
// shows which side of that line the corner flags are on.
TEST(RectSurfTest, ConfigurationChangesMarkARedraw) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  CSurfRect rect(&root, 2, CKTRect(0, 0, 5, 5), CKTRect(0, 0, 5, 5), 0, 47);
  // Two colours of three bytes each, red first, then the radius and a 32-bit corner word, low byte
  // first. Bytes 1, 2, 3 therefore read back as 0x030201, with red in the lowest byte.
  const uint8_t first[] = {1, 2, 3, 4, 5, 6, 9, 15, 0, 0, 0};
  auto msg = ConfigMsg(first, sizeof(first));
  rect.ReadConfig(msg.get(), 0);
  EXPECT_EQ(rect.GetColor(0), 0x030201u);
  EXPECT_EQ(rect.GetRadius(), 9);
  EXPECT_NE(rect.GetStateFlags() & SurfState::kContentDirty, 0u);
  // Clears the mark left by the first read; otherwise the last check would see the old one.
  rect.SetStateFlags(0);
  // Only the corner flags change: stored, no redraw.
  const uint8_t second[] = {1, 2, 3, 4, 5, 6, 9, 3, 0, 0, 0};
  msg = ConfigMsg(second, sizeof(second));
  rect.ReadConfig(msg.get(), 0);
  EXPECT_EQ(rect.GetCornerFlags(), 3);
  EXPECT_EQ(rect.GetStateFlags() & SurfState::kContentDirty, 0u);
}

// A level source under the test's control. The microphone and the player give the same level, so
// which of them is asked is decided by the two Has methods alone.
class FakeLevels : public ILevelSource {
 public:
  bool HasMicStream() override { return mic; }
  int GetMicLevel() override { return level; }
  bool HasActiveDevice() override { return false; }
  int GetDeviceLevel() override { return 0; }
  int GetPlayerProgress() override { return level; }
  bool mic = true;
  int level = 37;
};

TEST(RectSurfTest, LevelBarFollowsTheMicrophone) {
  FakeLevels levels;
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 20), CKTRect(0, 0, 200, 20), 0);
  // Each row is the bar's width now, the target width and the duration. At level 37 the target is
  // 200 x 37 / 100 = 74 of the parent's width. Growing from 10 to 74 takes 50, shrinking from 100
  // to 74 takes 125: the bar jumps up quickly and falls back slowly.
  const int cases[][3] = {{10, 74, 50}, {100, 74, 125}};
  for (const auto& c : cases) {
    CSurfRect bar(&root, 2, CKTRect(0, 0, c[0], 20), CKTRect(0, 0, c[0], 20), 0, 1);
    bar.SetStyle(RectStyle::kMicLevelBar);
    // The source is a global pointer, so it is cleared at the start of each round; the bar must
    // cope with having none before it is given the fake.
    SetLevelSource(nullptr);
    bar.OnTimer();  // no source: nothing
    EXPECT_EQ(bar.FindAnimation(6), nullptr);
    SetLevelSource(&levels);
    bar.OnTimer();
    CSurfAnimation* anim = bar.FindAnimation(6);
    ASSERT_NE(anim, nullptr) << c[0];
    EXPECT_EQ(anim->GetTargetRect().width, c[1]);
    EXPECT_EQ(anim->GetDuration(), c[2]);
    // Each round leaves its bar with a running animation, which is removed before the bar leaves
    // scope.
    bar.DeleteAllAnimations();
  }
  // The level stays at 37, so it is the lack of a stream and of an active device, not a level of
  // 0, that keeps the timer from starting an animation.
  levels.mic = false;  // neither a microphone stream nor an active player
  CSurfRect bar(&root, 3, CKTRect(0, 0, 10, 20), CKTRect(0, 0, 10, 20), 0, 1);
  bar.SetStyle(RectStyle::kMicLevelBar);
  bar.OnTimer();
  EXPECT_EQ(bar.FindAnimation(6), nullptr);
  // The fake lives on this test's stack, so the global pointer must not outlast it.
  SetLevelSource(nullptr);
}

TEST(RectSurfTest, EffectiveRadius) {
  // The radius stays one below half the shorter side: for 100 x 40 the half is 20, so a wish of 50
  // becomes 19. For 4 x 4 the half is 2 and the radius 1.
  EXPECT_EQ(CSurfRect::EffectiveRadius(100, 40, 50), 19);
  EXPECT_EQ(CSurfRect::EffectiveRadius(4, 4, 2), 1);
}

// ---- Pixels ----

struct PixRect {
  // Page coordinates counted from the top left corner, with the parents' offsets already added,
  // unlike the coordinates a child surface is made with.
  int x, y, w, h;
  uint32_t rgb;  // 0x00BBGGRR
  // The effective alpha after dimming. With 0 the rectangle adds no colour, but its edges are
  // still left out of the comparison.
  int alpha;
  // The name of the blend as the model knows it: "normal", "add" or "darken" in these tests.
  const char* blend;
};

class SurfPixelTest : public shadertest::ShaderSetTest {
 protected:
  // The projection gets this size for both sides, so one unit of a surface is one pixel of the
  // frame. The frame comparison also uses it as the row length.
  static constexpr int kSize = 256;

  // Renders the root's tree into the cleared frame with the projection of the window.
  void RenderTree(CSurf* root, uint32_t backdrop = 0) {
    // State left by an earlier draw must not leak in: blending goes off, and colour, stencil and
    // depth start from known values. A stencil clip counts on the zeros.
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    root->GetProjectionMatrix(projection, kSize, kSize);
    // The clip stack and the pass are new for each frame. What carries over between two calls is
    // held by the surfaces themselves or by GL.
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    pass.stencilOwner = root;
    pass.backdropTexture = backdrop;
    root->Render(255, &clip, projection, &pass);
    // A stencil clip can leave the test switched on, which would cut later draws in the same
    // context.
    glDisable(GL_STENCIL_TEST);
  }

  // Draws a vector list over the whole cleared frame with the window's projection.
  void DrawEncoder(CGraphicEncoder& encoder, int alpha) {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Matrix4 projection;
    // This surface is never drawn. A vector list has no surface of its own, so the probe lends it
    // the projection a root of the same size would get.
    CSurf probe(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
    probe.GetProjectionMatrix(projection, kSize, kSize);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    encoder.Draw(alpha, projection, &pass, &clip, 0, kSize, kSize);
  }

  // The frame against the model, away from the rectangles' edges (the projection is one
  // to one only up to rounding there).
  void ExpectFrame(const std::vector<PixRect>& rects, const char* label,
                   const std::string& boxes = "", int margin = 1) {
    // The request is one line of JSON: the size, a black background and the rectangles in drawing
    // order, since later ones are blended over earlier ones.
    std::ostringstream json;
    json << "{\"w\":" << kSize << ",\"h\":" << kSize << ",\"bg\":[0,0,0],\"rects\":[";
    for (size_t i = 0; i < rects.size(); ++i) {
      const PixRect& r = rects[i];
      json << (i ? "," : "") << "{\"x\":" << r.x << ",\"y\":" << r.y << ",\"w\":" << r.w
           << ",\"h\":" << r.h << ",\"rgb\":[" << (r.rgb & 0xFF) << "," << ((r.rgb >> 8) & 0xFF)
           << "," << ((r.rgb >> 16) & 0xFF) << "],\"alpha\":" << r.alpha << ",\"blend\":\""
           << r.blend << "\"}";
    }
    // The boxes are ready-made JSON from the caller, for corner-shaded areas that a single colour
    // can't describe. The key is left out when there are none.
    json << "]" << (boxes.empty() ? "" : ",\"boxes\":[" + boxes + "]") << "}\n";
    bool ok = false;
    const std::string answer =
        kttest::RunPythonWithInput("tools/oracles/surface_oracle.py", {}, json.str(), &ok);
    ASSERT_TRUE(ok) << "the surface oracle failed: it needs /usr/bin/python3 with numpy "
                       "(Debian package python3-numpy)";
    std::string hex = answer.substr(0, answer.find('\n'));
    const std::vector<unsigned char> want = kttest::FromHex(hex);
    // Three bytes for each of the 256 x 256 pixels, 196608 in all. The check comes before the loop
    // that indexes into them. As in any helper, a failed ASSERT leaves this function only, and the
    // calling test goes on.
    ASSERT_EQ(want.size(), static_cast<size_t>(kSize * kSize * 3));
    // True for pixels within the margin of any side of any listed rectangle. For x 10, width 120
    // and margin 1 it skips columns 9 to 11 and 129 to 131, and only along the rectangle's own
    // height, so the rest of those columns is still compared. Sides covered by a later rectangle
    // are skipped too.
    auto nearEdge = [&](int x, int y) {
      for (const PixRect& r : rects) {
        const bool inY = y >= r.y - margin && y <= r.y + r.h + margin;
        const bool inX = x >= r.x - margin && x <= r.x + r.w + margin;
        if (inY && (std::abs(x - r.x) <= margin || std::abs(x - (r.x + r.w)) <= margin)) return true;
        if (inX && (std::abs(y - r.y) <= margin || std::abs(y - (r.y + r.h)) <= margin)) return true;
      }
      return false;
    };
    const std::vector<uint32_t> frame = gl().ReadPixels();
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (nearEdge(x, y)) continue;
        // GL gives the bottom row first and the model the top row first, so y = 0 here is row 255
        // of the frame.
        const uint32_t got = frame[static_cast<size_t>(kSize - 1 - y) * kSize + x];
        for (int ch = 0; ch < 3; ++ch) {
          const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
          const int w = want[static_cast<size_t>(y * kSize + x) * 3 + ch];
          // Three steps per channel are allowed for rounding in the blends. A larger difference
          // counts the pixel once, however many channels are off, and the first one is kept for
          // the message.
          if (std::abs(g - w) > 3) {
            if (mismatches++ == 0) {
              first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                      std::to_string(ch) + " got " + std::to_string(g) + " want " +
                      std::to_string(w);
            }
            break;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << label << ": first at " << first;
  }

  // The rectangle is relative to its parent. The style replaces the whole style word, so flags
  // have to be combined in the argument. The alpha is set directly, without an animation, so the
  // first frame already shows it.
  CSurfRect* Rect(CSurf* parent, int id, const CKTRect& r, uint32_t color, int alpha = 255,
                  uint32_t style = 0) {
    auto* rect = new CSurfRect(parent, id, r, r, color, 1);
    rect->SetStyle(style);
    rect->SetAlphaDirect(alpha);
    parent->AddChild(rect);
    return rect;
  }
};

TEST_F(SurfPixelTest, NestedRectanglesWithBlendsAndDim) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  CSurfRect* a = Rect(&root, 2, CKTRect(10, 20, 120, 80), 0x000000C0);
  // Lies at (20, 10) inside a parent at (10, 20), so the model is given (30, 30).
  Rect(a, 3, CKTRect(20, 10, 40, 30), 0x00FF4000, 128);
  Rect(&root, 4, CKTRect(150, 30, 60, 60), 0x00202020, 255, RectStyle::kAdditive);
  // Overlaps the additive square in x 180 to 210 and y 60 to 90. The order of these two calls is
  // the drawing order, and the model's list has to keep it.
  Rect(&root, 5, CKTRect(180, 60, 60, 60), 0x00808080, 255, RectStyle::kDarken);
  CSurfRect* dimParent = Rect(&root, 6, CKTRect(20, 140, 100, 80), 0x0000A000);
  // The parent keeps its own full alpha, as the expected list shows; only the dimmable child
  // inside it falls to 127.
  dimParent->SetDimLevel(128);
  Rect(dimParent, 7, CKTRect(10, 10, 30, 30), 0x00FFFFFF, 255, SurfStyle::kDimmable);
  // The pass draws layout 0, so this square must not appear and has no entry in the expected list.
  Rect(&root, 8, CKTRect(150, 150, 40, 40), 0x00FFFFFF, 255, SurfStyle::kHiddenLayout0);
  RenderTree(&root);
  ExpectFrame({{10, 20, 120, 80, 0x000000C0, 255, "normal"},
               {30, 30, 40, 30, 0x00FF4000, 128, "normal"},
               {150, 30, 60, 60, 0x00202020, 255, "add"},
               {180, 60, 60, 60, 0x00808080, 255, "darken"},
               {20, 140, 100, 80, 0x0000A000, 255, "normal"},
               {30, 150, 30, 30, 0x00FFFFFF, 127, "normal"}},
              "nested rectangles");
}

TEST_F(SurfPixelTest, BackdropLiesUnderTheRectangle) {
  CKTDibDC image(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    // The pixel word has red in its low byte, like the colours of PixRect, so 0xFF20A0E0 is
    // expected as 0x20A0E0.
    for (int x = 0; x < kSize; ++x) *image.GetPixelPtr(x, y) = 0xFF20A0E0u;
  }
  auto* dib = new CRGBDIB();
  dib->CreateTextureNow(&image);
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  // Two rectangles alike in colour and alpha, of which only the first asks for the backdrop. The
  // second shows that a texture in the pass is not enough without the style.
  Rect(&root, 2, CKTRect(40, 40, 120, 80), 0x00000080, 128, RectStyle::kBackdrop);
  Rect(&root, 3, CKTRect(40, 160, 120, 60), 0x00000080, 128);
  RenderTree(&root, static_cast<uint32_t>(dib->GetTexture()));
  // The picture is drawn at the full alpha of the ancestors, the colour at its own over it;
  // without the style there is no backdrop.
  ExpectFrame({{40, 40, 120, 80, 0x20A0E0, 255, "normal"},
               {40, 40, 120, 80, 0x000080, 128, "normal"},
               {40, 160, 120, 60, 0x000080, 128, "normal"}},
              "backdrop");
  // Released after the frame has been drawn and read, since the pass refers to the texture by its
  // bare name.
  dib->Release();
}

TEST_F(SurfPixelTest, StencilClipsChildrenToTheParent) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  // The style 0x2000 makes the parent clip its children through the stencil. The child starts at
  // (90, 70) on the page and measures 120 x 100, of which 140 - 90 = 50 by 100 - 70 = 30 pixels
  // lie inside the parent.
  CSurfRect* clipper = Rect(&root, 2, CKTRect(40, 40, 100, 60), 0x00400000, 255, 0x2000);
  Rect(clipper, 3, CKTRect(50, 30, 120, 100), 0x000000FF);
  RenderTree(&root);
  ExpectFrame({{40, 40, 100, 60, 0x00400000, 255, "normal"},
               {90, 70, 50, 30, 0x000000FF, 255, "normal"}},
              "stencil clip");
  // The same clip on the next frame is not drawn into the stencil again, and still clips.
  RenderTree(&root);
  ExpectFrame({{40, 40, 100, 60, 0x00400000, 255, "normal"},
               {90, 70, 50, 30, 0x000000FF, 255, "normal"}},
              "stencil clip, second frame");
}

TEST_F(SurfPixelTest, CachedGroupMatchesDirectDrawing) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  // Caching must not change the picture, so the expected list is what direct drawing would give,
  // with the children moved by the group's corner: (10, 10) becomes (40, 40) and (70, 20) becomes
  // (100, 50).
  CSurfRect* group = Rect(&root, 2, CKTRect(30, 30, 140, 100), 0x00003060, 255,
                          SurfStyle::kCachedGroup);
  Rect(group, 3, CKTRect(10, 10, 50, 40), 0x0000C0C0);
  Rect(group, 4, CKTRect(70, 20, 40, 60), 0x00C00000, 255);
  // Without children a cached group draws nothing, not even itself.
  Rect(&root, 5, CKTRect(200, 200, 30, 30), 0x00FFFFFF, 255, SurfStyle::kCachedGroup);
  RenderTree(&root);
  EXPECT_NE(group->GetFrameBufferName(), CSurf::kNoGLName);
  // The group's own draw happens in the buffer too, under its children.
  const std::vector<PixRect> want = {{30, 30, 140, 100, 0x00003060, 255, "normal"},
                                     {40, 40, 50, 40, 0x0000C0C0, 255, "normal"},
                                     {100, 50, 40, 60, 0x00C00000, 255, "normal"}};
  ExpectFrame(want, "cached group, first frame");
  // The buffer exists by now and nothing has changed, so this frame checks that showing it again
  // gives the same picture.
  RenderTree(&root);
  ExpectFrame(want, "cached group, second frame");
  // Done while the context is current. The name must go back to the empty value, so that the
  // surface doesn't take a deleted buffer for a live one.
  group->ReleaseGLObjects();
  EXPECT_EQ(group->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SurfPixelTest, GroupTooLargeForAFrameBufferIsDrawnDirectly) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  surftest::ReportCapture reports;
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  // One pixel wider than a texture may be on this driver, so no buffer can hold the group,
  // whatever the machine.
  auto* group = new CSurf(&root, 2, CKTRect(0, 0, maxSize + 1, 100),
                          CKTRect(0, 0, maxSize + 1, 100), 0);
  group->SetStyle(SurfStyle::kCachedGroup);
  root.AddChild(group);
  Rect(group, 3, CKTRect(20, 20, 60, 40), 0x0000FF00);
  RenderTree(&root);
  // GL can hold several error flags and returns one per call, so the loop runs until none is left.
  // This test accepts errors and looks at the picture and the group's state instead.
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(group->GetFrameBufferName(), CSurf::kNoGLName);
  ExpectFrame({{20, 20, 60, 40, 0x0000FF00, 255, "normal"}}, "oversized group");
  // Not retried every frame: the tree is not marked dirty again.
  root.ClearStateFlagsDeep(SurfState::kContentDirty);
  RenderTree(&root);
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(group->GetStateFlags() & SurfState::kContentDirty, 0u);
  ExpectFrame({{20, 20, 60, 40, 0x0000FF00, 255, "normal"}}, "oversized group, again");
}

TEST_F(SurfPixelTest, CodeThirtyNineIsABlueRectangleThatIgnoresItsConfiguration) {
  RegisterBasicSurfClasses();
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  CSurf* blue = GetSurfClass(39)(&root, 2, CKTRect(30, 40, 120, 90), CKTRect(30, 40, 120, 90), 39);
  root.AddChild(blue);
  // A rectangle's class part (two colours and a radius) changes nothing.
  const uint8_t config[] = {0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 20};
  auto msg = ConfigMsg(config, sizeof(config));
  blue->ReadConfig(msg.get(), 0);
  RenderTree(&root);
  ExpectFrame({{30, 40, 120, 90, 0x00FF0000, 255, "normal"}}, "code 39");
  for (int code : {1, 39, 41, 47, 58, 69, 86, 20, 22, 25, 28, 36, 9, 7, 78, 57, 72}) UnregisterSurfClass(code);
}

TEST_F(SurfPixelTest, GroupsAndRadiusClipsBeyondTheDriverAreNeverAskedOfGL) {
  // Sizes a controller can send (20114, 20118): the frame buffer is never asked of GL past
  // its limits; the group and the clip draw their children directly, with one log line.
  GLint maxTexture = 0;
  GLint maxViewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  // A frame buffer must fit the texture limit and both viewport limits, so the smallest of the
  // three decides.
  const int limit = std::min<int>(maxTexture, std::min(maxViewport[0], maxViewport[1]));
  // The flag says whether a buffer is expected. The last row lies exactly on the limit and must
  // still be cached, which catches a comparison that is off by one.
  const struct {
    int width;
    int height;
    bool cached;
    const char* why;
  } cases[] = {
      {0x7FFFFFFF, 100, false, "2^31 - 1 wide"},
      {100, 0x7FFFFFFF, false, "2^31 - 1 high"},
      {0x7FFFFFFF, 0x7FFFFFFF, false, "2^31 - 1 both ways"},
      {limit + 1, 100, false, "one past the driver's limit"},
      {100, limit + 1, false, "one past the driver's limit, high"},
      {limit, 100, true, "at the driver's limit"},
  };
  for (const auto& c : cases) {
    // Each size is tried on both kinds of surface that draw their children into a buffer.
    for (const bool radiusClip : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (radiusClip ? ", radius clip" : ", cached group"));
      // Clears errors left over from before, so the check after the two frames reports only what
      // this round caused.
      while (glGetError() != GL_NO_ERROR) {
      }
      // A new capture for each round, so the log lines are counted from zero.
      surftest::ReportCapture reports;
      CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
      const CKTRect r(0, 0, c.width, c.height);
      CSurf* group = nullptr;
      if (radiusClip) {
        auto* clipper = new CSurfRadiusClip(&root, 2, r, r, 86);
        const uint8_t radius[4] = {30, 0, 0, 0};
        auto msg = ConfigMsg(radius, 4);
        clipper->ReadConfig(msg.get(), 0);
        group = clipper;
      } else {
        group = new CSurf(&root, 2, r, r, 0);
        group->SetStyle(SurfStyle::kCachedGroup);
      }
      root.AddChild(group);
      Rect(group, 3, CKTRect(20, 20, 60, 40), 0x0000FF00);
      RenderTree(&root);
      // The second frame is what makes the count of log lines meaningful: a group that can't be
      // cached must report it once, not in each frame.
      RenderTree(&root);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_EQ(group->GetFrameBufferName() != CSurf::kNoGLName, c.cached);
      // The point lies inside the child, which covers x 20 to 80 and y 20 to 60, so the child must
      // be visible whether or not a buffer was used.
      EXPECT_EQ(gl().PixelAt(50, 40) & 0xFFFFFF, 0x00FF00u) << "the child is drawn";
      int lines = 0;
      for (const std::string& line : reports.LogLines()) {
        // Tied to the wording of the log message; a change there has to be made here too.
        if (line.find("drawn uncached") != std::string::npos) ++lines;
      }
      EXPECT_EQ(lines, c.cached ? 0 : 1);
      group->ReleaseGLObjects();
    }
  }
}

TEST_F(SurfPixelTest, CachedGroupsGiveTheBackgroundColourBack) {
  // The root as the main window: a rectangle of id 0 whose draw sets the clear colour. A
  // cached group made, then redrawn, must leave the next frame's background as it was.
  CSurfRect root(nullptr, 0, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize),
                 0x00FF8000, 0);
  // The flag is added to those already set, so the root redraws itself and sets its clear colour
  // in the first frame.
  root.SetStateFlags(root.GetStateFlags() | SurfState::kContentDirty);
  CSurfRect* group = Rect(&root, 2, CKTRect(30, 30, 100, 80), 0x00003060, 255,
                          SurfStyle::kCachedGroup);
  Rect(group, 3, CKTRect(10, 10, 50, 40), 0x0000C0C0);
  // Does the same as RenderTree, except that it doesn't set the clear colour. RenderTree would
  // overwrite a colour left behind by the group's buffer and so hide what this test looks for.
  auto frame = [&] {
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    root.GetProjectionMatrix(projection, kSize, kSize);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    pass.stencilOwner = &root;
    root.Render(255, &clip, projection, &pass);
  };
  for (const char* step : {"made", "redrawn"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "redrawn") {
      // Makes the group draw into its existing buffer again, which is another path through the
      // clear colour than making the buffer.
      group->SetStateFlags(group->GetStateFlags() | SurfState::kContentDirty);
    }
    frame();
    EXPECT_NE(group->GetFrameBufferName(), CSurf::kNoGLName);
    // A colour spoiled while the buffer was filled would show only at the next clear, so a second
    // frame is needed before the pixels are read.
    frame();
    // The point (200, 200) lies outside the group, which ends at (130, 110), so it shows nothing
    // but the cleared background.
    EXPECT_EQ(gl().PixelAt(200, 200) & 0xFFFFFF, 0xFF8000u) << "background";
    EXPECT_EQ(gl().PixelAt(50, 50) & 0xFFFFFF, 0x00C0C0u) << "the group's child";
  }
}

TEST_F(SurfPixelTest, ColorBoxShadesItsCorners) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  auto* box = new CSurfColorBox(&root, 2, CKTRect(20, 30, 160, 120), CKTRect(20, 30, 160, 120), 22);
  root.AddChild(box);
  // Colour and alpha for top-left, top-right, bottom-left, bottom-right.
  std::vector<uint8_t> body;
  // Each corner takes four bytes, red first and alpha last, and all are opaque here.
  for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}) {
    body.push_back(c & 0xFF);
    body.push_back((c >> 8) & 0xFF);
    body.push_back((c >> 16) & 0xFF);
    body.push_back(255);
  }
  auto msg = ConfigMsg(body.data(), body.size());
  box->ReadConfig(msg.get(), 0);
  RenderTree(&root);
  // The rectangle has alpha 0 and is listed for its edges alone; the shading comes from the box,
  // whose corners are in the same order as in the body.
  ExpectFrame({{20, 30, 160, 120, 0, 0, "normal"}}, "colour box",
              "{\"x\":20,\"y\":30,\"w\":160,\"h\":120,\"corners\":[[255,0,0],[0,255,0],"
              "[0,0,255],[255,255,255]]}");
}

TEST_F(SurfPixelTest, RadiusClipShowsItsChildrenWithRoundCorners) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  auto* clipper = new CSurfRadiusClip(&root, 2, CKTRect(40, 40, 120, 100), CKTRect(40, 40, 120, 100), 86);
  root.AddChild(clipper);
  uint8_t radius[4] = {30, 0, 0, 0};
  auto msg = ConfigMsg(radius, 4);
  clipper->ReadConfig(msg.get(), 0);
  // Fills the clip completely, so whatever is missing at the corners was cut by the radius and not
  // by the child's own shape.
  auto* child = new CSurfRect(clipper, 3, CKTRect(0, 0, 120, 100), CKTRect(0, 0, 120, 100), 0x0000FF00, 1);
  clipper->AddChild(child);
  // Children of a radius clip are drawn into its buffer, so they must name it as the group they
  // belong to.
  EXPECT_EQ(child->GetGroupRoot(), clipper);
  RenderTree(&root);
  EXPECT_NE(clipper->GetFrameBufferName(), CSurf::kNoGLName);
  // Inside: the child's green; at the corner: nothing.
  EXPECT_EQ(gl().PixelAt(100, 90) & 0xFFFFFF, 0x00FF00u);
  // With radius 30 the corner's circle has its centre at (70, 70). The point (41, 41) is about 41
  // pixels away and so cut off, and (158, 138) is the same case at the opposite corner. The point
  // (100, 42) lies between the corners on the straight edge and stays green.
  EXPECT_EQ(gl().PixelAt(41, 41) & 0xFFFFFF, 0u);
  EXPECT_EQ(gl().PixelAt(158, 138) & 0xFFFFFF, 0u);
  EXPECT_EQ(gl().PixelAt(100, 42) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(SurfPixelTest, PanelFindsASourceCreatedLater) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  auto* panel = new CSurfPanel(&root, 2, CKTRect(50, 60, 80, 40), CKTRect(50, 60, 80, 40), 28);
  panel->SetStyle(0x10000);
  root.AddChild(panel);
  // The id of the source surface, 77, low byte first. No surface has that id yet, so the first
  // frame must leave the panel's place black.
  uint8_t source[4] = {77, 0, 0, 0};
  auto msg = ConfigMsg(source, 4);
  panel->ReadConfig(msg.get(), 0);
  RenderTree(&root);
  EXPECT_EQ(gl().PixelAt(90, 80) & 0xFFFFFF, 0u);

  // The picture surface appears: a full-window image in one colour.
  class PictureSurf : public CSurf {
   public:
    // Has the id the panel looks for and offers its picture through GetRenderObject. It measures 1
    // x 1, so the colour found in the panel's area can't come from this surface drawing there
    // itself.
    PictureSurf(CSurf* parent, CRGBDIB* dib)
        : CSurf(parent, 77, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 0), dib_(dib) {}
    CRenderObject* GetRenderObject() override { return dib_; }
    CRGBDIB* dib_;
  };
  CKTDibDC image(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) *image.GetPixelPtr(x, y) = 0xFF2080C0u;
  }
  auto* dib = new CRGBDIB();
  dib->CreateTextureNow(&image);
  // The lookup that failed in the first frame has to be repeated, or the panel would stay empty
  // for good. The new surface is put in front of the panel in the child list.
  root.AddChildFirst(new PictureSurf(&root, dib));
  RenderTree(&root);
  // The panel samples the picture at its own screen place: the picture's colour.
  EXPECT_EQ(gl().PixelAt(90, 80) & 0xFFFFFF, 0x2080C0u);
  EXPECT_EQ(gl().PixelAt(20, 20) & 0xFFFFFF, 0u);
  EXPECT_NE(panel->GetTexture(), -1);
  dib->Release();
}

TEST_F(SurfPixelTest, FadePanelModesZeroAndUnknown) {
  CKTDibDC image(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) *image.GetPixelPtr(x, y) = 0xFF40C020u;
  }
  auto* dib = new CRGBDIB();
  dib->CreateTextureNow(&image);
  class PictureSurf : public CSurf {
   public:
    PictureSurf(CSurf* parent, CRGBDIB* d)
        : CSurf(parent, 77, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 0), dib_(d) {}
    CRenderObject* GetRenderObject() override { return dib_; }
    CRGBDIB* dib_;
  };
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  root.AddChild(new PictureSurf(&root, dib));
  // Geometry mode 0 of a fading panel draws as a plain panel; mode 3 draws nothing.
  const int modes[2][2] = {{0, 20}, {3, 20}};
  CSurfPanel* panels[2];
  for (int i = 0; i < 2; ++i) {
    // The panels stand side by side at x 20 and x 140, so a wrongly drawn second one would show on
    // black.
    panels[i] = new CSurfPanel(&root, 2 + i, CKTRect(20 + 120 * i, 40, 90, 60),
                               CKTRect(20 + 120 * i, 40, 90, 60), 36);
    panels[i]->SetStyle(0x10000);
    root.AddChild(panels[i]);
    std::vector<uint8_t> body;
    PutI32(&body, 77);
    PutI32(&body, modes[i][0]);
    PutI32(&body, modes[i][1]);
    auto msg = ConfigMsg(body.data(), body.size());
    panels[i]->ReadConfig(msg.get(), 0);
  }
  RenderTree(&root);
  ExpectFrame({{20, 40, 90, 60, 0x40C020, 255, "normal"}}, "fade panel modes");
  dib->Release();
}

TEST(PanelSurfTest, NestedStencilRequestsAreIgnored) {
  CSurf surf(nullptr, 1, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0);
  CRenderPass pass;
  // One stencil clip is already in force. A further request must return 0 and leave the depth
  // alone; a caller that counted it anyway would later take off a clip it never put on.
  pass.stencilDepth = 1;
  EXPECT_EQ(surf.PushStencilClip(kIdentity, &pass, 3, 0), 0);
  EXPECT_EQ(pass.stencilDepth, 1);
}

TEST(PanelSurfTest, BorderAndMirrorEdges) {
  // The border stays one below half the shorter side, like the radius of a rectangle: half of 10
  // is 5, so 8 becomes 4.
  EXPECT_EQ(CSurfBorderBox::EffectiveBorder(8, 10, 10), 4);
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  auto* mirror = new CSurfMirror(&root, 2, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 9);
  root.AddChild(mirror);
  // Strength 0 in layout 0, 90 in layout 1; offsets 10 and -4.
  uint8_t body[] = {0, 90, 10, 0, 0xFC, 0xFF, 1, 2, 3};
  auto msg = ConfigMsg(body, sizeof(body));
  mirror->ReadConfig(msg.get(), 0);
  // The mirror puts its values on the clip stack as a tag while its children are drawn, so they
  // can be seen only from inside a child's Draw. The initial -1 makes the expected 0 prove that
  // Draw really ran.
  struct TagProbe : CSurf {
    TagProbe(CSurf* p) : CSurf(p, 3, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0) {}
    void Draw(int, CClipStack* clip, const Matrix4, CRenderPass*) override {
      tag = clip->GetTagValue();
      // The offset travels in the tag's pointer as a plain number, so it is converted back through
      // an integer of pointer size, which keeps the sign.
      line = static_cast<int>(reinterpret_cast<intptr_t>(clip->GetTagPointer()));
    }
    int tag = -1;
    int line = 0;
  };
  auto* probe = new TagProbe(mirror);
  mirror->AddChild(probe);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 200, 200));
  CRenderPass pass;
  mirror->Render(255, &clip, kIdentity, &pass);
  EXPECT_EQ(probe->tag, 0);
  pass.layout = 1;
  mirror->Render(255, &clip, kIdentity, &pass);
  EXPECT_EQ(probe->tag, 90);
  EXPECT_EQ(probe->line, -4);
  // The tag must be gone after the walk, or surfaces drawn after the mirror would take it for
  // their own.
  EXPECT_EQ(clip.GetTagValue(), 0);
}

// ---- Gradients, free vertices and the flip card ----

void PutI32(std::vector<uint8_t>* out, int32_t v) {
  // Low byte first. The value is made unsigned before the shift so that negative numbers give
  // their two's complement bytes: -4 becomes FC FF FF FF.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The declared count is separate from the list so that a body can lie about its length. Eight
// header words come first, then the count, then six words (24 bytes) for each vertex.
std::vector<uint8_t> VboConfig(int32_t declaredCount, const std::vector<CSurfVBO::Vertex>& vertices,
                               int32_t shadowAlpha = 0, int32_t shadowSize = 0) {
  std::vector<uint8_t> body;
  for (int32_t f : {0, 0, 0, 0, 0, shadowAlpha, shadowSize, 0}) PutI32(&body, f);
  PutI32(&body, declaredCount);
  for (const CSurfVBO::Vertex& v : vertices) {
    for (int32_t w : {v.xMode, v.yMode, v.x, v.y, static_cast<int32_t>(v.color), 0}) PutI32(&body, w);
  }
  return body;
}

// A class part made by the scripted controller's encoder (surface_configs.<fn>).
std::vector<uint8_t> ControllerBody(const std::string& fn, const std::string& argsJson,
                                    const std::string& kwargsJson = "{}") {
  // Runs the script and decodes the first line of its answer from hex. The arguments are pasted in
  // as JSON text, so the caller must pass valid JSON. EXPECT is used because ASSERT can't return
  // from a function that has a result; on failure the test goes on with whatever could be decoded.
  bool ok = false;
  const std::string hex = kttest::RunPythonScriptServed(
      "tools/peers/controller/surface_config.py", {},
      "{\"fn\": \"" + fn + "\", \"args\": " + argsJson + ", \"kwargs\": " + kwargsJson + "}", &ok);
  EXPECT_TRUE(ok) << "the controller's surface encoder failed (it needs /usr/bin/python3)";
  return kttest::FromHex(hex.substr(0, hex.find('\n')));
}

TEST(VboSurfTest, PlacesAndRefusals) {
  // Mode 1 counts from the far edge, 200 - 10 = 190. Mode 2 takes thousandths of the size, 500 x
  // 200 / 1000 = 100. An unknown mode gives 0.
  EXPECT_EQ(CSurfVBO::Place(1, 10, 200), 190);
  EXPECT_EQ(CSurfVBO::Place(1, 10, 210), 200);  // the shadow pass, size 5
  EXPECT_EQ(CSurfVBO::Place(2, 500, 200), 100);
  EXPECT_EQ(CSurfVBO::Place(7, 500, 200), 0);

  surftest::ReportCapture reports;
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  CSurfVBO vbo(&root, 2, CKTRect(0, 0, 200, 100), CKTRect(0, 0, 200, 100), 0);
  EXPECT_EQ(vbo.GetTypeCode(), 57);
  std::vector<CSurfVBO::Vertex> ten(10, CSurfVBO::Vertex{0, 0, 1, 2, 0xFF0000FFu});
  // A negative count, one more than the ten vertices sent, the largest count, and one chosen for
  // overflow: 0x0AAAAAAB x 24 bytes is 2^32 + 8, which in 32 bits would look like 8 bytes and pass
  // a careless length check.
  for (int32_t bad : {-1, 11, 0x7FFFFFFF, 0x0AAAAAAB}) {
    auto body = VboConfig(bad, ten);
    auto msg = ConfigMsg(body.data(), body.size());
    vbo.ReadConfig(msg.get(), 0);
    EXPECT_TRUE(vbo.GetVertices().empty()) << bad;
  }
  auto body = VboConfig(10, ten);
  auto msg = ConfigMsg(body.data(), body.size());
  vbo.ReadConfig(msg.get(), 0);
  ASSERT_EQ(vbo.GetVertices().size(), 10u);

  // Builds a command with a code, a count and a first index, then one 16-bit value per vertex
  // counting up from 100. The flags are cleared first, so a dirty mark afterwards comes from this
  // command.
  auto command = [&](int32_t code, int32_t count, int32_t first) {
    std::vector<uint8_t> b;
    PutI32(&b, code);
    PutI32(&b, count);
    PutI32(&b, first);
    for (int i = 0; i < count && i < 16; ++i) {
      b.push_back(static_cast<uint8_t>(100 + i));
      b.push_back(0);
    }
    vbo.SetStateFlags(0);
    auto m = ConfigMsg(b.data(), b.size());
    vbo.OnCommand(m.get());
  };
  // Vertices 8 to 10 are asked for, but the last index is 9. The whole command is refused: not
  // even vertex 8, which exists, is changed, and no redraw is marked.
  command(27, 3, 8);
  EXPECT_EQ(vbo.GetVertices()[8].x, 1);
  EXPECT_EQ(vbo.GetStateFlags() & SurfState::kContentDirty, 0u);
  command(27, 3, -1);
  EXPECT_EQ(vbo.GetVertices()[0].x, 1);
  // Vertices 7 to 9 just fit. They take 100, 101 and 102 as their y, and vertex 6 in front of the
  // range keeps its 2.
  command(28, 3, 7);
  EXPECT_EQ(vbo.GetVertices()[7].y, 100);
  EXPECT_EQ(vbo.GetVertices()[9].y, 102);
  EXPECT_EQ(vbo.GetVertices()[6].y, 2);
  EXPECT_NE(vbo.GetStateFlags() & SurfState::kContentDirty, 0u);
}

TEST(FlipSurfTest, FacesAndRotation) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  auto* flip = new CSurfFlip(&root, 2, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 72);
  root.AddChild(flip);
  auto* front = AddChild<RecordingSurf>(flip, 3, CKTRect(0, 0, 10, 10));
  front->SetStyle(CSurfFlip::kFront);
  auto* back = AddChild<RecordingSurf>(flip, 4, CKTRect(0, 0, 10, 10));
  back->SetStyle(CSurfFlip::kBack);
  auto* filter = new CSurf(flip, 5, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 56);
  filter->SetStyle(CSurfFlip::kFront | CSurfFlip::kBack);
  flip->AddChild(filter);
  // Carries both side flags, so its side can't be what keeps it from being drawn. What sets it
  // apart is its place behind the surface with code 56.
  auto* after = AddChild<RecordingSurf>(flip, 6, CKTRect(0, 0, 10, 10));
  after->SetStyle(CSurfFlip::kFront | CSurfFlip::kBack);

  // The side a body names, ours and the controller's alike; a cut body keeps the last one.
  const struct {
    std::vector<uint8_t> body;
    int side;
  } bodies[] = {{{1, 0, 0, 0}, 1},
                {ControllerBody("flip", "[0]"), 0},
                {ControllerBody("flip", "[1]"), 1},
                {{0, 0, 0}, 1},
                {{0, 0, 0, 0}, 0}};
  // The rows depend on their order. The three-byte body must leave side 1 from the row before it,
  // and the last row shows that a complete zero does switch back.
  for (const auto& row : bodies) {
    auto msg = ConfigMsg(row.body.data(), row.body.size());
    flip->ReadConfig(msg.get(), 0);
    EXPECT_EQ(flip->GetSide(), row.side) << row.body.size();
  }
  // Each row is the angle, the rotation left over and the side. Up to 90 degrees the front turns
  // with the angle; beyond that the back is shown, turned by the angle less 180, so 91 gives -89
  // and the back is never mirrored.
  const int table[][3] = {{0, 0, 0}, {90, 90, 0}, {91, -89, 1}, {180, 0, 1}};
  for (const auto& row : table) {
    flip->ApplyAngle(row[0]);
    EXPECT_EQ(flip->GetRotation(1), row[1]) << row[0];
    EXPECT_EQ(flip->GetSide(), row[2]) << row[0];
  }
  // The table ended at 180 degrees, so the back is showing, and the front must not take input
  // although it is still a child.
  EXPECT_EQ(flip->BlocksChildInput(front), 1);
  EXPECT_EQ(flip->BlocksChildInput(back), 0);
  // Turns the card to its front again, so the walk below should reach the front face and not the
  // back.
  flip->ApplyAngle(0);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 200, 200));
  CRenderPass pass;
  flip->RenderChildren(255, &clip, kIdentity, &pass);
  EXPECT_EQ(front->draws.size(), 1u);
  EXPECT_TRUE(back->draws.empty());
  EXPECT_TRUE(after->draws.empty());
}

TEST_F(SurfPixelTest, GradientsAndFreeVertices) {
  const uint32_t green = 0xFF00FF00u;
  // Six corners of two triangles, each placed by another mix of modes. The last uses thousandths,
  // 1000 x 80 / 1000 = 80, and so meets the corner that mode 1 with 0 would give.
  const std::vector<CSurfVBO::Vertex> pair = {{0, 0, 0, 0, green}, {0, 1, 0, 0, green},
                                              {1, 0, 0, 0, green}, {1, 0, 0, 0, green},
                                              {0, 1, 0, 0, green}, {2, 2, 1000, 1000, green}};
  // The same page from our bodies and from the scripted controller's encoders.
  for (const bool fromController : {false, true}) {
    SCOPED_TRACE(fromController ? "controller bodies" : "our bodies");
    CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
    auto* gradient = new CSurfGradient(&root, 2, CKTRect(10, 10, 100, 120), CKTRect(10, 10, 100, 120), 7);
    root.AddChild(gradient);
    // The first colour is the top and the second the bottom, as the expected corners show. The
    // remaining bytes differ from both, so reading at a wrong place would change the picture.
    const uint8_t colors[] = {255, 0, 0, 0, 0, 255, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1};
    auto msg = ConfigMsg(colors, sizeof(colors));
    gradient->ReadConfig(msg.get(), 0);
    // A round gradient whose radius is 0: the rectangle in opaque black, no division.
    auto* flat = new CSurfRoundGradient(&root, 3, CKTRect(130, 10, 60, 60), CKTRect(130, 10, 60, 60), 78);
    root.AddChild(flat);
    // A free-vertex triangle pair covering (150, 100)-(230, 180) in green.
    auto* vbo = new CSurfVBO(&root, 4, CKTRect(150, 100, 80, 80), CKTRect(150, 100, 80, 80), 57);
    root.AddChild(vbo);
    std::vector<uint8_t> body;
    if (fromController) {
      // JSON has no hexadecimal numbers, so the colours are decimal: 4294967295 is 0xFFFFFFFF, and
      // 4278255360 below is the green 0xFF00FF00.
      body = ControllerBody("round_gradient", "[[50, 50, 0], [50, 50, 0], 4294967295]");
      msg = ConfigMsg(body.data(), body.size());
      flat->ReadConfig(msg.get(), 0);
      body = ControllerBody("vbo", "[[[0, 0, 0, 0, 4278255360], [0, 1, 0, 0, 4278255360], "
                                   "[1, 0, 0, 0, 4278255360], [1, 0, 0, 0, 4278255360], "
                                   "[0, 1, 0, 0, 4278255360], [2, 2, 1000, 1000, 4278255360]]]");
    } else {
      flat->SetRadius(0, 0);
      flat->SetColor(0xFFFFFFFFu);
      body = VboConfig(6, pair);
    }
    msg = ConfigMsg(body.data(), body.size());
    vbo->ReadConfig(msg.get(), 0);
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(vbo->GetVertices().size(), pair.size());
    for (size_t i = 0; i < pair.size(); ++i) {
      const CSurfVBO::Vertex& v = vbo->GetVertices()[i];
      // Widened to 64 bits so that the signed places and the unsigned colour fit one list without
      // narrowing.
      EXPECT_EQ(std::vector<int64_t>({v.xMode, v.yMode, v.x, v.y, v.color}),
                std::vector<int64_t>({pair[i].xMode, pair[i].yMode, pair[i].x, pair[i].y, pair[i].color}))
          << i;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    RenderTree(&root);
    // The gradient's rectangle at alpha 0 marks its edges only.
    ExpectFrame({{10, 10, 100, 120, 0, 0, "normal"}, {130, 10, 60, 60, 0, 255, "normal"}, {150, 100, 80, 80, 0x0000FF00, 255, "normal"}},
                "gradients and vertices",
                "{\"x\":10,\"y\":10,\"w\":100,\"h\":120,\"corners\":[[255,0,0],[255,0,0],"
                "[0,0,255],[0,0,255]]}",
                // Free vertices lie at z = -5, a little behind the page: up to 2 pixels in.
                3);
  }
}

TEST(RoundGradientSurfTest, ControllerBodyBuildsOurGeometry) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  CSurfRoundGradient ours(&root, 2, CKTRect(0, 0, 120, 80), CKTRect(0, 0, 120, 80), 78);
  // The setters take the layout first, and the two layouts get different numbers, so a body read
  // with its layouts swapped would not match.
  ours.SetCenter(0, 30, 40);
  ours.SetRadius(0, 25);
  ours.SetCenter(1, 60, 70);
  ours.SetRadius(1, 10);
  CSurfRoundGradient theirs(&root, 3, CKTRect(0, 0, 120, 80), CKTRect(0, 0, 120, 80), 78);
  const std::vector<uint8_t> body =
      ControllerBody("round_gradient", "[[30, 40, 25], [60, 70, 10], 4278190335]");
  auto msg = ConfigMsg(body.data(), body.size());
  theirs.ReadConfig(msg.get(), 0);
  for (int layout = 0; layout < 2; ++layout) {
    // The geometry is compared as the 20 floats built for each layout, on the CPU and without a
    // context.
    float a[20];
    float b[20];
    ASSERT_TRUE(ours.BuildVertices(layout, 120, 80, a));
    ASSERT_TRUE(theirs.BuildVertices(layout, 120, 80, b));
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << layout << " " << i;
  }
}

// ---- Reviewed golden pictures: rounded shapes, frames, a flip and clips ----

TEST_F(SurfPixelTest, RoundedShapesFlipAndClipsMatchTheirGolden) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  // The message lives only for the length of this call, which is enough because ReadConfig reads
  // it at once.
  auto config = [](CSurfRect* rect, std::vector<uint8_t> body) {
    auto msg = ConfigMsg(body.data(), body.size());
    rect->ReadConfig(msg.get(), 0);
  };
  auto* filled = new CSurfRect(&root, 2, CKTRect(10, 10, 100, 60), CKTRect(10, 10, 100, 60), 0, 1);
  root.AddChild(filled);
  config(filled, {0, 160, 255, 0, 0, 0, 20});
  auto* frame = new CSurfRect(&root, 3, CKTRect(130, 10, 110, 60), CKTRect(130, 10, 110, 60), 0, 41);
  frame->SetStyle(RectStyle::kFrame);
  root.AddChild(frame);
  config(frame, {255, 220, 0, 0, 0, 0, 12, 3, 0, 0, 0});
  auto* outline = new CSurfRect(&root, 4, CKTRect(10, 90, 100, 60), CKTRect(10, 90, 100, 60), 0, 58);
  root.AddChild(outline);
  // Code 58 reads on after the radius, so its body is longer than the seven bytes of the filled
  // rectangle. The bytes must stay in this order and width, as nothing in the body names its
  // fields.
  config(outline, {255, 255, 255, 0, 0, 0, 14, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0});
  // A card turned 45 degrees about its vertical axis, front face shown.
  auto* card = new CSurfFlip(&root, 5, CKTRect(140, 90, 90, 60), CKTRect(140, 90, 90, 60), 72);
  root.AddChild(card);
  auto* face = new CSurfRect(card, 6, CKTRect(0, 0, 90, 60), CKTRect(0, 0, 90, 60), 0x0030C030, 1);
  face->SetStyle(CSurfFlip::kFront);
  card->AddChild(face);
  // Below 90 degrees the card still shows its front, so the face with the front flag is the one
  // drawn.
  card->ApplyAngle(45);
  // A stencil-clipped parent whose child overhangs it, and a radius clip.
  CSurfRect* clipper = Rect(&root, 7, CKTRect(10, 170, 100, 70), 0x00402000, 255, 0x2000);
  // Starts at (50, 200) on the page and reaches far beyond the parent, which ends at (110, 240),
  // so 60 x 40 pixels of it should remain.
  Rect(clipper, 8, CKTRect(40, 30, 100, 100), 0x004080FF);
  auto* round = new CSurfRadiusClip(&root, 9, CKTRect(140, 170, 100, 70), CKTRect(140, 170, 100, 70), 86);
  root.AddChild(round);
  const uint8_t radius[4] = {24, 0, 0, 0};
  auto msg = ConfigMsg(radius, 4);
  round->ReadConfig(msg.get(), 0);
  round->AddChild(new CSurfRect(round, 10, CKTRect(0, 0, 100, 70), CKTRect(0, 0, 100, 70), 0x00C040C0, 1));
  RenderTree(&root);

  // Holds the picture file and so has to live until the comparison has read it.
  kttest::TempDir work;
  const std::string ppm = work.File("frame.ppm");
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, kSize, kSize, gl().ReadPixels()));
  bool ok = false;
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py",
      {ppm, kttest::SourceDir() + "/tests/data/golden/surf_shapes.png", "4"}, &ok);
  // Checked before the answer is read as a number, since std::stoi throws on text that doesn't
  // begin with one.
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  // Edge pixels may round differently between the rasterisers.
  EXPECT_LE(std::stoi(answer), 400) << "pixels off the golden picture";
}

// ---- Vector lists ----

void PutI16(std::vector<uint8_t>* out, int v) {
  // Keeps the low 16 bits, low byte first, so negative values come out in two's complement.
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void PutRect(std::vector<uint8_t>* out, int x, int y, int w, int h) {
  for (int v : {x, y, w, h}) PutI16(out, v);
}

// Loading uploads buffers, so it needs the context.
TEST_F(SurfPixelTest, BadVectorListsStopWhereTheyFail) {
  surftest::ReportCapture reports;
  CGraphicEncoder encoder;
  // Header, then a fill list claiming a million rectangles in a short body.
  std::vector<uint8_t> body;
  // The header is the reference width and height in 16 bits each and the number of items in 32. It
  // promises three items, but the second is already broken.
  PutI16(&body, 100);
  PutI16(&body, 50);
  PutI32(&body, 3);
  PutI16(&body, 1);
  body.insert(body.end(), {10, 20, 30});
  PutI32(&body, 255);
  PutI32(&body, 1);
  PutRect(&body, 0, 0, 5, 5);
  PutI16(&body, 1);
  body.insert(body.end(), {10, 20, 30});
  PutI32(&body, 255);
  // A million rectangles of 8 bytes would need 8,000,000 bytes, and 8 follow. The count has to be
  // checked against what is left before anything is reserved or read.
  PutI32(&body, 1000000);
  PutRect(&body, 0, 0, 5, 5);
  auto msg = ConfigMsg(body.data(), body.size());
  encoder.Load(msg.get());
  // The sound first item is kept; the failure drops only the item it happens in and those after
  // it.
  EXPECT_EQ(encoder.GetCount(), 1);
  EXPECT_EQ(encoder.GetReferenceWidth(), 100);
  EXPECT_TRUE(reports.LogContains("exceed"));

  // An unknown type ends the list with a log line.
  body.clear();
  PutI16(&body, 10);
  PutI16(&body, 10);
  PutI32(&body, 2);
  PutI16(&body, 2);
  PutI16(&body, 1);
  msg = ConfigMsg(body.data(), body.size());
  encoder.Load(msg.get());
  // The same encoder is used again, so a count of 0 also shows that a new load drops the list
  // loaded before.
  EXPECT_EQ(encoder.GetCount(), 0);
  EXPECT_TRUE(reports.LogContains("unknown primitive type 2"));

  // A list cut inside an item builds nothing from zeros.
  body.clear();
  PutI16(&body, 10);
  PutI16(&body, 10);
  PutI32(&body, 1);
  PutI16(&body, 10);
  // The body ends after the colour. Reading on would give zeros for the missing fields, so the
  // item has to be dropped rather than built.
  PutI32(&body, 0xFF0000FF);
  msg = ConfigMsg(body.data(), body.size());
  encoder.Load(msg.get());
  EXPECT_EQ(encoder.GetCount(), 0);
}

TEST_F(SurfPixelTest, ControllerVectorListAtHalfAlpha) {
  // Fill at alpha 128, an outlined gradient, round bars with and without marks.
  const std::string listJson = R"({"w": 256, "h": 256, "items": [
      [1, 255, 128, [[20, 20, 80, 60]]],
      [6, 255, 16711680, 65280, [[130, 20, 90, 60]]],
      [10, 4278255360, 150, 12, [[30, 1], [80, 60]]],
      [11, 4294967295, 200, 10, [[40, 50, 1], [140, 30, 0]]]]})";
  bool ok = false;
  const std::string hex =
      kttest::RunPythonWithInput("tools/peers/controller/vector_list.py", {}, listJson, &ok);
  ASSERT_TRUE(ok) << "the vector-list encoder failed (it needs /usr/bin/python3)";
  const std::vector<unsigned char> bytes = kttest::FromHex(hex.substr(0, hex.find('\n')));
  auto msg = ConfigMsg(bytes.data(), bytes.size());
  CGraphicEncoder encoder;
  encoder.Load(msg.get());
  ASSERT_EQ(encoder.GetCount(), 4);
  DrawEncoder(encoder, 128);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The fill: alpha 128 x 128 / 255 = 64 over black.
  const uint32_t fill = gl().PixelAt(60, 50);
  // The list's alpha and the alpha given to the draw are multiplied, which leaves red at 255 x 64
  // / 255 = 64.
  EXPECT_NEAR(static_cast<int>(fill & 0xFF), 255 * 64 / 255, 3);
  // A bar of length 60 spans x - r .. x + 60 + r on its centre line; nothing beyond.
  EXPECT_NE(gl().PixelAt(80 - 8, 150) & 0xFF00, 0u);
  EXPECT_NE(gl().PixelAt(80 + 60 + 8, 150) & 0xFF00, 0u);
  EXPECT_EQ(gl().PixelAt(80 + 60 + 16, 150) & 0xFFFFFF, 0u);
  // The gradient lies inside its outline.
  EXPECT_NE(gl().PixelAt(175, 50) & 0xFFFFFF, 0u);
}

TEST(GraphicEncoderTest, ScaledRectangles) {
  const GraphicRect r{10, 5, 20, 8};
  const GraphicRect doubled = ScaleGraphicRect(r, 0x10000, 100, 50, 200, 100);
  // The flag 0x10000 scales from the reference size 100 x 50 to 200 x 100: x becomes 10 x 200 /
  // 100 = 20 and the height 8 x 100 / 50 = 16. Without the flag the rectangle keeps its numbers.
  EXPECT_EQ(doubled.x, 20);
  EXPECT_EQ(doubled.h, 16);
  EXPECT_EQ(ScaleGraphicRect(r, 0, 100, 50, 200, 100).w, 20);
  // Scaling 1 from 100 down to 50 gives 0 in whole numbers. It is held at 1 so that a thin line
  // doesn't vanish.
  EXPECT_EQ(ScaleGraphicRect({0, 0, 1, 1}, 0x10000, 100, 100, 50, 50).w, 1);
}

TEST_F(SurfPixelTest, VectorListFillsAndGradients) {
  std::vector<uint8_t> body;
  // The reference size equals the frame, so the list's numbers are pixels and can be handed to the
  // model unchanged.
  PutI16(&body, kSize);
  PutI16(&body, kSize);
  PutI32(&body, 3);
  PutI16(&body, 1);  // fill, alpha 128
  body.insert(body.end(), {0, 200, 0});
  PutI32(&body, 128);
  PutI32(&body, 2);
  PutRect(&body, 10, 10, 60, 40);
  PutRect(&body, 100, 20, 30, 90);
  PutI16(&body, 8);  // gradient with alpha words
  PutI32(&body, static_cast<int32_t>(0xFF0000FFu));
  PutI32(&body, static_cast<int32_t>(0xFFFF0000u));
  PutI32(&body, 1);
  PutRect(&body, 20, 140, 120, 80);
  PutI16(&body, 5);  // fix-dy gradient at twice the reference size below
  body.insert(body.end(), {255, 255, 255, 0, 0, 0});
  PutI16(&body, 0);
  PutI32(&body, 1);
  PutRect(&body, 160, 140, 40, 40);
  auto msg = ConfigMsg(body.data(), body.size());
  CGraphicEncoder encoder;
  encoder.Load(msg.get());
  // Items are counted, not rectangles: the fill holds two rectangles but counts once.
  ASSERT_EQ(encoder.GetCount(), 3);
  DrawEncoder(encoder, 255);
  // The fill is drawn at its own alpha of 128, since the draw adds a full 255. The two gradients
  // appear at alpha 0 for their edges only, and their colours come from the boxes, the same along
  // the top and along the bottom.
  ExpectFrame({{10, 10, 60, 40, 0x00C800, 128, "normal"},
               {100, 20, 30, 90, 0x00C800, 128, "normal"},
               {20, 140, 120, 80, 0, 0, "normal"},
               {160, 140, 40, 40, 0, 0, "normal"}},
              "vector list",
              "{\"x\":20,\"y\":140,\"w\":120,\"h\":80,\"corners\":[[255,0,0],[255,0,0],"
              "[0,0,255],[0,0,255]]},{\"x\":160,\"y\":140,\"w\":40,\"h\":40,\"corners\":"
              "[[255,255,255],[255,255,255],[0,0,0],[0,0,0]]}");
}

}  // namespace
