// The configurator's build of the camera plan view on Mesa: a plain view presses no entity
// (the scripted controller sees no device command) and pans with gestures; a lost context
// makes every entity build its buffers again with the same pixels; a frame holds the view
// lock while it draws the levels.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gl_calls.h"
#include "gl_test_env.h"
#include "matrix.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "plan_view_fixture.h"
#include "render_pass.h"
#include "shader_set.h"
#include "variant_scope.h"

using namespace planviewtest;
using inputtest::Report;

namespace {

constexpr unsigned kRed = 0xFF0000FFu;

// The camera view with a probe in the draw's overlay step: another thread tries the view
// lock there, which a frame holds among the levels.
class ProbedView : public CSurfPlanView2 {
 public:
  using CSurfPlanView2::CSurfPlanView2;
  void DrawOverlay(int alpha, const float* plan, CRenderPass* pass) override {
    ++overlays;
    std::thread other([this] { lockFree = GetViewLock()->TryEnter(); if (lockFree) GetViewLock()->Leave(); });
    other.join();
    CSurfPlanView2::DrawOverlay(alpha, plan, pass);
  }
  int overlays = 0;
  std::atomic<bool> lockFree{true};
};

CSurf* MakeProbedView(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int) {
  return new ProbedView(parent, id, rect0, rect1);
}

class PlanConfiguratorViewTest : public PlanViewGLTest {
 protected:
  // A frame of the view, sampled every fourth pixel of its 200 x 200.
  std::vector<uint32_t> DrawnSamples(CSurf* view) {
    DrawFrame(view);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 200; y += 4) {
      for (int x = 0; x < 200; x += 4) pixels.push_back(kttest::SharedGL().PixelAt(x, 56 + y));
    }
    return pixels;
  }
  kttest::VariantScope configurator{ProgramVariant::kConfigurator};
};

TEST_F(PlanConfiguratorViewTest, APlainViewPressesNoEntityAndPansWithGestures) {
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)})});
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  EXPECT_EQ(Down(100, 500), 2);
  EXPECT_EQ(view->GetCapturedEntity(), nullptr);
  Up(104, 497);
  Wait(60);
  EXPECT_TRUE(Reports().empty());
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,50]]}])");

  CSurfPlanView2* panning = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 47, 3, 4)})}, "{}",
                                   CSurfPlanView1::kStyleGestures);
  ASSERT_NE(panning, nullptr);
  DrawFrame(panning);
  EXPECT_EQ(Down(100, 500), 1);
  Move(120, 500);
  Up(120, 500);
  EXPECT_FLOAT_EQ(panning->GetPose().panX, 20.0f);
  Wait(260);
  // Only the view-state report of the gesture; no device command.
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, kViewId, 2, 0, 20000, 0, 0, 0, 1000}}));
}

TEST_F(PlanConfiguratorViewTest, ALostContextRebuildsEveryEntityBuffer) {
  // Two polygons and a type-53 mesh holding a box part and a 2 x 2 grid (records of version
  // 1744, which the flag nibble 2 puts in the configuration); the grid draws its lines.
  const std::string mesh =
      R"({"kind":11,"id":20,"object_type":53,"children":[)"
      R"({"child_type":0,"id":22,"name":"box","primitive":1,"params":[4,4,1,0,0,0,0,0]},)"
      R"({"child_type":1,"id":21,"name":"grid","grid":{"columns":2,"rows":2}}]})";
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(
      75,
      ConfigOf(75, {Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 0, 0, 0, 0, kRed),
                              Polygon(2, Square(0, 0, 4, 0.5f), 0, 0, 0, 0, 0xFF00FF00u), mesh})},
               R"({"version":1744})"),
      0, 2, kViewRect));
  ASSERT_NE(view, nullptr);
  const std::vector<uint32_t> first = DrawnSamples(view);
  int red = 0;
  for (uint32_t p : first) red += (p & 0xFF) > 150 && ((p >> 8) & 0xFF) < 60 ? 1 : 0;
  ASSERT_GT(red, 10) << "the frame shows the red square";
  CPlanLayout* level = view->GetLevel(0);
  auto* a = static_cast<CPlanLayoutPolygon*>(level->FindEntityById(1));
  auto* b = static_cast<CPlanLayoutPolygon*>(level->FindEntityById(2));
  auto* box = dynamic_cast<CPlanLayoutMesh*>(level->FindEntityById(22));
  auto* grid = dynamic_cast<CPlanLayoutMeshGrid*>(level->FindEntityById(21));
  ASSERT_TRUE(a && b && box && grid);
  const int names[] = {a->buffers().fillBuffer, a->buffers().outlineBuffer, b->buffers().fillBuffer,
                       grid->GetLineBuffer()};
  for (int i = 0; i < 4; ++i) ASSERT_NE(names[i], -1) << "buffer " << i;
  EXPECT_EQ(view->OnGLContextLost(), 0);
  EXPECT_EQ(a->buffers().fillBuffer, -1);
  EXPECT_EQ(b->buffers().outlineBuffer, -1);
  EXPECT_EQ(box->GetFaceBuffer(), -1);
  EXPECT_EQ(box->GetOutlineBuffer(), -1);
  EXPECT_EQ(grid->GetLineBuffer(), -1);
  ResetGLCallCounts();
  const std::vector<uint32_t> second = DrawnSamples(view);
  // Every buffer made again: on this shared context the old names still exist, so the new
  // ones differ from every old one (none of the old names is drawn from).
  EXPECT_GE(GetGLCallCounts().buffersGenerated, 4u);
  const int again[] = {a->buffers().fillBuffer, a->buffers().outlineBuffer, b->buffers().fillBuffer,
                       grid->GetLineBuffer()};
  for (int name : again) {
    EXPECT_NE(name, -1);
    for (int old : names) EXPECT_NE(name, old);
  }
  EXPECT_EQ(first, second);
}

TEST_F(PlanConfiguratorViewTest, TheViewerKeepsItsBuffersAtAContextLoss) {
  kttest::VariantScope viewer(ProgramVariant::kViewer);
  CSurfPlanView2* view = Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f), 0, 0, 0, 0, kRed)})});
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  auto* polygon = static_cast<CPlanLayoutPolygon*>(view->GetLevel(0)->GetEntity(0));
  const int fill = polygon->buffers().fillBuffer;
  view->OnGLContextLost();
  EXPECT_EQ(polygon->buffers().fillBuffer, fill);
}

TEST_F(PlanConfiguratorViewTest, AFrameHoldsTheViewLockAmongTheLevels) {
  RegisterSurfClass(75, &MakeProbedView);
  auto* view = dynamic_cast<ProbedView*>(Camera({Level(5, {Polygon(1, Square(0, 0, 10, 0.0f))})}));
  ASSERT_NE(view, nullptr);
  DrawFrame(view);
  EXPECT_EQ(view->overlays, 1);
  EXPECT_FALSE(view->lockFree);
  // Outside a frame the lock is free.
  std::thread other([view] { view->lockFree = view->GetViewLock()->TryEnter(); if (view->lockFree) view->GetViewLock()->Leave(); });
  other.join();
  EXPECT_TRUE(view->lockFree);
}

}  // namespace
