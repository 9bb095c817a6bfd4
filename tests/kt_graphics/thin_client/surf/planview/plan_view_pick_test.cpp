// The camera plan view on Mesa: a frame drawn from the controller's levels, entities picked
// under a touch (the nearest, the earlier on a tie), their device commands read by the
// scripted controller's decoder over loopback, and the fill turning to the view's colour
// parameter when the controller animates the device's level.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "matrix.h"
#include "plan_polygon.h"
#include "plan_view_fixture.h"
#include "render_pass.h"
#include "shader_set.h"
#include "ui_thread.h"

using namespace planviewtest;
using inputtest::Report;

namespace {

constexpr int kRed = 0xFF0000FF;
constexpr int kGreen = 0xFF00FF00;

class PlanPickTest : public PlanViewGLTest {
 protected:
  // The frame's pixel under view point (x, y) as 0xAABBGGRR.
  uint32_t ViewPixel(int x, int y) { return kttest::SharedGL().PixelAt(x, 256 - kViewRect.height + y); }
};

Report DeviceCommand(int layoutId, int refA, int refB, int command, int x, int y) {
  return {20185, kViewId, 50, layoutId, 7, refA, refB, 52, command, x, y};
}

TEST_F(PlanPickTest, PressAndReleaseOnADeviceAreaSendItsCommandsAndCaptureTheTouch) {
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)})});
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  EXPECT_EQ(Down(100, 500), 1);
  EXPECT_NE(view->GetCapturedEntity(), nullptr);
  EXPECT_EQ(Move(150, 450), 1) << "the captured touch swallows moves";
  EXPECT_FLOAT_EQ(view->GetPose().dragX, 0.0f);
  EXPECT_EQ(Up(104, 497), 1);
  EXPECT_EQ(view->GetCapturedEntity(), nullptr);
  EXPECT_EQ(Reports(), (std::vector<Report>{DeviceCommand(5, 3, 4, 1, 100, 100), DeviceCommand(5, 3, 4, 0, 104, 97)}));
  // Off the area nothing is picked and, without gestures, nothing answers.
  EXPECT_EQ(Down(5, 405), 2);
  Up(5, 405);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PlanPickTest, NearestEntityWinsAndEqualDepthsKeepTheEarlierLevel) {
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)}),
                                 Level(6, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 5)})});
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  EXPECT_EQ(view->PickEntity(0, 100, 100, 0), view->GetLevel(0)->GetEntity(0)) << "same depth: the earlier level";
  EXPECT_EQ(view->PickEntity(0, 2, 2, 0), nullptr);
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,50]]}])");

  CSurfPlanView2* raised = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)}),
                                   Level(6, {Polygon(1, Square(0, 0, 10, 2.0f), 47, 3, 5)})});
  ASSERT_NE(raised, nullptr);
  DrawFrame(raised);
  EXPECT_EQ(raised->PickEntity(0, 100, 100, 0), raised->GetLevel(1)->GetEntity(0)) << "nearer the camera";
  Down(100, 500);
  Up(100, 500);
  EXPECT_EQ(Reports(), (std::vector<Report>{DeviceCommand(6, 3, 5, 1, 100, 100), DeviceCommand(6, 3, 5, 0, 100, 100)}));
}

TEST_F(PlanPickTest, WithGesturesTouchesPanTheViewAndNeverReachEntities) {
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)})}, "{}",
                                CSurfPlanView1::kStyleGestures);
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  EXPECT_EQ(Down(100, 500), 1);
  Move(120, 500);
  Up(120, 500);
  EXPECT_FLOAT_EQ(view->GetPose().panX, 20.0f);
  Wait(260);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, kViewId, 2, 0, 20000, 0, 0, 0, 1000}}));
}

TEST_F(PlanPickTest, DeviceLevelCommandTurnsTheFillToParameter191) {
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4, 0, kRed)})},
                                R"({"params":[[191,)" + std::to_string(static_cast<uint32_t>(kGreen)) + "]]}");
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  const uint32_t before = ViewPixel(100, 100);
  EXPECT_GT(before & 0xFF, 150u) << std::hex << before;
  EXPECT_LT((before >> 8) & 0xFF, 60u) << std::hex << before;
  EXPECT_EQ(ViewPixel(3, 3) & 0xFFFFFF, 0u) << "outside the area: the clear colour";
  Command({50, 5, 7, 3, 4, 51, 7, 100});
  Settle();
  DrawFrame(view);
  const uint32_t after = ViewPixel(100, 100);
  EXPECT_LT(after & 0xFF, 60u) << std::hex << after;
  EXPECT_GT((after >> 8) & 0xFF, 150u) << std::hex << after;
}

}  // namespace

namespace {

TEST_F(PlanPickTest, FlatViewFitsThePlanAndSpacedLevelsLieAboveEachOther) {
  // The fit rectangle (0, 0, 1000, 1000) in a 200 x 200 view: a scale of 0.2, the plan's
  // centre on the view's. A 200-unit square at (500, 500) covers the middle 40 pixels.
  CSurfPlanView1* view = AddView(32, ConfigOf(32, {Level(5, {Polygon(1, Square(500, 500, 100, 0.0f), 0, 0, 0, 0, kRed)})}));
  ASSERT_NE(view, nullptr);
  glViewport(0, 0, 256, 256);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Window pixels (y down) to the frame; plan heights kept well inside the depth range.
  Matrix4 outer;
  MatrixLoadIdentity(outer);
  outer[0] = 2.0f / 256;
  outer[5] = -2.0f / 256;
  outer[10] = -0.001f;
  outer[12] = -1.0f;
  outer[13] = 1.0f;
  float* light = PlanLightRecord();
  light[4] = 1.0f;
  light[5] = 1.0f;
  CRenderPass pass;
  view->Draw(255, &clip, outer, &pass);
  glFinish();
  const uint32_t inside = kttest::SharedGL().PixelAt(100, 100);
  EXPECT_GT(inside & 0xFF, 150u) << std::hex << inside;
  EXPECT_LT((inside >> 8) & 0xFF, 60u) << std::hex << inside;
  for (auto [x, y] : {std::pair{100, 75}, std::pair{125, 100}, std::pair{100, 125}, std::pair{75, 100}}) {
    EXPECT_EQ(kttest::SharedGL().PixelAt(x, y) & 0xFFFFFF, 0u) << x << "," << y << " is past the square";
  }
  for (auto [x, y] : {std::pair{100, 82}, std::pair{118, 100}, std::pair{100, 118}, std::pair{82, 100}}) {
    EXPECT_GT(kttest::SharedGL().PixelAt(x, y) & 0xFF, 150u) << x << "," << y << " is inside";
  }
  EXPECT_FLOAT_EQ(view->GetEyePoint()[2], -2000.0f) << "seen from straight above";

  // A marker: radius 5 around its point, the colour's top byte scaling the alpha.
  glDisable(GL_DEPTH_TEST);
  CRenderPass moved;
  moved.offsetX = 20;
  view->DrawMarker(255, outer, &moved, 40, 200, 0xFF00FF00u);
  view->DrawMarker(255, outer, &moved, 140, 200, 0x0000FF00u);
  glFinish();
  EXPECT_GT((kttest::SharedGL().PixelAt(60, 200) >> 8) & 0xFF, 200u);
  EXPECT_GT((kttest::SharedGL().PixelAt(63, 203) >> 8) & 0xFF, 200u);
  EXPECT_EQ(kttest::SharedGL().PixelAt(60, 207) & 0xFFFFFF, 0u) << "past the radius";
  EXPECT_EQ(kttest::SharedGL().PixelAt(160, 200) & 0xFFFFFF, 0u) << "top byte 0: nothing";

  // Level spacing 1000 with three levels: drawn at -1, 0 and 1 plan units.
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,50]]}])");
  CSurfPlanView2* camera = Camera({Level(5, {Polygon(1, Square(0, 0, 1, 0.0f))}), Level(6, {Polygon(1, Square(0, 0, 1, 0.0f))}),
                                   Level(7, {Polygon(1, Square(0, 0, 1, 0.0f))})});
  ASSERT_NE(camera, nullptr);
  Command({68, 1000, 10});
  Settle();
  DrawFrame(camera);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(camera->GetSortedLevel(i)->GetEntity(0)->levelOffset, static_cast<float>(i - 1)) << i;
}

}  // namespace
