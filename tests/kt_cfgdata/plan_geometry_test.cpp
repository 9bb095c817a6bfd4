// Colour mixing, projections and the triangle tests against numpy models written from the
// formulas (tools/oracles/plan_geometry_oracle.py); the polygon and region editing aids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ktmsg.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_test_util.h"
#include "report_capture.h"
#include "test_support.h"

using namespace plantest;

namespace {

// Runs the Python model once with a command and JSON input and returns its output split into
// lines, one answer per case. A failed run is reported with EXPECT, because ASSERT can't be used
// in a function that returns a value. The caller goes on with whatever lines came back, so it must
// check their number before indexing.
std::vector<std::string> Oracle(const std::string& command, const std::string& json) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_geometry_oracle.py", {command}, json, &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds a camera at (1, -6, 7) looking at (0.5, 0.5, 0) with z up. The product is projection
// times view, so a point goes through the view first. The perspective makes w differ from 1, which
// a test with an identity matrix would leave untried.
void Perspective(float* out) {
  Matrix4 frustum, look;
  MatrixFrustum(-0.4f, 0.4f, -0.3f, 0.3f, 1.0f, 50.0f, frustum);
  MatrixLookAt(1.0f, -6.0f, 7.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, look);
  MatrixMultiply(out, frustum, look);
}

}  // namespace

// Compares MixColour with the model on chosen edge cases and 200 random ones. The fixed seed keeps
// the random cases the same from run to run on one C library.
TEST(PlanGeometry, MixColourMatchesTheChannelFormula) {
  std::srand(11);
  // Besides 0 and 255 the amounts go outside that range, to -40 and 300. In the last two pairs
  // only the top byte differs between the colours.
  std::vector<std::tuple<uint32_t, uint32_t, int>> cases = {
      {0x00000000u, 0xFFFFFFFFu, 255}, {0xFFFFFFFFu, 0x00000000u, 255}, {0x12345678u, 0x9ABCDEF0u, 0},
      {0x12345678u, 0x9ABCDEF0u, -40}, {0x12345678u, 0x9ABCDEF0u, 300}, {0x80FF00FFu, 0x7F00FF00u, 128},
      {0x00FFFFFFu, 0xFFFFFFFFu, 7}, {0x00FFFFFFu, 0xFFFFFFFFu, 8}};
  for (int i = 0; i < 200; ++i) {
    // The multiplication wraps in 32 bits and spreads the result of rand, which may be as small as
    // 15 bits, into the high bytes. The amounts run from -20 to 279, so some fall outside 0 to 255
    // on either side.
    cases.emplace_back(static_cast<uint32_t>(std::rand()) * 2654435761u, static_cast<uint32_t>(std::rand()) * 40503u,
                       std::rand() % 300 - 20);
  }
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    json << (i ? "," : "") << "[" << std::get<0>(cases[i]) << "," << std::get<1>(cases[i]) << "," << std::get<2>(cases[i]) << "]";
  }
  const auto answers = Oracle("mix", json.str() + "]");
  // The loop indexes answers by case, so a short output has to end the test here.
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(std::to_string(MixColour(std::get<0>(cases[i]), std::get<1>(cases[i]), std::get<2>(cases[i]))), answers[i])
        << i;
  }
  // Without a view parameter (-1) full mixing gives white.
  EXPECT_EQ(MixColour(0x80112233u, 0xFFFFFFFFu, 255), 0xFFFFFFFFu);
}

// Sends the matrix and the points to the model and compares both projection functions with its
// answers.
TEST(PlanGeometry, ProjectionsMatchTheModel) {
  Matrix4 matrix;
  Perspective(matrix);
  std::ostringstream json;
  // Nine significant digits are enough to bring any float back unchanged, so the model works with
  // the same matrix.
  json.precision(9);
  json << "{\"w\":640,\"h\":360,\"matrix\":[";
  for (int i = 0; i < 16; ++i) json << (i ? "," : "") << matrix[i];
  json << "],\"points\":[";
  // The last point has w 0.5, which separates a true homogeneous transform from one that takes w
  // as 1.
  const float points[][4] = {{0, 0, 0, 1}, {1, 2, 0.5f, 1}, {-3, 4, 2.5f, 1}, {2, -1, 0, 1}, {0.5f, 0.5f, 1, 0.5f}};
  for (size_t i = 0; i < std::size(points); ++i) {
    json << (i ? "," : "") << "[" << points[i][0] << "," << points[i][1] << "," << points[i][2] << "," << points[i][3] << "]";
  }
  const auto answers = Oracle("project", json.str() + "]}");
  ASSERT_EQ(answers.size(), std::size(points));
  for (size_t i = 0; i < std::size(points); ++i) {
    double px, py, pz;
    std::istringstream(answers[i]) >> px >> py >> pz;
    // The origin 5, 9 does not move the result: x has to agree with the same answer that
    // ProjectPointToScreen is held to, and that function takes no origin.
    const PlanProjected p = CPlanLayoutEntity::ProjectPoint(points[i], matrix, 5, 9, 640, 360);
    EXPECT_NEAR(p.x, px, 0.01) << i;
    EXPECT_NEAR(p.y, py, 0.01) << i;
    EXPECT_NEAR(p.z, pz, 1e-4) << i;
    // ProjectPointToScreen has no w argument, so only points with w 1 can be compared.
    if (points[i][3] == 1.0f) {
      // The screen projection keeps the point's own z.
      const PlanProjected s = ProjectPointToScreen(points[i][0], points[i][1], points[i][2], matrix, 640, 360);
      EXPECT_NEAR(s.x, px, 0.01);
      EXPECT_EQ(s.z, points[i][2]);
    }
  }
}

// Checks the inside test on 12 fixed and 300 random cases, and the depth wherever the point is
// inside.
TEST(PlanGeometry, TrianglePickingMatchesTheModel) {
  std::srand(5);
  std::vector<std::pair<std::pair<float, float>, std::array<PlanProjected, 3>>> cases;
  // Points on an edge and on a vertex: a zero counts with the negative side.
  const std::array<PlanProjected, 3> fixed = {{{10, 10, 1}, {50, 10, 2}, {10, 50, 3}}};
  // For the fixed triangle (30, 10), (10, 30) and (30, 30) lie on its three edges, the last
  // because x + y = 60 there. (10, 10) is a corner, (20, 20) is inside and (60, 5) outside.
  for (auto xy : {std::make_pair(30.0f, 10.0f), std::make_pair(10.0f, 30.0f), std::make_pair(10.0f, 10.0f),
                  std::make_pair(30.0f, 30.0f), std::make_pair(20.0f, 20.0f), std::make_pair(60.0f, 5.0f)}) {
    cases.push_back({xy, fixed});
    // The same triangle with two corners swapped, so each point is tried with both windings.
    cases.push_back({xy, {{fixed[0], fixed[2], fixed[1]}}});
  }
  for (int i = 0; i < 300; ++i) {
    std::array<PlanProjected, 3> v;
    // Whole coordinates from 0 to 99 and depths from 0 to 4.9 in tenths pass through the JSON text
    // at the stream's default precision, and make points exactly on an edge more likely.
    for (auto& p : v) p = {static_cast<float>(std::rand() % 100), static_cast<float>(std::rand() % 100),
                           static_cast<float>(std::rand() % 50) / 10.0f};
    cases.push_back({{static_cast<float>(std::rand() % 100), static_cast<float>(std::rand() % 100)}, v});
  }
  std::ostringstream json;
  json << "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& v = cases[i].second;
    json << (i ? "," : "") << "{\"x\":" << cases[i].first.first << ",\"y\":" << cases[i].first.second << ",\"v\":[";
    for (int k = 0; k < 3; ++k) json << (k ? "," : "") << "[" << v[k].x << "," << v[k].y << "," << v[k].z << "]";
    json << "]}";
  }
  const auto answers = Oracle("triangle", json.str() + "]");
  ASSERT_EQ(answers.size(), cases.size());
  int inside = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    int want;
    double wantDepth;
    std::istringstream(answers[i]) >> want >> wantDepth;
    const auto& c = cases[i];
    const bool got = CPlanLayoutEntity::PointInTriangle(c.first.first, c.first.second, c.second.data());
    EXPECT_EQ(got, want == 1) << i;
    // Depth is compared only when both sides call the point inside; a disagreement has already
    // been reported above.
    if (got && want) {
      ++inside;
      EXPECT_NEAR(CPlanLayoutEntity::TriangleDepth(c.first.first, c.first.second, c.second.data()), wantDepth, 1e-3) << i;
    }
  }
  // Guards the depth check: if hardly any case were inside, the loop would pass without having
  // compared depths.
  EXPECT_GT(inside, 20);
}

// The hit parameter is the foot of the point on the segment, as a fraction from the first end to
// the second, or -1 for a miss. Swapping the ends therefore turns 0.3 into 0.7.
TEST(PlanGeometry, ParityAndSegmentParameters) {
  // Flat x, y pairs; the count passed along is in points, so 4 for these eight numbers. With a
  // count of 2 there is no area and nothing is inside.
  const int32_t square[] = {0, 0, 10, 0, 10, 10, 0, 10};
  EXPECT_TRUE(PointInPolygonParity(5, 5, square, 4));
  EXPECT_FALSE(PointInPolygonParity(15, 5, square, 4));
  EXPECT_FALSE(PointInPolygonParity(5, 5, square, 2));
  struct Case {
    float px, py, x1, y1, x2, y2, tolerance, want;
  } cases[] = {
      {5, 3, 5, 0, 5, 10, 1, 0.3f},       // vertical
      {6.5f, 3, 5, 0, 5, 10, 1, -1},      // vertical, too far
      {5, 11, 5, 0, 5, 10, 1, -1},        // vertical, past the end
      {3, 0.5f, 0, 0, 10, 0, 1, 0.3f},    // horizontal
      {3, 0.5f, 10, 0, 0, 0, 1, 0.7f},    // horizontal, reversed
      {5, 5, 0, 0, 10, 10, 1, 0.5f},      // diagonal, on the line
      {2, 8, 10, 10, 0, 0, 1, -1},        // diagonal, too far
      {6, 4, 10, 10, 0, 0, 1.5f, 0.5f},   // diagonal reversed, foot at the middle
      {12, 12, 0, 0, 10, 10, 1, -1},      // past the end
      {1, 1, 1, 1, 1, 1, 1, -1},          // no segment
  };
  // For (6, 4) against the line from (10, 10) to (0, 0) the distance is 2 / sqrt(2), about 1.41.
  // That is within 1.5, and the foot (5, 5) gives 0.5.
  for (const Case& c : cases) {
    EXPECT_NEAR(CPlanLayoutPolygon::SegmentHitParam(c.px, c.py, c.x1, c.y1, c.x2, c.y2, c.tolerance), c.want, 1e-5)
        << c.px << "," << c.py;
    // Compared exactly, not nearly: the region and the polygon must give the same float for the
    // same segment.
    EXPECT_EQ(CPlanLayoutRegion::SegmentHitParam(c.px, c.py, c.x1, c.y1, c.x2, c.y2, c.tolerance),
              CPlanLayoutPolygon::SegmentHitParam(c.px, c.py, c.x1, c.y1, c.x2, c.y2, c.tolerance));
  }
}

TEST(PlanGeometry, PointListsHandlesAndGeometryMessages) {
  CPlanLayout layout;
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  EXPECT_EQ(polygon->AddPoint(1, 2, 3), 1);
  // Index 5 is past the only point. Setting and removing there change nothing and reading gives
  // zeros, so the first point still has y 2.
  polygon->SetPoint(5, 9, 9, 9);
  polygon->RemovePoint(5);
  EXPECT_EQ(polygon->GetPoint(5).x, 0.0f);
  EXPECT_EQ(polygon->GetFirstPoint().y, 2.0f);
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  // The handle is a 20 pixel square around the projected point. x is (1 + 1) / 2 * 200 = 200, less
  // 10; y is (1 - 2) / 2 * 100 = -50, less 10.
  const CFloatRect handle = polygon->GetVertexHandleRect(0, identity, 0, 0, 200, 100);
  // (1, 2) in clip space lands at (200, -50) in a 200 x 100 viewport.
  EXPECT_FLOAT_EQ(handle.x, 190.0f);
  EXPECT_FLOAT_EQ(handle.y, -60.0f);
  EXPECT_FLOAT_EQ(handle.width, 20.0f);
  // An index past the points gives a rectangle of width 1 at x 0, not a full handle.
  const CFloatRect past = polygon->GetVertexHandleRect(3, identity, 0, 0, 200, 100);
  EXPECT_EQ(past.width, 1.0f);
  EXPECT_EQ(past.x, 0.0f);
  // Geometry by message: written, read back, the message flag cleared.
  polygon->AddPoint(4, 5, 6);
  polygon->AddPoint(7, 8, 9);
  // The second bit is there to show that the exchange clears the message flag alone.
  polygon->flags = kPlanFlagGeometryFromMessage | 0x4;
  CKTMSG message(0, 0, 64, 0);
  polygon->ExchangeGeometry(message, 1);
  EXPECT_EQ(polygon->flags, 0x4u);
  // A count word and three points of three floats: 4 + 3 * 12 bytes.
  EXPECT_EQ(message.GetLength(), 4 + 36);
  auto* copy = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  // The same message was just written, so it must go back to its start before the read.
  message.Rewind();
  copy->ExchangeGeometry(message, 0);
  ASSERT_EQ(copy->GetPointCount(), 3);
  EXPECT_EQ(copy->GetPoint(2).z, 9.0f);
  // Counts of 2048 and more, negative counts and counts past the bytes leave no points.
  for (int32_t count : {2048, -1, 5}) {
    CKTMSG bad(0, 0, 64, 0);
    bad.WriteI32(count);
    for (int i = 0; i < 9; ++i) bad.WriteFloat(1.0f);
    bad.Rewind();
    // The copy has points from the read before or the loop's start, and a refused count must leave
    // it empty, not with the old ones. A count of 5 would need 60 bytes where only 36 follow.
    copy->ExchangeGeometry(bad, 0);
    EXPECT_EQ(copy->GetPointCount(), 0) << count;
  }
  auto* region = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
  region->AddPoint(1, 1);
  region->AddPoint(2, 1);
  region->AddPoint(2, 2);
  CKTMSG regionMessage(0, 0, 64, 0);
  region->ExchangeGeometry(regionMessage, 1);
  // Region points are written as two floats each, so three of them take 24 bytes.
  EXPECT_EQ(regionMessage.GetLength(), 4 + 24);
  const CFloatRect regionHandle = region->GetVertexHandleRect(1, 0.0f, identity, 0, 0, 200, 100);
  // Point 1 has x 2, which lands at (2 + 1) / 2 * 200 = 300, less half the handle.
  EXPECT_FLOAT_EQ(regionHandle.x, 290.0f);
  EXPECT_EQ(region->GetPoint(7).x, 0.0f);
  EXPECT_EQ(region->GetTypeBit(), 1024);
}

// Follows touches from the entity to the recording delegate. Until BindDevice has made a binding a
// press returns 0 and the delegate hears nothing; afterwards a press and a release each give an
// animation followed by a send.
TEST(PlanGeometry, TouchesReachTheDelegateOnlyWhenBound) {
  CPlanLayout layout;
  RecordingDelegate delegate;
  layout.delegate = &delegate;
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  polygon->objectType = 47;
  polygon->flags = kPlanFlagTouch;
  EXPECT_EQ(polygon->GetTouchMode(&layout, 0, 0, nullptr), 2);
  // With a display alpha of 0 the same polygon stops taking touches, although its touch flag is
  // still set.
  polygon->displayAlpha = 0;
  EXPECT_EQ(polygon->GetTouchMode(&layout, 0, 0, nullptr), 0);
  EXPECT_EQ(polygon->OnTouchDown(3, 4, 0, nullptr, 0, 0, 0, 0, 0), 0);
  EXPECT_TRUE(delegate.calls.empty());
  polygon->deviceRefA = 9;
  polygon->BindDevice();
  ASSERT_NE(polygon->binding(), nullptr);
  EXPECT_EQ(polygon->OnTouchDown(3, 4, 0, nullptr, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(polygon->OnTouchUp(5, 6, nullptr, 0, 0, 0, 0), 1);
  EXPECT_EQ(polygon->OnTouchMove(5, 6, nullptr, 0, 0, 0, 0), 0);
  // Two calls for the press and two for the release; the move returned 0 and added none.
  ASSERT_EQ(delegate.calls.size(), 4u);
  EXPECT_EQ(delegate.calls[0].what, "animate");
  EXPECT_EQ(delegate.calls[0].serial, 1000);
  EXPECT_EQ(delegate.calls[0].a, 0);
  EXPECT_EQ(delegate.calls[0].b, 255);
  EXPECT_EQ(delegate.calls[0].c, 10);
  EXPECT_EQ(delegate.calls[1].what, "send");
  // For a send, a is 1 on press and 0 on release, and b and c are the touch position, here 3 and
  // 4. For an animation b is the target, 255 on press and 0 on release, and c is 10 or 500.
  EXPECT_EQ(delegate.calls[1].a, 1);
  EXPECT_EQ(delegate.calls[1].b, 3);
  EXPECT_EQ(delegate.calls[1].c, 4);
  EXPECT_EQ(delegate.calls[2].b, 0);
  EXPECT_EQ(delegate.calls[2].c, 500);
  EXPECT_EQ(delegate.calls[3].a, 0);
  // A region's press and release through its coordinate provider.
  auto* region = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
  region->objectType = 53;
  region->deviceRefA = 9;
  region->BindDevice();
  EXPECT_EQ(region->binding(), nullptr);  // type 53 has no address
  EXPECT_EQ(region->GetLayerMask(), 0x2000u);
  EXPECT_EQ(region->OnPress(1, 0, 0), 0);
  region->objectType = 52;
  // The type was changed after the first attempt, so the region has to be bound again to get its
  // address.
  region->BindDevice();
  ASSERT_NE(region->binding(), nullptr);
  EXPECT_EQ(region->binding()->address().values[0], 5);
  // Drops the polygon's calls so that the indexes below count from the region's press.
  delegate.calls.clear();
  EXPECT_EQ(region->OnPress(1, 7, 8), 1);
  EXPECT_EQ(region->OnPress(0, 7, 8), 1);
  ASSERT_EQ(delegate.calls.size(), 4u);
  EXPECT_EQ(delegate.calls[0].b, 255);
  EXPECT_EQ(delegate.calls[1].a, 1);
  EXPECT_EQ(delegate.calls[2].c, 500);
  EXPECT_EQ(delegate.calls[3].a, 0);
  layout.levelAlpha = 128;
  region->displayAlpha = 200;
  region->targetAlpha = 17;
  // The region's own alpha is scaled by the level's in whole numbers: 200 * 128 / 255 is 100. The
  // secondary alpha below stays at 17, unscaled.
  EXPECT_EQ(region->GetEffectiveAlpha(), 200 * 128 / 255);
  EXPECT_EQ(region->GetSecondaryAlpha(), 17);
}

// Places a region on screen through the identity matrix, where the expected pixels can be worked
// out by hand.
TEST(PlanGeometry, RegionScreenPlacement) {
  CPlanLayout layout;
  auto* region = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
  region->AddPoint(-0.5f, -0.25f);
  region->AddPoint(0.5f, -0.25f);
  region->AddPoint(0.5f, 0.25f);
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  // Identity: clip x in [-1, 1] over 200 pixels, y down over 100.
  const PlanScreenPoint anchor = region->GetScreenAnchor(identity, 0, 0, 200, 100);
  EXPECT_EQ(anchor.x, 100);
  EXPECT_EQ(anchor.y, 50);
  // Both end pixels count. x runs from 50 to 150, so the width is 101; y runs from 37.5 to 62.5,
  // cut to 37 and 62, so the height is 26.
  const CKTRect rect = region->GetScreenRect(identity, 0, 0, 200, 100);
  EXPECT_EQ(rect.x, 50);
  EXPECT_EQ(rect.y, 37);
  EXPECT_EQ(rect.width, 101);
  EXPECT_EQ(rect.height, 26);
  // Corners that coincide give one pixel.
  auto* dot = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
  // Three equal points are still three points, but they have no extent; since the end pixel is
  // counted, the size is 1 and not 0.
  for (int i = 0; i < 3; ++i) dot->AddPoint(0.1f, 0.1f);
  const CKTRect one = dot->GetScreenRect(identity, 0, 0, 200, 100);
  EXPECT_EQ(one.width, 1);
  EXPECT_EQ(one.height, 1);
  // Screen bounds take the floor and the ceiling.
  PlanBounds box;
  region->CollectScreenBounds(&box, 0x40000000u, identity, 200, 100);
  EXPECT_EQ(box.minZ, 0.0f);
  EXPECT_EQ(box.maxZ, 2.5f);
}
