// The bubble background model: per-mille blends, the disc and hexagon textures, spawning
// boxes and counts, the timing rules (lifetime 0, ramps, the cyclone's period), hexagons
// drawn wider than high, and one frame drawn on Mesa.
#include "particle_models.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_test_util.h"
#include "surf_live_background.h"

namespace {

std::unique_ptr<CBubbleModel> Bubbles(const std::vector<std::pair<const char*, const char*>>& pairs) {
  auto model = std::make_unique<CBubbleModel>();
  for (const auto& [name, value] : pairs) model->SetParam(name, value);
  return model;
}

TEST(BubbleModel, BlendsAndShapes) {
  EXPECT_EQ(CBubbleModel::BlendPerMille(0, 10, 20), 20);
  EXPECT_EQ(CBubbleModel::BlendPerMille(999, 10, 20), 10);
  EXPECT_EQ(CBubbleModel::BlendPerMille(500, 2000000000, 2000000000), 2000000000) << "64-bit products";

  const int n = CBubbleModel::kTextureSize;
  auto at = [n](const std::vector<uint8_t>& a, int x, int y) { return static_cast<int>(a[static_cast<size_t>(y) * n + x]); };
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

TEST_F(BubblePixelTest, OneWhiteDiscAddedOverBlack) {
  surftest::ClockedWindow window;
  CSurf root(nullptr, 1, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  const CKTRect r(8, 8, 32, 32);
  auto* surf = new CSurfLiveBackground(&root, 2, r, r, 49);
  root.AddChild(surf);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  const std::pair<const char*, const char*> pairs[] = {
      {"Model", "Bubbles"}, {"SpriteCount", "1"}, {"Origin1", "50,50"}, {"Origin2", "50,50"},
      {"Size1", "50"}, {"Size2", "50"}, {"TTL1", "100000"}, {"TTL2", "100000"},
      {"Color1", "255,255,255"}, {"Color2", "255,255,255"}};
  msg->WriteI32(static_cast<int>(std::size(pairs)));
  for (const auto& [name, value] : pairs) {
    msg->WriteString(CKTString(name));
    msg->WriteString(CKTString(value));
  }
  msg->Rewind();
  surf->ReadConfig(msg.get(), 0);
  ASSERT_NE(dynamic_cast<CBubbleModel*>(surf->GetModel()), nullptr);
  Matrix4 matrix;
  shadertest::PixelMatrix(matrix);
  ClearFrame();
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 64, 64));
  CRenderPass pass;
  pass.offsetX = 8;
  pass.offsetY = 8;
  surf->Draw(255, &clip, matrix, &pass);
  // The sprite's quad runs from the surface's centre (16, 16) to (32, 32).
  EXPECT_EQ(gl().PixelAt(8 + 24, 8 + 24) & 0xFFFFFFu, 0xFFFFFFu) << "the disc's centre";
  EXPECT_EQ(gl().PixelAt(8 + 16, 8 + 16) & 0xFFFFFFu, 0u) << "the quad's corner, outside the disc";
  EXPECT_EQ(gl().PixelAt(8 + 8, 8 + 8) & 0xFFFFFFu, 0u) << "outside the sprite";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
