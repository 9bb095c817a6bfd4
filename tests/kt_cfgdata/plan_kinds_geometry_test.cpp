// The kinds' geometry against independent Python models (tools/oracles/plan_kinds_oracle.py):
// arc rims, sample places, wall outlines, runs and merges (shapely: the union), the stairs'
// vertices, and the touch tests of arcs, sensor fields and walls judged by shapely; the
// editing operations of arcs, images, stairs, sensor fields and walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "matrix.h"
#include "plan_arc.h"
#include "plan_image.h"
#include "plan_ortho_wall.h"
#include "plan_sensor_field.h"
#include "plan_stairs.h"
#include "plan_test_util.h"
#include "test_support.h"

namespace {

// Builds a JSON array of [x,y] pairs. The separator goes in front of every element but the first,
// so an empty vector gives "[]", which still parses.
std::string Points(const std::vector<PlanScreenPoint>& points) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < points.size(); ++i) out << (i ? "," : "") << "[" << points[i].x << "," << points[i].y << "]";
  out << "]";
  return out.str();
}

// Groups a flat float array into rows of stride values. The size must be a multiple of stride,
// because the inner loop reads values[i + c] without a bound. Callers pass 6 for faces and 3 for
// edges.
std::string Floats(const std::vector<float>& values, size_t stride) {
  std::ostringstream out;
  // Nine significant digits are enough to restore any float exactly, so the model compares the
  // computed value and not a rounded print of it.
  out.precision(9);
  out << "[";
  for (size_t i = 0; i < values.size(); i += stride) {
    out << (i ? "," : "") << "[";
    for (size_t c = 0; c < stride; ++c) out << (c ? "," : "") << values[i + c];
    out << "]";
  }
  out << "]";
  return out.str();
}

// Each case is one JSON line with the model's inputs and our answer; every answer must be OK.
void ExpectOracleAgrees(const std::vector<std::string>& cases) {
  // Joins the cases with one newline each, so a case must not contain a line break: answers are
  // matched to cases by line position.
  std::string input;
  for (const std::string& c : cases) input += c + "\n";
  bool ok = false;
  const std::string output = kttest::RunPythonWithInput("tools/oracles/plan_kinds_oracle.py", {}, input, &ok);
  ASSERT_TRUE(ok) << output;
  std::istringstream lines(output);
  std::string line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    // Stops before cases[index] is read out of bounds if the script prints more lines than it was
    // given.
    ASSERT_LT(index, cases.size());
    EXPECT_EQ(line, "OK") << cases[index].substr(0, 300);
    ++index;
  }
  // Catches the opposite failure: a script that ends early with success would otherwise leave the
  // last cases unjudged.
  EXPECT_EQ(index, cases.size());
}

// Writes the start point and then [value, axis] per step. A value is the absolute coordinate
// reached along its axis (0 is x, 1 is y), not a length: from (0,0), the steps [100,0],[50,1] lead
// to (100,0) and then (100,50).
std::string WallJson(CPlanLayoutOrthoWall* wall) {
  std::ostringstream out;
  out << "[[" << wall->startX << "," << wall->startY << "],[";
  for (int i = 0; i < wall->GetStepCount(); ++i) {
    out << (i ? "," : "") << "[" << wall->GetStep(i).value << "," << wall->GetStep(i).axis << "]";
  }
  out << "]]";
  return out.str();
}

// Collects what the model has to reproduce. It reads the outline and the runs as they stand, so
// the caller runs BuildOutline and SplitRuns first.
std::string WallAnswer(CPlanLayoutOrthoWall* wall) {
  std::vector<PlanScreenPoint> corners;
  // A wall of n steps has n + 1 corners, the start being corner 0, hence the inclusive bound.
  for (int i = 0; i <= wall->GetStepCount(); ++i) corners.push_back(wall->GetCorner(i));
  std::ostringstream runs;
  runs << "[";
  for (int i = 0; i < wall->GetRunCount(); ++i) {
    int first = 0, length = 0;
    wall->GetRun(i, &first, &length);
    runs << (i ? "," : "") << "[" << first << "," << length << "]";
  }
  runs << "]";
  return "{\"corners\":" + Points(corners) + ",\"outline\":" + Points(wall->GetOutline()) +
         ",\"first_side\":" + std::to_string(wall->GetFirstSideLength()) + ",\"runs\":" + runs.str() + "}";
}

// Creates a wall through the layout and feeds it (value, axis) pairs. No outline exists yet; tests
// that need one call BuildOutline themselves.
CPlanLayoutOrthoWall* Wall(CPlanLayout* layout, int32_t x, int32_t y, std::vector<std::pair<int32_t, int32_t>> steps) {
  auto* wall = static_cast<CPlanLayoutOrthoWall*>(layout->CreateEntity(kPlanKindOrthoWall));
  wall->SetStart(x, y);
  for (auto step : steps) wall->AddStep(step.first, step.second);
  return wall;
}

// Plan units to pixels: x / 4 + 256, y mirrored, z lifts the point by z pixels; every step
// is exact in floats, so the model's float64 projection agrees to the pixel.
void TouchMatrix(float* m) {
  // Worked for the 512-pixel view: half of it is 256, so x / 1024 becomes x / 4 pixels around the
  // middle, and z / 256 becomes exactly z pixels. m[9] feeds z into the y output. The identity's
  // last row keeps w at 1, so no perspective division changes the numbers.
  MatrixLoadIdentity(m);
  m[0] = 1.0f / 1024.0f;
  m[5] = 1.0f / 1024.0f;
  m[9] = 1.0f / 256.0f;
}

// Prints the sixteen elements in memory order with round-trip precision, so the model projects
// with the very matrix the code under test receives.
std::string MatrixJson(const float* m) {
  std::ostringstream out;
  out.precision(9);
  out << "[";
  for (int i = 0; i < 16; ++i) out << (i ? "," : "") << m[i];
  out << "]";
  return out.str();
}

}  // namespace

TEST(PlanKindsGeometry, ArcRimsMatchTheModel) {
  // One rim to build. The counts follow from the step size: radius 50 walks 0 to 90 in tens, which
  // is 10 places, and the list holds one point more, 11. Radius 500 walks in single degrees, 91
  // places and again one more. Equal start and end angles mean a full turn: 360 / 10 + 1 = 37, and
  // type 12 adds one.
  struct ArcCase {
    int32_t radius, start, end, type;
    size_t expectedCount;  // 0: not checked here
  } cases[] = {
      {50, 0, 90, 0, 11}, {50, 90, 0, 0, 11}, {51, 0, 90, 0, 0}, {500, 0, 90, 0, 92},
      {50, 30, 30, 0, 37}, {50, 30, 30, 12, 38}, {500, 0, 360, 12, 0}, {500, 45, 45, 0, 0},
      {51, 200, -100, 0, 0}, {50, 0, 700, 0, 0}, {50, 0, 725, 0, 0}, {50, 725, 0, 0, 0},
      {50, INT32_MIN, INT32_MAX, 0, 0}, {50, INT32_MAX, INT32_MIN, 12, 0}, {1, 0, 90, 0, 0},
      {INT32_MAX, -10, 10, 0, 0},
  };
  CPlanLayout layout;
  std::vector<std::string> lines;
  for (const ArcCase& c : cases) {
    auto* arc = static_cast<CPlanLayoutArc*>(layout.CreateEntity(kPlanKindArc));
    arc->centreX = 7;
    arc->centreY = -3;
    arc->radius = c.radius;
    arc->startAngle = c.start;
    arc->endAngle = c.end;
    arc->objectType = c.type;
    // All fields must be set before this call, since the rim is built from them once and then
    // kept.
    arc->BuildPoints();
    if (c.expectedCount != 0) {
      EXPECT_EQ(arc->points().size(), c.expectedCount) << c.radius << " " << c.start << " " << c.end;
    }
    // A full turn in single degrees has 361 places, so the bound leaves room for two more. It must
    // hold even for sweeps such as INT32_MIN to INT32_MAX, whose difference does not fit in 32
    // bits.
    EXPECT_LE(arc->points().size(), 363u);
    lines.push_back("{\"arc\":[7,-3," + std::to_string(c.radius) + "," + std::to_string(c.start) + "," +
                    std::to_string(c.end) + "," + std::to_string(c.type) + "],\"got\":" + Points(arc->points()) + "}");
    // Built once: later edits do not rebuild the rim.
    const size_t built = arc->points().size();
    // Radius 500 was walked in one-degree steps, so a rebuild at radius 5 would show up as a
    // different count.
    arc->radius = 5;
    arc->BuildPoints();
    EXPECT_EQ(arc->points().size(), built);
  }
  ExpectOracleAgrees(lines);
  // Steps: radius 50 gives 10 degrees, 51 gives 9, 500 and more 1.
  CPlanLayoutArc probe(nullptr);
  // The expected values fit 500 / radius in whole numbers, held between 1 and 10: 500 / 51 = 9,
  // 500 / 5000 = 0 is raised to 1, and 500 / 1 is cut to 10.
  for (auto [radius, step] : std::vector<std::pair<int32_t, int32_t>>{{50, 10}, {51, 9}, {500, 1}, {5000, 1}, {1, 10}}) {
    probe.radius = radius;
    EXPECT_EQ(probe.StepDegrees(), step) << radius;
  }
}

TEST(PlanKindsGeometry, ArcEditingAids) {
  CPlanLayoutArc arc(nullptr);
  arc.SetCentre(100, 100);
  // Dragging an end sets the radius as well as the angle: the offset (30, 40) has length 50.
  arc.SetStartFromPoint(100 + 30, 100 + 40);
  EXPECT_EQ(arc.radius, 50);
  EXPECT_EQ(arc.GetStartAngle(), 53);  // atan2(40, 30) = 53.13 degrees
  arc.SetEndFromPoint(100, 100 - 20);
  EXPECT_EQ(arc.radius, 20);
  EXPECT_EQ(arc.GetEndAngle(), -90);
  // The x equals the centre's, so the distance is 0; the radius stops at 1 instead of collapsing.
  arc.SetRadiusFromX(100);
  EXPECT_EQ(arc.radius, 1);
  // Only the distance along y counts here: |40 - 100| = 60.
  arc.SetRadiusFromY(40);
  EXPECT_EQ(arc.radius, 60);
  arc.startAngle = 0;
  arc.endAngle = 90;
  // With radius 60 and a sweep from 0 to 90, offset (10,10) is 14 away at 45 degrees and inside.
  // The next point lies at 135 degrees, outside the sweep, and the last is 141 away, beyond the
  // radius.
  EXPECT_TRUE(arc.ContainsPolar(110, 110));
  EXPECT_FALSE(arc.ContainsPolar(90, 110));
  EXPECT_FALSE(arc.ContainsPolar(200, 200));
  arc.startAngle = 90;
  arc.endAngle = 0;  // s < 0: t between s and 0, the same quarter walked downwards
  EXPECT_TRUE(arc.ContainsPolar(110, 110));
  EXPECT_TRUE(arc.ContainsPolar(110, 100));
  EXPECT_FALSE(arc.ContainsPolar(90, 110));
  // Start angle 90 at radius 60 lies straight above the centre in plan units: (100, 100 + 60).
  EXPECT_EQ(arc.GetStartPoint().x, 100);
  EXPECT_EQ(arc.GetStartPoint().y, 160);
  // The start angle is 90 here, so adding INT32_MAX would overflow a 32-bit integer.
  arc.TurnAngles(INT32_MAX);
  EXPECT_EQ(arc.GetStartAngle(), INT32_MAX);  // saturated, not wrapped
  arc.Move(5, -5);
  EXPECT_EQ(arc.GetCentre().x, 105);
  EXPECT_EQ(arc.GetCentre().y, 95);
}

TEST(PlanKindsGeometry, SamplePlacesAndOperations) {
  CPlanLayoutSensorField field(nullptr);
  // u and v are thousandths of the field: 500 of 1000 across the default 100-unit side gives 50.
  EXPECT_EQ(field.SamplePosition(500, 500).x, 50);
  EXPECT_EQ(field.SamplePosition(500, 500).y, 50);
  std::vector<std::string> lines;
  // A fixed seed and the raw generator output, with no library distribution, give the same probes
  // on each run.
  std::mt19937 random(59);
  // Corners near both integer limits make the side length about twice INT32_MAX, so interpolation
  // in 32 bits would overflow.
  const int32_t big = INT32_MAX - 5;
  const std::vector<std::vector<int32_t>> cornerSets = {
      {0, 0, 100, 0, 100, 100, 0, 100}, {-30, 7, 200, -11, 170, 90, -3, 120}, {-big, -big, big, -big, big, big, -big, big}};
  for (const auto& c : cornerSets) {
    for (int k = 0; k < 4; ++k) field.SetCorner(k, c[2 * k], c[2 * k + 1]);
    for (int i = 0; i < 12; ++i) {
      // The range is -300 to 1299, so places outside the field are tried too. The cast comes
      // before the subtraction because the generator's result is unsigned and would wrap below
      // zero.
      const int32_t u = static_cast<int32_t>(random() % 1600) - 300;
      const int32_t v = static_cast<int32_t>(random() % 1600) - 300;
      const PlanScreenPoint p = field.SamplePosition(u, v);
      std::ostringstream line;
      line << "{\"sample\":[[[" << c[0] << "," << c[1] << "],[" << c[2] << "," << c[3] << "],[" << c[4] << ","
           << c[5] << "],[" << c[6] << "," << c[7] << "]]," << u << "," << v << "],\"got\":[" << p.x << "," << p.y << "]}";
      lines.push_back(line.str());
    }
  }
  ExpectOracleAgrees(lines);

  // The six sample operations, with indexes and kinds out of range.
  CPlanLayoutSensorField samples(nullptr);
  EXPECT_EQ(samples.GetRedrawInterval(), 0);
  PlanSensorSample s;
  s.u = 1, s.v = 2, s.value = 3, s.colour = 0x00332211u;
  for (int i = 0; i < 20; ++i) samples.AddSample(&s);  // past one block of 16
  EXPECT_EQ(samples.GetSampleCount(), 20);
  EXPECT_EQ(samples.GetRedrawInterval(), 20);
  // Sets one kind of value and reads it back. Kinds 0 to 2 keep whole integers, negative ones
  // included, while 3 to 6 are the colour's bytes, so 0x1FF comes back as 0xFF. A bad kind or
  // index stores nothing and reads as 0.
  struct ValueCase {
    int index, kind, set, expected;
  } values[] = {{0, 0, 40, 40}, {0, 1, -7, -7}, {0, 2, 9, 9}, {0, 3, 0xAB, 0xAB}, {0, 4, 0x1FF, 0xFF},
                {0, 6, 255, 255}, {0, 5, 7, 7}, {0, -1, 5, 0}, {0, 7, 5, 0}, {-1, 0, 5, 0}, {20, 0, 5, 0}};
  for (const ValueCase& c : values) {
    samples.SetSampleValue(c.index, c.kind, c.set);
    EXPECT_EQ(samples.GetSampleValue(c.index, c.kind), c.expected) << c.index << " kind " << c.kind;
  }
  const auto* first = static_cast<const PlanSensorSample*>(samples.GetSample(0));
  // Kinds 3 to 6 fill the colour from the lowest byte up: AB, FF, 07, FF give 0xFF07FFAB,
  // replacing the bytes 11, 22, 33, 00 it started with.
  EXPECT_EQ(first->colour, 0xFF07FFABu);
  EXPECT_EQ(samples.GetSample(20), nullptr);
  EXPECT_EQ(samples.GetSample(-1), nullptr);
  // All twenty samples were added from the same s, so this also shows that each one is a separate
  // copy.
  EXPECT_EQ(static_cast<const PlanSensorSample*>(samples.GetSample(1))->u, 1);  // others untouched
  samples.ClearSamples();
  EXPECT_EQ(samples.GetRedrawInterval(), 0);
  // Corners, Move and the even-odd test.
  samples.SetCorner(4, 9, 9);
  // There are four corners, so index 4 is ignored on writing and reads as zero.
  EXPECT_EQ(samples.GetCorner(4).x, 0);
  samples.Move(10, 20);
  EXPECT_EQ(samples.GetCorner(2).y, 120);
  // After the move the field starts at x = 10, so x = 50 is inside and x = 5 lies left of it.
  EXPECT_TRUE(samples.ContainsPoint(50, 70));
  EXPECT_FALSE(samples.ContainsPoint(5, 70));
}

TEST(PlanKindsGeometry, WallOutlinesRunsAndOperations) {
  CPlanLayout layout;
  std::vector<CPlanLayoutOrthoWall*> walls = {
      Wall(&layout, 0, 0, {{100, 0}, {50, 1}}),
      Wall(&layout, 0, 0, {{100, 0}, {80, 1}, {0, 0}, {0, 1}}),          // closed
      Wall(&layout, 10, 10, {{10, 1}}),                                   // a zero step
      Wall(&layout, 0, 0, {{-50, 1}, {-40, 0}, {30, 1}, {20, 0}, {-90, 1}}),
      Wall(&layout, 5, 5, {{200, 1}}),
      // Back and forth: its outline repeats segments, giving more than eight runs.
      Wall(&layout, 0, 0, {{100, 0}, {0, 1}, {0, 0}, {0, 1}, {100, 0}, {0, 1}, {0, 0}, {0, 1}, {100, 0},
                           {0, 1}, {0, 0}, {0, 1}, {100, 0}, {0, 1}, {0, 0}}),
  };
  std::vector<std::string> lines;
  for (CPlanLayoutOrthoWall* wall : walls) {
    // The outline has to exist before SplitRuns, which divides it into pieces.
    wall->BuildOutline();
    wall->SplitRuns();
    EXPECT_LE(wall->GetRunCount(), CPlanLayoutOrthoWall::kMaxRuns);
    lines.push_back("{\"wall\":" + WallJson(wall) + ",\"got\":" + WallAnswer(wall) + "}");
  }
  ExpectOracleAgrees(lines);
  // The worked example of the format, and the closed wall's first side.
  EXPECT_EQ(Points(walls[0]->GetOutline()), "[[0,-6],[0,6],[94,6],[94,50],[106,50],[106,-6],[0,-6]]");
  EXPECT_GT(walls[1]->GetFirstSideLength(), 0);
  // Closed: the closing copy of the first point was appended and the first point removed.
  EXPECT_FALSE(walls[1]->GetOutline().front().x == walls[1]->GetOutline().back().x &&
               walls[1]->GetOutline().front().y == walls[1]->GetOutline().back().y);

  CPlanLayoutOrthoWall* wall = Wall(&layout, 0, 0, {{100, 0}, {50, 1}, {30, 0}});
  // The wall goes right, up and then left, from x = 100 to 30. The codes are 2 for growing x, 4
  // for growing y and 1 for falling x; 0 answers an index past the last step.
  EXPECT_EQ(wall->GetStepDirection(0), 2);
  EXPECT_EQ(wall->GetStepDirection(1), 4);
  EXPECT_EQ(wall->GetStepDirection(2), 1);
  EXPECT_EQ(wall->GetStepDirection(3), 0);
  EXPECT_EQ(wall->GetCorner(9).x, 0);
  EXPECT_EQ(wall->GetStep(3).value, 0);
  // Step 1 climbs from (100,0) to (100,50), so its middle is at y = 25. An index out of range
  // yields zeros.
  EXPECT_EQ(wall->GetStepMidpoint(1).y, 25);
  EXPECT_EQ(wall->GetStepMidpoint(7).x, 0);
  // Because step values are absolute, a move must shift each of them by the part along its own
  // axis: 100 + 10, 50 + 20, 30 + 10.
  wall->Move(10, 20);
  EXPECT_EQ(WallJson(wall), "[[10,20],[[110,0],[70,1],[40,0]]]");
  wall->MoveCorner(0, 99, 25);  // step 0 runs along x: the start y moves
  EXPECT_EQ(wall->startY, 25);
  wall->MoveCorner(1, 105, 99);  // step 1 runs along y: step 0 takes x
  EXPECT_EQ(wall->GetStep(0).value, 105);
  wall->MoveCorner(3, 1, 1);  // nothing past the last step
  // Corner 2 ends step 1, which runs along y, so only the 66 is taken and the x of 0 is dropped.
  wall->SetCornerAlongStep(2, 0, 66);
  EXPECT_EQ(wall->GetStep(1).value, 66);
  const std::string before = WallJson(wall);
  // The corners are (10,25), (105,25), (105,66), (40,66). Read backwards, the start is (40,66) and
  // the steps reach x = 105, y = 25 and x = 10. Reversing twice must restore the wall exactly.
  wall->Reverse();
  EXPECT_EQ(WallJson(wall), "[[40,66],[[105,0],[25,1],[10,0]]]");
  wall->Reverse();
  EXPECT_EQ(WallJson(wall), before);
  // The result is the index of the new end corner. The new step's value is the current y, 66,
  // which is what makes its length zero.
  EXPECT_EQ(wall->Extend(3), 4);  // perpendicular to the last x step, zero length
  EXPECT_EQ(wall->GetStep(3).axis, 1);
  EXPECT_EQ(wall->GetStep(3).value, 66);
  EXPECT_EQ(wall->Extend(0), 5);  // reversed first, then extended at its new end
  wall->RemoveEndStep(true);
  EXPECT_EQ(wall->GetStepCount(), 4);
  // Taken before the removal: dropping the first step makes the old corner 1 the new start.
  const PlanScreenPoint second = wall->GetCorner(1);
  wall->RemoveEndStep(false);
  EXPECT_EQ(wall->GetStart().x, second.x);
  EXPECT_EQ(wall->GetStepCount(), 3);
  CPlanLayoutOrthoWall* single = Wall(&layout, 0, 0, {{10, 0}});
  // The last remaining step is never removed, so the wall keeps a direction.
  single->RemoveEndStep(true);
  EXPECT_EQ(single->GetStepCount(), 1);
  // From the start at (0,0) the offsets are 5 in x and 40 in y, so the single step turns from the
  // x axis to y and takes the value -40.
  single->SetCornerAlongStep(1, 5, -40);  // re-oriented along the larger offset
  EXPECT_EQ(WallJson(single), "[[0,0],[[-40,1]]]");
  CPlanLayoutOrthoWall* odd = Wall(&layout, 0, 0, {{10, 0}, {5, 7}});
  EXPECT_EQ(odd->Extend(2), 2);  // no perpendicular to axis 7
  EXPECT_EQ(odd->GetStepCount(), 2);
  CPlanLayoutOrthoWall* full = Wall(&layout, 0, 0, {});
  // More steps than a wall may hold: the surplus is dropped, and extending the full wall returns
  // the index unchanged.
  for (int i = 0; i < 2100; ++i) full->AddStep(i, i & 1);
  EXPECT_EQ(full->GetStepCount(), CPlanLayoutOrthoWall::kMaxSteps);
  EXPECT_EQ(full->Extend(2047), 2047);
  // Bounding box of the start and the outline; a wall without steps keeps no outline.
  walls[0]->ResetGLCache();
  // The outline spans x 0 to 106 and y -6 to 50. Both ends count, so the size is 106 + 1 by 56 +
  // 1.
  const CKTRect box = walls[0]->GetBoundingRect();
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.y, -6);
  EXPECT_EQ(box.width, 107);
  EXPECT_EQ(box.height, 57);
  CPlanLayoutOrthoWall* empty = Wall(&layout, 3, 4, {});
  empty->BuildOutline();
  EXPECT_EQ(empty->GetOutlineCount(), 0);
  EXPECT_FALSE(empty->IsValid());
}

// Abutting walls merge into exactly their union (shapely); walls that may not merge stay.
TEST(PlanKindsGeometry, AbuttingWallsMergeIntoTheirUnion) {
  // The second wall starts at (bx, by) so that the two outlines share an edge. With half thickness
  // 6, the long side of the first wall lies at y = 6, where the T begins, and the outer face of
  // the upright step at x = 106, where the third case begins.
  struct MergeCase {
    std::vector<std::pair<int32_t, int32_t>> a, b;
    int32_t bx, by;
  } cases[] = {
      {{{100, 0}}, {{200, 0}}, 100, 0},      // end to end
      {{{100, 0}}, {{100, 1}}, 50, 6},       // a T on the long side
      {{{100, 0}, {80, 1}}, {{180, 0}}, 106, 40},
  };
  std::vector<std::string> lines;
  for (const MergeCase& c : cases) {
    CPlanLayout layout;
    CPlanLayoutOrthoWall* a = Wall(&layout, 0, 0, c.a);
    CPlanLayoutOrthoWall* b = Wall(&layout, c.bx, c.by, c.b);
    a->BuildOutline();
    b->BuildOutline();
    // The separate outlines are recorded before merging, because the merge rewrites a's and
    // empties b's.
    const std::string parts = "[" + Points(a->GetOutline()) + "," + Points(b->GetOutline()) + "]";
    // The list contains a itself, as a caller's list of walls may; a must not be merged into
    // itself and lost.
    CPlanLayoutOrthoWall* list[] = {a, b};
    a->MergeOutlines(list, 2);
    EXPECT_EQ(b->GetOutlineCount(), 0);
    lines.push_back("{\"union\":{\"merged\":" + Points(a->GetOutline()) + ",\"parts\":" + parts + "}}");
  }
  ExpectOracleAgrees(lines);
  CPlanLayout layout;
  CPlanLayoutOrthoWall* a = Wall(&layout, 0, 0, {{100, 0}});
  CPlanLayoutOrthoWall* b = Wall(&layout, 100, 0, {{200, 0}});
  a->BuildOutline();
  b->BuildOutline();
  // Each barrier is tried alone: first the flag, then a differing type on b, then one on a. An
  // untouched outline still has 5 points, four corners and the repeated first.
  b->flags |= CPlanLayoutOrthoWall::kFlagNoMerge;
  a->MergeOutline(b);
  EXPECT_EQ(b->GetOutlineCount(), 5);
  b->flags = 0;
  b->objectType = 3;
  a->MergeOutline(b);
  EXPECT_EQ(b->GetOutlineCount(), 5);
  b->objectType = 0;
  a->objectType = 3;
  CPlanLayoutOrthoWall* list[] = {a, b};
  a->MergeOutlines(list, 2);
  EXPECT_EQ(b->GetOutlineCount(), 5);
  EXPECT_EQ(a->GetOutlineCount(), 5);
}

TEST(PlanKindsGeometry, StairsRectangleStepBytesAndVertices) {
  CPlanLayoutStairs stairs(nullptr);
  PlanScreenPoint corners[4];
  stairs.GetCorners(corners);
  // Corners are inclusive, so the far one is x + width - 1: a width of 100 from 0 ends at 99.
  EXPECT_EQ(corners[2].x, 99);
  EXPECT_EQ(corners[2].y, 199);
  EXPECT_EQ(stairs.GetStepCount(), 15);
  EXPECT_EQ(stairs.GetFirstStep(), 1);
  EXPECT_EQ(stairs.GetLastStep(), 15);
  EXPECT_EQ(stairs.storedBytes[0], 0);
  // Marks the top byte, which the step setters must leave alone. After the first step is set, cut
  // to one byte, the value reads A5, 0F, FF, 0F: only the second-lowest byte has changed.
  stairs.deviceRefB |= static_cast<int32_t>(0xA5000000u);
  stairs.SetFirstStep(0x1FF);
  EXPECT_EQ(stairs.GetFirstStep(), 0xFF);
  EXPECT_EQ(static_cast<uint32_t>(stairs.deviceRefB), 0xA50FFF0Fu);
  stairs.SetFirstStep(2);
  // With the far corner fixed at (99,199), the size becomes 99 - 10 + 1 = 90 by 199 - 20 + 1 =
  // 180.
  stairs.SetCorner(0, 10, 20);  // the bottom-right corner stays
  EXPECT_EQ(stairs.rect.x, 10);
  EXPECT_EQ(stairs.rect.width, 90);
  EXPECT_EQ(stairs.rect.height, 180);
  stairs.SetCorner(2, 49, 59);
  EXPECT_EQ(stairs.rect.width, 40);
  EXPECT_EQ(stairs.rect.height, 40);
  stairs.SetCorner(7, 0, 0);
  EXPECT_EQ(stairs.rect.x, 10);
  stairs.Move(-10, -20);
  EXPECT_EQ(stairs.rect.y, 0);

  // A part with alpha 0 does not count against opacity, so 0 with 255 is opaque and two zeros draw
  // nothing. The first auxiliary value adds to alphaA: 200 + 55 reaches 255.
  struct RenderCase {
    int alphaA, alphaB, aux1, aux2, expected;
  } classes[] = {{255, 255, 0, 0, kRenderOpaque}, {0, 0, 0, 0, kRenderNone}, {128, 255, 0, 0, kRenderTranslucent},
                 {0, 255, 0, 0, kRenderOpaque}, {200, 0, 55, 0, kRenderOpaque}, {0, 10, 0, 0, kRenderTranslucent}};
  for (const RenderCase& c : classes) {
    stairs.alphaA = c.alphaA, stairs.alphaB = c.alphaB, stairs.auxiliary1 = c.aux1, stairs.auxiliary2 = c.aux2;
    EXPECT_EQ(stairs.GetRenderClass(), c.expected) << c.alphaA << " " << c.alphaB;
  }

  // A rectangle, a step count and the range of steps to draw. The range may start below 1, end
  // past the count, run backwards or belong to stairs without steps.
  struct GeometryCase {
    int32_t x, y, w, h;
    int count, first, last;
  } shapes[] = {{0, 0, 100, 200, 15, 1, 15}, {0, 0, 100, 200, 15, 3, 7}, {-40, 5, 300, 60, 4, 0, 9},
                {0, 0, 50, 50, 5, 2, 2}, {0, 0, 50, 50, 5, 4, 2}, {0, 0, 10, 10, 0, 1, 1}};
  std::vector<std::string> lines;
  for (const GeometryCase& c : shapes) {
    stairs.rect = CKTRect(c.x, c.y, c.w, c.h);
    stairs.SetStepCount(c.count);
    stairs.SetFirstStep(c.first);
    stairs.SetLastStep(c.last);
    std::vector<float> faces, edges;
    stairs.MakeGeometry(&faces, &edges);
    // The range is clipped to 1..count. Steps 3 to 7 of 15 show 5; 0 to 9 of 4 show 4; 4 to 2
    // gives -1, raised to 0.
    const int shown = std::max(0, std::min(c.count, c.last) - std::max(1, c.first) + 1);
    // A shown step takes 6 face vertices of 6 floats. The first one has 8 line vertices and each
    // further one adds 2, so 5 steps give 3 * (8 + 8) = 48 line floats.
    EXPECT_EQ(faces.size(), static_cast<size_t>(36 * shown));
    EXPECT_EQ(edges.size(), shown > 0 ? static_cast<size_t>(3 * (8 + 2 * (shown - 1))) : 0u);
    std::ostringstream line;
    line << "{\"stairs\":[[" << c.x << "," << c.y << "," << c.w << "," << c.h << "]," << c.count << ","
         << c.first << "," << c.last << "],\"got\":{\"faces\":" << Floats(faces, 6) << ",\"lines\":" << Floats(edges, 3) << "}}";
    lines.push_back(line.str());
  }
  ExpectOracleAgrees(lines);
}

TEST(PlanKindsGeometry, ImageCornersAndOutline) {
  CPlanLayoutImage image(nullptr);
  PlanScreenPoint outline[5];
  image.GetOutline(outline);
  EXPECT_EQ(outline[2].x, 250);
  EXPECT_EQ(outline[2].y, 250);
  EXPECT_EQ(outline[4].x, 0);
  // Opposite corners share the four stored edges: corner 1 sets the right x and the top y, corner
  // 3 the left x and the bottom y. Together they move all four sides, and index 4 is ignored.
  image.SetCorner(1, 300, -10);
  image.SetCorner(3, -5, 90);
  image.SetCorner(4, 1, 1);
  image.GetOutline(outline);
  EXPECT_EQ(outline[0].x, -5);
  EXPECT_EQ(outline[0].y, -10);
  EXPECT_EQ(outline[2].x, 300);
  EXPECT_EQ(outline[2].y, 90);
  image.Move(5, 10);
  EXPECT_EQ(image.x1, 0);
  EXPECT_EQ(image.y2, 100);
  // A low display alpha does not make an image translucent; its render class stays opaque.
  image.displayAlpha = 10;
  EXPECT_EQ(image.GetRenderClass(), kRenderOpaque);
  uint8_t hash[16];
  // Sixteen bytes need 32 hex digits. The first text has 31, the next two have 32 characters but
  // not all are hex digits. The last is accepted in upper case with 40 digits, of which the first
  // 32 fill the hash.
  EXPECT_FALSE(ParsePlanHash(CKTString("00112233445566778899aabbccddeef"), hash));
  EXPECT_FALSE(ParsePlanHash(CKTString("00112233445566778899aabbccddeefg"), hash));
  EXPECT_FALSE(ParsePlanHash(CKTString("../../../../etc/passwd0000000000"), hash));
  ASSERT_TRUE(ParsePlanHash(CKTString("00112233445566778899AABBCCDDEEFF01234567"), hash));
  EXPECT_EQ(hash[15], 0xFF);
}

// Random probes against the projected rims, corners and wall bands, judged by shapely;
// broken matrices answer no.
TEST(PlanKindsGeometry, TouchTestsMatchShapely) {
  CPlanLayout layout;
  // The view size must match the one TouchMatrix is worked out for, or the probes and the model
  // would use different pixels.
  layout.viewWidth = 512;
  layout.viewHeight = 512;
  float m[16];
  TouchMatrix(m);
  auto* arc = static_cast<CPlanLayoutArc*>(layout.CreateEntity(kPlanKindArc));
  arc->radius = 600;
  arc->startAngle = 20;
  arc->endAngle = 290;
  arc->flags = kPlanFlagTouch;
  // The touch test works on the built rim, so the points must exist before the first probe.
  arc->BuildPoints();
  auto* field = static_cast<CPlanLayoutSensorField*>(layout.CreateEntity(kPlanKindSensorField));
  field->SetCorner(0, -400, -300);
  field->SetCorner(1, 500, -200);
  field->SetCorner(2, 300, 500);
  field->SetCorner(3, -600, 200);
  field->flags = kPlanFlagTouch;
  CPlanLayoutOrthoWall* wall = Wall(&layout, -500, -100, {{200, 0}, {-300, 1}, {600, 0}});
  wall->flags = kPlanFlagTouch;
  const float baseZ = 4.0f, height = 40.0f;

  std::mt19937 random(7);
  std::vector<std::pair<int, int>> probes;
  for (int i = 0; i < 300; ++i) probes.emplace_back(static_cast<int>(random() % 512), static_cast<int>(random() % 512));
  std::string probeJson = "[";
  for (size_t i = 0; i < probes.size(); ++i) {
    probeJson += (i ? "," : "") + std::string("[") + std::to_string(probes[i].first) + "," + std::to_string(probes[i].second) + "]";
  }
  probeJson += "]";
  auto points3 = [](const std::vector<PlanScreenPoint>& points, const std::vector<float>& z) {
    std::string out = "[";
    for (size_t i = 0; i < points.size(); ++i) {
      out += (i ? "," : "") + std::string("[") + std::to_string(points[i].x) + "," + std::to_string(points[i].y) +
             "," + std::to_string(z[i]) + "]";
    }
    return out + "]";
  };
  std::vector<std::string> lines;
  // Runs one touch test over the shared probes and records 1 or 0 for each, in probe order, so
  // that the model can judge them by position.
  auto add = [&](const char* kind, const std::string& points, const std::function<int(int, int)>& test) {
    std::string got = "[";
    for (size_t i = 0; i < probes.size(); ++i) got += (i ? "," : "") + std::to_string(test(probes[i].first, probes[i].second));
    lines.push_back("{\"touch\":{\"matrix\":" + MatrixJson(m) + ",\"w\":512,\"h\":512,\"kind\":\"" + kind +
                    "\",\"points\":" + points + ",\"probes\":" + probeJson + "},\"got\":" + got + "]}");
  };
  add("arc", points3(arc->points(), std::vector<float>(arc->points().size(), 0.0f)),
      [&](int x, int y) { return arc->GetTouchMode(&layout, x, y, m) == 2 ? 1 : 0; });
  add("corners", points3({field->GetCorners(), field->GetCorners() + 4}, std::vector<float>(4, 0.0f)),
      [&](int x, int y) { return field->GetTouchMode(&layout, x, y, m) == 2 ? 1 : 0; });
  std::vector<PlanScreenPoint> band;
  std::vector<float> bandZ;
  const int n = wall->GetStepCount();
  // The wall's band is one closed ring: along the top at z = 44 from first corner to last, then
  // back along the bottom at z = 4. Three steps make 2 * 4 = 8 points. Going back in reverse order
  // keeps the ring from crossing itself between the edges.
  for (int k = 0; k <= n; ++k) band.push_back(wall->GetCorner(k)), bandZ.push_back(baseZ + height);
  for (int k = n; k >= 0; --k) band.push_back(wall->GetCorner(k)), bandZ.push_back(baseZ);
  add("wall", points3(band, bandZ),
      [&](int x, int y) { return wall->GetTouchMode(&layout, x, y, baseZ, height, m) == 2 ? 1 : 0; });
  ExpectOracleAgrees(lines);

  // Press and release: 2 on a hit, then 3 inside or 4 outside; nothing without the bit.
  const PlanScreenPoint centre{256 + 100 / 4, 256 - 100 / 4};
  // The pixel is plan point (100,100), at 45 degrees and well within radius 600. The release
  // outside ends the press, so a second release gives 0 even though it lands inside.
  ASSERT_EQ(arc->OnPress(&layout, centre.x, centre.y, m), 2);
  EXPECT_EQ(arc->selection & kPlanSelectPressed, kPlanSelectPressed);
  EXPECT_EQ(arc->OnRelease(&layout, 5, 5, m), 4);
  EXPECT_EQ(arc->OnRelease(&layout, centre.x, centre.y, m), 0);
  EXPECT_EQ(arc->OnPress(&layout, 5, 5, m), 0);
  ASSERT_EQ(field->OnPress(&layout, 256, 256, m), 2);
  EXPECT_EQ(field->OnRelease(&layout, 256, 256, m), 3);
  arc->displayAlpha = 0;
  EXPECT_EQ(arc->GetTouchMode(&layout, centre.x, centre.y, m), 0);
  // Alpha and the touch flag are put back after their checks; otherwise the zeros expected below
  // would not come from the matrices.
  arc->displayAlpha = 255;
  arc->flags = 0;
  EXPECT_EQ(arc->GetTouchMode(&layout, centre.x, centre.y, m), 0);
  arc->flags = kPlanFlagTouch;
  // The views ask the base slot of a wall: never touched there.
  EXPECT_EQ(static_cast<CPlanLayoutEntity*>(wall)->GetTouchMode(&layout, 256, 256, m), 0);

  // Broken and far-off matrices: no hit, no crash.
  float broken[16];
  for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f}) {
    // With sixteen equal finite elements x, y and w come out equal, so points with a non-zero w
    // fall on one spot and leave no area to hit.
    std::fill(broken, broken + 16, value);
    EXPECT_EQ(arc->GetTouchMode(&layout, centre.x, centre.y, broken), 0);
    EXPECT_EQ(field->GetTouchMode(&layout, 256, 256, broken), 0);
    EXPECT_EQ(wall->GetTouchMode(&layout, 256, 256, baseZ, height, broken), 0);
  }
  float nanMatrix[16];
  TouchMatrix(nanMatrix);
  nanMatrix[15] = 0.0f;  // w = 0: every pixel infinite
  EXPECT_EQ(arc->GetTouchMode(&layout, centre.x, centre.y, nanMatrix), 0);
  EXPECT_EQ(arc->GetTouchMode(&layout, centre.x, centre.y, nullptr), 0);
  EXPECT_EQ(arc->GetTouchMode(nullptr, centre.x, centre.y, m), 0);
}
