// Images, arcs, stairs and sensor fields drawn on Mesa at sample pixels: the image's picture
// from the resource cache against Pillow's decode and the blending rule, the life of its
// quad, the arc's fan, outline, fade and disc, the stairs' treads and the sensor squares at
// two turns of the clock.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <sstream>

#include "gl_calls.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmemoryfile.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_arc.h"
#include "plan_draw_fixture.h"
#include "plan_image.h"
#include "plan_polygon.h"
#include "plan_sensor_field.h"
#include "plan_stairs.h"
#include "plan_test_util.h"
#include "resource_cache.h"
#include "shader_set.h"
#include "test_support.h"
#include "tick_clock.h"

using namespace plantest;

namespace {

std::string RunOracle(const std::string& lines) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_kinds_oracle.py", {}, lines, &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

class PlanKindsDrawTest : public PlanDrawGLTest {
 protected:
  void SetUp() override {
    SetUpPlanDraw(matrix_, -0.1f);
    layout_.viewWidth = gl().Width();
    layout_.viewHeight = gl().Height();
    ResetGLCallCounts();
  }
  void TearDown() override {
    TearDownPlanDraw(layout_);
    glDisable(GL_BLEND);
    kttest::GLTest::TearDown();
  }
  void ExpectRgb(int x, int y, int r, int g, int b, int tolerance) {
    const uint32_t p = At(x, y);
    EXPECT_NEAR(Channel(p, 0), r, tolerance) << x << "," << y;
    EXPECT_NEAR(Channel(p, 1), g, tolerance) << x << "," << y;
    EXPECT_NEAR(Channel(p, 2), b, tolerance) << x << "," << y;
  }
  // Whether any pixel of the box (plan coordinates, inclusive) is lit: thin lines land on
  // either side of a pixel border depending on the rasterizer.
  bool AnyLit(int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (!Dark(x, y)) return true;
      }
    }
    return false;
  }
  bool Dark(int x, int y) {
    const uint32_t p = At(x, y);
    return Channel(p, 0) < 8 && Channel(p, 1) < 8 && Channel(p, 2) < 8;
  }

  Matrix4 matrix_;
  CPlanLayout layout_;
};

// Pictures of kinds 2 (PNG with alpha) and 3 (JPEG) from the cache, drawn over their
// rectangle, against Pillow's decode; names that give no picture read and draw nothing.
TEST_F(PlanKindsDrawTest, ImagesDrawTheirCachedPictures) {
  kttest::TempDir folder;
  const std::string png = folder.File("plan.png"), jpeg = folder.File("plan.jpg");
  // Top half translucent orange, bottom half opaque blue; a flat JPEG.
  std::string made = RunOracle(
      "{\"convert\":[\"-size\",\"4x2\",\"xc:rgba(255,128,0,0.5)\",\"-size\",\"4x2\",\"xc:rgba(0,0,255,1)\","
      "\"-append\",\"png32:" + png + "\"]}\n"
      "{\"convert\":[\"-size\",\"8x8\",\"xc:rgb(200,40,90)\",\"-quality\",\"95\",\"" + jpeg + "\"]}\n");
  ASSERT_EQ(made, "OK\nOK\n");
  const std::string pngHash = "0123456789abcdef0123456789abcdef";
  const std::string jpegHash = "fedcba9876543210fedcba9876543210";
  const std::string cacheDir = folder.File("cache");
  bool ok = false;
  const std::string written = kttest::RunPythonWithInput(
      "tools/fixtures/cache_files.py", {cacheDir},
      "[{\"hash\":\"" + pngHash + "\",\"kind\":2,\"file\":\"" + png + "\"},"
      "{\"hash\":\"" + jpegHash + "\",\"kind\":3,\"file\":\"" + jpeg + "\"},"
      "{\"hash\":\"11111111111111111111111111111111\",\"kind\":1,\"file\":\"" + png + "\"},"
      "{\"hash\":\"22222222222222222222222222222222\",\"kind\":2,\"file\":\"" + png + "\",\"cut\":20},"
      "{\"hash\":\"33333333333333333333333333333333\",\"kind\":3,\"hex\":\"00112233445566778899\"}]",
      &ok);
  ASSERT_TRUE(ok) << written;
  CResourceManager cache{cacheDir};
  cache.ScanCache();
  CGraphicStore store;
  store.SetResourceManager(&cache);
  ASSERT_EQ(g_pGraphicStore, &store);

  struct NameCase {
    std::string hash;
    bool picture;
  } names[] = {
      {pngHash, true},
      {jpegHash + "0123abcd", true},                        // 40 characters: the first 32 name it
      {pngHash.substr(0, 31), false},                       // too short
      {"0123456789abcdef0123456789abcdeg", false},          // not hexadecimal
      {"../../../../../../../../etc/passwd", false},        // never a path
      {"44444444444444444444444444444444", false},          // missing
      {"11111111111111111111111111111111", false},          // kind 1
      {"22222222222222222222222222222222", false},          // truncated
      {"33333333333333333333333333333333", false},          // undecodable
  };
  LevelSpec spec;
  for (const NameCase& c : names) {
    EntitySpec image;
    image.kind = kPlanKindImage;
    image.bodyJson = "\"corners\":[40,200,200,40],\"hash\":\"" + c.hash + "\"";
    spec.entities.push_back(image);
  }
  std::string cases = "[{\"form\":\"message\",\"version\":1744,\"mode\":0,\"level\":" + ToJson(spec) + "}]";
  const auto hex = RunLevelTool("encode", cases);
  ASSERT_EQ(hex.size(), 1u);
  ASSERT_TRUE(ReadMessageBytes(layout_, kttest::FromHex(hex[0]), 1744, 0));
  ASSERT_EQ(layout_.GetEntityCount(), static_cast<int>(std::size(names)));
  for (size_t i = 0; i < std::size(names); ++i) {
    auto* image = static_cast<CPlanLayoutImage*>(layout_.GetEntity(static_cast<int>(i)));
    EXPECT_EQ(image->GetPicture() != nullptr, names[i].picture) << names[i].hash;
    EXPECT_EQ(image->y1, 200);
  }
  auto* pngImage = static_cast<CPlanLayoutImage*>(layout_.GetEntity(0));
  auto* jpegImage = static_cast<CPlanLayoutImage*>(layout_.GetEntity(1));
  // Nothing is drawn without a picture.
  for (int i = 2; i < layout_.GetEntityCount(); ++i) layout_.GetEntity(i)->Draw(255, matrix_, nullptr);
  glFinish();
  EXPECT_TRUE(Dark(120, 120));
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 0u);

  // The PNG at full alpha, the JPEG at display alpha 128 (constant alpha), side by side.
  pngImage->Draw(255, matrix_, nullptr);
  jpegImage->x1 = 210, jpegImage->x2 = 250;
  jpegImage->displayAlpha = 128;
  jpegImage->Draw(255, matrix_, nullptr);
  glFinish();
  std::ostringstream model;
  model << "{\"picture\":{\"file\":\"" << png << "\",\"texel\":[1,0],\"alpha\":255,\"blend\":\"source\"},\"got\":["
        << Channel(At(80, 180), 0) << "," << Channel(At(80, 180), 1) << "," << Channel(At(80, 180), 2) << "]}\n";
  model << "{\"picture\":{\"file\":\"" << png << "\",\"texel\":[2,3],\"alpha\":255,\"blend\":\"source\"},\"got\":["
        << Channel(At(150, 60), 0) << "," << Channel(At(150, 60), 1) << "," << Channel(At(150, 60), 2) << "]}\n";
  model << "{\"picture\":{\"file\":\"" << jpeg << "\",\"texel\":[4,4],\"alpha\":128,\"blend\":\"constant\"},\"got\":["
        << Channel(At(230, 120), 0) << "," << Channel(At(230, 120), 1) << "," << Channel(At(230, 120), 2) << "]}\n";
  EXPECT_EQ(RunOracle(model.str()), "OK\nOK\nOK\n");
  EXPECT_EQ(pngImage->GetRenderClass(), kRenderOpaque);

  // The translucent PNG at half alpha: texel alpha times the given alpha blends it.
  ClearFrame();
  pngImage->Draw(128, matrix_, nullptr);
  glFinish();
  std::ostringstream half;
  half << "{\"picture\":{\"file\":\"" << png << "\",\"texel\":[1,0],\"alpha\":128,\"blend\":\"source\"},\"got\":["
       << Channel(At(80, 180), 0) << "," << Channel(At(80, 180), 1) << "," << Channel(At(80, 180), 2) << "]}\n";
  EXPECT_EQ(RunOracle(half.str()), "OK\n");
  layout_.Clear();
}

// A lost context forgets the quad (no deletion); a move, a corner, a new read or the stale
// flag queue it for deletion; each time the next draw uploads a new one at the current corners.
TEST_F(PlanKindsDrawTest, ImageQuadFollowsTheCornersAndTheContext) {
  kttest::TempDir folder;
  const std::string png = folder.File("white.png");
  ASSERT_EQ(RunOracle("{\"convert\":[\"-size\",\"4x4\",\"xc:white\",\"png32:" + png + "\"]}\n"), "OK\n");
  const std::string hash = "abababababababababababababababab";
  bool ok = false;
  const std::string cacheDir = folder.File("cache");
  kttest::RunPythonWithInput("tools/fixtures/cache_files.py", {cacheDir},
                             "[{\"hash\":\"" + hash + "\",\"kind\":2,\"file\":\"" + png + "\"}]", &ok);
  ASSERT_TRUE(ok);
  CResourceManager cache{cacheDir};
  cache.ScanCache();
  CGraphicStore store;
  store.SetResourceManager(&cache);
  kttest::NameQueueRecorder queued;
  auto* image = static_cast<CPlanLayoutImage*>(layout_.CreateEntity(kPlanKindImage));
  image->x1 = 20, image->y1 = 20, image->x2 = 60, image->y2 = 60;
  image->SetHashText(CKTString(hash.c_str()));
  {
    // Read the record back so that the picture is loaded as the level would.
    std::vector<uint8_t> bytes;
    CMemoryFile file(1024, 1024, 0);
    ASSERT_TRUE(image->WriteFile(file, 1744, 0));
    file.Seek(0, CKTFile::kSeekBegin);
    ASSERT_TRUE(image->ReadFile(file, 1744, 0));
  }
  ASSERT_NE(image->GetPicture(), nullptr);
  image->Draw(255, matrix_, nullptr);
  glFinish();
  const int first = image->quadBuffer();
  ASSERT_NE(first, -1);
  EXPECT_FALSE(Dark(40, 40));
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 1u);

  image->ResetGLCache();
  EXPECT_EQ(image->quadBuffer(), -1);
  image->Draw(255, matrix_, nullptr);
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 2u);
  EXPECT_TRUE(queued.Buffers().empty());  // forgotten, never deleted
  GLuint forgotten = static_cast<GLuint>(first);
  glDeleteBuffers(1, &forgotten);

  const int beforeMove = image->quadBuffer();
  image->Move(100, 100);
  ClearFrame();
  image->Draw(255, matrix_, nullptr);
  glFinish();
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 3u);
  ASSERT_EQ(queued.Buffers().size(), 1u);
  EXPECT_EQ(queued.Buffers()[0], beforeMove);
  EXPECT_TRUE(Dark(40, 40));
  EXPECT_FALSE(Dark(140, 140));

  image->SetCorner(2, 200, 200);
  image->Draw(255, matrix_, nullptr);
  image->flags |= kPlanFlagStaleBuffers;
  image->Draw(255, matrix_, nullptr);
  EXPECT_EQ(image->flags & kPlanFlagStaleBuffers, 0u);
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 5u);
  EXPECT_EQ(queued.Buffers().size(), 3u);
  ClearFrame();
  image->Draw(255, matrix_, nullptr);
  glFinish();
  EXPECT_FALSE(Dark(190, 190));
  layout_.Clear();
  EXPECT_EQ(queued.Buffers().size(), 4u);  // the destructor queues the last quad
}

// The arc's fan and outline, and the type-12 fan fading outwards with the disc at its centre.
TEST_F(PlanKindsDrawTest, ArcsDrawFanOutlineFadeAndDisc) {
  auto* arc = static_cast<CPlanLayoutArc*>(layout_.CreateEntity(kPlanKindArc));
  arc->SetCentre(70, 70);
  arc->radius = 60;
  arc->startAngle = 0;
  arc->endAngle = 90;
  arc->colour1 = 0x0000FF00u;  // outline green
  arc->colour2 = 0x000000FFu;  // fill red
  arc->alphaA = 255;
  arc->alphaB = 255;
  arc->Draw(255, matrix_, nullptr);
  glFinish();
  ASSERT_EQ(arc->points().size(), 14u);  // 500 / 60: 8-degree steps
  ExpectRgb(90, 90, 255, 0, 0, 3);  // inside the quarter
  EXPECT_TRUE(Dark(50, 90));        // the other quarter
  EXPECT_FALSE(Dark(70 + 59, 71));  // near the rim at 0 degrees: outline or fill
  // The outline runs up the y axis back to the centre; the fill, drawn after it, covers its
  // inner half.
  EXPECT_GE(std::max(Channel(At(69, 100), 1), Channel(At(68, 100), 1)), 100);

  // Type 12: colour 2 fades from 1.0 at the centre to 0.2 at the rim, added; the disc
  // (0xFFC8C8) covers radius q - 1 .. q around the centre, q = radius / 4.
  ClearFrame();
  auto* fan = static_cast<CPlanLayoutArc*>(layout_.CreateEntity(kPlanKindArc));
  fan->objectType = CPlanLayoutArc::kFanType;
  fan->SetCentre(150, 100);
  fan->radius = 80;
  fan->startAngle = -30;
  fan->endAngle = 30;
  fan->colour2 = 0x000000FFu;
  fan->alphaA = 255;
  fan->alphaB = 255;
  GLboolean depthWrites = GL_FALSE;
  fan->Draw(255, matrix_, nullptr);
  glFinish();
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_EQ(depthWrites, GL_TRUE);
  ASSERT_NE(fan->centreQuadBuffer(), -1);
  for (int d : {30, 50, 70}) {
    // Along the middle of the fan the fade falls linearly (within one triangle of the fan);
    // it scales the colour and the source alpha, so the added red is 255 × fade².
    const double fade = 1.0 - 0.8 * d / 80.0;
    EXPECT_NEAR(Channel(At(150 + d, 100), 0), 255.0 * fade * fade, 6.0) << d;
    EXPECT_LE(Channel(At(150 + d, 100), 1), 4);
  }
  EXPECT_TRUE(Dark(150 - 40, 100));  // behind the fan and outside the disc
  // Inside the disc, off the fan (straight up from the centre): the disc's own colour; on the
  // fan's axis it is added over the brightest part of the fan.
  ExpectRgb(150, 100 + 10, 0xC8, 0xC8, 0xFF, 6);
  ExpectRgb(150 + 8, 100, 255, 0xC8, 0xFF, 6);
  // Without outline alpha the disc is not drawn.
  ClearFrame();
  fan->alphaA = 0;
  fan->Draw(255, matrix_, nullptr);
  glFinish();
  EXPECT_LE(Channel(At(150, 110), 1), 4);
  layout_.Clear();
}

// Treads are shown from the first to the last step, lit, and the outline crosses each inner
// tread boundary.
TEST_F(PlanKindsDrawTest, StairsDrawTheirShownTreads) {
  auto* stairs = static_cast<CPlanLayoutStairs*>(layout_.CreateEntity(kPlanKindStairs));
  stairs->rect = CKTRect(20, 20, 100, 200);  // cut along y: treads 20 units deep for 10 steps
  stairs->SetStepCount(10);
  stairs->SetFirstStep(3);
  stairs->SetLastStep(6);
  stairs->colour2 = 0xFF808080u;
  stairs->colour1 = 0x0000FF00u;
  kttest::ReportRecorder reports;
  for (int pass = 0; pass < 2; ++pass) stairs->DrawSolid(255, matrix_, nullptr, pass);
  ASSERT_EQ(stairs->faceVertexCount(), 24);
  EXPECT_EQ(stairs->outlineVertexCount(), 8 + 2 * 3);
  glFinish();
  EXPECT_FALSE(Dark(70, 20 + 19 * 2 + 30));  // step 3 spans 59.8 .. 79.7
  EXPECT_FALSE(Dark(70, 20 + 19 * 5 + 10));
  EXPECT_TRUE(Dark(70, 30));                 // step 1
  EXPECT_TRUE(Dark(70, 200));                // step 9
  EXPECT_EQ(reports.AssertionCount(), 0);
  ClearFrame();
  stairs->Draw(255, matrix_, nullptr);
  glFinish();
  // The inner boundary after step 3 (y = 20 + 3 × 19.9) carries a line; inside a tread none.
  EXPECT_GE(Channel(At(70, 80), 1) + Channel(At(70, 79), 1) + Channel(At(70, 81), 1), 100);
  EXPECT_TRUE(Dark(70, 90));
  // An alpha of 256 or more is reported and drawing goes on.
  stairs->displayAlpha = 300;
  stairs->DrawSolid(255, matrix_, nullptr, 0);
  EXPECT_EQ(reports.AssertionCount(), 1);
  layout_.Clear();
}

// Squares turn with the clock: at 0 degrees the middle of a side lies on the outline, at 45
// degrees a corner lies where the side's middle was pushed out to; the screen places are kept
// for the markers, which draw discs there.
TEST_F(PlanKindsDrawTest, SensorSquaresTurnWithTheClock) {
  FixedClock clock;
  platform::SetTickSource(&clock);
  auto* field = static_cast<CPlanLayoutSensorField*>(layout_.CreateEntity(kPlanKindSensorField));
  field->SetCorner(0, 0, 0);
  field->SetCorner(1, 200, 0);
  field->SetCorner(2, 200, 200);
  field->SetCorner(3, 0, 200);
  PlanSensorSample sample;
  sample.u = 500, sample.v = 500, sample.size = 60, sample.colour = 0xFF00FF00u;
  field->AddSample(&sample);
  sample.u = 100, sample.v = 100, sample.colour = 0x0000FF00u;  // alpha 0: kept, not drawn
  field->AddSample(&sample);
  field->displayAlpha = 10;  // not applied to the samples
  for (uint32_t tick : {0u, 450u}) {
    clock.now = tick;
    ClearFrame();
    field->DrawSolid(255, matrix_, nullptr, 0);
    glFinish();
    const bool turned = tick == 450u;
    // Centre (100, 100), half side 30: the right side's middle at (130, 100); the corner at
    // 45 degrees at (100 + 42.4, 100).
    EXPECT_EQ(AnyLit(128, 132, 98, 102), !turned) << tick;
    EXPECT_EQ(AnyLit(140, 144, 98, 102), turned) << tick;
    EXPECT_TRUE(Dark(100, 100));
    EXPECT_TRUE(Dark(20, 20));  // the second sample has alpha 0
  }
  platform::SetTickSource(nullptr);
  const auto* stored = static_cast<const PlanSensorSample*>(field->GetSample(0));
  EXPECT_EQ(stored->screenX, 100);
  EXPECT_EQ(stored->screenY, gl().Height() - 100);
  EXPECT_FLOAT_EQ(stored->screenRadius, 30.0f);
  GLboolean depthWrites = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_EQ(depthWrites, GL_TRUE);
  EXPECT_EQ(CPlanLayoutSensorField::SquareTurnDegrees(3600 + 450), 45);

  // Markers: a disc of the screen radius at the stored pixel, in a pixel-space pass.
  ClearFrame();
  Matrix4 pixels;
  // This ortho's rows grow downwards when bottom < top.
  MatrixOrtho(0.0f, static_cast<float>(gl().Width()), 0.0f, static_cast<float>(gl().Height()), -1.0f, 1.0f, pixels);
  field->DrawMarkers(255, pixels);
  glFinish();
  EXPECT_FALSE(Dark(100, 100));
  EXPECT_TRUE(Dark(100 + 40, 100));

  // The area's outline: five positions uploaded once, dropped by the stale flag.
  field->displayAlpha = 255;
  field->colour1 = 0x00FFFFFFu;
  field->Draw(255, matrix_, nullptr);
  const int outline = field->outlineBuffer();
  ASSERT_NE(outline, -1);
  kttest::NameQueueRecorder queued;
  field->flags |= kPlanFlagStaleBuffers;
  field->Draw(255, matrix_, nullptr);
  ASSERT_EQ(queued.Buffers().size(), 1u);
  EXPECT_EQ(queued.Buffers()[0], outline);
  layout_.Clear();
}

// A level whose kinds hold GL buffers may go on another thread: every name goes to the
// deletion queue, none is deleted there.
TEST_F(PlanKindsDrawTest, LevelsGoOffTheUIThreadThroughTheQueue) {
  auto level = std::make_unique<CPlanLayout>();
  level->viewWidth = gl().Width();
  level->viewHeight = gl().Height();
  auto* arc = static_cast<CPlanLayoutArc*>(level->CreateEntity(kPlanKindArc));
  arc->objectType = CPlanLayoutArc::kFanType;
  auto* stairs = static_cast<CPlanLayoutStairs*>(level->CreateEntity(kPlanKindStairs));
  auto* field = static_cast<CPlanLayoutSensorField*>(level->CreateEntity(kPlanKindSensorField));
  arc->Draw(255, matrix_, nullptr);
  stairs->DrawSolid(255, matrix_, nullptr, 0);
  stairs->Draw(255, matrix_, nullptr);
  field->Draw(255, matrix_, nullptr);
  const std::vector<int> names = {arc->fanBuffer(), arc->centreQuadBuffer(), stairs->faceBuffer(),
                                  stairs->outlineBuffer(), field->outlineBuffer()};
  for (int name : names) ASSERT_NE(name, -1);
  kttest::NameQueueRecorder queued;
  ResetGLCallCounts();
  std::thread([&level] { level.reset(); }).join();
  EXPECT_EQ(GetGLCallCounts().bufferDeleteCalls, 0u);
  auto recorded = queued.Buffers();
  std::sort(recorded.begin(), recorded.end());
  auto expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  for (int name : names) {
    GLuint buffer = static_cast<GLuint>(name);
    glDeleteBuffers(1, &buffer);
  }
}

}  // namespace
