// Ear-clipping triangulation: the stated cases by hand, random simple polygons checked by
// tools/oracles/tesselation_oracle.py (shapely and mapbox_earcut), and hostile outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tesselation.h"
#include "test_support.h"

namespace {

constexpr char kOracle[] = "tools/oracles/tesselation_oracle.py";

using Triangles = std::vector<std::vector<uint32_t>>;

Triangles ListOf(const CTesselation& tess) {
  Triangles out;
  for (int32_t i = 0; i < tess.GetCount(); ++i) {
    const uint32_t* t = tess.GetTriangles() + 3 * i;
    out.push_back({t[0], t[1], t[2]});
  }
  return out;
}

std::vector<CTessPoint> PointsOf(const std::vector<int32_t>& xy) {
  std::vector<CTessPoint> points;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    points.push_back(CTessPoint{float(xy[i]), float(xy[i + 1]), 7.0f});
  }
  return points;
}

// A polygon line of the oracle: "P FLAG N x1 y1 ...".
struct OraclePolygon {
  std::string line;
  int32_t flag = 0;
  std::vector<int32_t> xy;
};

std::vector<OraclePolygon> AskPolygons(const std::string& kind, int count, int seed) {
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput(kOracle, {kind, std::to_string(count), std::to_string(seed)},
                                 "", &ok);
  std::vector<OraclePolygon> polygons;
  if (!ok) return polygons;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag;
    OraclePolygon p;
    p.line = line;
    int32_t n = 0;
    words >> tag >> p.flag >> n;
    p.xy.resize(size_t(2 * n));
    for (int32_t& v : p.xy) words >> v;
    polygons.push_back(p);
  }
  return polygons;
}

std::string TriangleLine(const CTesselation& tess) {
  std::string line = "T " + std::to_string(tess.GetCount());
  for (int32_t i = 0; i < 3 * tess.GetCount(); ++i) {
    line += " " + std::to_string(tess.GetTriangles()[i]);
  }
  return line;
}

std::vector<std::string> CheckAll(const std::string& pairs) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput(kOracle, {"check"}, pairs, &ok);
  std::vector<std::string> verdicts;
  if (!ok) return verdicts;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) verdicts.push_back(line);
  return verdicts;
}

// Clockwise with y up: winding flag 1.
const std::vector<int32_t> kSquare = {0, 0, 0, 10, 10, 10, 10, 0};

TEST(Tesselation, StatedCases) {
  CTesselation tess;
  const std::vector<CTessPoint> triangle = PointsOf({0, 0, 5, 5, 5, 5});  // not even a triangle
  EXPECT_EQ(1, tess.Triangulate(triangle.data(), 3, 1)) << "three points need no test";
  EXPECT_EQ((Triangles{{0, 1, 2}}), ListOf(tess));

  const std::vector<CTessPoint> square = PointsOf(kSquare);
  EXPECT_EQ(1, tess.Triangulate(square.data(), 4, 1)) << "appends";
  EXPECT_EQ((Triangles{{0, 1, 2}, {0, 1, 2}, {0, 2, 3}}), ListOf(tess));

  EXPECT_EQ(0, tess.Triangulate2D(kSquare.data(), 4, 0)) << "other winding";
  EXPECT_EQ(0, tess.GetCount());

  EXPECT_EQ(1, tess.Triangulate2D(kSquare.data(), 4, 1)) << "clears first";
  EXPECT_EQ((Triangles{{0, 1, 2}, {0, 2, 3}}), ListOf(tess));
}

TEST(Tesselation, CollinearCornersAreNeverEarTips) {
  CTesselation tess;
  // Vertex 1 sits on the side from 0 to 2: the first ear is at 2, never at 1.
  const std::vector<int32_t> withMidpoint = {0, 0, 0, 5, 0, 10, 10, 10, 10, 0};
  ASSERT_EQ(1, tess.Triangulate2D(withMidpoint.data(), 5, 1));
  ASSERT_EQ(3, tess.GetCount());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), ListOf(tess)[0]);
  // Three collinear points left at the end are still appended.
  const std::vector<int32_t> line = {0, 0, 5, 5, 10, 10};
  EXPECT_EQ(1, tess.Triangulate2D(line.data(), 3, 1));
  EXPECT_EQ((Triangles{{0, 1, 2}}), ListOf(tess));
}

TEST(Tesselation, LShapedHexagonMissesTheNotch) {
  // An L with the notch at the top right (y up), clockwise.
  const std::vector<int32_t> ell = {0, 0, 0, 20, 10, 20, 10, 10, 20, 10, 20, 0};
  CTesselation tess;
  ASSERT_EQ(1, tess.Triangulate2D(ell.data(), 6, 1));
  EXPECT_EQ(4, tess.GetCount());
  std::string pairs = "P 1 6 0 0 0 20 10 20 10 10 20 10 20 0\n" + TriangleLine(tess) + "\n";
  const std::vector<std::string> verdicts = CheckAll(pairs);
  ASSERT_EQ(1u, verdicts.size()) << "oracle failed (needs python3-shapely, python3-mapbox-earcut)";
  EXPECT_EQ("ok", verdicts[0]);
}

// A vertex level with a corner of the candidate ear: counting ray crossings with both
// edge ends included would miss it and clip overlapping triangles.
TEST(Tesselation, VertexLevelWithACornerBlocksTheEar) {
  const std::vector<int32_t> quad = {3, 2, 0, 4, 4, 3, 3, 3};
  const std::vector<CTessPoint> points = PointsOf(quad);
  const uint32_t indices[] = {0, 1, 2, 3};
  EXPECT_EQ(2, CTesselation::FindEar(points.data(), indices, 4, 1));

  const std::vector<int32_t> grid = {3, 2, 4, 2, 4, 0, 2, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 1,
                                     0, 2, 1, 2, 1, 3, 0, 3, 0, 4, 4, 4, 4, 3, 3, 3};
  CTesselation tess;
  ASSERT_EQ(1, tess.Triangulate2D(grid.data(), 17, 1));
  std::string line = "P 1 17";
  for (int32_t v : grid) line += " " + std::to_string(v);
  const std::vector<std::string> verdicts = CheckAll(line + "\n" + TriangleLine(tess) + "\n");
  ASSERT_EQ(1u, verdicts.size()) << "oracle failed (needs python3-shapely, python3-mapbox-earcut)";
  EXPECT_EQ("ok", verdicts[0]);
}

// The crossing scan goes on past an edge parallel to the side: a later edge through the
// diagonal still blocks the ear. Without a crossing the same ear is found.
TEST(Tesselation, CrossingScanGoesPastAxisParallelEdges) {
  const uint32_t indices[] = {0, 1, 2, 3, 4, 5};
  // Corner 0-1-2 with the horizontal diagonal 2-0; edge 2-3 is horizontal too, and edge
  // 4-5 runs down through the apex and the diagonal.
  const std::vector<CTessPoint> crossed = PointsOf({0, 0, 5, 5, 10, 0, 14, 0, 5, 8, 5, -3});
  EXPECT_NE(1, CTesselation::FindEar(crossed.data(), indices, 6, 1));
  const std::vector<CTessPoint> clear = PointsOf({0, 0, 5, 5, 10, 0, 14, 0, 14, 8, -3, 8});
  EXPECT_EQ(1, CTesselation::FindEar(clear.data(), indices, 6, 1));
}

TEST(Tesselation, RandomSimplePolygonsMatchShapely) {
  const std::vector<OraclePolygon> polygons = AskPolygons("polygons", 300, 18);
  ASSERT_EQ(300u, polygons.size()) << "oracle failed (needs python3-shapely, python3-mapbox-earcut)";
  std::string pairs;
  for (const OraclePolygon& p : polygons) {
    CTesselation tess;
    const int32_t n = int32_t(p.xy.size() / 2);
    ASSERT_EQ(1, tess.Triangulate2D(p.xy.data(), n, p.flag)) << p.line;
    pairs += p.line + "\n" + TriangleLine(tess) + "\n";
  }
  const std::vector<std::string> verdicts = CheckAll(pairs);
  ASSERT_EQ(polygons.size(), verdicts.size());
  for (size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ("ok", verdicts[i]) << polygons[i].line;
}

// The drag polygon tries winding 1 and, when that gives 0, winding 0 on a cleared list.
TEST(Tesselation, DragPolygonRetriesTheOtherWinding) {
  const std::vector<OraclePolygon> polygons = AskPolygons("convex", 40, 19);
  ASSERT_EQ(40u, polygons.size()) << "oracle failed (needs python3-shapely, python3-mapbox-earcut)";
  std::string pairs;
  for (const OraclePolygon& p : polygons) {
    CTesselation tess;
    const int32_t n = int32_t(p.xy.size() / 2);
    ASSERT_EQ(0, tess.Triangulate2D(p.xy.data(), n, 1)) << p.line;
    EXPECT_EQ(0, tess.GetCount());
    ASSERT_EQ(1, tess.Triangulate2D(p.xy.data(), n, 0)) << p.line;
    pairs += p.line + "\n" + TriangleLine(tess) + "\n";
  }
  const std::vector<std::string> verdicts = CheckAll(pairs);
  ASSERT_EQ(polygons.size(), verdicts.size());
  for (size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ("ok", verdicts[i]) << polygons[i].line;
}

TEST(Tesselation, GrowsInStepsOfSixteen) {
  std::vector<int32_t> ring;
  for (int32_t i = 0; i < 40; ++i) {
    const double angle = -2 * M_PI * i / 40;  // clockwise with y up
    ring.push_back(int32_t(std::lround(1000 * std::cos(angle))));
    ring.push_back(int32_t(std::lround(1000 * std::sin(angle))));
  }
  CTesselation tess;
  EXPECT_EQ(0, tess.GetCapacity());
  ASSERT_EQ(1, tess.Triangulate2D(ring.data(), 19, 1));
  EXPECT_EQ(17, tess.GetCount());
  EXPECT_EQ(32, tess.GetCapacity());
  ASSERT_EQ(1, tess.Triangulate2D(ring.data(), 40, 1));
  EXPECT_EQ(38, tess.GetCount());
  EXPECT_EQ(48, tess.GetCapacity());
}

// Outlines from plan files and the drag surface: nothing may hang, crash or index outside.
TEST(Tesselation, HostileOutlines) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* reason;
    std::vector<CTessPoint> points;
    int32_t expected;
  };
  const Case cases[] = {
      {"no points", {}, 0},
      {"two points", {{0, 0, 0}, {1, 1, 0}}, 0},
      {"NaN", {{0, 0, 0}, {0, 10, 0}, {nan, 10, 0}, {10, 0, 0}}, 0},
      {"infinite", {{0, 0, 0}, {0, inf, 0}, {10, 10, 0}, {10, 0, 0}}, 0},
      {"all one point", {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}, {3, 3, 0}, {3, 3, 0}}, 0},
      {"all collinear", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}}, 0},
      {"bow tie", {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}}, 0},
      {"duplicate points", {{0, 0, 0}, {0, 10, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    CTesselation tess;
    EXPECT_EQ(c.expected, tess.Triangulate(c.points.data(), int32_t(c.points.size()), 1))
        << c.reason;
    for (int32_t i = 0; i < 3 * tess.GetCount(); ++i) {
      EXPECT_LT(tess.GetTriangles()[i], c.points.size()) << c.reason;
    }
  }
  std::vector<int32_t> tooMany(2 * (CTesselation::kMaxPoints + 1), 0);
  CTesselation tess;
  EXPECT_EQ(0, tess.Triangulate2D(tooMany.data(), CTesselation::kMaxPoints + 1, 1));
  EXPECT_EQ(0, tess.Triangulate2D(nullptr, 4, 1));
}

// The longest outlines a caller has (a plan polygon's 2,047 points and one more), convex and
// as a comb of narrow teeth, are cut whole: n - 2 triangles. At the old 8,192-point limit
// such an outline kept the fuzz target past its 10 s an input.
TEST(Tesselation, OutlinesAtThePointLimitAreCutWhole) {
  const int32_t n = CTesselation::kMaxPoints;
  ASSERT_GE(n, 2048);
  std::vector<CTessPoint> circle(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const double angle = 2 * 3.14159265358979 * i / n;
    circle[size_t(i)] = {float(1000 * std::cos(angle)), float(1000 * std::sin(angle)), 0};
  }
  std::vector<CTessPoint> comb;
  for (int32_t i = 0; i < n - 2; ++i) comb.push_back({float(i), i % 2 == 0 ? 100.0f : 1.0f, 0});
  comb.push_back({float(n - 2), -10, 0});
  comb.push_back({0, -10, 0});
  for (const auto& outline : {circle, comb}) {
    CTesselation forward;
    CTesselation backward;
    const int32_t cut = forward.Triangulate(outline.data(), n, 1) + backward.Triangulate(outline.data(), n, 0);
    EXPECT_EQ(1, cut);
    EXPECT_EQ(n - 2, std::max(forward.GetCount(), backward.GetCount()));
  }
}

TEST(Tesselation, SwapRedBlue) {
  EXPECT_EQ(0x80332211u, SwapRedBlue(0x80112233u));
  EXPECT_EQ(0xFF00FF00u, SwapRedBlue(0xFF00FF00u));
}

}  // namespace
