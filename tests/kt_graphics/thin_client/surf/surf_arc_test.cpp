// The ring gauges: their software textures byte for byte against the numpy oracle
// (tools/oracles/arc_oracle.py), their configuration reading with bad counts and sizes,
// and one frame on Mesa with the surfaces built from the scripted controller's records:
// the single-colour and segmented rings read back as the oracle's textures composited
// over black, the fan ring lit only inside its sweep, and the textures rebuilt on an
// angle step but stretched on a size change.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_arc.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;

namespace {

struct OracleTexture {
  int side = 0;
  std::vector<uint8_t> bytes;
};

std::vector<OracleTexture> RunOracle(const std::string& lines) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/arc_oracle.py", {}, lines, &ok);
  EXPECT_TRUE(ok) << "the arc oracle needs python3-numpy: " << out.substr(0, 200);
  std::vector<OracleTexture> textures;
  std::istringstream words(out);
  OracleTexture t;
  std::string hex;
  while (words >> t.side >> hex) {
    t.bytes = kttest::FromHex(hex);
    textures.push_back(t);
  }
  return textures;
}

struct Arc1Case {
  int radius, thickness, start, sweep;
};

std::string Arc1Json(const Arc1Case& c) {
  std::ostringstream json;
  json << R"({"arc1":{"radius":)" << c.radius << R"(,"thickness":)" << c.thickness
       << R"(,"start":)" << c.start << R"(,"sweep":)" << c.sweep << "}}\n";
  return json.str();
}

std::string Arc2Json(const arcring::Arc2Shape& s, int radius) {
  std::ostringstream json;
  json << R"({"arc2":{"radius":)" << radius << R"(,"thickness":)" << s.thickness
       << R"(,"extended":)" << (s.extended ? "true" : "false") << R"(,"segments":[)";
  for (size_t i = 0; i < s.segments.size(); ++i) {
    const arcring::Arc2Segment& g = s.segments[i];
    json << (i ? "," : "") << "[" << g.start << "," << g.end << "," << g.colorA << ","
         << g.colorB << "]";
  }
  json << R"(],"glow":[)" << s.glowStart << "," << s.glowEnd << "," << s.glowAlphaStart << ","
       << s.glowAlphaEnd << "," << s.glowColor << "]}}\n";
  return json.str();
}

arcring::Arc2Shape Shape(bool extended, int thickness,
                         std::vector<arcring::Arc2Segment> segments, int g0 = 0, int g1 = 0,
                         int a0 = 0, int a1 = 0, uint32_t glowColor = 0) {
  arcring::Arc2Shape s;
  s.extended = extended;
  s.thickness = thickness;
  s.segments = std::move(segments);
  s.glowStart = g0;
  s.glowEnd = g1;
  s.glowAlphaStart = a0;
  s.glowAlphaEnd = a1;
  s.glowColor = glowColor;
  return s;
}

// The byte of a mask at the ring's middle radius and an angle (degrees, y up).
int MaskAt(const std::vector<uint8_t>& mask, int radius, int thickness, double degrees) {
  const int side = arcring::TextureSide(radius);
  const int c = side / 2 - 1;
  const double m = radius - thickness / 2.0;
  const double a = degrees * 3.14159265358979 / 180.0;
  const int col = c + static_cast<int>(std::lround(std::cos(a) * m));
  const int row = c - static_cast<int>(std::lround(std::sin(a) * m));
  return mask[static_cast<size_t>(row) * side + col];
}

TEST(ArcRing, SingleColourMaskMatchesTheOracle) {
  // Through 0, a plain quarter, a sweep past a full turn from near the end, a negative
  // sweep (nothing but the caps), a full ring, thicker than the radius, the smallest ring.
  const std::vector<Arc1Case> cases = {{25, 6, -30, 60}, {20, 5, 0, 90},  {12, 12, 350, 300},
                                       {30, 8, 45, -20}, {17, 3, 0, 360}, {9, 14, 100, 120},
                                       {2, 1, 0, 180},   {26, 7, 725, 40}};
  std::string lines;
  for (const Arc1Case& c : cases) lines += Arc1Json(c);
  const std::vector<OracleTexture> expected = RunOracle(lines);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Arc1Case& c = cases[i];
    std::vector<uint8_t> mask;
    ASSERT_TRUE(arcring::BuildArc1Mask(c.radius, c.thickness, c.start, c.sweep, &mask));
    EXPECT_EQ(arcring::TextureSide(c.radius), expected[i].side) << i;
    EXPECT_EQ(mask, expected[i].bytes) << "case " << i;
  }
  // Start -30, sweep 60: 330..360 and 0..30 drawn, the rest of the ring removed.
  std::vector<uint8_t> mask;
  ASSERT_TRUE(arcring::BuildArc1Mask(25, 6, -30, 60, &mask));
  EXPECT_EQ(MaskAt(mask, 25, 6, 0), 255);
  EXPECT_EQ(MaskAt(mask, 25, 6, 345), 255);
  EXPECT_EQ(MaskAt(mask, 25, 6, 90), 0);
  EXPECT_EQ(MaskAt(mask, 25, 6, 200), 0);
  // Below a radius of 2 nothing is built.
  EXPECT_FALSE(arcring::BuildArc1Mask(1, 1, 0, 90, &mask));
}

TEST(ArcRing, SegmentedTextureMatchesTheOracle) {
  const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000, white = 0xFFFFFF;
  struct Case {
    arcring::Arc2Shape shape;
    int radius;
  };
  const std::vector<Case> cases = {
      // A segment through 0 (3500 to 100) and one from 90 to 180 degrees.
      {Shape(false, 6, {{3500, 100, red, green}, {900, 1800, blue, white}}), 25},
      // Overlapping segments (the first wins), angles out of range, a second segment
      // whose span is 0.
      {Shape(false, 9, {{-900, 4500, red, blue}, {0, 0, green, green}, {1000, 1000, white, red}}),
       30},
      // Rounded ends and a glow inside the ring, type 81.
      {Shape(true, 10, {{300, 1500, red, green}, {2000, 3300, blue, white}}, 40, 105, 0, 180,
             0x204060),
       40},
      // A rect radius above 128: the texture stays at 128 and the thickness is scaled.
      {Shape(true, 40, {{0, 2700, green, blue}}, 0, 0, 0, 0, 0), 200},
      // As thick as the diameter: no middle radius, so no rounded ends.
      {Shape(true, 20, {{0, 1800, red, red}}, 10, 50, 255, 0, 0x0000FF), 10},
  };
  std::string lines;
  for (const Case& c : cases) lines += Arc2Json(c.shape, c.radius);
  const std::vector<OracleTexture> expected = RunOracle(lines);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<int> table;
    int tableSide = 0;
    std::vector<uint32_t> texels;
    ASSERT_TRUE(arcring::BuildArc2Texture(cases[i].shape, cases[i].radius, &table, &tableSide,
                                          &texels));
    ASSERT_EQ(texels.size() * 4, expected[i].bytes.size()) << i;
    std::vector<uint8_t> bytes(texels.size() * 4);
    for (size_t k = 0; k < texels.size(); ++k) {
      for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<uint8_t>(texels[k] >> (8 * b));
    }
    EXPECT_EQ(bytes, expected[i].bytes) << "case " << i;
    // A second build keeps the table.
    const int* kept = table.data();
    ASSERT_TRUE(arcring::BuildArc2Texture(cases[i].shape, cases[i].radius, &table, &tableSide,
                                          &texels));
    EXPECT_EQ(table.data(), kept);
  }
  EXPECT_EQ(expected[3].side, arcring::TextureSide(128));
}

std::unique_ptr<CKTMSG> Body(const std::vector<int32_t>& words32, const std::vector<int>& kinds) {
  // kinds: 4 = i32, 2 = i16, 3 = colour, 1 = u8; one per value.
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (size_t i = 0; i < words32.size(); ++i) {
    switch (kinds[i]) {
      case 4: msg->WriteI32(words32[i]); break;
      case 2: msg->WriteU16(static_cast<uint16_t>(words32[i])); break;
      case 3: msg->WriteColor24(static_cast<uint32_t>(words32[i])); break;
      default: msg->WriteU8(static_cast<uint8_t>(words32[i])); break;
    }
  }
  msg->Rewind();
  return msg;
}

TEST(ArcConfig, BadCountsAndSizesAreBounded) {
  const CKTRect rect(0, 0, 50, 50);
  {
    // 17 segments: 16 kept, the 17th read and dropped, the glow fields in place after it.
    CSurfArc2 arc(nullptr, 1, rect, rect, 81);
    std::vector<int32_t> values = {8, 17};
    std::vector<int> kinds = {4, 4};
    for (int i = 0; i < 17; ++i) {
      values.insert(values.end(), {i * 100, i * 100 + 50, 0x10 + i, 0x20 + i});
      kinds.insert(kinds.end(), {4, 4, 3, 3});
    }
    values.insert(values.end(), {10, 90, 5, 200, 0x123456});
    kinds.insert(kinds.end(), {4, 4, 4, 4, 4});
    arc.ReadConfig(Body(values, kinds).get(), 0);
    ASSERT_EQ(arc.GetShape().segments.size(), 16u);
    EXPECT_EQ(arc.GetShape().segments[15].start, 1500);
    EXPECT_EQ(arc.GetShape().glowStart, 10);
    EXPECT_EQ(arc.GetShape().glowEnd, 90);
    EXPECT_EQ(arc.GetShape().glowAlphaEnd, 200);
    EXPECT_EQ(arc.GetShape().glowColor, 0x123456u);
  }
  {
    // A negative count reads no entry; the glow follows the count at once.
    CSurfArc2 arc(nullptr, 1, rect, rect, 81);
    arc.ReadConfig(Body({8, -1, 1, 2, 3, 4, 5}, {4, 4, 4, 4, 4, 4, 4}).get(), 0);
    EXPECT_TRUE(arc.GetShape().segments.empty());
    EXPECT_EQ(arc.GetShape().glowStart, 1);
    EXPECT_EQ(arc.GetShape().glowColor, 5u);
  }
  {
    // A count that runs past the body: the message is dropped, the old shape kept.
    CSurfArc2 arc(nullptr, 1, rect, rect, 44);
    arc.ReadConfig(Body({6, 1, 0, 900, 0xFF, 0xFF00}, {4, 4, 4, 4, 3, 3}).get(), 0);
    arc.ReadConfig(Body({6, 0x7FFFFFFF, 0, 900, 0xFF, 0xFF00}, {4, 4, 4, 4, 3, 3}).get(), 0);
    ASSERT_EQ(arc.GetShape().segments.size(), 1u);
    EXPECT_EQ(arc.GetShape().segments[0].end, 900);
  }
  {
    CSurfArc3 arc(nullptr, 1, rect, rect, 67);
    // i32 blend, i32 flags, then i16: ignored, thickness, fade, start, sweep, interior, count.
    arc.ReadConfig(Body({1, 5, 10, 6, 2, 30, 120, 40, 2, 0xFF, 0xFF00},
                        {4, 4, 2, 2, 2, 2, 2, 2, 2, 3, 3}).get(), 0);
    EXPECT_EQ(arc.GetStart(), 300);
    EXPECT_EQ(arc.GetSweep(), 1200);
    EXPECT_EQ(arc.GetBlendMode(), 1);
    EXPECT_EQ(arc.GetFlags(), 5);
    EXPECT_EQ(arc.GetColors(), (std::vector<uint32_t>{0xFF, 0xFF00}));
    // A negative count and a count past the body are refused whole.
    arc.ReadConfig(Body({0, 0, 10, 9, 9, 9, 9, 9, -3}, {4, 4, 2, 2, 2, 2, 2, 2, 2}).get(), 0);
    arc.ReadConfig(Body({0, 0, 10, 9, 9, 9, 9, 9, 300, 0xFF}, {4, 4, 2, 2, 2, 2, 2, 2, 2, 3}).get(),
                   0);
    EXPECT_EQ(arc.GetThickness(), 6);
    EXPECT_EQ(arc.GetColors().size(), 2u);
    // Flags 5: the 290-degree sweep around (w/2, w/2).
    const std::vector<float> fan = arc.BuildFan(100, 40);
    ASSERT_EQ(fan.size(), 3u * CSurfArc3::kFloatsPerVertex);
    EXPECT_FLOAT_EQ(fan[0], 50.0f);
    EXPECT_FLOAT_EQ(fan[1], 50.0f);
    const float reach = (50 + 3 + 2) * 1.1f;
    EXPECT_NEAR(fan[11], 50.0f + std::cos(-55 * 0.017453292f) * reach, 1e-3);
    EXPECT_NEAR(fan[22], 50.0f + std::cos(235 * 0.017453292f) * reach, 1e-3);
    EXPECT_NEAR(fan[23], 50.0f - std::sin(235 * 0.017453292f) * reach, 1e-3);
  }
  {
    // A short single-colour configuration leaves the arc as it was.
    CSurfArc1 arc(nullptr, 1, rect, rect, 29);
    arc.ReadConfig(Body({0xFF, 0xFF, 6, 10, 90}, {3, 3, 1, 2, 2}).get(), 0);
    arc.ReadConfig(Body({0xFF00, 0xFF}, {3, 3}).get(), 0);
    EXPECT_EQ(arc.GetColor(0), 0xFFu);
    EXPECT_EQ(arc.GetSweep(), 90);
  }
  // Thickness of twice the radius and more, negative and huge thickness: no crash, no
  // division by zero; the texture still builds.
  for (int thickness : {50, 51, 400, -30, 0x7FFFFFFF, INT32_MIN}) {
    std::vector<int> table;
    int tableSide = 0;
    std::vector<uint32_t> texels;
    EXPECT_TRUE(arcring::BuildArc2Texture(Shape(true, thickness, {{0, 3600, 0xFF, 0xFF}}, 0, 100,
                                                0, 255, 0xFF),
                                          25, &table, &tableSide, &texels))
        << thickness;
  }
}

// ---------------------------------------------------------------- on Mesa

class ArcPixelTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterArcSurfClasses();
    ASSERT_TRUE(surfgltest::PrepareSharedGL());
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    DeleteShaderSet();
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    for (int code : {29, 44, 81, 67}) UnregisterSurfClass(code);
  }

  CSurf* AddArc(int id, int code, const CKTRect& r, const std::string& configJson) {
    const std::string config = ConfigHex(configJson);
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",10,{"id":)" << id << R"(,"code":)" << code
         << R"(,"rect0":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"rect1":[)" << r.x << "," << r.y << "," << r.width << "," << r.height
         << R"(],"config":")" << config << R"("}]]}])";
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

TEST_F(ArcPixelTest, RingsDrawTheirTexturesAndRebuildOnlyOnAngleSteps) {
  // Rects of W - 1 pixels show each texel once: the read-back is the texture itself.
  auto* arc1 = dynamic_cast<CSurfArc1*>(
      AddArc(41, 29, CKTRect(0, 0, 51, 51), R"({"fn":"arc1","args":[16744512,255,6,-30,60]})"));
  auto* arc2 = dynamic_cast<CSurfArc2*>(AddArc(
      42, 44, CKTRect(60, 0, 51, 51),
      R"({"fn":"arc2","args":[6,[[3500,100,255,65280],[900,1800,16711680,16777215]]]})"));
  auto* arc3 = dynamic_cast<CSurfArc3*>(
      AddArc(43, 67, CKTRect(120, 0, 80, 80),
             R"({"fn":"arc3","args":[0,0,12,2,0,90,0,[16777215,16777215,16777215,16777215,16777215,16777215,16777215]]})"));
  auto* huge = dynamic_cast<CSurfArc1*>(
      AddArc(44, 29, CKTRect(0, 100, 30000, 30000), R"({"fn":"arc1","args":[255,255,6,0,90]})"));
  ASSERT_NE(arc1, nullptr);
  ASSERT_NE(arc2, nullptr);
  ASSERT_NE(arc3, nullptr);
  ASSERT_NE(huge, nullptr);
  arcring::Arc2Shape shape = arc2->GetShape();
  const std::vector<OracleTexture> expected =
      RunOracle(Arc1Json({25, 6, -30, 60}) + Arc2Json(shape, 25));
  ASSERT_EQ(expected.size(), 2u);
  const std::vector<uint32_t> frame = Render();

  // The projection need not put texel centres exactly on pixel centres: a pixel may take
  // any value between its texel's neighbours, and flat areas must match. The quads' edge
  // pixels are left to the rasteriser.
  const uint32_t color1 = 16744512;  // 0x00FF8040
  auto want1 = [&](int x, int y, int ch) {
    return Channel(color1, ch) * expected[0].bytes[static_cast<size_t>(y) * 52 + x] / 255;
  };
  auto want2 = [&](int x, int y, int ch) {
    const uint8_t* t = &expected[1].bytes[(static_cast<size_t>(y) * 52 + x) * 4];
    return t[ch] * t[3] / 255;
  };
  int worst1 = 0, worst2 = 0;
  for (int y = 1; y < 50; ++y) {
    for (int x = 1; x < 50; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        int lo1 = 255, hi1 = 0, lo2 = 255, hi2 = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            lo1 = std::min(lo1, want1(nx, ny, ch));
            hi1 = std::max(hi1, want1(nx, ny, ch));
            lo2 = std::min(lo2, want2(nx, ny, ch));
            hi2 = std::max(hi2, want2(nx, ny, ch));
          }
        }
        const int got1 = Channel(At(frame, x, y), ch);
        const int got2 = Channel(At(frame, 60 + x, y), ch);
        worst1 = std::max({worst1, lo1 - got1, got1 - hi1});
        worst2 = std::max({worst2, lo2 - got2, got2 - hi2});
      }
    }
  }
  EXPECT_LE(worst1, 3) << "single-colour ring against the oracle's mask";
  EXPECT_LE(worst2, 3) << "segmented ring against the oracle's texels";

  // The fan ring: centre (40, 40) of its rect, radius 40, 12 thick, a sweep of 90 degrees
  // from 0, which the arc program measures from the bottom towards the right.
  const int cx = 120 + 40, cy = 40;
  EXPECT_GT(Channel(At(frame, cx + 28, cy + 28), 0), 128) << "inside the sweep";
  EXPECT_GT(Channel(At(frame, cx + 10, cy + 39), 0), 128) << "inside the sweep";
  EXPECT_LT(Channel(At(frame, cx - 28, cy - 28), 0), 8) << "outside the sweep";
  EXPECT_LT(Channel(At(frame, cx - 40, cy), 0), 8) << "outside the sweep";
  EXPECT_LT(Channel(At(frame, cx, cy), 0), 8) << "the interior";

  // A 30,000-pixel ring builds nothing (and keeps trying); the others built once.
  EXPECT_EQ(huge->GetMask(), nullptr);
  EXPECT_TRUE(huge->RebuildPending());
  EXPECT_EQ(arc1->MaskBuilds(), 1);
  EXPECT_EQ(arc2->TextureBuilds(), 1);
  EXPECT_FALSE(arc1->RebuildPending());

  // A new size stretches the texture; an angle step rebuilds it.
  arc1->SetRect(0, CKTRect(0, 0, 40, 30), 1);
  arc1->SetProperty(0x2000000, 120, 100);
  arc2->SetProperty(0x4000000, 300, 100);
  clock.Advance(50);
  wnd.StepAnimations();
  EXPECT_TRUE(arc1->RebuildPending());
  EXPECT_GT(arc1->GetSweep(), 60);
  EXPECT_LT(arc1->GetSweep(), 120);
  EXPECT_GT(arc2->GetShape().segments[0].end, 100);
  Render();
  EXPECT_EQ(arc1->MaskBuilds(), 2);
  EXPECT_EQ(arc2->TextureBuilds(), 2);
  arc1->SetRect(0, CKTRect(0, 0, 60, 60), 1);
  Render();
  EXPECT_EQ(arc1->MaskBuilds(), 2) << "a size change alone stretches the old mask";
}

}  // namespace
