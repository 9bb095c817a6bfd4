/*
 * Exercises the clip stack's four bounded stores: clip rectangles, shifted clips, scales and
 * deferred surfaces. The first three are pushed and popped around a base rectangle given to Init,
 * and the tests check both the value on top and the depth after each misuse. Refused clip
 * operations are counted through the captured assertion reports, while a refused scale shows in
 * the return value. The last test hands surfaces to the stack and paints them, with a recording
 * surface noting the state that each Render call receives.
 */
#include "clip_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mainwnd_core.h"
#include "render_pass.h"
#include "surf.h"
#include "surf_test_util.h"

using surftest::ReportCapture;

namespace {

std::unique_ptr<CClipStack> StackOn(const CKTRect& base) {
  auto clip = std::make_unique<CClipStack>();
  clip->Init(base);
  return clip;
}

}  // namespace

TEST(ClipStack, PushIntersectsAndUnclippedKeepsTouchingRectangles) {
  auto clip = StackOn(CKTRect(0, 0, 100, 100));
  // The tag is separate from the clips: it outlasts the pushes and pops below, and only the second
  // Init clears it.
  clip->SetTag(5, clip.get());
  // Clipped against the base, the rectangle's span of 50 to 150 is cut at 100 on both axes,
  // leaving 50 x 50.
  clip->PushClip(CKTRect(50, 50, 100, 100));
  EXPECT_EQ(clip->GetClip(), CKTRect(50, 50, 50, 50));
  clip->PushClipUnclipped(CKTRect(200, 60, 10, 10));
  EXPECT_EQ(clip->GetClip(), CKTRect(200, 60, 10, 10)) << "beside the clip, sharing rows";
  // This rectangle shares neither rows nor columns with the current clip, so the result is empty.
  // It still takes a level, giving a depth of 4 with the base, and needs its own pop.
  clip->PushClipUnclipped(CKTRect(500, 500, 10, 10));
  EXPECT_EQ(clip->GetClip(), CKTRect(0, 0, 0, 0));
  EXPECT_EQ(clip->GetClipDepth(), 4);
  clip->PopClip();
  clip->PopClip();
  clip->PopClip();
  EXPECT_EQ(clip->GetClip(), CKTRect(0, 0, 100, 100));
  EXPECT_EQ(clip->GetTagValue(), 5);

  clip->Init(CKTRect(1, 1, 2, 2));
  EXPECT_EQ(clip->GetTagValue(), 0);
  EXPECT_EQ(clip->GetTagPointer(), nullptr);
}

TEST(ClipStack, FullAndEmptyStacksAreRefused) {
  ReportCapture reports;
  auto clip = StackOn(CKTRect(0, 0, 100, 100));
  clip->PopClip();
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(clip->GetClip(), CKTRect(0, 0, 100, 100)) << "the base stays";
  // Starts at 1 because the base already fills one level. The changing left edge makes the final
  // top differ from the base.
  for (int i = 1; i < CClipStack::kMaxClips; ++i) clip->PushClip(CKTRect(i % 7, 0, 90, 90));
  const CKTRect top = clip->GetClip();
  clip->PushClip(CKTRect(0, 0, 1, 1));
  clip->PushClipUnclipped(CKTRect(0, 0, 1, 1));
  // One report from the pop of the base and one from each refused push.
  EXPECT_EQ(reports.AssertionCount(), 3);
  EXPECT_EQ(clip->GetClipDepth(), CClipStack::kMaxClips);
  EXPECT_EQ(clip->GetClip(), top);

  // The shifted stack is bounded the same way, where it used to run off its array.
  for (int i = 0; i < CClipStack::kMaxShifted; ++i) clip->PushShiftedClip(0, i, 1);
  // Each shift is applied to the current clip, not to the shifted clip before it: the last push
  // had i = 255, and y has moved by 1 in all.
  EXPECT_EQ(clip->GetShiftedClip(), CKTRect(top.x + 255, top.y + 1, top.width, top.height));
  clip->PushShiftedClip(0, 1000, 1000);
  EXPECT_EQ(reports.AssertionCount(), 4);
  EXPECT_EQ(clip->GetShiftedDepth(), CClipStack::kMaxShifted);
  // The return value is the depth left after the pop; on an empty stack it is 0 and the depth does
  // not go negative.
  EXPECT_EQ(clip->PopShiftedClip(), CClipStack::kMaxShifted - 1);
  while (clip->GetShiftedDepth() > 0) clip->PopShiftedClip();
  EXPECT_EQ(clip->PopShiftedClip(), 0);
  EXPECT_EQ(reports.AssertionCount(), 5);
  EXPECT_EQ(clip->GetShiftedDepth(), 0);
}

TEST(ClipStack, ScaleStack) {
  auto clip = StackOn(CKTRect(0, 0, 10, 10));
  EXPECT_FLOAT_EQ(clip->GetScaleX(), 1.0f);
  EXPECT_TRUE(clip->PushScale(2.0f, 1.0f));
  EXPECT_TRUE(clip->PushScale(0.5f, 3.0f));
  // Scales multiply with the one below: x is 2 * 0.5 = 1 and y is 1 * 3 = 3.
  EXPECT_FLOAT_EQ(clip->GetScaleX(), 1.0f);
  EXPECT_FLOAT_EQ(clip->GetScaleY(), 3.0f);
  // A scale of 1 by 1 is not stored and returns false. A caller may pop only after a push that
  // returned true, or it removes someone else's scale.
  EXPECT_FALSE(clip->PushScale(1.0f, 1.0f));
  EXPECT_FLOAT_EQ(clip->GetScaleY(), 3.0f) << "the previous top stays";
  clip->PopScale();
  EXPECT_FLOAT_EQ(clip->GetScaleX(), 2.0f);
  clip->PopScale();
  // The third pop for two stored scales: on an empty stack it leaves the depth at 0.
  clip->PopScale();
  EXPECT_EQ(clip->GetScaleDepth(), 0);
  for (int i = 0; i < CClipStack::kMaxScales; ++i) EXPECT_TRUE(clip->PushScale(1.0f, 2.0f));
  EXPECT_FALSE(clip->PushScale(1.0f, 2.0f));
  EXPECT_EQ(clip->GetScaleDepth(), CClipStack::kMaxScales);
}

namespace {

// Holds copies of the values, since the clip stack and pass given to Render are read only during
// that call.
struct RenderCall {
  int id, alpha;
  CKTRect clip;
  float matrix0;
  CRenderPass pass;
};

class DeferredSurf : public CSurf {
 public:
  DeferredSurf(int id, float marker, std::vector<RenderCall>* calls)
      : CSurf(nullptr, id, CKTRect(), CKTRect(), 0), m_calls(calls) {
    // The marker travels in the first matrix element, so a recorded call shows whether the
    // surface's own matrix was passed to it.
    m_renderMatrix[0] = marker;
  }
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override {
    m_calls->push_back({GetId(), alpha, clip->GetClip(), matrix[0], *pass});
    return 1;
  }

 private:
  std::vector<RenderCall>* m_calls;
};

}  // namespace

TEST(ClipStack, PaintDeferredRendersTheFirstSixteenInOrder) {
  // The window is handed to nothing below, yet the clip expected in each call is its second
  // rectangle, so it has to exist while the surfaces are painted.
  CMainWndCore main(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 1);
  std::vector<RenderCall> calls;
  std::vector<std::unique_ptr<DeferredSurf>> surfs;
  auto clip = StackOn(CKTRect(5, 5, 5, 5));
  // One more than the list holds; the last surface is dropped. `surfs` owns them all, because the
  // stack is given bare pointers that must stay valid until PaintDeferred.
  for (int i = 0; i < 17; ++i) {
    surfs.push_back(std::make_unique<DeferredSurf>(i, 10.0f + i, &calls));
    clip->AddDeferredSurface(surfs.back().get());
  }
  EXPECT_EQ(clip->GetDeferredCount(), CClipStack::kMaxDeferred);
  // A narrow clip is on top when painting starts, to show that it does not reach the deferred
  // surfaces.
  clip->PushClip(CKTRect(6, 6, 1, 1));
  clip->PaintDeferred();
  ASSERT_EQ(calls.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(calls[i].id, i);
    EXPECT_EQ(calls[i].alpha, 255);
    EXPECT_FLOAT_EQ(calls[i].matrix0, 10.0f + i) << "the matrix stored when deferred";
    EXPECT_EQ(calls[i].clip, CKTRect(0, 0, 600, 800)) << "a fresh stack on layout 1";
    EXPECT_EQ(calls[i].pass.layout, 1);
    EXPECT_EQ(calls[i].pass.passKind, 1);
    EXPECT_EQ(calls[i].pass.noClip, 1);
    EXPECT_EQ(calls[i].pass.offsetX + calls[i].pass.depth + calls[i].pass.blendMode, 0);
  }
}
