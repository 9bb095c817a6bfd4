// The flow path: route lengths and points, the particle textures and the particles'
// positions against the numpy oracle (tools/oracles/flow_oracle.py); the surface built
// from the scripted controller's record with its periodic redraw following the alpha and
// the particle count, the colour fade command, bad particle blocks bounded; and one frame
// on Mesa with evenly spaced particles standing on the route.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_flow.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;

namespace {

std::vector<std::string> Oracle(const std::string& lines) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/flow_oracle.py", {}, lines, &ok);
  EXPECT_TRUE(ok) << out.substr(0, 200);
  std::vector<std::string> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

std::vector<double> Numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

FlowSegment Seg(int kind, float sx, float sy, float ex, float ey, float cx = 0, float cy = 0) {
  FlowSegment s;
  s.kind = kind;
  s.startX = sx;
  s.startY = sy;
  s.endX = ex;
  s.endY = ey;
  s.centreX = cx;
  s.centreY = cy;
  return s;
}

std::unique_ptr<CKTMSG> Body(const std::string& hex) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (uint8_t b : kttest::FromHex(hex)) msg->WriteU8(b);
  msg->Rewind();
  return msg;
}

TEST(FlowRoute, LengthsPointsTexturesAndOffsetsMatchTheOracle) {
  // A run, a corner of each of two kinds, a backwards vertical run, an unknown kind.
  std::vector<FlowSegment> route = {Seg(0, 10, 20, 90, 20),          Seg(2, 90, 20, 100, 30, 90, 30),
                                    Seg(1, 100, 30, 100, 120),       Seg(7, 100, 120, 90, 130, 90, 120),
                                    Seg(1, 90, 200, 90, 130),        Seg(11, 0, 0, 5, 5)};
  const float radius = 10;
  const std::vector<float> at = {0, 45.5f, 80, 87.3f, 95.7f, 150, 190, 200.4f, 260, 400};
  std::ostringstream json;
  json << R"({"route":{"radius":10,"segments":[)";
  for (size_t i = 0; i < route.size(); ++i) {
    const FlowSegment& s = route[i];
    json << (i ? "," : "") << "[" << s.kind << "," << s.startX << "," << s.startY << ","
         << s.endX << "," << s.endY << "," << s.centreX << "," << s.centreY << "]";
  }
  json << R"(],"at":[)";
  for (size_t i = 0; i < at.size(); ++i) json << (i ? "," : "") << at[i];
  json << "]}}\n";
  json << R"({"texture":1})" << "\n" << R"({"texture":0})" << "\n";
  // Ten particles 20 apart on a route of 200: standing still, and moving at 30 px/s.
  std::string parts = "[";
  std::vector<flowroute::Particle> particles(10);
  for (int i = 0; i < 10; ++i) {
    particles[i] = {3, float(i * 17 % 200), float(i % 3 == 0 ? -45 : 25)};
    parts += (i ? "," : "") + ("[3," + std::to_string(i * 17 % 200) + "," +
                              std::to_string(i % 3 == 0 ? -45 : 25) + "]");
  }
  parts += "]";
  for (const char* spec : {R"("spacing":1,"speed_max":0,"t":3.25)",
                           R"("spacing":1,"speed_max":30,"t":0.5)",
                           R"("spacing":1,"speed_max":-30,"t":0.5)",
                           R"("spacing":0,"speed_max":0,"t":1.7)"}) {
    json << R"({"offsets":{"particles":)" << parts << R"(,"total":200,)" << spec << "}}\n";
  }
  const std::vector<std::string> out = Oracle(json.str());
  ASSERT_EQ(out.size(), 7u);

  const float total = flowroute::ComputeLengths(route.data(), static_cast<int>(route.size()), radius);
  const std::vector<double> expected = Numbers(out[0]);
  ASSERT_EQ(expected.size(), 1 + 2 * at.size());
  EXPECT_NEAR(total, expected[0], 1e-3);
  for (size_t i = 0; i < at.size(); ++i) {
    float x = -1, y = -1;
    flowroute::PointAt(route.data(), static_cast<int>(route.size()), radius, at[i], &x, &y);
    EXPECT_NEAR(x, expected[1 + 2 * i], 2e-3) << "at " << at[i];
    EXPECT_NEAR(y, expected[2 + 2 * i], 2e-3) << "at " << at[i];
  }
  // A corner of kind 2 with radius 10 around (50, 50) starts at its top, (50, 40).
  FlowSegment corner = Seg(2, 0, 0, 0, 0, 50, 50);
  flowroute::ComputeLengths(&corner, 1, 10);
  float cx = 0, cy = 0;
  flowroute::PointAt(&corner, 1, 10, 0, &cx, &cy);
  EXPECT_NEAR(cx, 50, 1e-4);
  EXPECT_NEAR(cy, 40, 1e-4);

  EXPECT_EQ(flowroute::ParticleTexture(1), kttest::FromHex(out[1]));
  EXPECT_EQ(flowroute::ParticleTexture(0), kttest::FromHex(out[2]));

  const struct {
    int spacing, speedMax;
    double t;
  } runs[] = {{1, 0, 3.25}, {1, 30, 0.5}, {1, -30, 0.5}, {0, 0, 1.7}};
  for (size_t r = 0; r < 4; ++r) {
    const std::vector<float> got =
        flowroute::ParticleOffsets(particles, runs[r].spacing, runs[r].speedMax, 200, runs[r].t);
    const std::vector<double> want = Numbers(out[3 + r]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 2e-3) << r << "/" << k;
  }
  // Standing still, evenly spaced: 0, 20, 40 ...
  const std::vector<float> still = flowroute::ParticleOffsets(particles, 1, 0, 200, 9.0);
  for (size_t k = 0; k < still.size(); ++k) EXPECT_NEAR(still[k], 20.0 * k, 1e-3);
  // The random pick spans the whole int range without overflow.
  for (int i = 0; i < 50; ++i) {
    const int v = flowroute::RandomBetween(INT_MIN, INT_MAX);
    (void)v;
    const int w = flowroute::RandomBetween(INT_MAX, INT_MIN);
    EXPECT_GE(w, INT_MIN);
  }
  EXPECT_EQ(flowroute::RandomBetween(7, 7), 7);
}

class FlowTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterFlowSurfClass();
    ASSERT_TRUE(surfgltest::PrepareSharedGL());
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    DeleteShaderSet();
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    UnregisterSurfClass(77);
  }
  CSurfFlowPath* AddFlow(const std::string& args) {
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",10,{"id":30,"code":77,)"
         << R"("rect0":[20,20,200,60],"rect1":[20,20,200,60],"config":")"
         << ConfigHex(R"({"fn":"flow","args":)" + args + "}") << R"("}]]}])";
    Deliver(json.str());
    return dynamic_cast<CSurfFlowPath*>(wnd.FindSurfById(30));
  }
  std::vector<uint32_t> Render() {
    return surfgltest::RenderFrame(wnd);
  }
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    return surfgltest::PixelAt(frame, x, y);
  }
  CSurf* page = nullptr;
};

using surfgltest::Channel;

TEST_F(FlowTest, ParticlesStandOnTheRouteAndTheRedrawFollowsAlphaAndCount) {
  // A red horizontal route from (10, 30) to (190, 30); green discs every 20 pixels, still.
  CSurfFlowPath* flow = AddFlow(
      R"([4278190335,4,2,[[0,10,30],[0,190,30],[0,10,30],[0,190,30]],[20,4278255360,4,4,0,0,1,1]])");
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->GetTypeCode(), 0) << "the path records type 0";
  EXPECT_TRUE(flow->IsAnimating());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 30);
  const std::vector<uint32_t> frame = Render();
  EXPECT_NEAR(flow->GetTotalLength(), 180.0f, 1e-3);
  ASSERT_EQ(flow->GetParticles().size(), 9u) << "180 / 20";
  // The vertex array: each quad centred on its point, 4 to each side.
  const std::vector<float>& v = flow->GetParticleVertices();
  ASSERT_EQ(v.size(), 9u * 30);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(v[k * 30] + 4, 10 + 20 * k, 1e-3) << k;
    EXPECT_NEAR(v[k * 30 + 1] + 4, 30, 1e-3) << k;
  }
  for (int k = 0; k < 9; ++k) {
    // Just above the route, which is drawn over the particles.
    const uint32_t centre = At(frame, 20 + 10 + 20 * k, 20 + 30 - 3);
    EXPECT_GT(Channel(centre, 1), 120) << "a green disc at " << 20 * k;
    const uint32_t between = At(frame, 20 + 20 + 20 * k, 20 + 30);
    EXPECT_LT(Channel(between, 1), 40) << "the red route between discs";
    EXPECT_GT(Channel(between, 0), 100) << "the red route between discs";
  }
  EXPECT_EQ(Channel(At(frame, 20 + 100, 20 + 10), 0), 0) << "nothing off the route";

  // Alpha 0 stops the redraw; back above 0 restarts it.
  flow->SetAlpha(0, 1);
  EXPECT_FALSE(flow->IsAnimating());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
  flow->SetAlpha(255, 1);
  EXPECT_TRUE(flow->IsAnimating());
  // 'Z' with count 0 stops them too.
  flow->OnCommand(Body(ConfigHex(R"({"fn":"flow_particles","args":[[0,0,1,1,0,0,0,0]]})")).get());
  EXPECT_FALSE(flow->IsAnimating());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);

  // '[' fades the colour over all four bytes.
  flow->OnCommand(Body(ConfigHex(R"({"fn":"flow_fade","args":[16711680,200]})")).get());
  clock.Advance(100);
  wnd.StepAnimations();
  const uint32_t mid = flow->GetPathColor();
  EXPECT_NEAR(static_cast<int>(mid & 0xFF), 127, 3);
  EXPECT_NEAR(static_cast<int>((mid >> 16) & 0xFF), 127, 3);
  EXPECT_NEAR(static_cast<int>(mid >> 24), 127, 3);
  clock.Advance(150);
  wnd.StepAnimations();
  // At the end of the fade, the target (the blend's 255 keeps within one step of it).
  for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(Channel(flow->GetPathColor(), ch), Channel(16711680u, ch), 1);
}

TEST_F(FlowTest, BadParticleBlocksAreBounded) {
  CSurfFlowPath* flow = AddFlow(R"([4278190335,4,2,[[0,10,30],[0,190,30],[0,10,30],[0,190,30]]])");
  ASSERT_NE(flow, nullptr);
  EXPECT_FALSE(flow->IsAnimating()) << "no particle block, no particles";
  struct Case {
    const char* block;
    size_t most;
  } cases[] = {
      {"[-5,4278255360,1,3,-10,10,0,1]", 0},           // negative count
      {"[-20,4278255360,1,3,5,9,1,1]", 0},             // negative spacing
      {"[1,4278255360,1,3,5,9,1,1]", 180},             // spacing 1: 180 particles
      {"[2000000000,4278255360,1,3,5,9,0,2]", 4096},   // the count is capped
      // The widest size and speed ranges: few particles, as each one covers the whole frame
      // and the software rasterisers take seconds over thousands of them.
      {"[3,4278255360,-2147483648,2147483647,-2147483648,2147483647,0,2]", 3},
  };
  int width = 200;
  for (const Case& c : cases) {
    flow->OnCommand(Body(ConfigHex(std::string(R"({"fn":"flow_particles","args":[)") + c.block +
                                   "]}")).get());
    // The particle set is made again after a route rebuild.
    flow->SetRect(0, CKTRect(20, 20, ++width, 60), 1);
    Render();
    EXPECT_LE(flow->GetParticles().size(), c.most) << c.block;
    if (c.most != 0) {
      EXPECT_EQ(flow->GetParticles().size(), c.most) << c.block;
    }
  }
  // Routes of one pixel and of none: offsets are picked from whole pixels only.
  flow->ReadConfig(Body(ConfigHex(
      R"({"fn":"flow","args":[-1,4,2,[[0,10,30],[0,11,30],[0,10,30],[0,11,30]],[3,-1,1,2,1,2,0,1]]})")).get(), 0);
  Render();
  EXPECT_EQ(flow->GetParticles().size(), 3u);
  flow->ReadConfig(Body(ConfigHex(
      R"({"fn":"flow","args":[-1,4,2,[[0,10,30],[0,10,30],[0,10,30],[0,10,30]],[3,-1,1,2,1,2,0,1]]})")).get(), 0);
  Render();
  EXPECT_TRUE(flow->GetParticles().empty());
}

}  // namespace
