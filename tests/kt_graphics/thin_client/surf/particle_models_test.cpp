// The bubble background model: per-mille blends, the disc and hexagon textures, spawning
// boxes and counts, the timing rules (lifetime 0, ramps, the cyclone's period), hexagons
// drawn wider than high, and one frame drawn on Mesa.
#include "particle_models.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_test_util.h"
#include "live_background_test_util.h"
#include "surf_live_background.h"
#include "test_support.h"

namespace {

std::unique_ptr<CBubbleModel> Bubbles(const std::vector<std::pair<const char*, const char*>>& pairs) {
  auto model = std::make_unique<CBubbleModel>();
  for (const auto& [name, value] : pairs) model->SetParam(name, value);
  return model;
}

using BubblePairs = std::vector<std::pair<const char*, const char*>>;

// Lines of tools/oracles/particle_oracle.py for the cases given (one JSON object a line).
std::vector<std::string> ParticleOracle(const std::vector<std::string>& cases) {
  return kttest::RunPythonCases("tools/oracles/particle_oracle.py", cases);
}

std::string ShapeJson(int size, int softness, int factor, bool hexagon) {
  std::ostringstream out;
  out << "{\"kind\":\"shape\",\"size\":" << size << ",\"softness\":" << softness
      << ",\"factor\":" << factor << ",\"hex\":" << (hexagon ? "true" : "false") << "}";
  return out.str();
}

TEST(BubbleModel, BlendsAndShapes) {
  EXPECT_EQ(CBubbleModel::BlendPerMille(0, 10, 20), 20);
  EXPECT_EQ(CBubbleModel::BlendPerMille(999, 10, 20), 10);
  EXPECT_EQ(CBubbleModel::BlendPerMille(500, 2000000000, 2000000000), 2000000000) << "64-bit products";

  constexpr int n = CBubbleModel::kTextureSize;
  auto at = [](const std::vector<uint8_t>& a, int x, int y) { return static_cast<int>(a[static_cast<size_t>(y) * n + x]); };
  const auto plain = CBubbleModel::BuildShape(32, 0, 100, false);
  EXPECT_EQ(at(plain, 16, 16), 255);
  EXPECT_EQ(at(plain, 0, 0), 0);
  EXPECT_EQ(at(plain, 0, 16), 255) << "the disc reaches the edge";
  // Softness 50: opaque to radius 8, then linear to 0 at 16, times the edge factor.
  const auto soft = CBubbleModel::BuildShape(32, 50, 50, false);
  EXPECT_EQ(at(soft, 16, 16), 255);
  const double d = std::hypot(4 + 0.5 - 16, 16 + 0.5 - 16);  // 11.5
  EXPECT_NEAR(at(soft, 4, 16), 255.0 * (16 - d) / 8 * 0.5, 1.0);
  EXPECT_EQ(at(soft, 0, 0), 0);
  // Hexagon: the top row half as wide as the middle, mirrored below.
  const auto hex = CBubbleModel::BuildShape(32, 0, 100, true);
  int top = 0, middle = 0;
  for (int x = 0; x < n; ++x) {
    top += at(hex, x, 0) > 0;
    middle += at(hex, x, 15) > 0;
    EXPECT_EQ(at(hex, x, 0), at(hex, x, n - 1));
  }
  EXPECT_EQ(top, 16);
  EXPECT_EQ(middle, 32);
}

TEST(BubbleModel, CountsTimingAndSizes) {
  struct Count {
    const char* value;
    int sprites;
  } const counts[] = {{"0", 0}, {"5", 5}, {"-3", 0}, {"100000", CBubbleModel::kMaxSprites}};
  for (const Count& c : counts) {
    auto model = Bubbles({{"SpriteCount", c.value}});
    model->MakeSprites(100, 100, 0);
    EXPECT_EQ(static_cast<int>(model->Sprites().size()), c.sprites) << c.value;
  }
  std::srand(3);
  // Lifetime 0 (the default TTL) respawns every frame; hexagons are 1.2 times wider.
  auto hex = Bubbles({{"SpriteCount", "4"}, {"Shape", "Hex"}, {"Size1", "10"}, {"Size2", "10"}});
  hex->MakeSprites(200, 100, 1000);
  for (uint32_t now : {1000u, 1016u, 1033u}) {
    hex->UpdateSprites(200, 100, now);
    for (const CBubbleModel::Sprite& s : hex->Sprites()) {
      EXPECT_EQ(s.spawnTime, now);
      EXPECT_FLOAT_EQ(s.height, 20.0f);
      EXPECT_FLOAT_EQ(s.width, 24.0f);
    }
  }
  // "AlphaRampT1" 0: no fade at either end.
  auto sharp = Bubbles({{"AlphaRampT1", "0"}});
  EXPECT_FLOAT_EQ(sharp->FadeRamp(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(sharp->FadeRamp(0.999f), 1.0f);
  auto ramp = Bubbles({{"AlphaRampT1", "25"}});
  EXPECT_FLOAT_EQ(ramp->FadeRamp(0.125f), 0.5f);
  EXPECT_FLOAT_EQ(ramp->FadeRamp(0.875f), 0.5f);
  // A cyclone velocity of 50 turns once every 5 s; 0 or below does not turn.
  auto cyclone = Bubbles({{"MoveModel", "Cyclone"}, {"CycloneVelocity", "50"}});
  EXPECT_FLOAT_EQ(cyclone->CycloneAngle(2500), 3.14159265f);
  EXPECT_FLOAT_EQ(cyclone->CycloneAngle(5000), 0.0f);
  EXPECT_FLOAT_EQ(Bubbles({{"CycloneVelocity", "-5"}})->CycloneAngle(2500), 0.0f);
  // A perspective box of no extent spawns at its corner, no random offset.
  auto box = Bubbles({{"SpriteCount", "3"}, {"SpawnModel", "Perspective"},
                      {"PerspectiveBox1", "50,25,0,0"}, {"PerspectiveBox2", "50,25,0,0"}});
  box->MakeSprites(200, 100, 0);
  for (const CBubbleModel::Sprite& s : box->Sprites()) {
    EXPECT_FLOAT_EQ(s.startX, 100.0f);
    EXPECT_FLOAT_EQ(s.startY, 25.0f);
  }
}

TEST(BubbleModel, DiscAndHexagonTexturesAsTheModelBuildsThem) {
  struct Case {
    int size, softness, factor;
    bool hexagon;
  } const cases[] = {
      {32, 0, 100, false},  // a plain filled disc
      {32, 30, 100, false}, {32, 30, 50, false}, {96, 100, 80, false},
      {32, 4, 100, true},   {64, 6, 70, true},  // the end ramp scaled by 32000 / 64
      {32, 0, 100, true},
  };
  std::vector<std::string> json;
  for (const Case& c : cases) json.push_back(ShapeJson(c.size, c.softness, c.factor, c.hexagon));
  const std::vector<std::string> want = ParticleOracle(json);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<uint8_t> got =
        CBubbleModel::BuildShape(c.size, c.softness, c.factor, c.hexagon);
    const std::vector<unsigned char> expected = kttest::FromHex(want[i]);
    ASSERT_EQ(got.size(), expected.size()) << json[i];
    int mismatches = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      // One step for float against double at a rounding boundary.
      if (std::abs(static_cast<int>(got[k]) - static_cast<int>(expected[k])) > 1) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << json[i];
  }
}

TEST(LensFlareModel, RaysTakeTheDrawnSizeAndFadeToTheirTips) {
  CLensFlareModel flare;
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"SpriteCount", "2"}, {"Size1", "10"}, {"Size2", "10"}, {"TTL1", "1000"}, {"TTL2", "1000"},
           {"RotationMin", "90"}, {"RotationMax", "90"}, {"ThicknessFactor", "50"}, {"LengthFactor", "2"}}) {
    flare.SetParam(name, value);
  }
  flare.MakeSprites(100, 100, 0);
  flare.UpdateSprites(100, 100, 500);
  flare.BuildFlares(1000);  // a quarter turn at 90 degrees per second
  ASSERT_EQ(flare.Flares().size(), 2u * CLensFlareModel::kFlareVertices * 4);
  const CBubbleModel::Sprite& s = flare.Sprites()[0];
  EXPECT_FLOAT_EQ(s.width, 10.0f);
  const float* v = flare.Flares().data();
  // First ray, turned by 90 degrees: its tip 2 × the drawn height straight down (y + 20).
  EXPECT_NEAR(v[8], s.x, 1e-3);
  EXPECT_NEAR(v[9], s.y + 20.0f, 1e-3);
  EXPECT_FLOAT_EQ(v[11], 0.0f) << "tips fade to 0";
  EXPECT_FLOAT_EQ(v[3], s.alpha) << "the centre carries the sprite's alpha";
  // Its side vertex lies half a thickness (50 % of the width) off the axis.
  EXPECT_NEAR(std::hypot(v[4] - s.x, v[5] - s.y), 5.0f, 1e-3);
}

TEST(MoveForwardModel, SpritesLeaveTheOriginAroundTheCircleAndBadPicturesAreRefused) {
  CMoveForwardModel model;
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"SpriteCount", "6"}, {"Origin1", "50,50"}, {"OriginSpread1", "100,100"},
           {"Move1", "100"}, {"Move2", "1000"}, {"TTL1", "1000"}, {"TTL2", "1000"}}) {
    model.SetParam(name, value);
  }
  std::srand(11);
  model.MakeSprites(200, 200, 0);
  ASSERT_EQ(model.Sprites().size(), 6u);
  for (size_t i = 1; i < 6; ++i) {
    float step = (model.Sprites()[i].angle - model.Sprites()[i - 1].angle) * 180.0f / 3.14159265f;
    if (step < 0) step += 360.0f;
    EXPECT_GE(step, 30.0f) << i;
    EXPECT_LE(step, 90.0f) << i;
  }
  // Sprites move outward and grow: at the end of the life farther out than at its start.
  model.UpdateSprites(200, 200, 10, 10, 0);
  const float startW = model.Sprites()[0].width;
  model.UpdateSprites(200, 200, 10, 10, 900);
  EXPECT_GE(model.Sprites()[0].width, startW);

  // A picture length beyond the body allocates nothing.
  CKTMSG msg(0, 20117, 0, 0);
  msg.WriteI32(1000000);
  msg.WriteI32(0);
  msg.Rewind();
  model.LoadShaderText(&msg);
  EXPECT_FALSE(model.HasPendingPicture());
}

class BubblePixelTest : public shadertest::ShaderSetTest {};

// A live background of (8, 8, 32, 32) on a 64 x 64 root running one model configured with
// `pairs`.
CSurfLiveBackground* AddLiveBackground(CSurf* root, const BubblePairs& pairs) {
  const CKTRect r(8, 8, 32, 32);
  auto* surf = new CSurfLiveBackground(root, 2, r, r, 49);
  root->AddChild(surf);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(static_cast<int>(pairs.size()));
  for (const auto& [name, value] : pairs) {
    msg->WriteString(CKTString(name));
    msg->WriteString(CKTString(value));
  }
  msg->Rewind();
  surf->ReadConfig(msg.get(), 0);
  return surf;
}

// Compares the frame's top-left w x h RGB with the oracle's bytes where `care` (if given)
// holds; answers the number of pixels off by more than the tolerance and the first of them.
int CompareRGB(kttest::OffscreenGL& gl, int w, int h, const std::vector<unsigned char>& want,
               const std::vector<unsigned char>* care, std::string* first) {
  const std::vector<uint32_t> frame = gl.ReadPixels();
  int mismatches = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y * w + x);
      if (care != nullptr && (*care)[at] == 0) continue;
      const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
      for (int ch = 0; ch < 3; ++ch) {
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        if (std::abs(g - want[at * 3 + ch]) > 3) {
          if (mismatches == 0) {
            *first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                     std::to_string(ch) + ": got " + std::to_string(g) + ", want " +
                     std::to_string(want[at * 3 + ch]);
          }
          ++mismatches;
          break;
        }
      }
    }
  }
  return mismatches;
}

// Sprites that stay where they spawn at full alpha: origin in the middle, no spread, no
// movement, no fading, a lifetime far beyond the test.
const BubblePairs kStill = {{"SpriteCount", "1"}, {"Origin1", "50,50"}, {"Origin2", "50,50"},
                      {"TTL1", "100000"},   {"TTL2", "100000"},   {"AlphaRampT1", "0"},
                      {"AlphaFactL", "100"}, {"AlphaFactR", "100"}};

TEST_F(BubblePixelTest, DiscAndHexagonSpritesAsTheModelDraws) {
  surftest::ClockedWindow window;
  struct Case {
    const char* label;
    BubblePairs extra;
    const char* sprite;  // x, y, width, height on the frame
    const char* shape;
  } const cases[] = {
      {"disc with a soft rim", {{"EdgeSoftness", "30"}, {"EdgeAlphaFact", "60"}}, "[24,24,32,32]",
       "{\"size\":32,\"softness\":30,\"factor\":60}"},
      {"hexagon, 1.2 times wider", {{"EdgeSoftness", "4"}, {"Shape", "Hex"}}, "[24,24,38.4,32]",
       "{\"size\":32,\"softness\":4,\"factor\":100,\"hex\":true}"},
  };
  std::vector<std::string> json;
  for (const Case& c : cases) {
    json.push_back(std::string("{\"kind\":\"bubble\",\"w\":64,\"h\":64,\"rgb\":[255,200,100],"
                               "\"sprite\":") +
                   c.sprite + ",\"shape\":" + c.shape + "}");
  }
  const std::vector<std::string> want = ParticleOracle(json);
  for (size_t i = 0; i < std::size(cases); ++i) {
    CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
    BubblePairs pairs = {{"Model", "Bubbles"}, {"Size1", "100"}, {"Size2", "100"},
                   {"Color1", "255,200,100"}, {"Color2", "255,200,100"}};
    pairs.insert(pairs.end(), kStill.begin(), kStill.end());
    pairs.insert(pairs.end(), cases[i].extra.begin(), cases[i].extra.end());
    CSurfLiveBackground* surf = AddLiveBackground(&root, pairs);
    ClearFrame();
    livebgtest::DrawAt(surf, 8, 8);
    std::string first;
    EXPECT_EQ(CompareRGB(gl(), 64, 64, kttest::FromHex(want[i]), nullptr, &first), 0)
        << cases[i].label << ", first " << first;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BubblePixelTest, LensFlareRaysAsTheModelDraws) {
  surftest::ClockedWindow window;  // its clock reads 1000 ms: the rays have turned by 30 degrees
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  BubblePairs pairs = {{"Model", "LensFlare1"}, {"Size1", "25"}, {"Size2", "25"},
                 // Black sprites add nothing: only the rays show.
                 {"Color1", "0,0,0"}, {"Color2", "0,0,0"}, {"ColorFlare", "255,160,64"},
                 {"ThicknessFactor", "50"}, {"LengthFactor", "2"},
                 {"RotationMin", "30"}, {"RotationMax", "30"}};
  pairs.insert(pairs.end(), kStill.begin(), kStill.end());
  CSurfLiveBackground* surf = AddLiveBackground(&root, pairs);
  ASSERT_NE(dynamic_cast<CLensFlareModel*>(surf->GetModel()), nullptr);
  // The sprite is 8 x 8 (25 % of 32) at the surface's middle, (24, 24) on the frame: rays
  // 4 px to each side of their axis (50 % of the width) and 16 px long (twice the height).
  std::ostringstream json;
  json << "{\"kind\":\"flare\",\"w\":64,\"h\":64,\"cx\":24,\"cy\":24,\"half\":4,"
          "\"length\":16,\"turn\":"
       << 3.14159265358979 / 6 << ",\"alpha\":1,\"rgb\":[255,160,64]}";
  const std::string answer = ParticleOracle({json.str()})[0];
  const size_t space = answer.find(' ');
  ASSERT_NE(space, std::string::npos);
  const std::vector<unsigned char> want = kttest::FromHex(answer.substr(0, space));
  const std::vector<unsigned char> care = kttest::FromHex(answer.substr(space + 1));
  ClearFrame();
  livebgtest::DrawAt(surf, 8, 8);
  std::string first;
  EXPECT_EQ(CompareRGB(gl(), 64, 64, want, &care, &first), 0) << first;
  // The rays show: a point halfway along the first ray is lit, one between rays is not.
  const double a = 3.14159265358979 / 6;
  const int mx = static_cast<int>(24 + std::cos(a) * 8), my = static_cast<int>(24 + std::sin(a) * 8);
  EXPECT_NE(gl().PixelAt(mx, my) & 0xFFFFFFu, 0u);
  const int bx = static_cast<int>(24 + std::cos(a + 0.785) * 12);
  const int by = static_cast<int>(24 + std::sin(a + 0.785) * 12);
  EXPECT_EQ(gl().PixelAt(bx, by) & 0xFFFFFFu, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BubblePixelTest, OneWhiteDiscAddedOverBlack) {
  surftest::ClockedWindow window;
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  CSurfLiveBackground* surf = AddLiveBackground(
      &root, {{"Model", "Bubbles"}, {"SpriteCount", "1"}, {"Origin1", "50,50"}, {"Origin2", "50,50"},
              {"Size1", "50"}, {"Size2", "50"}, {"TTL1", "100000"}, {"TTL2", "100000"},
              {"Color1", "255,255,255"}, {"Color2", "255,255,255"}});
  ASSERT_NE(dynamic_cast<CBubbleModel*>(surf->GetModel()), nullptr);
  ClearFrame();
  livebgtest::DrawAt(surf, 8, 8);
  // The sprite's quad runs from the surface's centre (16, 16) to (32, 32).
  EXPECT_EQ(gl().PixelAt(8 + 24, 8 + 24) & 0xFFFFFFu, 0xFFFFFFu) << "the disc's centre";
  EXPECT_EQ(gl().PixelAt(8 + 16, 8 + 16) & 0xFFFFFFu, 0u) << "the quad's corner, outside the disc";
  EXPECT_EQ(gl().PixelAt(8 + 8, 8 + 8) & 0xFFFFFFu, 0u) << "outside the sprite";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
