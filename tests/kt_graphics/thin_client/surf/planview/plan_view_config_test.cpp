// The plan views' configurations (types 32, 60, 75) and controller commands, built and sent
// by the scripted controller over loopback: levels and their order, alphas, pose, overrides,
// parameters, every cut and oversized count, and the commands' animations run to their end.
#include <gtest/gtest.h>

#include <memory>

#include "ktmsg.h"
#include "plan_binding.h"
#include "plan_layout.h"
#include "plan_view_fixture.h"
#include "surf_animation.h"
#include "test_support.h"

using namespace planviewtest;

namespace {

const std::string kHigh = Level(5, {Polygon(1, Square(0, 0, 5, 3.0f)), Polygon(2, Square(20, 0, 5, 3.0f))});
const std::string kLow = Level(6, {Polygon(1, Square(0, 0, 5, 0.0f), 47, 3, 4)}, 0);

std::string FullKwargs(const std::string& extra = "") {
  return R"({"frames":[[1,2,3,4],[5,6,7,8]],"alphas":[200,100],"pose":[1500,-2500,30000,45000,1500],)"
         R"("overrides":[[0,0,1,1122867],[1,0,3,7],[5,0,1,1],[0,9,1,1],[0,0,9,5],[0,1,4,-3]],)"
         R"("params":[[1,10],[2,4294967295]])" + extra + "}";
}

TEST_F(PlanViewTest, CameraViewReadsLevelsInOrderWithAlphasPoseOverridesAndParameters) {
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {kHigh, kLow}, FullKwargs())));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->GetLevelCount(), 2);
  EXPECT_EQ(view->GetLevel(0)->layoutId, 5);
  EXPECT_EQ(view->GetLevel(1)->layoutId, 6);
  EXPECT_EQ(view->GetSortedLevel(0)->layoutId, 6) << "drawn from the lowest level up";
  EXPECT_EQ(view->GetSortedLevel(1)->layoutId, 5);
  EXPECT_EQ(view->GetLevelAlpha(0), 200);
  EXPECT_EQ(view->GetLevelAlpha(1), 100);
  EXPECT_EQ(view->GetLevelAlpha(8), 255) << "out of range";
  EXPECT_EQ(view->GetLabelFrame(0), CKTRect(1, 2, 3, 4));
  EXPECT_EQ(view->GetLabelFrame(1), CKTRect(5, 6, 7, 8));
  EXPECT_FLOAT_EQ(view->GetPose().panX, 1.5f);
  EXPECT_FLOAT_EQ(view->GetPose().panY, -2.5f);
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 30.0f);
  EXPECT_FLOAT_EQ(view->GetPose().heading, 45.0f);
  EXPECT_EQ(view->GetZoom(), 1500);
  EXPECT_EQ(view->GetLevel(0)->GetEntity(0)->colour1, 1122867u);
  EXPECT_EQ(view->GetLevel(1)->GetEntity(0)->displayAlpha, 7);
  EXPECT_EQ(view->GetLevel(0)->GetEntity(1)->auxiliary1, -3);
  EXPECT_EQ(view->GetParamValue(1), 10);
  EXPECT_EQ(view->GetParamValue(2), -1) << "the u32 value as it comes";
  EXPECT_EQ(view->GetParamValue(3), -1) << "absent";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(view->GetLevel(i)->delegate, view) << "the camera view is the delegate";
  EXPECT_EQ(view->GetLevel(1)->GetBindingCount(), 1) << "the device area is bound";
}

TEST_F(PlanViewTest, FlatViewsReadOnlyTheirFieldsAndAreNoDelegate) {
  // Type 60: alphas, pose and overrides, no parameters; type 32: levels and frames only.
  CSurfPlanView1* view = AddView(60, ConfigOf(60, {kHigh, kLow}, FullKwargs()));
  ASSERT_EQ(view->GetLevelCount(), 2);
  EXPECT_EQ(view->GetLevelAlpha(1), 100);
  EXPECT_EQ(view->GetZoom(), 1500);
  EXPECT_EQ(view->GetParamValue(1), -1);
  EXPECT_EQ(view->GetLevel(0)->delegate, nullptr);

  CSurfPlanView1* flat = AddView(32, ConfigOf(32, {kLow}, R"({"frames":[[9,9,9,9],[0,0,1,1]]})"), 0,
                                 0, CKTRect(0, 0, 200, 200), kViewId + 1);
  ASSERT_EQ(flat->GetLevelCount(), 1);
  EXPECT_EQ(flat->GetLevelAlpha(0), 255);
  EXPECT_EQ(flat->GetLabelFrame(0), CKTRect(9, 9, 9, 9));
  EXPECT_EQ(flat->GetZoom(), 1000);

  // Flag bit 2 brings the version: an old version's levels carry no entities.
  Reconfigure(2, ConfigOf(60, {kLow}, R"({"version":1100})"));
  ASSERT_EQ(view->GetLevelCount(), 1);
  EXPECT_EQ(view->GetLevel(0)->GetEntityCount(), 0);
}

TEST_F(PlanViewTest, LevelAndPairCountsAboveEightReadTheRestAndKeepTheFirstEight) {
  std::string levels;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Level(100 + i, {Polygon(1, Square(0, 0, 1, static_cast<float>(i)))}));
  std::string alphas = "[";
  for (int i = 0; i < 10; ++i) alphas += (i ? "," : "") + std::to_string(10 + i);
  alphas += "]";
  std::string params = "[";
  for (int i = 0; i < 10; ++i) params += std::string(i ? "," : "") + "[" + std::to_string(i + 1) + "," + std::to_string(100 + i) + "]";
  params += "]";
  auto* view = AddView(75, ConfigOf(75, ten, R"({"alphas":)" + alphas + R"(,"frames":[[1,2,3,4],[5,6,7,8]],)"
                                              R"("pose":[0,0,0,90000,900],"params":)" + params + "}"));
  ASSERT_EQ(view->GetLevelCount(), 8);
  EXPECT_EQ(view->GetLevel(7)->layoutId, 107);
  EXPECT_EQ(view->GetLevelAlpha(7), 17);
  EXPECT_EQ(view->GetLabelFrame(1), CKTRect(5, 6, 7, 8)) << "found after the two dropped levels";
  EXPECT_FLOAT_EQ(view->GetPose().heading, 90.0f);
  EXPECT_EQ(view->GetZoom(), 900);
  EXPECT_EQ(view->GetParamValue(8), 107);
  EXPECT_EQ(view->GetParamValue(9), -1) << "pairs past the eighth are dropped";
  EXPECT_EQ(view->GetParamValue(1), 100) << "and do not overwrite the first";
}

TEST_F(PlanViewTest, BadConfigurationsKeepTheLevelsReadAndNeverOverrun) {
  auto* view = AddView(75, ConfigOf(75, {}));
  const std::vector<uint8_t> full = kttest::FromHex(ConfigOf(75, {kHigh, kLow}, FullKwargs()));
  // Cut in every field: reading stops at the failed read with the whole levels before it.
  int previous = 0;
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteBytes(full.data(), static_cast<int>(cut));
    msg.Rewind();
    view->ReadConfig(&msg, 0);
    ASSERT_LE(view->GetLevelCount(), 2) << cut;
    ASSERT_GE(view->GetLevelCount(), previous) << "a longer message never holds fewer levels, cut " << cut;
    previous = view->GetLevelCount();
  }
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(view->GetParamValue(2), -1);

  // Counts the message cannot hold: level count 255 with two levels, 2^31 - 1 pairs with one.
  const std::string lying = ConfigOf(75, {kHigh, kLow}, R"({"level_count":255,"params":[[4,44]],"pair_count":2147483647})");
  Reconfigure(0, lying);
  EXPECT_GE(view->GetLevelCount(), 2);
  EXPECT_LE(view->GetLevelCount(), 8);
  Reconfigure(0, ConfigOf(75, {kHigh}, R"({"params":[[4,44]],"pair_count":2147483647})"));
  EXPECT_EQ(view->GetLevelCount(), 1);
  EXPECT_EQ(view->GetParamValue(4), 44) << "the pair that came is kept";
  // A negative or zero zoom and an out-of-range tilt are brought into range.
  Reconfigure(0, ConfigOf(75, {kHigh}, R"({"pose":[0,0,-45000,7200000,-30]})"));
  EXPECT_EQ(view->GetZoom(), 1);
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 0.0f);
  Reconfigure(0, ConfigOf(75, {kHigh}, R"({"pose":[0,0,120000,0,0]})"));
  EXPECT_EQ(view->GetZoom(), 1);
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 90.0f);
}

TEST_F(PlanViewTest, ViewCommandsAnimatePoseZoomFramesAndLevelAlpha) {
  auto* view = AddView(60, ConfigOf(60, {kHigh, kLow}, R"({"pose":[0,0,0,10000,1000]})"));
  ASSERT_EQ(view->GetLevelCount(), 2);
  // Heading 350 from 10 goes the short way, to -10; zoom 0 would collapse the plan.
  Command({2, 20000, -30000, 120000, 350000, 0, 300});
  CSurfAnimation* heading = view->FindAnimation(44);
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->GetFrom(), 100);
  EXPECT_EQ(heading->GetTo(), -100);
  Settle();
  EXPECT_FLOAT_EQ(view->GetPose().heading, -10.0f);
  EXPECT_FLOAT_EQ(view->GetPose().panX, 20.0f);
  EXPECT_FLOAT_EQ(view->GetPose().panY, -30.0f);
  EXPECT_FLOAT_EQ(view->GetPose().tilt, 90.0f) << "a tilt target outside 0..90 is clamped";
  EXPECT_EQ(view->GetZoom(), 1);

  Command({67, 2500, 100});
  Settle();
  EXPECT_EQ(view->GetZoom(), 2500);
  Command({67, -7, 100});
  Settle();
  EXPECT_EQ(view->GetZoom(), 1);

  Command({3, 6, 40, 200});
  Command({3, 999, 40, 200});  // no level has that layout id
  Settle();
  EXPECT_EQ(view->GetLevelAlpha(1), 40);
  EXPECT_EQ(view->GetLevelAlpha(0), 255);

  Command({5, 1, 10, 20, 30, 40});
  Command({5, 2, 1, 1, 1, 1});  // no such layout
  EXPECT_EQ(view->GetLabelFrame(1), CKTRect(10, 20, 30, 40));
  EXPECT_EQ(view->GetLabelFrame(0), CKTRect(0, 0, 0, 0));

  // Entity properties by level and entity index; missing ones are ignored.
  Command({1, 0, 1, 1, 0x00112233, 100});
  Command({1, 1, 0, 4, 9, 100});
  Command({1, 0, 5, 3, 9, 100});
  Command({1, 7, 0, 3, 9, 100});
  Command({1, -1, 0, 3, 9, 100});
  Settle();
  EXPECT_EQ(view->GetLevel(0)->GetEntity(1)->colour1, 0x00112233u);
  EXPECT_EQ(view->GetLevel(1)->GetEntity(0)->alphaA, 9);

  // The stop of a zoom jog reports the pose.
  Reports();
  Command({36, 0, 0, 0});
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (inputtest::Report{20185, kViewId, 2, 0, 20000, -30000, 90000, -10000, 1}));
}

TEST_F(PlanViewTest, ControllerDisplayAlphaReachesItsEntityInTheCameraView) {
  // Sub-code 1 keys its alpha by level and entity index; the camera view keys its own by
  // layout id and entity id. The controller's command must still reach entity 1 of level 1.
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {kHigh, kHigh})));
  ASSERT_NE(view, nullptr);
  Command({1, 1, 1, 3, 40, 100});
  EXPECT_EQ(view->GetLevel(1)->GetEntity(1)->targetAlpha, 40);
  Settle();
  EXPECT_EQ(view->GetLevel(1)->GetEntity(1)->displayAlpha, 40);
  EXPECT_EQ(view->GetLevel(0)->GetEntity(1)->displayAlpha, 255);
  EXPECT_EQ(view->GetLevel(1)->GetEntity(0)->displayAlpha, 255);
  // The entities' own animations keep their (layout id, entity id) key.
  view->AnimateEntityValue(5, 2, 46, 255, 10);
  Settle();
  EXPECT_EQ(view->GetLevel(0)->GetEntity(1)->displayAlpha, 10);
}

TEST_F(PlanViewTest, CameraViewCommandsDriveDeviceStatesViewValuesAndVisibility) {
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {kHigh, kLow})));
  ASSERT_NE(view, nullptr);
  PlanDeviceAddress address;
  address.values[0] = 7;
  address.values[1] = 3;
  address.values[2] = 4;
  PlanLayoutDeviceBinding* binding = view->GetLevel(1)->FindBinding(address);
  ASSERT_NE(binding, nullptr);
  // Code 51 is the level (code 90), any value not 0 turned into 255; 53 is code 0.
  Command({50, 6, 7, 3, 4, 51, 7, 100});
  Command({50, 6, 7, 3, 4, 53, 9, 100});
  Command({50, 6, 7, 3, 5, 51, 7, 100});  // no binding for that device
  Command({50, 99, 7, 3, 4, 51, 7, 100});  // no level
  Settle();
  EXPECT_EQ(binding->GetState(90), 255);
  EXPECT_EQ(binding->GetState(0), 255);
  Command({50, 6, 7, 3, 4, 51, 0, 100});
  Settle();
  EXPECT_EQ(binding->GetState(90), 0);

  Command({68, 1000, 100});
  Command({62, 150, 100});
  Command({60, 20, 100});
  Command({80, 3});
  Settle();
  EXPECT_EQ(view->GetLevelSpacing(), 1000);
  EXPECT_EQ(view->GetViewValue(CSurfPlanView2::kDistance), 150);
  EXPECT_EQ(view->GetViewValue(CSurfPlanView2::kAmbient), 20);
  EXPECT_EQ(view->GetOneFingerMode(), 3);

  // Mask without 0x10 fades every level's code-0 state to 0 in 500 ms, then applies it.
  Command({66, 0x0F, 0});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(view->GetLevel(i)->visibilityMask, 0x0Fu);
  wnd.StepAnimations();
  clock.Advance(250);
  wnd.StepAnimations();
  const int half = view->GetLevel(0)->GetStateValue(0);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 255);
  Settle();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(view->GetLevel(i)->GetStateValue(0), 0);
}

TEST_F(PlanViewTest, NewConfigurationDropsThePendingEntityTouch) {
  const std::string touchable = Level(5, {Polygon(1, Square(0, 0, 500, 0.0f), 0, 0, 0, 4)});
  CSurfPlanView1* view = AddView(32, ConfigOf(32, {touchable}), CSurfPlanView1::kStyleGestures);
  EXPECT_EQ(Down(100, 100), 1);
  EXPECT_TRUE(view->HasPendingEntityTouch());
  Reconfigure(0, ConfigOf(32, {touchable}));
  EXPECT_FALSE(view->HasPendingEntityTouch()) << "it named an entity of the deleted levels";
  EXPECT_EQ(view->GetTimerRecord(0).mode, 0) << "and its timer went with it";
  Up(100, 100);
  EXPECT_FALSE(view->HasPendingEntityTouch());
}

}  // namespace

namespace {

TEST_F(PlanViewTest, ChildServicesFindProvidersParametersAndRefuseFlatProjection) {
  const std::string withRegion =
      Level(5, {Polygon(1, Square(0, 0, 5, 0.0f)),
                R"({"kind":12,"id":9,"points":[[0,0],[0,10],[10,10],[10,0]]})"});
  CSurfPlanView1* flat = AddView(60, ConfigOf(60, {withRegion}));
  ASSERT_EQ(flat->GetLevelCount(), 1);
  EXPECT_NE(flat->GetEntityCoordinateProvider(5, 9), nullptr) << "the region places labels";
  EXPECT_EQ(flat->GetEntityCoordinateProvider(5, 1), nullptr) << "a polygon does not";
  EXPECT_EQ(flat->GetEntityCoordinateProvider(6, 9), nullptr) << "no such level";
  reports->Reset();
  const PlanScreenPoint p = flat->ProjectToScreen(flat->GetEntityCoordinateProvider(5, 9), 0);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(reports->AssertionCount(), 1) << "the flat views cannot project";
  // A huge pose is reported saturated, never wrapped.
  Reconfigure(0, ConfigOf(60, {withRegion}, R"({"pose":[2147483647,-2147483648,45000,-2000000000,1000]})"));
  Reports();
  Command({36, 0, 0, 0});
  EXPECT_EQ(Reports(), (std::vector<inputtest::Report>{
                           {20185, kViewId, 2, 0, 2147483647, -2147483647 - 1, 45000, -2000000000, 1000}}));
}

}  // namespace
