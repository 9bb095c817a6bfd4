// Gestures of the plan views on the hand-driven clock: one-finger pan, right-button zoom,
// Ctrl rotate and tilt, the one-finger zoom mode, the two-finger mode decisions with their
// debug lines, clamps and the kept pinch centre, the 50 ms entity touch and the view-state
// report 250 ms after the release, read by the controller's decoder.
#include <gtest/gtest.h>

#include "plan_view_fixture.h"

using namespace planviewtest;
using inputtest::Report;

namespace {

const std::string kLevel = Level(5, {Polygon(1, Square(500, 500, 100, 0.0f))});
// Only the entity touch test uses this plan. It differs from kLevel in its flags, 4 rather than 0,
// and in a larger square that runs from 100 to 900 on both axes instead of 400 to 600.
const std::string kTouchable = Level(5, {Polygon(1, Square(500, 500, 400, 0.0f), 0, 0, 0, 4)});

// Pan and tilt are expected in thousandths, so a pan of 30.0 is 30000 and a tilt of 18.0 degrees
// is 18000, while the zoom is the per mille value GetZoom already returns.
Report ViewState(int panX, int panY, int tilt, int heading, int zoom) {
  return {20185, kViewId, 2, 0, panX, panY, tilt, heading, zoom};
}

class PlanGestureTest : public PlanViewTest {
 protected:
  // AddView's default rectangle puts the view at the page's origin with sides of 200, so touch
  // points equal view coordinates and 200 is the divisor in the expected angles.
  CSurfPlanView1* Flat(const std::string& level = kLevel) {
    return AddView(32, ConfigOf(32, {level}), CSurfPlanView1::kStyleGestures);
  }
};

TEST_F(PlanGestureTest, OneFingerDragPansAndReportsOnce250MsAfterTheRelease) {
  CSurfPlanView1* view = Flat();
  EXPECT_EQ(Down(100, 100), 1);
  EXPECT_EQ(Move(130, 90), 1);
  EXPECT_FLOAT_EQ(view->GetPose().dragX, 30.0f);
  Up(130, 90);
  EXPECT_FLOAT_EQ(view->GetPose().panX, 30.0f) << "the drag folds into the pan";
  EXPECT_FLOAT_EQ(view->GetPose().dragX, 0.0f);
  // 240 ms stops just short of the delay and 20 ms more passes it, which pins the report between
  // 240 and 260 ms after the release. The last check relies on Reports handing out each report
  // once.
  Wait(240);
  EXPECT_TRUE(Reports().empty());
  Wait(20);
  EXPECT_EQ(Reports(), std::vector<Report>{ViewState(30000, -10000, 0, 0, 1000)});
  Wait(1000);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PlanGestureTest, RightButtonZoomIsFreeUpwardsButNeverBelowOne) {
  CSurfPlanView1* view = Flat();
  Down(100, 100, 2);
  Move(100, 150, 2);
  EXPECT_EQ(view->GetZoom(), 1050) << "50 pixels down: 50 per mille, no clamp";
  EXPECT_EQ(view->GetGestureMode() & CSurfPlanView1::kModeRightZoom, CSurfPlanView1::kModeRightZoom);
  // 1000 + (30000 - 100) = 30900. The next move gives 1000 + (-5000 - 100) = -4100, which is held
  // at 1, and the release reports that same 1.
  Move(100, 30000, 2);
  EXPECT_EQ(view->GetZoom(), 30900) << "above the pinch maximum";
  Move(100, -5000, 2);
  EXPECT_EQ(view->GetZoom(), 1) << "zero or less would collapse or mirror the plan";
  Up(100, -5000, 2);
  Wait(260);
  EXPECT_EQ(Reports(), std::vector<Report>{ViewState(0, 0, 0, 0, 1)});
}

TEST_F(PlanGestureTest, CtrlDragTurnsAndTiltsWithTheTiltClamped) {
  CSurfPlanView1* view = Flat();
  Down(100, 100, 8);
  Move(120, 140, 8);
  EXPECT_FLOAT_EQ(view->GetPose().heading, 9.0f);  // 20 * 90 / 200
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 18.0f);    // 40 * 90 / 200
  // The heading is -21 * 90 / 200 = -9.45, which truncation would make -9 and flooring makes -10.
  // The tilt would be 900 * 90 / 200 = 405 and stops at 90.
  Move(79, 1000, 8);
  EXPECT_FLOAT_EQ(view->GetPose().heading, -10.0f) << "floored";
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 90.0f);
  Move(100, -1000, 8);
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 0.0f);
  // The release is back at the x of the press, so the heading returns to 0 and the report carries
  // no turn.
  Up(100, -1000, 8);
  Wait(260);
  EXPECT_EQ(Reports(), std::vector<Report>{ViewState(0, 0, 0, 0, 1000)});
}

TEST_F(PlanGestureTest, OneFingerZoomModeClampsTo100Through20000) {
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {kLevel}), CSurfPlanView1::kStyleGestures));
  ASSERT_NE(view, nullptr);
  // This command selects the one-finger zoom mode, so it must come before the press; the plain
  // drag that follows then changes the zoom instead of the pan.
  Command({80, 4});
  Down(100, 100);
  Move(100, 30000);
  EXPECT_EQ(view->GetZoom(), 20000);
  Move(100, -3000);
  EXPECT_EQ(view->GetZoom(), 100);
  Up(100, -3000);
}

TEST_F(PlanGestureTest, TwoFingerModesAreDecidedOnceAndLogged) {
  struct Case {
    const char* name;
    int start[4];
    int now[4];
    int mode;
    const char* line;
    float heading, tilt;
    int zoom;
    float dragX, dragY;
  };
  // Fingers are x1, y1, x2, y2. Turn: the line between them tilts by atan(10 / 100) = 5.71
  // degrees. Tilt: 6 * 90 / 200 = 2.7. Pinch: the distance grows from 100 to 140, hence zoom 1400,
  // and the centre (70, 50) stays put about the view's centre (100, 100) with a drag of 30 * 0.4 =
  // 12 and 50 * 0.4 = 20. Undecided: the log gives start minus current positions, and the small
  // turn still reaches the heading.
  const Case cases[] = {
      {"turn", {50, 100, 150, 100}, {50, 95, 150, 105}, 1, "Rotate Z axis mode", 5.7105932f, 0, 1000, 0, 0},
      {"tilt", {90, 100, 110, 100}, {90, 106, 110, 106}, 2, "Rotate X axis mode", 0, 2.7f, 1000, 0, 0},
      {"pinch", {20, 50, 120, 50}, {0, 50, 140, 50}, 4, "Pan/Scale mode", 0, 0, 1400, 12, 20},
      {"spread", {90, 50, 110, 50}, {0, 50, 199, 50}, 4, "Pan/Scale mode", 0, 0, 9950, -1, 447},
      {"undecided", {50, 100, 150, 100}, {52, 101, 149, 99}, 0, "dx1 -2 dx2 1 dy1 -1 dy2 1", -1.1811889f, 0, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    CSurfPlanView1* view = Flat();
    // Pinch and spread look for the same log line, so the record is reset before each gesture.
    reports->Reset();
    Down(c.start[0], c.start[1]);
    view->OnTwoFingerDown(0, c.start[0], c.start[1], c.start[2], c.start[3], 0, &clip);
    EXPECT_EQ(view->OnTwoFingerMove(0, c.now[0], c.now[1], c.now[2], c.now[3], 0), 1) << c.name;
    EXPECT_EQ(view->GetGestureMode(), c.mode) << c.name;
    EXPECT_TRUE(reports->LogContains(c.line)) << c.name;
    EXPECT_NEAR(view->GetPose().heading, c.heading, 1e-3) << c.name;
    EXPECT_NEAR(view->GetPose().tilt, c.tilt, 1e-4) << c.name;
    EXPECT_EQ(view->GetZoom(), c.zoom) << c.name;
    EXPECT_FLOAT_EQ(view->GetPose().dragX, c.dragX) << c.name;
    EXPECT_FLOAT_EQ(view->GetPose().dragY, c.dragY) << c.name;
    // The decided mode stays for the rest of the gesture.
    if (c.mode != 0) {
      // Moving the fingers back to where they started undoes the movement that chose the mode, yet
      // the mode must not be decided again.
      view->OnTwoFingerMove(0, c.start[0], c.start[1], c.start[2], c.start[3], 0);
      EXPECT_EQ(view->GetGestureMode(), c.mode) << c.name;
    }
    Up(c.now[0], c.now[1]);
    Wait(260);
    // The pending report is let out and discarded, then the view is deleted, because the next case
    // adds a view with the same id to the same page.
    Reports();
    Deliver(R"([{"code":20115,"entries":[["delete_child",10,50]]}])");
  }
}

TEST_F(PlanGestureTest, TwoFingerTiltRedrawsAndReportsAsTheOneFingerTiltDoes) {
  CSurfPlanView1* view = Flat();
  Down(90, 100);
  view->OnTwoFingerDown(0, 90, 100, 110, 100, 0, &clip);
  // The redraw flag is cleared after the press, so finding it set later shows that the two-finger
  // move itself asked for the frame.
  wnd.SetStateFlags(wnd.GetStateFlags() & ~SurfState::kRedraw);
  view->OnTwoFingerMove(0, 90, 140, 110, 140, 0);
  EXPECT_EQ(view->GetGestureMode(), CSurfPlanView1::kModeTiltX);
  EXPECT_NE(wnd.GetStateFlags() & SurfState::kRedraw, 0u) << "the tilt is drawn";
  Up(90, 140);
  Wait(260);
  const auto sent = Reports();
  ASSERT_FALSE(sent.empty());
  // Both fingers moved down by 40, so the tilt is 40 * 90 / 200 = 18 degrees, sent as 18000.
  EXPECT_EQ(sent.back(), ViewState(0, 0, 18000, 0, 1000)) << "and reported";
}

TEST_F(PlanGestureTest, EntityTouchIsPendingFor50MsAndSwallowsSmallMoves) {
  CSurfPlanView1* view = Flat(kTouchable);
  // The entity test uses the plan as last drawn: until a frame it is the identity, which
  // puts the whole square under the view.
  EXPECT_EQ(Down(100, 100), 1);
  EXPECT_TRUE(view->HasPendingEntityTouch());
  EXPECT_EQ(Move(108, 95), 1);
  EXPECT_FLOAT_EQ(view->GetPose().dragX, 0.0f) << "swallowed within 10 pixels";
  Wait(50);
  EXPECT_FALSE(view->HasPendingEntityTouch());
  EXPECT_FALSE(view->IsTouchActive()) << "the touch ends with it";
  Up(108, 95);

  Down(100, 100);
  ASSERT_TRUE(view->HasPendingEntityTouch());
  Move(100, 112);
  EXPECT_FALSE(view->HasPendingEntityTouch()) << "a move beyond 10 pixels drops it";
  // Once the touch is dropped, the drag counts from the press: the full 12 pixels, not just the 2
  // beyond the limit.
  EXPECT_FLOAT_EQ(view->GetPose().dragY, 12.0f);
  Up(100, 112);
}

}  // namespace

// The view with its fling state in sight (the view as the factory makes it otherwise).
class FlingProbeView : public CSurfPlanView1 {
 public:
  using CSurfPlanView1::CSurfPlanView1;
  int FlingX() const { return m_reportedX; }
  int FlingY() const { return m_reportedY; }
  int FlingParameter() const { return m_reportThreshold; }
};

class PlanFlingTest : public PlanGestureTest {
 protected:
  // The replacement factory must be registered before AddView, since the view is created through
  // the class code; otherwise the cast yields null. The fixture's TearDown unregisters code 32
  // again. The rectangle starts at (30, 40) so that a position lost to 0 would show.
  FlingProbeView* Probe() {
    RegisterSurfClass(32, [](CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) -> CSurf* {
      return new FlingProbeView(parent, id, r0, r1, code);
    });
    return dynamic_cast<FlingProbeView*>(
        AddView(32, ConfigOf(32, {kLevel}), CSurfPlanView1::kStyleGestures, 0, CKTRect(30, 40, 200, 200)));
  }
};

TEST_F(PlanFlingTest, TiltFlingKeepsTheRectPositionAndEndsAtTheTiltsBound) {
  FlingProbeView* view = Probe();
  ASSERT_NE(view, nullptr);
  PlanViewPose pose = view->GetPose();
  pose.tilt = 10.0f;
  view->SetPose(pose);
  FlingRecord fling;
  fling.layout = 0;
  fling.axis = 1;
  fling.speed = 50;  // tilt units (tenths of a degree) per second, down
  fling.threshold = 7;
  view->Fling(fling);
  EXPECT_EQ(view->FlingX(), 30);
  EXPECT_EQ(view->FlingY(), 40);
  EXPECT_EQ(view->FlingParameter(), 7);
  ASSERT_NE(view->FindAnimation(53), nullptr);
  wnd.StepAnimations();
  clock.Advance(1000);
  // A speed of 50 is 5 degrees per second, so one second takes the tilt from 10 to 5.
  wnd.StepAnimations();
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 5.0f);
  EXPECT_NE(view->FindAnimation(53), nullptr) << "between the bounds the jog goes on";
  clock.Advance(1500);
  // Another 1.5 s would take off 7.5 degrees and reach -2.5, so the tilt stops at 0. The animation
  // is looked for only after one further step, which is when its end is expected.
  wnd.StepAnimations();
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 0.0f);
  wnd.StepAnimations();
  EXPECT_EQ(view->FindAnimation(53), nullptr) << "the bound 0 ends the tilt fling";
  // Upwards the bound 90 ends it the same way; a heading fling has no bound.
  fling.speed = -600;
  // A negative speed tilts upwards: 60 degrees per second for 2 s would give 120, held at 90.
  view->Fling(fling);
  wnd.StepAnimations();
  clock.Advance(2000);
  wnd.StepAnimations();
  wnd.StepAnimations();
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 90.0f);
  EXPECT_EQ(view->FindAnimation(53), nullptr);
  // The same speed and time on the heading give the full 120 degrees, and its animation, 54 rather
  // than 53, is still there after the extra step.
  fling.axis = 2;
  view->Fling(fling);
  wnd.StepAnimations();
  clock.Advance(2000);
  wnd.StepAnimations();
  wnd.StepAnimations();
  EXPECT_NE(view->FindAnimation(54), nullptr);
  EXPECT_FLOAT_EQ(view->GetPose().heading, 120.0f);
}
