// Animations of surfaces under a main window: starting, retargeting and stopping them,
// the main window's animation step and what the base surface applies.
#include <gtest/gtest.h>

#include <vector>

#include "anim_test_clock.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "surf.h"
#include "surf_animation.h"

namespace {

using surftest::ClockedWindow;

class SurfAnimationTest : public ::testing::Test {
 protected:
  // Gives both layouts the same rectangle, so tests that switch or compare layouts set the second
  // one themselves. The surface joins the window's tree; a test that deletes one must remove it
  // first.
  CSurf* AddSurf(int id, const CKTRect& rect = CKTRect(10, 20, 100, 50)) {
    auto* surf = new CSurf(env.wnd, id, rect, rect, 0);
    env.wnd->AddChild(surf);
    return surf;
  }
  int CountAnimations(CSurf* surf) {
    int n = 0;
    for (CSurfAnimation* a = surf->GetAnimations(); a != nullptr; a = a->GetNext()) ++n;
    return n;
  }
  // Walks the window's own list of animating surfaces, which is separate from the surface's list
  // of animations. Tests check both, because a surface must leave the first when the second
  // becomes empty.
  bool IsAnimating(CSurf* surf) {
    for (CSurf* s = env.wnd->GetAnimatingHead(); s != nullptr; s = s->GetNextAnimating()) {
      if (s == surf) return true;
    }
    return false;
  }
  ClockedWindow env;
};

TEST_F(SurfAnimationTest, FadeCreatesRetargetsOrDoesNothing) {
  CSurf* surf = AddSurf(1);
  // A new surface has alpha 255, so the target is already reached. No animation is made and the
  // window's list stays empty.
  surf->FadeTo(255, 300);  // already there
  EXPECT_EQ(surf->GetAnimations(), nullptr);
  EXPECT_EQ(env.wnd->GetAnimatingHead(), nullptr);

  surf->FadeTo(0, 300);
  ASSERT_EQ(CountAnimations(surf), 1);
  EXPECT_TRUE(IsAnimating(surf));
  env.clock.Advance(100);
  // The step returns 1 while an animation with an end is running, 2 when animations were stepped
  // but none of that sort is left, and 0 when nothing was animating. A third of the way from 255
  // to 0 is 170.
  EXPECT_EQ(env.wnd->StepAnimations(), 1);
  EXPECT_EQ(surf->GetAlpha(), 170);

  surf->FadeTo(255, 100);  // retarget from the current alpha with the new duration
  ASSERT_EQ(CountAnimations(surf), 1);
  CSurfAnimation* fade = surf->GetAnimations();
  EXPECT_EQ(fade->GetFrom(), 170);
  EXPECT_EQ(fade->GetTo(), 255);
  EXPECT_EQ(fade->GetDuration(), 100);
  env.clock.Advance(50);
  env.wnd->StepAnimations();
  // Halfway from 170 to 255 is 212.5, and the fraction is dropped.
  EXPECT_EQ(surf->GetAlpha(), 212);
  env.clock.Advance(50);
  EXPECT_EQ(env.wnd->StepAnimations(), 2);  // finished: nothing run-to-end is left
  EXPECT_EQ(surf->GetAlpha(), 255);
  EXPECT_EQ(surf->GetAnimations(), nullptr);
  EXPECT_FALSE(IsAnimating(surf));
  EXPECT_EQ(env.wnd->StepAnimations(), 0);
}

TEST_F(SurfAnimationTest, StepResultsAndTheCompleteEvent) {
  CSurf* endless = AddSurf(1);
  CSurf* finite = AddSurf(2);
  // Flag 0x2 asks for an endless animation and is not kept.
  endless->StartAnimation(20, 0, 360, 1000, 0, 2, 0x2 | 0x4, 0, 0, nullptr);
  ASSERT_NE(endless->GetAnimations(), nullptr);
  EXPECT_EQ(endless->GetAnimations()->GetEndMode(), 1);
  EXPECT_EQ(endless->GetAnimations()->GetFlags(), 0x4u);
  finite->StartAnimation(34, 0, 100, 200, 0, 2, 0, 0, 0, nullptr);

  // Reset before the steps, so that the wait further down can return at once only if a step has
  // set the event again.
  env.wnd->ResetRenderedEvent();
  env.clock.Advance(100);
  // Running the endless surface alone already gives 2: it never counts as something to wait for.
  // The window's step then gives 1 on account of the finite one.
  EXPECT_EQ(endless->RunAnimations(CSurfAnimation::CounterNow()), 2);
  EXPECT_EQ(env.wnd->StepAnimations(), 1);
  EXPECT_EQ(finite->GetDimLevel(), 50);
  env.clock.Advance(100);
  // The finite animation ends at its 200 ms, so the result is 2 although the endless one goes on.
  // Otherwise a synchronous wait would last as long as any endless animation.
  EXPECT_EQ(env.wnd->StepAnimations(), 2);
  // The waiter of a synchronous animation is released without waiting its 2000 ms.
  env.wnd->WaitFrameRendered();
  EXPECT_TRUE(IsAnimating(endless));
  EXPECT_FALSE(IsAnimating(finite));
  // 200 of 1000 ms is a fifth of 360 degrees.
  EXPECT_EQ(endless->GetRotation(0), 72);
}

TEST_F(SurfAnimationTest, AnimationPassDeletesMarkedChildrenWhenComplete) {
  CSurf* keep = AddSurf(1);
  CSurf* doomed = AddSurf(2);
  keep->FadeTo(0, 100);
  // The flag is added to the existing ones. The surface has no animation itself: its deletion
  // waits for the fade of its sibling.
  doomed->SetNodeFlags(doomed->GetNodeFlags() | SurfNode::kDeletePending);
  env.clock.Advance(50);
  EXPECT_EQ(RunAnimationPass(env.wnd), 1);
  EXPECT_EQ(env.wnd->GetChildCount(), 2);
  env.clock.Advance(50);
  // Only a pass that returns 2 removes marked children, and it frees the surface, so the pointer
  // to it must not be used from here on.
  EXPECT_EQ(RunAnimationPass(env.wnd), 2);
  EXPECT_EQ(env.wnd->GetChildCount(), 1);
  EXPECT_EQ(env.wnd->GetFirstChild(), keep);
}

TEST_F(SurfAnimationTest, AnimateRectImmediateIsQuietButMarksTheGroup) {
  CSurf* group = AddSurf(1);
  group->SetStyle(SurfStyle::kCachedGroup);
  auto* inner = new CSurf(group, 2, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  group->AddChild(inner);
  inner->SetGroupRoot(group);
  // Building the tree may have set flags, so both are cleared to leave only what the move below
  // sets.
  env.wnd->SetStateFlags(0);
  group->SetStateFlags(0);
  // A duration of 0 sets the rectangle directly and creates no animation. The window gets no
  // redraw request, but the cached group must be marked, or it would go on showing the child at
  // its old place.
  inner->AnimateRect(0, 6, CKTRect(0, 0, 10, 10), CKTRect(5, 5, 20, 20), 0, 0, 0, 2, 0);
  EXPECT_EQ(inner->GetRect(0), CKTRect(5, 5, 20, 20));
  EXPECT_EQ(inner->GetAnimations(), nullptr);
  EXPECT_EQ(env.wnd->GetStateFlags() & SurfState::kRedraw, 0u);
  EXPECT_NE(group->GetStateFlags() & SurfState::kContentDirty, 0u);
}

TEST_F(SurfAnimationTest, AnimateRectRetargetsARunningMove) {
  CSurf* surf = AddSurf(1, CKTRect(0, 0, 100, 100));
  surf->AnimateRect(0, 6, CKTRect(0, 0, 100, 100), CKTRect(100, 0, 100, 100), 0, 100, 0, 2, 0);
  env.clock.Advance(50);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 50);
  // The start rectangle given here is ignored because a move of this kind is running: it goes on
  // from the current x of 50, so nothing jumps on the screen.
  surf->AnimateRect(0, 6, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 100, 100), 0, 100, 0, 2, 0);
  ASSERT_EQ(CountAnimations(surf), 1);
  env.clock.Advance(50);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 25);  // from 50 back towards 0 over the same 100 ms
  env.clock.Advance(60);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 0);
  EXPECT_EQ(surf->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, FollowRetargetKeepsMovingFromWhereItIs) {
  CSurf* surf = AddSurf(1, CKTRect(0, 0, 10, 10));
  surf->AnimateRect(0, 6, CKTRect(0, 0, 10, 10), CKTRect(200, 0, 10, 10), 0, 100, 0, 4, 0);
  env.clock.Advance(5);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 0);  // under 10 ms nothing moves
  env.clock.Advance(45);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 50);  // a quarter of 200 after 50 ms
  // The empty start rectangle has no effect on a running move. The new x equals the present 50, so
  // only y travels, and after the full 100 ms it is just halfway: on this curve the duration is
  // not the end.
  surf->AnimateRect(0, 6, CKTRect(), CKTRect(50, 100, 10, 10), 0, 100, 0, 4, 0);
  env.clock.Advance(100);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 50);
  EXPECT_EQ(surf->GetY(0), 50);
  // Limited to 20 rounds, so a move that never settles fails the checks below instead of hanging
  // the test.
  for (int i = 0; i < 20 && surf->GetAnimations() != nullptr; ++i) {
    env.clock.Advance(300);
    env.wnd->StepAnimations();
  }
  EXPECT_EQ(surf->GetRect(0), CKTRect(50, 100, 10, 10));
  EXPECT_EQ(surf->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, KeysTellAnimationsOfOneKindApart) {
  CSurf* surf = AddSurf(1);
  const int keyA[2] = {1, 2};
  const int keyB[2] = {1, 3};
  // The keys differ only in their second number, which is enough for two separate animations of
  // kind 62.
  surf->AnimateKeyedValue(62, 0, 100, 100, 0, 2, keyA, 0);
  surf->AnimateKeyedValue(62, 0, 100, 100, 0, 2, keyB, 0);
  surf->AnimateKeyedValue(62, 0, 100, 300, 0, 2, keyA, 0);  // same end: left alone
  EXPECT_EQ(CountAnimations(surf), 2);
  // Same kind and same number 7, but a different last pointer, so both are kept. StopAnimation
  // below matches kind and number without regard to that pointer and removes the two together.
  surf->StartAnimation(89, 0, 10, 100, 0, 2, 0, 7, 0, surf);
  surf->StartAnimation(89, 0, 10, 100, 0, 2, 0, 7, 0, nullptr);
  EXPECT_EQ(CountAnimations(surf), 4);
  surf->StopAnimationsForKey(62, keyB);
  EXPECT_EQ(CountAnimations(surf), 3);
  surf->StopAnimation(89, 7, CSurf::kAnyLayout);
  EXPECT_EQ(CountAnimations(surf), 1);
  EXPECT_NE(surf->FindAnimation(62), nullptr);
  // The search leaves out the animation passed in, so null means it is the only one of its kind.
  EXPECT_EQ(surf->FindOtherAnimation(62, surf->FindAnimation(62)), nullptr);
  surf->StopAnimationKind(62, 1);  // other layout: kept
  EXPECT_EQ(CountAnimations(surf), 1);
  surf->StopAnimationKind(62, 0);
  EXPECT_EQ(surf->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, RotationSwitchesAlphaHalfway) {
  CSurf* surf = AddSurf(1);
  // With flag 0x800 the alpha changes once the turn passes 90 degrees. At 60 ms the angle is 108,
  // so the surface is hidden, while at 40 ms it was still opaque.
  surf->AnimateRotation(1, 180, 100, 0x800);
  env.clock.Advance(40);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetAlpha(), 255);
  env.clock.Advance(20);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetRotation(1), 108);
  EXPECT_EQ(surf->GetAlpha(), 0);
  surf->AnimateRotation(5, 10, 100, 0);  // no such axis
  // Axes 0 and 2 use kinds 20 and 22, so 25 is where an unchecked axis 5 would end up.
  EXPECT_EQ(surf->FindAnimation(25), nullptr);
}

TEST_F(SurfAnimationTest, JogAndDecelReplaceTheirKind) {
  CSurf* surf = AddSurf(1, CKTRect(100, 0, 10, 10));
  surf->StartJogAnimation(0, 23, 100, 40, 600, 0);
  // An identical second start replaces the first. Two jogs of one kind would both write x in every
  // step.
  surf->StartJogAnimation(0, 23, 100, 40, 600, 0);
  EXPECT_EQ(CountAnimations(surf), 1);
  env.clock.Advance(50);
  EXPECT_EQ(env.wnd->StepAnimations(), 2);  // jogs are endless until they arrive
  EXPECT_EQ(surf->GetX(0), 70);
  env.clock.Advance(50);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 40);
  EXPECT_EQ(surf->GetAnimations(), nullptr);

  surf->StartDecelAnimation(34, 0, 1000.0f, 2000.0f, 0, 200);
  surf->StartDecelAnimation(34, 0, 1000.0f, 2000.0f, 0, 200);
  EXPECT_EQ(CountAnimations(surf), 1);
  // A decelerating move gets its end from speed and deceleration, so it refuses a new target and
  // returns 0.
  EXPECT_EQ(surf->GetAnimations()->Retarget(5, 5), 0);
  env.clock.Advance(250);
  env.wnd->StepAnimations();
  // 1000 * 0.25 less half of 2000 * 0.0625 is 187.5, rounded to 188.
  EXPECT_EQ(surf->GetDimLevel(), 188);
  env.clock.Advance(250);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetDimLevel(), 200);  // 250 would pass the maximum
  EXPECT_EQ(surf->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, StartTimesAndDelaysOfTheAnimatingList) {
  CSurf* surf = AddSurf(1);
  surf->StartAnimation(34, 0, 100, 100, 0, 2, 0, 0, 0, nullptr);
  const int64_t later = CSurfAnimation::CounterNow() + surftest::ManualClock::CounterAt(50);
  env.wnd->SetAnimationsStartTime(later);
  // The pause adds to the common start: of the 100 ms that follow, 50 lie before the start and 20
  // are paused, leaving 30.
  env.wnd->DelayAllAnimations(20);
  env.clock.Advance(100);  // 50 ms after the common start, 20 of them paused
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetDimLevel(), 30);
  // Once the value moved the animation keeps its own start.
  env.wnd->SetAnimationsStartTime(CSurfAnimation::CounterNow());
  env.clock.Advance(10);
  env.wnd->StepAnimations();
  // 30 plus 10 ms. Had the new start been accepted, the value would have fallen back to 10 or
  // less.
  EXPECT_EQ(surf->GetDimLevel(), 40);
}

TEST_F(SurfAnimationTest, LayoutSwitchGuardsZeroSizes) {
  // Layout 1 has no size, so the ratio of the two sizes would divide by zero. The scale stays at
  // the 1000 passed in, while the offset is still half the size difference: 200 and 100.
  CSurf* surf = new CSurf(env.wnd, 1, CKTRect(0, 0, 400, 200), CKTRect(0, 0, 0, 0), 0);
  env.wnd->AddChild(surf);
  auto* child = new CSurf(surf, 2, CKTRect(0, 0, 0, 10), CKTRect(10, 10, 0, 0), 0);
  surf->AddChild(child);
  surf->AnimateLayoutSwitch(0, 1, CKTRect(0, 0, 1000, 1000));
  CSurfAnimation* zoom = surf->FindAnimation(9);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->GetTargetRect(), CKTRect(200, 100, 1000, 1000));
  // The switch goes down to the children as well, so their zero sizes need the same guard.
  ASSERT_NE(child->FindAnimation(9), nullptr);
  EXPECT_EQ(child->FindAnimation(9)->GetTargetRect().width, 1000);

  CSurf* plain = AddSurf(3, CKTRect(0, 0, 400, 200));
  plain->SetRect(1, CKTRect(0, 0, 200, 100), 1);
  plain->AnimateLayoutSwitch(0, 1, CKTRect(0, 0, 1000, 1000));
  ASSERT_NE(plain->FindAnimation(9), nullptr);
  // The scale is in thousandths: 400 over 200 gives 2000. The offset centres the smaller rectangle
  // in the larger: (400 - 200) / 2 is 100 and (200 - 100) / 2 is 50.
  EXPECT_EQ(plain->FindAnimation(9)->GetTargetRect(), CKTRect(100, 50, 2000, 2000));
  EXPECT_EQ(plain->FindAnimation(9)->GetLayout(), 1);
}

// A class whose apply callback stops its own animations and whose end callback chains
// a follow-up: the walk must neither touch the deleted animation nor drop the follow-up.
class ChainingSurf : public CSurf {
 public:
  using CSurf::CSurf;
  // The base applies the value first, because stopping the kind deletes the very animation passed
  // in; nothing may read it after that call.
  void ApplyAnimation(CSurfAnimation* animation) override {
    CSurf::ApplyAnimation(animation);
    if (animation->GetKind() == 62 && animation->GetCurrent() >= 50) StopAnimationKind(62, 2);
  }
  CSurfAnimation* OnAnimationEnd(CSurfAnimation* animation) override {
    // The check on the end value keeps the chain finite: the follow-up is also of kind 34 but ends
    // at 0, so its own end starts nothing further.
    if (animation->GetKind() == 34 && animation->GetTo() == 100) {
      return new CSurfAnimation(0, 34, 100, 0, 0, 0, 2);  // back at once
    }
    return nullptr;
  }
  int OnAllAnimationsEnd() override {
    ++allEnded;
    return 0;
  }
  int allEnded = 0;
};

TEST_F(SurfAnimationTest, CallbacksMayStopOrChainAnimations) {
  auto* surf = new ChainingSurf(env.wnd, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  env.wnd->AddChild(surf);
  surf->StartAnimation(62, 0, 100, 100, 0, 2, 0, 0, 0, nullptr);
  surf->StartAnimation(34, 0, 100, 100, 0, 2, 0, 0, 0, nullptr);
  // At 60 the kind 62 animation passes 50 and stops itself during the walk, while kind 34 must
  // still be stepped.
  env.clock.Advance(60);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->FindAnimation(62), nullptr);
  env.clock.Advance(60);
  EXPECT_EQ(env.wnd->StepAnimations(), 2);
  EXPECT_EQ(surf->GetDimLevel(), 0);  // the follow-up ran in the same walk
  EXPECT_EQ(surf->GetAnimations(), nullptr);
  // Two animations of kind 34 have ended, but the callback comes once, after the follow-up: the
  // surface was not idle in between.
  EXPECT_EQ(surf->allEnded, 1);
}


// The kinds the base surface applies, one animation jumped straight to its end value.
class ShowRecordingSurf : public CSurf {
 public:
  using CSurf::CSurf;
  void OnShow(int shown) override { shows.push_back(shown); }
  std::vector<int> shows;
};

struct ApplyCase {
  const char* why;
  int kind, value, alphaBefore, alphaAfter;
  int rotX0, rotY0, rotZ0;  // layout 0
};

TEST_F(SurfAnimationTest, BaseKindsApplyTheirValues) {
  // The flip limits are strict: 89 shows the surface, but exactly 90 leaves the alpha as it was.
  // Rotations are read back for layout 0 only, so kind 78, which turns layout 1, must leave all
  // three at 0. Kind 62 has no effect in the base class.
  const ApplyCase cases[] = {
      {"rotation x", 20, 30, 255, 255, 30, 0, 0},
      {"rotation z", 22, -45, 255, 255, 0, 0, -45},
      {"flip 69 under 90 shows", 69, 89, 0, 255, 0, 89, 0},
      {"flip 69 at 90 keeps", 69, 90, 0, 0, 0, 90, 0},
      {"flip 70 under -90 hides", 70, -91, 255, 0, 0, -91, 0},
      {"flip 71 from -89 shows", 71, -89, 0, 255, 0, -89, 0},
      {"flip 72 over 90 hides", 72, 91, 255, 0, 0, 91, 0},
      {"layout 0 only y", 74, 12, 255, 255, 0, 12, 0},
      {"layout 1 only z", 78, 7, 255, 255, 0, 0, 0},
      {"kinds of derived classes", 62, 5, 255, 255, 0, 0, 0},
  };
  for (const ApplyCase& c : cases) {
    auto* surf = new CSurf(env.wnd, 50, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
    env.wnd->AddChild(surf);
    surf->SetAlphaDirect(c.alphaBefore);
    // A duration of 0 makes the single step land on the end value, and the start value is chosen
    // to differ from it. ApplyAnimation is then called directly, without the window's step.
    CSurfAnimation anim(0, c.kind, c.value == 0 ? 1 : 0, c.value, 0, 0, 2);
    anim.Step(0);
    surf->ApplyAnimation(&anim);
    EXPECT_EQ(surf->GetAlpha(), c.alphaAfter) << c.why;
    EXPECT_EQ(surf->GetRotation(0), c.rotX0) << c.why;
    EXPECT_EQ(surf->GetRotation(1), c.rotY0) << c.why;
    EXPECT_EQ(surf->GetRotation(2), c.rotZ0) << c.why;
    // Taken out of the tree before it is deleted, so the window keeps no pointer to it and id 50
    // is free for the next case.
    env.wnd->RemoveChild(surf);
    delete surf;
  }
}

TEST_F(SurfAnimationTest, AlphaCrossingsCallOnShow) {
  auto* surf = new ShowRecordingSurf(env.wnd, 1, CKTRect(), CKTRect(), 0);
  env.wnd->AddChild(surf);
  // Only a change between zero and nonzero counts. 128 is still visible, the first 0 hides, the
  // second changes nothing, 1 shows again and 300 stays visible, so OnShow gets 0 and then 1.
  for (int value : {128, 0, 0, 1, 300}) {
    CSurfAnimation anim(0, 7, value == 0 ? 1 : 0, value, 0, 0, 2);
    anim.Step(0);
    surf->ApplyAnimation(&anim);
  }
  EXPECT_EQ(surf->shows, (std::vector<int>{0, 1}));
  EXPECT_EQ(surf->GetAlpha(), 300);  // reported, yet applied
}

TEST_F(SurfAnimationTest, KineticMoveReportsOncePerAcknowledgement) {
  CSurf* surf = AddSurf(1, CKTRect(100, 0, 10, 10));
  FlingRecord fling;
  fling.axis = 2;
  fling.leftLimit = 0;
  fling.speed = 1000;
  fling.threshold = 10;
  surf->Fling(fling);
  // 5 ms at 1000 units a second move 5 units, under the threshold of 10, so nothing is reported
  // yet.
  env.clock.Advance(5);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetStateFlags() & SurfState::kReportOutstanding, 0u);
  // Now 15 units from the start, which passes the threshold and leaves one report waiting for its
  // acknowledgement.
  env.clock.Advance(10);
  env.wnd->StepAnimations();
  EXPECT_NE(surf->GetStateFlags() & SurfState::kReportOutstanding, 0u);
  EXPECT_EQ(surf->GetStateFlags() & SurfState::kReportDue, 0u);
  // Another 20 units bring x to 65. With no acknowledgement so far, the new position is only
  // marked as due.
  env.clock.Advance(20);
  env.wnd->StepAnimations();
  EXPECT_EQ(surf->GetX(0), 65);
  EXPECT_NE(surf->GetStateFlags() & SurfState::kReportDue, 0u);
}

}  // namespace
