// The configurator's camera view takes its view lock for a configuration: ReadConfig on
// the controller's thread returns only after the frame that holds the lock lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ktmsg.h"
#include "plan_view_fixture.h"
#include "variant_scope.h"

using namespace planviewtest;

namespace {

std::unique_ptr<CKTMSG> ConfigMessage(const std::string& hex) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    msg->WriteU8(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  msg->Rewind();
  return msg;
}

TEST_F(PlanViewTest, ConfigurationWaitsForTheFrameHoldingTheViewLock) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  auto* view = dynamic_cast<CSurfPlanView2*>(
      AddView(75, ConfigOf(75, {Level(5, {Polygon(1, Square(0, 0, 10, 0.0f))})})));
  ASSERT_NE(view, nullptr);
  auto msg = ConfigMessage(ConfigOf(75, {Level(6, {Polygon(1, Square(0, 0, 5, 0.0f)), Polygon(2, Square(0, 0, 2, 0.0f))})}));
  // This thread stands for a frame among the levels.
  view->GetViewLock()->Enter();
  std::atomic<bool> done{false};
  std::thread controller([&] {
    view->ReadConfig(msg.get(), 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done) << "the levels were rebuilt during the frame";
  EXPECT_EQ(view->GetLevel(0)->layoutId, 5);
  view->GetViewLock()->Leave();
  controller.join();
  EXPECT_TRUE(done);
  ASSERT_EQ(view->GetLevelCount(), 1);
  EXPECT_EQ(view->GetLevel(0)->layoutId, 6);
  EXPECT_EQ(view->GetLevel(0)->GetEntityCount(), 2);
  EXPECT_EQ(view->GetLevel(0)->delegate, static_cast<CPlanLayoutUIDelegate*>(view));
}

}  // namespace
