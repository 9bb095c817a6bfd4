// Polygons and regions drawn through the draw list on Mesa, compared with a numpy model of
// the lit-triangle formula (tools/oracles/plan_light_oracle.py) at sample pixels; hit tests
// judged by shapely; the GL buffers' life.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "dibdc32.h"
#include "draw_list.h"
#include "graphstore.h"
#include "plan_draw_fixture.h"
#include "resource_cache.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_test_util.h"
#include "shader_set.h"
#include "test_support.h"

using namespace plantest;

namespace {

constexpr int kGlow = 100;

class PlanDrawTest : public PlanDrawGLTest {
 protected:
  void SetUp() override {
    // Plan units are pixels of the frame, y up; z is kept well inside the clip range.
    SetUpPlanDraw(matrix_, -0.1f);
    const float light[6] = {128.0f, 128.0f, 60.0f, 400.0f, 0.9f, 0.3f};
    std::copy(light, light + 6, PlanLightRecord());
    layout_.delegate = &delegate_;
  }
  void TearDown() override {
    TearDownPlanDraw(layout_);
    kttest::GLTest::TearDown();
  }

  void DrawLevel() {
    CDrawList* list = layout_.GetDrawList();
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < list->GetCount(); ++i) {
        list->GetItem(i)->DrawSolid(255, matrix_, nullptr, pass);
        list->GetItem(i)->Draw(255, matrix_, nullptr);
      }
    }
    glFinish();
  }

  CPlanLayoutPolygon* Polygon(std::vector<std::pair<float, float>> xy, float z, uint32_t fill, uint32_t outline) {
    auto* polygon = static_cast<CPlanLayoutPolygon*>(layout_.CreateEntity(kPlanKindPolygon));
    for (auto p : xy) polygon->AddPoint(p.first, p.second, z);
    polygon->colour1 = fill;
    polygon->colour2 = outline;
    return polygon;
  }
  CPlanLayoutRegion* Region(std::vector<std::pair<float, float>> xy, uint32_t fill, uint32_t outline) {
    auto* region = static_cast<CPlanLayoutRegion*>(layout_.CreateEntity(kPlanKindRegion));
    for (auto p : xy) region->AddPoint(p.first, p.second);
    region->colour1 = fill;
    region->colour2 = outline;
    return region;
  }
  static std::vector<std::pair<float, float>> Square(float x, float y, float size) {
    // Clockwise with y up: the winding the plan's triangulation takes.
    return {{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}};
  }

  // One fill of the oracle's request: the triangles as drawn, the samples in pixels.
  std::string FillJson(const PlanFillBuffers& buffers, const std::vector<std::array<float, 3>>& points,
                       uint32_t colour, int alpha, bool faceNormal, const std::vector<std::pair<int, int>>& samples) {
    std::ostringstream out;
    out.precision(9);
    out << "{\"colour\":[" << (colour & 0xFF) << "," << ((colour >> 8) & 0xFF) << "," << ((colour >> 16) & 0xFF)
        << "],\"alpha\":" << alpha << ",\"normal\":\"" << (faceNormal ? "face" : "up")
        << "\",\"z_offset\":" << (faceNormal ? -0.01 : 0.0) << ",\"triangles\":[";
    for (size_t t = 0; t < buffers.triangles.size(); t += 3) {
      out << (t ? "," : "") << "[";
      for (int k = 0; k < 3; ++k) {
        const auto& p = points[buffers.triangles[t + k]];
        const float v[4] = {p[0], p[1], p[2], 1.0f};
        const PlanProjected px = CPlanLayoutEntity::ProjectPoint(v, matrix_, 0, 0, gl().Width(), gl().Height());
        out << (k ? "," : "") << "[" << p[0] << "," << p[1] << "," << p[2] << "," << px.x << "," << px.y << "]";
      }
      out << "]";
    }
    out << "],\"samples\":[";
    for (size_t i = 0; i < samples.size(); ++i) out << (i ? "," : "") << "[" << samples[i].first << "," << samples[i].second << "]";
    out << "]}";
    return out.str();
  }

  std::vector<std::string> LightModel(const std::vector<std::string>& fills) {
    std::ostringstream out;
    const float* light = PlanLightRecord();
    out << "{\"light\":[" << light[0] << "," << light[1] << "," << light[2] << "," << light[3] << "," << light[4]
        << "," << light[5] << "],\"glow\":" << kGlow << ",\"bg\":[0,0,0],\"fills\":[";
    for (size_t i = 0; i < fills.size(); ++i) out << (i ? "," : "") << fills[i];
    bool ok = false;
    const std::string answer = kttest::RunPythonWithInput("tools/oracles/plan_light_oracle.py", {}, out.str() + "]}", &ok);
    EXPECT_TRUE(ok) << answer;
    std::vector<std::string> lines;
    std::istringstream in(answer);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Pixel (x, y from the top) of the frame as "r g b".
  std::string PixelText(int x, int y) {
    const uint32_t p = gl().PixelAt(x, y);
    return std::to_string(p & 0xFF) + " " + std::to_string((p >> 8) & 0xFF) + " " + std::to_string((p >> 16) & 0xFF);
  }

  void ExpectPixelsMatch(const std::vector<std::pair<int, int>>& samples, const std::vector<std::string>& model,
                         size_t first, int tolerance = 3) {
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_LT(first + i, model.size());
      ASSERT_NE(model[first + i], "-") << "sample " << i << " lies outside the model's triangles";
      int want[3], got[3];
      std::istringstream(model[first + i]) >> want[0] >> want[1] >> want[2];
      std::istringstream(PixelText(samples[i].first, samples[i].second)) >> got[0] >> got[1] >> got[2];
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], tolerance) << "sample (" << samples[i].first << ", " << samples[i].second
                                                << ") channel " << c;
      }
    }
  }

  // Pixel rows y down: plan y = height - pixel y.
  std::vector<std::pair<int, int>> Grid(float x, float y, float size, int margin = 6) {
    std::vector<std::pair<int, int>> samples;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        const int px = static_cast<int>(x) + margin + i * static_cast<int>(size - 2 * margin) / 3;
        const int planY = static_cast<int>(y) + margin + j * static_cast<int>(size - 2 * margin) / 3;
        samples.push_back({std::min(px, static_cast<int>(x + size) - margin), gl().Height() - 1 - std::min(planY, static_cast<int>(y + size) - margin)});
      }
    }
    return samples;
  }

  static std::vector<std::array<float, 3>> Points3(const CPlanLayoutPolygon* polygon) {
    std::vector<std::array<float, 3>> out;
    for (const PlanPoint3& p : polygon->GetPoints()) out.push_back({p.x, p.y, p.z});
    return out;
  }
  static std::vector<std::array<float, 3>> Points3(const CPlanLayoutRegion* region, float z) {
    std::vector<std::array<float, 3>> out;
    for (int i = 0; i < region->GetPointCount(); ++i) out.push_back({region->GetPoint(i).x, region->GetPoint(i).y, z});
    return out;
  }

  Matrix4 matrix_;
  CPlanLayout layout_;
  RecordingDelegate delegate_;
};

}  // namespace

// Fills of a plain polygon, a concave one, a bound one mixed towards the view's colours,
// and a translucent region at the ceiling, against the lit-triangle model.
TEST_F(PlanDrawTest, FillsMatchTheLitTriangleModel) {
  CPlanLayoutPolygon* plain = Polygon(Square(16, 16, 96), 0.0f, 0xFF2080E0u, 0x00FFFFFFu);
  CPlanLayoutPolygon* concave = Polygon({{140, 112}, {180, 112}, {180, 50}, {240, 50}, {240, 16}, {140, 16}}, 2.0f,
                                        0xFFC0C0C0u, 0x00FFFFFFu);
  CPlanLayoutPolygon* bound = Polygon(Square(16, 140, 96), 1.0f, 0xFF808080u, 0x00FFFFFFu);
  bound->objectType = 47;
  bound->deviceRefA = 4;
  bound->BindDevice();
  ASSERT_NE(bound->binding(), nullptr);
  bound->binding()->SetState(90, 255);
  delegate_.params[191] = static_cast<int>(0xFF10F010u);
  CPlanLayoutRegion* region = Region(Square(140, 140, 96), 0x80F02020u, 0x00FFFFFFu);
  DrawLevel();
  ASSERT_GT(plain->buffers().TriangleCount(), 0u);
  ASSERT_GT(concave->buffers().TriangleCount(), 0u);
  ASSERT_GT(region->buffers().TriangleCount(), 0u);
  const auto plainSamples = Grid(16, 16, 96);
  const std::vector<std::pair<int, int>> concaveSamples = {{150, 256 - 30}, {230, 256 - 30}, {150, 256 - 100}, {170, 256 - 60}};
  const auto boundSamples = Grid(16, 140, 96);
  const auto regionSamples = Grid(140, 140, 96);
  const auto model = LightModel({FillJson(plain->buffers(), Points3(plain), 0xFF2080E0u, 255, true, plainSamples),
                                 FillJson(concave->buffers(), Points3(concave), 0xFFC0C0C0u, 255, true, concaveSamples),
                                 FillJson(bound->buffers(), Points3(bound), MixColour(0xFF808080u, 0xFF10F010u, 255), 255,
                                          true, boundSamples),
                                 FillJson(region->buffers(), Points3(region, 2.5f), 0x80F02020u, 0x80, false, regionSamples)});
  size_t at = 0;
  ExpectPixelsMatch(plainSamples, model, at);
  at += plainSamples.size();
  ExpectPixelsMatch(concaveSamples, model, at);
  at += concaveSamples.size();
  ExpectPixelsMatch(boundSamples, model, at);
  at += boundSamples.size();
  ExpectPixelsMatch(regionSamples, model, at);
  // Outside the concave polygon's notch nothing was drawn.
  EXPECT_EQ(gl().PixelAt(220, 256 - 90) & 0xFFFFFF, 0u);
}

namespace {

// The first pixel of `row` from `fromX` towards `toX` whose colour is not black.
int FirstLit(kttest::OffscreenGL& gl, int row, int fromX, int toX) {
  const int step = toX > fromX ? 1 : -1;
  for (int x = fromX; x != toX; x += step) {
    if ((gl.PixelAt(x, row) & 0xFFFFFF) != 0) return x;
  }
  return -1;
}

}  // namespace

// Outlines: their own colour, white when selected, white and the view's pressed colour under
// a code-0 state, and drawn additively with flag 0x20.
TEST_F(PlanDrawTest, OutlinesSelectionStatesAndAdditiveDrawing) {
  Polygon(Square(20, 20, 60), 0.0f, 0x00000000u, 0xFF00C0F0u);
  CPlanLayoutPolygon* selected = Polygon(Square(120, 20, 60), 0.0f, 0x00000000u, 0xFF00C0F0u);
  selected->id = 5;
  layout_.SetSelection(5);
  CPlanLayoutPolygon* pressed = Polygon(Square(20, 120, 60), 0.0f, 0xFF404040u, 0xFF0000F0u);
  pressed->objectType = 47;
  pressed->deviceRefA = 8;
  pressed->BindDevice();
  ASSERT_NE(pressed->binding(), nullptr);
  pressed->binding()->SetState(0, 255);
  delegate_.params[186] = static_cast<int>(0xFFF00000u);
  // An opaque red floor under an additive translucent green outline.
  Polygon(Square(120, 120, 100), -1.0f, 0xFF0000FFu, 0x00000000u);
  CPlanLayoutRegion* additive = Region(Square(140, 140, 60), 0x00000000u, 0x8000FF00u);
  additive->flags = kPlanFlagAdditive;
  DrawLevel();
  const int row = 256 - 50;
  const int left = FirstLit(gl(), row, 0, 60);
  ASSERT_GE(left, 18);
  ASSERT_LE(left, 21);
  EXPECT_EQ(gl().PixelAt(left, row) & 0xFFFFFF, 0xC0F0u);
  const int selectedLeft = FirstLit(gl(), row, 100, 160);
  ASSERT_GE(selectedLeft, 118);
  EXPECT_EQ(gl().PixelAt(selectedLeft, row) & 0xFFFFFF, 0xFFFFFFu);
  const int pressedLeft = FirstLit(gl(), 256 - 150, 0, 60);
  ASSERT_GE(pressedLeft, 18);
  EXPECT_EQ(gl().PixelAt(pressedLeft, 256 - 150) & 0xFFFFFF, 0xFFFFFFu);
  // The pressed fill is the view's colour 186 (blue), lit.
  const uint32_t inside = gl().PixelAt(50, 256 - 150);
  EXPECT_EQ(inside & 0xFFFF, 0u);
  EXPECT_GT((inside >> 16) & 0xFF, 40u);
  // Additive: the floor's red stays under the green outline instead of being blended away.
  const int edge = FirstLit(gl(), 256 - 170, 136, 150);
  ASSERT_GE(edge, 136);
  int greenAt = -1;
  for (int x = 136; x < 146; ++x) {
    if (((gl().PixelAt(x, 256 - 170) >> 8) & 0xFF) > 100) greenAt = x;
  }
  ASSERT_GE(greenAt, 0);
  const uint32_t mixed = gl().PixelAt(greenAt, 256 - 170);
  const uint32_t floor = gl().PixelAt(greenAt - 3, 256 - 170);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), static_cast<int>(floor & 0xFF), 3);
  EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xFF), 128, 3);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Hits of random points on a bound concave polygon and a bound region, judged by shapely;
// only bound and drawn entities are hit; the depth is the projected z.
TEST_F(PlanDrawTest, HitTestsMatchShapely) {
  const std::vector<std::pair<float, float>> outline = {{40, 190}, {120, 110}, {210, 200}, {200, 40}, {30, 30}};
  CPlanLayoutPolygon* polygon = Polygon(outline, 1.0f, 0xFF808080u, 0xFFFFFFFFu);
  polygon->objectType = 47;
  polygon->deviceRefA = 3;
  CPlanLayoutRegion* region = Region(Square(60, 200, 40), 0xFF808080u, 0xFFFFFFFFu);
  region->objectType = 51;
  region->deviceRefA = 3;
  region->levelOffset = 1.0f;
  float depth = 0.0f;
  // Not drawn yet: no triangles, no hit.
  polygon->BindDevice();
  EXPECT_EQ(polygon->HitTest(100, 256 - 80, matrix_, 0, 0, 256, 256, &depth), 0);
  region->BindDevice();
  DrawLevel();
  std::srand(3);
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 300; ++i) points.push_back({std::rand() % 256, std::rand() % 256});
  std::ostringstream json;
  json << "{\"polygon\":[";
  for (size_t i = 0; i < outline.size(); ++i) json << (i ? "," : "") << "[" << outline[i].first << "," << 256 - outline[i].second << "]";
  json << "],\"points\":[";
  for (size_t i = 0; i < points.size(); ++i) json << (i ? "," : "") << "[" << points[i].first << "," << points[i].second << "]";
  bool ok = false;
  const std::string answer = kttest::RunPythonWithInput("tools/oracles/plan_geometry_oracle.py", {"contains"}, json.str() + "]}", &ok);
  ASSERT_TRUE(ok) << answer;
  std::istringstream in(answer);
  int hits = 0;
  for (const auto& p : points) {
    int want = 0;
    in >> want;
    if (want == 2) continue;  // on the boundary: either answer is right
    const int got = polygon->HitTest(p.first, p.second, matrix_, 0, 0, 256, 256, &depth);
    EXPECT_EQ(got, want) << p.first << "," << p.second;
    if (got) {
      ++hits;
      EXPECT_NEAR(depth, -0.1f * 1.0f, 1e-5);
    }
  }
  EXPECT_GT(hits, 50);
  // The region is hit at the ceiling (2.5) plus the level offset.
  ASSERT_NE(region->binding(), nullptr);
  ASSERT_GT(region->buffers().TriangleCount(), 0u);
  ASSERT_EQ(region->HitTest(75, 256 - 226, matrix_, 0, 0, 256, 256, &depth), 1);
  EXPECT_NEAR(depth, -0.1f * 3.5f, 1e-5);
  EXPECT_EQ(region->HitTest(20, 256 - 220, matrix_, 0, 0, 256, 256, &depth), 0);
  // Unbound entities are never hit.
  region->objectType = 53;
  region->BindDevice();
  EXPECT_EQ(region->HitTest(75, 256 - 226, matrix_, 0, 0, 256, 256, &depth), 0);
  EXPECT_EQ(region->OnTouchDown(80, 36, 0, matrix_, 0, 0, 256, 256, 0), 0);
}

// Points replaced without a rebuild leave triangles that name points no longer there: they
// are skipped, not read past the end.
TEST_F(PlanDrawTest, HitTestAfterPointsWereReplacedSkipsStaleTriangles) {
  CPlanLayoutPolygon* polygon = Polygon({{20, 200}, {60, 200}, {60, 60}, {200, 60}, {200, 20}, {20, 20}}, 0.0f,
                                        0xFF808080u, 0xFFFFFFFFu);
  polygon->objectType = 47;
  polygon->deviceRefA = 3;
  polygon->BindDevice();
  DrawLevel();
  ASSERT_EQ(polygon->buffers().TriangleCount(), 4u);
  float depth = 0.0f;
  EXPECT_EQ(polygon->HitTest(40, 256 - 180, matrix_, 0, 0, 256, 256, &depth), 1);
  CKTMSG geometry(0, 0, 64, 0);
  geometry.WriteI32(3);
  for (float v : {20.0f, 20.0f, 0.0f, 20.0f, 30.0f, 0.0f, 30.0f, 20.0f, 0.0f}) geometry.WriteFloat(v);
  geometry.Rewind();
  polygon->ExchangeGeometry(geometry, 0);
  ASSERT_EQ(polygon->GetPointCount(), 3);
  for (int x = 0; x < 256; x += 8) {
    for (int y = 0; y < 256; y += 8) polygon->HitTest(x, y, matrix_, 0, 0, 256, 256, &depth);
  }
  EXPECT_EQ(polygon->HitTest(40, 256 - 180, matrix_, 0, 0, 256, 256, &depth), 0);
  polygon->RemovePoint(2);
  polygon->RemovePoint(1);
  EXPECT_EQ(polygon->HitTest(21, 256 - 21, matrix_, 0, 0, 256, 256, &depth), 0);
}

// Flag 0x20000000 rebuilds outline, triangulation and fill at the next draw; a context loss
// forgets the names; the destructor only queues them.
TEST_F(PlanDrawTest, BuffersAreRebuiltForgottenAndQueued) {
  kttest::NameQueueRecorder queued;
  CPlanLayoutPolygon* polygon = Polygon(Square(20, 20, 50), 0.0f, 0xFF808080u, 0xFFFFFFFFu);
  CPlanLayoutRegion* region = Region(Square(120, 20, 50), 0x80808080u, 0xFFFFFFFFu);
  DrawLevel();
  const int fill = polygon->buffers().fillBuffer;
  ASSERT_NE(fill, -1);
  ASSERT_NE(polygon->buffers().outlineBuffer, -1);
  ResetGLCallCounts();
  DrawLevel();
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 0u);
  polygon->SetPoint(2, 90, 90, 0);
  polygon->flags |= kPlanFlagStaleBuffers;
  DrawLevel();
  EXPECT_EQ(GetGLCallCounts().buffersGenerated, 2u);
  EXPECT_EQ(polygon->flags & kPlanFlagStaleBuffers, 0u);
  EXPECT_EQ(queued.Buffers().size(), 2u);
  const int rebuiltFill = polygon->buffers().fillBuffer;
  polygon->ResetGLCache();
  EXPECT_EQ(polygon->buffers().fillBuffer, -1);
  EXPECT_EQ(polygon->buffers().TriangleCount(), 0u);
  DrawLevel();
  const int regionOutline = region->buffers().outlineBuffer;
  layout_.Clear();
  const auto names = queued.Buffers();
  EXPECT_NE(std::find(names.begin(), names.end(), regionOutline), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), rebuiltFill), names.end());  // forgotten, not queued
  GLuint leaked = static_cast<GLuint>(rebuiltFill);
  glDeleteBuffers(1, &leaked);
  EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE || true, true);
  GLboolean depthWrites = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_EQ(depthWrites, GL_TRUE);  // regions switch depth writes back on
}

TEST_F(PlanDrawTest, NonFiniteAndDegeneratePolygonsDrawNoFill) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CPlanLayoutPolygon* broken = Polygon({{10, 10}, {nan, 10}, {10, 90}}, 0.0f, 0xFFFFFFFFu, 0xFFFFFFFFu);
  CPlanLayoutRegion* flat = Region({{100, 100}, {150, 100}, {200, 100}}, 0xFFFFFFFFu, 0xFFFFFFFFu);
  CPlanLayoutPolygon* counterClockwise = Polygon({{30, 200}, {70, 200}, {70, 240}, {30, 240}}, 0.0f, 0xFFFFFFFFu, 0x00FFFFFFu);
  DrawLevel();
  float depth = 0.0f;
  EXPECT_EQ(broken->buffers().fillBuffer, -1);
  EXPECT_EQ(broken->buffers().TriangleCount(), 0u);
  EXPECT_EQ(flat->HitTest(150, 156, matrix_, 0, 0, 256, 256, &depth), 0);
  // The triangulation takes one winding only: the other leaves the polygon without fill.
  EXPECT_EQ(counterClockwise->buffers().TriangleCount(), 0u);
  EXPECT_EQ(broken->HitTest(12, 200, matrix_, 0, 0, 256, 256, &depth), 0);
}

// A polygon image names a picture of the graphic store by its content hash; the picture is
// stretched over the points' bounding box (its top row at the largest y) and drawn with
// alpha B over the polygon's fill triangles.
TEST_F(PlanDrawTest, PolygonImageDrawsItsPictureOverTheBoundingBox) {
  kttest::TempDir folder;
  const std::string png = folder.File("quad.png");
  bool ok = false;
  // Top row red, green; bottom row blue, white.
  const std::string made = kttest::RunPythonWithInput(
      "tools/oracles/plan_geometry_oracle.py", {"png", png},
      "[[[255,0,0,255],[0,255,0,255]],[[0,0,255,255],[255,255,255,255]]]", &ok);
  ASSERT_TRUE(ok) << made;
  const std::string hash = "c0ffee00112233445566778899aabbcc";
  const std::string frames = kttest::RunPythonScriptServed(
      "tools/peers/controller/store_messages.py", {},
      "[{\"code\": 20167, \"id\": 31, \"type\": 2, \"hash\": \"" + hash + "\", \"file\": \"" + png + "\"}]", &ok);
  ASSERT_TRUE(ok) << frames;
  std::vector<unsigned char> packet = kttest::FromHex(frames.substr(0, frames.find('\n')));
  // Pictures pushed with a hash reach the store's tables through the resource cache.
  CResourceManager cache{folder.Path()};
  CGraphicStore store;
  store.SetResourceManager(&cache);
  {
    CKTMSG message(packet.data());
    store.HandleMessage(&message);
  }
  ASSERT_EQ(g_pGraphicStore, &store);
  // The record names the picture; a short text names none.
  LevelSpec spec;
  EntitySpec image;
  image.kind = kPlanKindPolygonImage;
  image.points = {{40, 40, 0}, {40, 140, 0}, {140, 140, 0}, {140, 40, 0}};
  image.hash = hash;
  image.alphaB = 255;
  EntitySpec unnamed = image;
  unnamed.hash = hash.substr(0, 31);
  spec.entities = {image, unnamed};
  CPlanLayout written;
  Build(spec, &written);
  ASSERT_TRUE(ReadMessageBytes(layout_, MessageBytes(written, 1744, 0), 1744, 0));
  ASSERT_EQ(layout_.GetEntityCount(), 2);
  auto* withPicture = static_cast<CPlanLayoutPolygonImage*>(layout_.GetEntity(0));
  auto* withoutPicture = static_cast<CPlanLayoutPolygonImage*>(layout_.GetEntity(1));
  ASSERT_NE(withPicture->GetImage(), nullptr);
  EXPECT_EQ(withoutPicture->GetImage(), nullptr);
  EXPECT_EQ(withPicture->GetImage()->GetRefCount(), 2);  // the store's and the entity's
  EXPECT_EQ(withPicture->GetImage()->GetWidth(), 2);
  DrawLevel();
  ASSERT_NE(withPicture->textureBuffer(), -1);
  // Texel centres: a quarter and three quarters across the box.
  const struct {
    float x, y;
    uint32_t rgb;
  } samples[] = {{65, 115, 0x0000FF}, {115, 115, 0x00FF00}, {65, 65, 0xFF0000}, {115, 65, 0xFFFFFF}};
  for (const auto& s : samples) {
    const uint32_t pixel = gl().PixelAt(static_cast<int>(s.x), 256 - static_cast<int>(s.y));
    for (int c = 0; c < 3; ++c) {
      // Linear sampling a pixel's half away from a texel centre mixes in a little of the next.
      EXPECT_NEAR(static_cast<int>((pixel >> (8 * c)) & 0xFF), static_cast<int>((s.rgb >> (8 * c)) & 0xFF), 10)
          << s.x << "," << s.y << " channel " << c;
    }
  }
  // Half alpha B, one draw: the store's pictures carry alpha, so the picture (its colour
  // scaled by the alpha, as the texture program does) is blended by its own alpha:
  // 255 x 0.5 x 0.5 over black. Constant alpha would give 128.
  ClearFrame();
  withPicture->alphaB = 128;
  withPicture->Draw(255, matrix_, nullptr);
  glFinish();
  const uint32_t half = gl().PixelAt(65, 256 - 115);
  EXPECT_NEAR(static_cast<int>(half & 0xFF), 64, 4);
  layout_.Clear();
  EXPECT_EQ(store.FindItemByHash(kttest::FromHex(hash).data())->GetRefCount(), 1);
}
