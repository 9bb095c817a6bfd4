// The drawing pad: its anti-aliased segments byte for byte against the numpy oracle
// (tools/oracles/pad_oracle.py), margins 0 and 1 included; strokes drawn through the main
// window's touch walk, reported as 20216 and 20204 and read by the scripted controller's
// decoder; the clearing property, a pad resized to 0 mid-stroke and one too large for a
// texture; and one frame on Mesa showing the ink, uploaded again only when it changed.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_draw.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_pad.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;
using inputtest::Report;

namespace {

struct Segment {
  int x0, y0, x1, y1;
};

std::vector<std::vector<uint8_t>> Oracle(const std::vector<std::string>& cases) {
  std::string lines;
  for (const std::string& c : cases) lines += c + "\n";
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/pad_oracle.py", {}, lines, &ok);
  EXPECT_TRUE(ok) << out.substr(0, 200);
  std::vector<std::vector<uint8_t>> masks;
  std::istringstream words(out);
  std::string hex;
  while (words >> hex) masks.push_back(kttest::FromHex(hex));
  return masks;
}

std::string CaseJson(int w, int h, int margin, const std::vector<Segment>& segments) {
  std::ostringstream json;
  json << R"({"mask":[)" << w << "," << h << R"(],"margin":)" << margin << R"(,"segments":[)";
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    json << (i ? "," : "") << "[" << s.x0 << "," << s.y0 << "," << s.x1 << "," << s.y1 << "]";
  }
  json << "]}";
  return json.str();
}

std::vector<uint8_t> Bits(const CAlphaMAP& mask) {
  return std::vector<uint8_t>(mask.GetBits(),
                              mask.GetBits() + size_t(mask.GetWidth()) * mask.GetHeight());
}

TEST(PadInk, SegmentsMatchTheOracle) {
  struct Case {
    int margin;
    std::vector<Segment> segments;
  };
  // A tap, shallow and steep lines both ways, a long diagonal, points far outside; then
  // margins 0 and 1, whose neighbours would fall one pixel past the mask.
  const std::vector<Case> cases = {
      {3, {{10, 10, 10, 10}}},
      {3, {{5, 5, 35, 12}, {35, 20, 6, 15}}},
      {3, {{20, 2, 24, 22}, {30, 22, 27, 3}}},
      {3, {{-50, -50, 500, 500}}},
      {0, {{0, 0, 40, 0}, {40, 24, 40, 0}, {0, 24, 0, 0}, {1, 1, 1, 1}}},
      {1, {{0, 0, 40, 24}, {40, 1, 0, 24}}},
  };
  std::vector<std::string> json;
  for (const Case& c : cases) json.push_back(CaseJson(40, 24, c.margin, c.segments));
  const std::vector<std::vector<uint8_t>> expected = Oracle(json);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    CAlphaMAP mask(40, 24);
    for (const Segment& s : cases[i].segments) {
      padink::DrawSegment(&mask, cases[i].margin, s.x0, s.y0, s.x1, s.y1);
    }
    EXPECT_EQ(Bits(mask), expected[i]) << "case " << i;
  }
  // The tap's dot is two pixels long along y, at (9, 9) and (9, 10).
  CAlphaMAP dot(40, 24);
  padink::DrawSegment(&dot, 3, 10, 10, 10, 10);
  EXPECT_EQ(*dot.PixelAt(9, 9), 255);
  EXPECT_EQ(*dot.PixelAt(9, 10), 255);
  EXPECT_EQ(*dot.PixelAt(9, 11), 0);
}

class PadTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterPadSurfClass();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    UnregisterSurfClass(17);
  }
  CSurfDraw* AddPad(const CKTRect& r, int margin) {
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",10,{"id":30,"code":17,"style":1024,)"
         << R"("rect0":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"rect1":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"config":")"
         << ConfigHex(R"({"fn":"pad","args":[16744512,)" + std::to_string(margin) + "]}")
         << R"("}]]}])";
    Deliver(json.str());
    return dynamic_cast<CSurfDraw*>(wnd.FindSurfById(30));
  }
  CSurf* page = nullptr;
};

TEST_F(PadTest, StrokesAreInkedClampedAndReportedOnTheControllersScale) {
  CSurfDraw* pad = AddPad(CKTRect(100, 100, 500, 300), 3);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->GetInk(), 16744512u);
  // A tap: one point; x = 250 of 500 is 1000 on the scale, sent as 1001.
  ASSERT_EQ(Down(350, 250), 1);
  Up(350, 250);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20216, 10, 30, 1, 1001, 1001}}));

  // A stroke leaving the pad: its points are clamped to the edges before they are inked
  // and sent; every move while pressed is reported as a touch (no key flags).
  ASSERT_EQ(Down(120, 130), 1);
  Move(300, 160);
  Move(700, 420);
  Up(700, 420);
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], (Report{20204, 10, 30, 1, 200, 60}));
  EXPECT_EQ(reports[1], (Report{20204, 10, 30, 1, 600, 320}));
  EXPECT_EQ(reports[2], (Report{20216, 10, 30, 3, 20 * 2000 / 500 + 1, 30 * 2000 / 300 + 1,
                                200 * 2000 / 500 + 1, 60 * 2000 / 300 + 1,
                                499 * 2000 / 500 + 1, 299 * 2000 / 300 + 1}));
  // The mask holds both strokes, as the oracle draws them.
  const std::vector<std::vector<uint8_t>> expected = Oracle(
      {CaseJson(500, 300, 3, {{250, 150, 250, 150}, {20, 30, 20, 30}, {20, 30, 200, 60},
                              {200, 60, 499, 299}})});
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_NE(pad->GetMask(), nullptr);
  EXPECT_EQ(Bits(*pad->GetMask()), expected[0]);

  // Property 0x10000 after the stroke clears the pad.
  pad->SetProperty(CSurfDraw::kClearProperty, 0, 0);
  const std::vector<uint8_t> bits = Bits(*pad->GetMask());
  EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), static_cast<long>(bits.size()));

  // A cancel ends the stroke like a release.
  ASSERT_EQ(Down(150, 150), 1);
  EXPECT_EQ(pad->OnTouchCancel(0, 50, 50), 2);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20216, 10, 30, 1, 201, 334}}));
}

TEST_F(PadTest, BadSizesAndMarginsAreBounded) {
  // Resized to 0 by the controller mid-stroke: that axis is sent as 0.
  CSurfDraw* pad = AddPad(CKTRect(100, 100, 200, 100), 0);
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(Down(150, 150), 1);
  pad->SetRect(0, CKTRect(100, 100, 0, 100), 1);
  pad->OnTouchMove(0, 80, 20, 0);
  pad->OnTouchUp(0, 80, 20, 0);
  std::vector<Report> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{20216, 10, 30, 2, 0, 1001, 0, 401}));

  // A pad of 30,000 pixels makes no mask: strokes are still reported.
  pad->SetRect(0, CKTRect(0, 0, 30000, 30000), 1);
  EXPECT_EQ(pad->OnTouchDown(0, 10, 10, 0, &clip), 1);
  EXPECT_EQ(pad->GetMask(), nullptr);
  pad->OnTouchMove(0, 20000, 20000, 0);
  pad->OnTouchUp(0, 20000, 20000, 0);
  reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back()[0], 20216);
  EXPECT_EQ(reports.back()[3], 2);

  // Margin 1 on a pad as small as the margin allows, a dot at each corner.
  pad->SetRect(0, CKTRect(0, 0, 4, 4), 1);
  auto config = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  config->WriteColor24(0xFFFFFF);
  config->WriteU8(1);
  config->Rewind();
  pad->ReadConfig(config.get(), 0);
  for (int corner = 0; corner < 4; ++corner) {
    const int x = corner % 2 == 0 ? 0 : 3, y = corner / 2 == 0 ? 0 : 3;
    EXPECT_EQ(pad->OnTouchDown(0, x, y, 0, &clip), 1);
    pad->OnTouchUp(0, x, y, 0);
  }
  Reports();
  ASSERT_NE(pad->GetMask(), nullptr);
  EXPECT_EQ(pad->GetMask()->GetWidth(), 4);
}

TEST_F(PadTest, InkIsDrawnOnMesaAndUploadedOnlyWhenChanged) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  // 100 x 60 (multiples of 4): the quad shows each texel on one pixel.
  CSurfDraw* pad = AddPad(CKTRect(20, 20, 100, 60), 3);
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(Down(30, 30), 1);
  Move(110, 70);
  Up(110, 70);
  Reports();
  auto render = [&]() {
    return surfgltest::RenderFrame(wnd);
  };
  const std::vector<uint32_t> frame = render();
  const std::vector<uint8_t> mask = Bits(*pad->GetMask());
  // Ink 0x00FF8040 times the coverage; a pixel may take any value between its texel's
  // neighbours (the projection need not centre texels on pixels).
  const uint32_t ink = 16744512;
  int worst = 0;
  for (int y = 1; y < 59; ++y) {
    for (int x = 1; x < 99; ++x) {
      const uint32_t got = frame[size_t(gl.Height() - 1 - (20 + y)) * gl.Width() + 20 + x];
      for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int v = static_cast<int>((ink >> (8 * ch)) & 0xFF) *
                          mask[size_t(y + dy) * 100 + x + dx] / 255;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        }
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        worst = std::max({worst, lo - g, g - hi});
      }
    }
  }
  EXPECT_LE(worst, 3);
  EXPECT_GT(std::count_if(mask.begin(), mask.end(), [](uint8_t v) { return v == 255; }), 50);
  EXPECT_EQ(pad->GetTextureUploads(), 1);
  render();
  EXPECT_EQ(pad->GetTextureUploads(), 1) << "an unchanged mask is not uploaded again";
  ASSERT_EQ(Down(60, 60), 1);
  Up(60, 60);
  Reports();
  render();
  EXPECT_EQ(pad->GetTextureUploads(), 2);
  DeleteShaderSet();
}

}  // namespace
