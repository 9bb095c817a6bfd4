// The ring and dot wait indicators: ring alpha and scale, the dot texture and the dots'
// colours and lifts against the numpy oracle (tools/oracles/wait_oracle.py); their 30 ms
// redraw started and stopped by alpha, property and alpha animation; bad periods, counts
// and sizes bounded; and frames on Mesa at fixed ticks of the hand-driven clock. The effect
// ring: its run rules on the 20 ms redraw and its bright arcs turning on Mesa.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "md5.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_glsl.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_wait.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;

namespace {

std::vector<std::string> Oracle(const std::string& lines) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/wait_oracle.py", {}, lines, &ok);
  EXPECT_TRUE(ok) << out.substr(0, 200);
  std::vector<std::string> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

std::string DotJson(int64_t t0, int i, int bounce, int pause, int stagger, uint32_t c1, uint32_t c2,
                    int h, int size) {
  std::ostringstream json;
  json << R"({"dot":{"t0":)" << t0 << R"(,"i":)" << i << R"(,"bounce":)" << bounce
       << R"(,"pause":)" << pause << R"(,"stagger":)" << stagger << R"(,"c1":)" << c1
       << R"(,"c2":)" << c2 << R"(,"h":)" << h << R"(,"size":)" << size << "}}\n";
  return json.str();
}

TEST(WaitAnim, RingsAndDotsMatchTheOracle) {
  const int ages[] = {0, 60, 125, 249, 250, 400, 500, 501, 777, 1000, 1001, 1499, 1625, 3125};
  std::string lines;
  for (int b : ages) {
    lines += R"({"ring":{"b":)" + std::to_string(b) + R"(,"life":1000,"period":1500}})" "\n";
  }
  for (int size : {1, 7, 32, 33}) lines += R"({"dot_texture":)" + std::to_string(size) + "}\n";
  const uint32_t c1 = 0x808080, c2 = 0xFF8080;
  const int64_t ticks[] = {0, 150, 500, 900, 1333, 1999, 2600};
  for (int64_t t : ticks) {
    for (int i = 0; i < 3; ++i) lines += DotJson(t, i, 1000, 1000, 200, c1, c2, 60, 16);
  }
  const std::vector<std::string> out = Oracle(lines);
  ASSERT_EQ(out.size(), std::size(ages) + 4 + std::size(ticks) * 3);
  size_t k = 0;
  for (int b : ages) {
    int factor = -1;
    float scale = -1;
    const bool shown = waitanim::RingAt(b, 1000, 1500, &factor, &scale);
    std::istringstream want(out[k++]);
    std::string first;
    want >> first;
    if (first == "none") {
      EXPECT_FALSE(shown) << b;
      continue;
    }
    ASSERT_TRUE(shown) << b;
    float wantScale = 0;
    want >> wantScale;
    EXPECT_EQ(factor, std::stoi(first)) << b;
    EXPECT_FLOAT_EQ(scale, wantScale) << b;
  }
  int factor = 0;
  float scale = 0;
  ASSERT_TRUE(waitanim::RingAt(125, 1000, 1500, &factor, &scale));
  EXPECT_EQ(factor, 127);
  EXPECT_FLOAT_EQ(scale, 0.34375f);
  for (int size : {1, 7, 32, 33}) {
    int side = 0;
    const std::vector<uint8_t> bits = waitanim::DotTexture(size, &side);
    std::istringstream want(out[k++]);
    int wantSide = 0;
    std::string hex;
    want >> wantSide >> hex;
    EXPECT_EQ(side, wantSide) << size;
    EXPECT_EQ(bits, kttest::FromHex(hex)) << size;
  }
  for (int64_t t : ticks) {
    for (int i = 0; i < 3; ++i) {
      uint32_t color = 0;
      float lift = 0;
      waitanim::DotAt(t, i, 1000, 1000, 200, c1, c2, 60, 16, &color, &lift);
      std::istringstream want(out[k++]);
      uint32_t wantColor = 0;
      double wantLift = 0;
      want >> wantColor >> wantLift;
      EXPECT_EQ(color, wantColor) << t << "/" << i;
      EXPECT_NEAR(lift, wantLift, 1e-3) << t << "/" << i;
    }
  }
  // Dot 2 reaches the top 400 ms after dot 0.
  float top0 = 0, top2 = 0;
  uint32_t unused = 0;
  waitanim::DotAt(500, 0, 1000, 1000, 200, c1, c2, 60, 16, &unused, &top0);
  waitanim::DotAt(900, 2, 1000, 1000, 200, c1, c2, 60, 16, &unused, &top2);
  EXPECT_FLOAT_EQ(top0, 44.0f);
  EXPECT_FLOAT_EQ(top2, 44.0f);
  // Rings 300 ms apart with a life of 900 in a period of 1500: each is hidden for 600 ms.
  int hidden = 0;
  for (int b = 0; b < 1500; ++b) hidden += waitanim::RingAt(b, 900, 1500, &factor, &scale) ? 0 : 1;
  EXPECT_EQ(hidden, 599) << "ages 901 .. 1499";
  // Nothing to divide by: nothing shown, dots at rest.
  EXPECT_FALSE(waitanim::RingAt(10, 1000, 0, &factor, &scale));
  EXPECT_FALSE(waitanim::RingAt(10, 0, 1500, &factor, &scale));
  EXPECT_TRUE(waitanim::RingAt(1, 3, 1500, &factor, &scale)) << "a life too short for quarters";
  waitanim::DotAt(1234, 1, 0, 0, 200, c1, c2, 60, 16, &unused, &top0);
  EXPECT_EQ(unused, c1);
  EXPECT_EQ(top0, 0.0f);
  EXPECT_EQ(waitanim::RingSegments(10), 16);
  EXPECT_EQ(waitanim::RingSegments(500), 128);
}

class WaitTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterWaitSurfClasses();
    ASSERT_TRUE(surfgltest::PrepareSharedGL());
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    DeleteShaderSet();
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    UnregisterSurfClass(15);
    UnregisterSurfClass(18);
    UnregisterSurfClass(45);
    UnregisterSurfClass(52);
  }
  CSurf* AddWait(int id, int code, const CKTRect& r, const std::string& config) {
    return AddWaitHex(id, code, r, ConfigHex(config));
  }
  CSurf* AddWaitHex(int id, int code, const CKTRect& r, const std::string& hex) {
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",10,{"id":)" << id << R"(,"code":)"
         << code << R"(,"rect0":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"rect1":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"config":")" << hex << R"("}]]}])";
    Deliver(json.str());
    return wnd.FindSurfById(id);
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

TEST_F(WaitTest, RedrawRunsOnlyWhileShown) {
  auto* rings = dynamic_cast<CSurfWaitGraphic3*>(AddWait(
      40, 45, CKTRect(0, 0, 100, 100), R"({"fn":"wait_rings","args":[16777215,3,1500,1000,10,1]})"));
  auto* dots = dynamic_cast<CSurfWaitGraphic4*>(AddWait(
      41, 52, CKTRect(0, 120, 100, 60), R"({"fn":"wait_dots","args":[8421504,8421631,1000,1000,5,16,200]})"));
  ASSERT_NE(rings, nullptr);
  ASSERT_NE(dots, nullptr);
  // Created with alpha 255: shown, so running.
  EXPECT_TRUE(rings->IsRunning());
  EXPECT_TRUE(dots->IsRunning());
  dots->SetAlpha(0, 1);
  EXPECT_FALSE(dots->IsRunning());
  rings->SetAlphaDirect(0);
  EXPECT_FALSE(rings->IsRunning());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
  rings->SetAlpha(255, 1);
  EXPECT_TRUE(rings->IsRunning());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 30);
  rings->SetAlphaDirect(0);
  EXPECT_FALSE(rings->IsRunning());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
  rings->SetProperty(1, 200, 0);
  EXPECT_TRUE(rings->IsRunning());
  // An alpha animation down to 0 stops it at its last step.
  rings->FadeTo(0, 100);
  clock.Advance(150);
  wnd.StepAnimations();
  EXPECT_FALSE(rings->IsRunning());
  // The dots ignore property 0x10000, whatever its value.
  dots->SetAlphaDirect(255);
  dots->SetProperty(0x10000, 0, 0);
  EXPECT_TRUE(dots->IsRunning());
  dots->SetAlpha(0, 1);
  EXPECT_FALSE(dots->IsRunning());
  // Destroyed while running: the periodic task goes with it.
  dots->SetAlpha(255, 1);
  page->RemoveAllChildren();
  store.FlushDeferredDeletes();
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
}

TEST_F(WaitTest, RingsAndDotsDrawAtTheClocksTick) {
  // One white ring 100 across, 2 wide, at the clock's 1375: age 375, scale 0.53125.
  auto* rings = dynamic_cast<CSurfWaitGraphic3*>(AddWait(
      40, 45, CKTRect(0, 0, 120, 120), R"({"fn":"wait_rings","args":[16777215,1,1000,1000,100,2]})"));
  auto* dots = dynamic_cast<CSurfWaitGraphic4*>(AddWait(
      41, 52, CKTRect(0, 130, 100, 60), R"({"fn":"wait_dots","args":[8421504,8421631,1000,1000,3,16,200]})"));
  ASSERT_NE(rings, nullptr);
  ASSERT_NE(dots, nullptr);
  clock.Advance(375);
  const std::vector<uint32_t> frame = Render();
  EXPECT_EQ(rings->GetSegments(), 100);
  const float r = 50 * 0.53125f;
  int lit = 0;
  for (int dx = -1; dx <= 1; ++dx) lit = std::max(lit, Channel(At(frame, 60 + int(r) + dx, 60), 0));
  EXPECT_GT(lit, 150) << "on the ring";
  EXPECT_LT(Channel(At(frame, 60, 60), 0), 8) << "its centre";
  EXPECT_LT(Channel(At(frame, 60 + 48, 60), 0), 8) << "where the ring will be at the end of its life";

  // The dots at tick 1375, as the oracle puts them.
  std::string lines;
  for (int i = 0; i < 3; ++i) lines += DotJson(1375, i, 1000, 1000, 200, 8421504, 8421631, 60, 16);
  const std::vector<std::string> out = Oracle(lines);
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::istringstream want(out[i]);
    uint32_t color = 0;
    double lift = 0;
    want >> color >> lift;
    const int x = 8 + (100 - 16) * i / 2;
    const int y = 130 + 60 - 16 + 8 - static_cast<int>(std::lround(lift));
    const uint32_t got = At(frame, x, y);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(Channel(got, ch), Channel(color, ch), 6) << "dot " << i;
  }

  // Bad configurations: nothing to divide by, counts of 2^32 - 1 bounded, a huge dot.
  const char* ringConfigs[] = {R"([16777215,0,1000,1000,100,2])", R"([16777215,3,0,1000,100,2])",
                               R"([16777215,3,1000,0,100,2])", R"([16777215,-1,1000,1000,-1,0])"};
  for (const char* c : ringConfigs) {
    auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
    for (uint8_t b : kttest::FromHex(ConfigHex(std::string(R"({"fn":"wait_rings","args":)") + c + "}"))) {
      msg->WriteU8(b);
    }
    msg->Rewind();
    rings->ReadConfig(msg.get(), 0);
    Render();
  }
  EXPECT_EQ(rings->GetRingCount(), 256);
  EXPECT_EQ(rings->GetSegments(), 128);
  const char* dotConfigs[] = {R"([1,2,0,0,5,16,200])", R"([1,2,1000,1000,-1,16,-1])",
                              R"([1,2,1000,1000,1,-1,200])",
                              R"([16777215,16777215,1000,1000,1,16,200])"};
  for (const char* c : dotConfigs) {
    auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
    for (uint8_t b : kttest::FromHex(ConfigHex(std::string(R"({"fn":"wait_dots","args":)") + c + "}"))) {
      msg->WriteU8(b);
    }
    msg->Rewind();
    dots->ReadConfig(msg.get(), 0);
    Render();
  }
  EXPECT_EQ(dots->GetDotCount(), 1);
  // A single dot stands in the middle.
  clock.Advance((1500 - clock.NowMs() % 2000 + 2000) % 2000);  // in its pause: at rest
  const std::vector<uint32_t> single = Render();
  EXPECT_GT(Channel(At(single, 50, 130 + 60 - 8), 1), 100);
}

TEST_F(WaitTest, EffectRingRunsOnlyWhileShownAndTurns) {
  auto* plain = dynamic_cast<CSurfWaitGraphic2*>(AddWaitHex(50, 15, CKTRect(0, 0, 64, 64), ""));
  auto* ring = dynamic_cast<CSurfWaitGraphic2*>(
      AddWait(51, 18, CKTRect(100, 0, 64, 64), R"({"fn":"wait_ring","args":[255,[1,2,3,4]]})"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(plain->GetMode(), 0);
  EXPECT_EQ(ring->GetMode(), 1);
  ASSERT_NE(ring->GetEffectModel(), nullptr);
  EXPECT_EQ(ring->GetEffectModel()->GetSpeed(), 1000);
  EXPECT_EQ(ring->GetEffectModel()->GetForeground(CEffectModel::kLR), 0xFFFFFFu);

  // Start and stop rules, on the 20 ms redraw.
  ring->SetAlphaDirect(0);
  plain->SetAlphaDirect(0);
  EXPECT_FALSE(ring->IsRunning());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
  ring->SetAlpha(200, 1);
  EXPECT_TRUE(ring->IsRunning());
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 20);
  ring->SetProperty(0x10000, 0, 0);  // disabled: stops though its alpha is above 0
  EXPECT_FALSE(ring->IsRunning());
  ring->SetAlpha(255, 1);
  EXPECT_FALSE(ring->IsRunning()) << "alpha does not start a disabled ring";
  ring->SetAlpha(0, 1);
  ring->SetProperty(0x10000, 100, 0);
  EXPECT_FALSE(ring->IsRunning()) << "enabled at alpha 0";
  ring->SetProperty(1, 120, 0);
  EXPECT_TRUE(ring->IsRunning());
  ring->SetAlpha(120, 1);
  ring->OnShow(0);
  EXPECT_FALSE(ring->IsRunning());
  ring->OnShow(1);
  EXPECT_TRUE(ring->IsRunning());
  // Hidden parent: setting the alpha directly does not start it.
  page->SetAlphaDirect(0);
  ring->SetAlphaDirect(255);
  EXPECT_FALSE(ring->IsRunning());
  page->SetAlphaDirect(255);
  ring->SetAlphaDirect(255);
  EXPECT_TRUE(ring->IsRunning());
  ring->FadeTo(0, 100);
  clock.Advance(150);
  wnd.StepAnimations();
  EXPECT_FALSE(ring->IsRunning());
  ring->SetAlphaDirect(255);
  plain->SetAlphaDirect(255);

  // At time 0 the bright arcs stand left and right, and a quarter turn later (157 ms at ten
  // times speed: 1.57) top and bottom. Type 18 was sent red: it ignores that, its ring is white.
  const std::vector<uint32_t> first = Render();
  const int slot = ring->GetEffectModel()->GetEffectSlot();
  ASSERT_GE(slot, 0) << "the ring's effect compiled";
  CMD5 md5;
  md5.Update(CSurfWaitGraphic2::EffectSource(), std::strlen(CSurfWaitGraphic2::EffectSource()));
  md5.Final();
  EXPECT_EQ(std::memcmp(ShaderEffects()->GetSlot(slot).id, md5.GetDigest(), 16), 0);
  EXPECT_EQ(plain->GetEffectModel()->GetEffectSlot(), slot) << "one program for both rings";
  auto side = [&](const std::vector<uint32_t>& f, int x0) {
    int v = 0;
    for (int dx = -1; dx <= 1; ++dx) v = std::max(v, Channel(At(f, x0 + 61 + dx, 32), 1));
    return v;
  };
  auto top = [&](const std::vector<uint32_t>& f, int x0) {
    int v = 0;
    for (int dy = -1; dy <= 1; ++dy) v = std::max(v, Channel(At(f, x0 + 32, 3 + dy), 1));
    return v;
  };
  for (int x0 : {0, 100}) {
    EXPECT_GT(side(first, x0), 200) << x0;
    EXPECT_LT(top(first, x0), 60) << x0;
    EXPECT_LT(Channel(At(first, x0 + 32, 32), 1), 8) << "the centre stays clear";
  }
  clock.Advance(157);
  const std::vector<uint32_t> later = Render();
  for (int x0 : {0, 100}) {
    EXPECT_LT(side(later, x0), 60) << x0;
    EXPECT_GT(top(later, x0), 200) << x0;
  }

  // After a lost context the effect is found or loaded again at the next draw.
  ring->ForgetGLObjects();
  EXPECT_EQ(ring->GetEffectModel()->GetEffectSlot(), -1);
  Render();
  EXPECT_GE(ring->GetEffectModel()->GetEffectSlot(), 0);

  // Destroyed while running: the periodic task goes with them.
  page->RemoveAllChildren();
  store.FlushDeferredDeletes();
  EXPECT_EQ(wnd.GetShortestTaskInterval(), 0);
}

}  // namespace
