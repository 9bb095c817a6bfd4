// The configurator's editing of polygons and regions: hover, insert on an edge, vertex
// drags in the three edit planes, Delete, the drag record and the bad outlines; the viewer
// keeps its behaviour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "ktmsg.h"
#include "matrix.h"
#include "plan_downlight.h"
#include "plan_edit.h"
#include "plan_edit_views.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "plan_test_util.h"
#include "report_capture.h"
#include "test_support.h"
#include "variant_scope.h"

using namespace plantest;
using namespace planedittest;

namespace {

CPlanLayoutPolygon* Square(CPlanLayout& layout, float side) {
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  polygon->AddPoint(0, 0, 0);
  polygon->AddPoint(side, 0, 0);
  polygon->AddPoint(side, side, 0);
  polygon->AddPoint(0, side, 0);
  polygon->selection |= kPlanSelected;
  return polygon;
}

int Move(CPlanLayoutEntity* e, const float* m, Screen s) { return e->OnTouchMove(s.x, s.y, m, 0, 0, kW, kH); }
int Down(CPlanLayoutEntity* e, const float* m, Screen s, int mode) {
  return e->OnTouchDown(s.x, s.y, 1, m, 0, 0, kW, kH, mode);
}
int Up(CPlanLayoutEntity* e, const float* m, Screen s) { return e->OnTouchUp(s.x, s.y, m, 0, 0, kW, kH); }

}  // namespace

TEST(PlanEdit, SegmentParameterRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float px, py, x1, y1, x2, y2, want;
  } cases[] = {
      // An edge drawn from bottom to top: near its first (lower) end the parameter is near 0.
      {100, 195, 100, 200, 100, 0, 0.025f},
      {101, 10, 120, 200, 100, 0, 0.95f},   // steep: the foot's y decides
      {10, 101, 0, 100, 200, 120, 0.05f},   // flat: the foot's x decides
      {50, 50, 0, 0, 100, 100, 0.5f},       // |dx| = |dy|
      {110, 110, 0, 0, 100, 100, -1},       // past the end
      {5, 5, 5, 5, 5, 5, -1},               // both ends on one pixel
      {nan, 5, 0, 0, 10, 0, -1},            // a point from a broken record
      {5, 0, 0, 0, nan, 3, -1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(PlanSegmentHitParam(c.px, c.py, c.x1, c.y1, c.x2, c.y2, 10.0f), c.want, 1e-3)
        << c.px << "," << c.py << " on " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
  }
}

TEST(PlanEdit, HoverInsertAndReleaseOfASquare) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  Matrix4 top;
  ViewMatrix(kTop, top);
  const Screen middle = ToScreen(kTop, 100, 50, 0);
  // The hover of edge 1's middle, then the same point again: nothing new.
  EXPECT_EQ(Move(polygon, top, middle), 1);
  EXPECT_EQ(polygon->editor().hoveredEdge, 1);
  EXPECT_NEAR(polygon->editor().edgeParam, 0.5f, 1e-4);
  EXPECT_EQ(polygon->editor().selected, -1);
  EXPECT_EQ(Move(polygon, top, middle), 0);
  // Unselected: the press is not taken.
  polygon->selection &= ~static_cast<uint32_t>(kPlanSelected);
  EXPECT_EQ(Down(polygon, top, middle, 1), 0);
  EXPECT_EQ(polygon->GetPointCount(), 4);
  polygon->selection |= kPlanSelected;
  EXPECT_EQ(Down(polygon, top, middle, 1), 1);
  ASSERT_EQ(polygon->GetPointCount(), 5);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).x, 100.0f);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).y, 50.0f);
  EXPECT_FLOAT_EQ(polygon->GetPoint(3).x, 100.0f);
  EXPECT_FLOAT_EQ(polygon->GetPoint(3).y, 100.0f);
  EXPECT_EQ(polygon->editor().hoveredEdge, 1);
  EXPECT_TRUE(polygon->flags & kPlanFlagGeometryChanged);
  EXPECT_TRUE(polygon->flags & kPlanFlagStaleBuffers);
  EXPECT_EQ(Up(polygon, top, middle), 5);
  // Writing the geometry clears the change; reading does too.
  CKTMSG message(0, 0, 128, 0);
  polygon->ExchangeGeometry(message, 1);
  EXPECT_FALSE(polygon->flags & kPlanFlagGeometryChanged);
  EXPECT_EQ(Up(polygon, top, middle), 0);
  polygon->flags |= kPlanFlagGeometryChanged;
  message.Rewind();
  polygon->ExchangeGeometry(message, 0);
  EXPECT_FALSE(polygon->flags & kPlanFlagGeometryChanged);
  EXPECT_EQ(polygon->GetPointCount(), 5);
  // Hovering a vertex selects it and drops the edge.
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 0, 0, 0)), 1);
  EXPECT_EQ(polygon->editor().selected, 0);
  EXPECT_EQ(polygon->editor().hoveredEdge, -1);
}

TEST(PlanEdit, TheLowerEdgeWinsAndRegionsInsertAtTheLevelHeight) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  polygon->AddPoint(0, 0, 0);
  polygon->AddPoint(180, 8, 0);
  polygon->AddPoint(0, 16, 0);
  Matrix4 top;
  ViewMatrix(kTop, top);
  // 60 px along, within 10 px of edges 0 and 1.
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 60, 8, 0)), 1);
  EXPECT_EQ(polygon->editor().hoveredEdge, 0);

  auto* region = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
  region->AddPoint(20, 20);
  region->AddPoint(120, 20);
  region->AddPoint(120, 120);
  region->selection |= kPlanSelected;
  // In the front view the region lies at the level height (2.5).
  Matrix4 front;
  ViewMatrix(kFront, front);
  const Screen quarter = ToScreen(kFront, 45, 0, 2.5f);
  EXPECT_EQ(Move(region, front, quarter), 1);
  EXPECT_EQ(region->editor().hoveredEdge, 0);
  EXPECT_EQ(Down(region, front, quarter, 2), 1);
  ASSERT_EQ(region->GetPointCount(), 4);
  EXPECT_NEAR(region->GetPoint(1).x, 45.0f, 1e-3);
  EXPECT_NEAR(region->GetPoint(1).y, 20.0f, 1e-3);
  EXPECT_EQ(Up(region, front, quarter), 5);
}

TEST(PlanEdit, VertexDragsFollowTheEditPlane) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  // Vertex 0 of a tilted outline dragged 20 px right and 10 px up in each view.
  struct Case {
    View view;
    int mode;
    int kind;
    float polygon[3];  // where vertex 0 ends
    float region[2];
  } cases[] = {
      {kTop, 1, kDragTop, {70, 70, 70}, {70, 70}},
      {kFront, 2, kDragFront, {70, 60, 80}, {70, 60}},
      {kSide, 3, kDragSide, {50, 80, 80}, {50, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CPlanLayout layout;
    auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
    polygon->AddPoint(50, 60, 70);
    polygon->AddPoint(150, 60, 70);
    polygon->AddPoint(150, 160, 120);
    polygon->AddPoint(50, 160, 120);
    polygon->selection |= kPlanSelected;
    auto* region = static_cast<CPlanLayoutRegion*>(layout.CreateEntity(kPlanKindRegion));
    region->AddPoint(50, 60);
    region->AddPoint(150, 60);
    region->AddPoint(150, 160);
    region->selection |= kPlanSelected;
    Matrix4 m;
    ViewMatrix(c.view, m);
    struct Item {
      CPlanLayoutEntity* entity;
      float z;
    } items[] = {{polygon, 70.0f}, {region, 2.5f}};
    for (const Item& item : items) {
      const Screen start = ToScreen(c.view, 50, 60, item.z);
      // Mode 0 offers no drag plane.
      EXPECT_EQ(Down(item.entity, m, start, 0), 0);
      EXPECT_EQ(Down(item.entity, m, start, c.mode), 1);
      EXPECT_EQ(item.entity->dragState().kind, c.kind);
      EXPECT_EQ(Move(item.entity, m, {start.x + 20, start.y - 10}), 1);
      EXPECT_EQ(Up(item.entity, m, {start.x + 20, start.y - 10}), 5);
      EXPECT_EQ(item.entity->dragState().kind, 0);
    }
    EXPECT_NEAR(polygon->GetPoint(0).x, c.polygon[0], 1e-3);
    EXPECT_NEAR(polygon->GetPoint(0).y, c.polygon[1], 1e-3);
    EXPECT_NEAR(polygon->GetPoint(0).z, c.polygon[2], 1e-3);
    EXPECT_NEAR(region->GetPoint(0).x, c.region[0], 1e-3);
    EXPECT_NEAR(region->GetPoint(0).y, c.region[1], 1e-3);
    EXPECT_EQ(polygon->GetPointCount(), 4);
  }
}

TEST(PlanEdit, DragRecordAndBasePlanes) {
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  EXPECT_EQ(polygon->BeginDrag(1, 2, 10, 20, a, -1), 0);
  // The same kind again changes nothing.
  EXPECT_EQ(polygon->BeginDrag(3, 2, 30, 40, b, 7), 0);
  EXPECT_EQ(polygon->dragState().planeMode, 1);
  EXPECT_EQ(polygon->dragState().startX, 10);
  EXPECT_EQ(polygon->dragState().handle, -1);
  EXPECT_FLOAT_EQ(polygon->dragState().startWorld[2], 3.0f);
  EXPECT_EQ(polygon->BeginDrag(0, 0, 0, 0, b, -1), 0);
  EXPECT_EQ(polygon->dragState().kind, 0);
  // A perspective camera: the base plane is z = 0, y = 0 (mode 2) or x = 0 (mode 3).
  Matrix4 frustum, look, m;
  MatrixFrustum(-0.4f, 0.4f, -0.3f, 0.3f, 1.0f, 50.0f, frustum);
  MatrixLookAt(3.0f, -6.0f, 7.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, look);
  MatrixMultiply(m, frustum, look);
  for (int mode : {0, 1, 2, 3}) {
    float world[3];
    ASSERT_TRUE(polygon->ScreenToWorld(m, kW, kH, 90, 120, 5, mode, world)) << mode;
    const int axis = mode == 2 ? 1 : mode == 3 ? 0 : 2;
    EXPECT_NEAR(world[axis], 0.0f, 1e-3) << mode;
  }
  // A ray along the plane has no point on it.
  Matrix4 front;
  ViewMatrix(kFront, front);
  float world[3];
  EXPECT_FALSE(polygon->ScreenToWorld(front, kW, kH, 90, 120, 0, 1, world));
}

TEST(PlanEdit, ParallelRaysMoveNothing) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  Matrix4 top, front;
  ViewMatrix(kTop, top);
  ViewMatrix(kFront, front);
  // Top plane seen edge-on from the front: the press is taken, no drag starts.
  EXPECT_EQ(Down(polygon, front, ToScreen(kFront, 100, 0, 0), 1), 1);
  EXPECT_EQ(polygon->dragState().kind, 0);
  // A drag whose next ray runs along its plane skips that step instead of jumping to 0.
  ASSERT_EQ(Down(polygon, top, ToScreen(kTop, 100, 100, 0), 1), 1);
  EXPECT_EQ(Move(polygon, front, {30, 30}), 0);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).x, 100.0f);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).y, 100.0f);
  EXPECT_EQ(Up(polygon, top, {30, 30}), 0);
}

TEST(PlanEdit, DeleteKeyAndSmallOutlines) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  Matrix4 top;
  ViewMatrix(kTop, top);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 1), 0);  // nothing selected
  ASSERT_EQ(Move(polygon, top, ToScreen(kTop, 100, 100, 0)), 1);
  ASSERT_EQ(polygon->editor().selected, 2);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 0), 0);  // a release
  EXPECT_EQ(polygon->OnKey(45, 1), 0);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 1), 1);
  ASSERT_EQ(polygon->GetPointCount(), 3);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).y, 100.0f);
  EXPECT_FLOAT_EQ(polygon->GetPoint(2).x, 0.0f);
  EXPECT_EQ(polygon->editor().selected, -1);
  EXPECT_TRUE(polygon->flags & kPlanFlagGeometryChanged);
  // Down to two points: moves, presses and Delete do nothing.
  ASSERT_EQ(Move(polygon, top, ToScreen(kTop, 0, 0, 0)), 1);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 1), 1);
  ASSERT_EQ(polygon->GetPointCount(), 2);
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 100, 0, 0)), 0);
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 50, 50, 0)), 0);
  EXPECT_EQ(Down(polygon, top, ToScreen(kTop, 100, 0, 0), 1), 0);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 1), 0);
  EXPECT_EQ(polygon->GetPointCount(), 2);
}

TEST(PlanEdit, TheFullOutlineRefusesAnInsert) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
  // A long flat strip of 2047 points along y = 0, closed far below.
  for (int i = 0; i < CPlanLayoutPolygon::kMaxPoints - 1; ++i) polygon->AddPoint(100.0f + i * 0.01f, 100, 0);
  polygon->AddPoint(100, -500, 0);
  polygon->selection |= kPlanSelected;
  ASSERT_EQ(polygon->GetPointCount(), 2047);
  Matrix4 top;
  ViewMatrix(kTop, top);
  // Hover the closing edge (from the last point back to the first) halfway down.
  const Screen s = ToScreen(kTop, 100, -100, 0);
  ASSERT_EQ(Move(polygon, top, s), 1);
  ASSERT_EQ(polygon->editor().hoveredEdge, 2046);
  kttest::ReportCapture capture;
  EXPECT_EQ(Down(polygon, top, s, 1), 1);
  EXPECT_EQ(polygon->GetPointCount(), 2047);
  EXPECT_FALSE(polygon->flags & kPlanFlagGeometryChanged);
  bool logged = false;
  for (const std::string& line : capture.LogLines()) logged |= line.find("outline full") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(PlanEdit, TheViewerKeepsItsTouches) {
  CPlanLayout layout;
  RecordingDelegate delegate;
  layout.delegate = &delegate;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  Matrix4 top;
  ViewMatrix(kTop, top);
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 100, 50, 0)), 0);
  EXPECT_EQ(polygon->editor().hoveredEdge, -1);
  EXPECT_EQ(polygon->OnKey(kPlanKeyDelete, 1), 0);
  // Unbound: no press in the viewer, and no insert either.
  EXPECT_EQ(Down(polygon, top, ToScreen(kTop, 100, 50, 0), 1), 0);
  EXPECT_EQ(polygon->GetPointCount(), 4);
  float depth = 0.0f;
  EXPECT_EQ(polygon->HitTest(50, 150, top, 0, 0, kW, kH, &depth), 0);
}

TEST(PlanEdit, ConesFollowEditedGeometryInTheConfigurator) {
  PlanLightConeParams cone;
  cone.x = 50;
  cone.y = 50;
  cone.z = 3;
  cone.halfAngle = 30;
  cone.rays = 8;
  cone.reach = 10;
  for (ProgramVariant variant : {ProgramVariant::kViewer, ProgramVariant::kConfigurator}) {
    kttest::VariantScope scope(variant);
    CPlanLayout layout;
    CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
    std::unique_ptr<CRenderDownlight> before(layout.BuildDownlight(&cone));
    ASSERT_NE(before, nullptr);
    // The floor raised above the lamp: no room for a cone, once the bounds are new.
    for (int i = 0; i < 4; ++i) polygon->SetPoint(i, polygon->GetPoint(i).x, polygon->GetPoint(i).y, 5.0f);
    std::unique_ptr<CRenderDownlight> after(layout.BuildDownlight(&cone));
    EXPECT_EQ(after == nullptr, variant == ProgramVariant::kConfigurator);
  }
}

// An edit table against the controller's level encoder: each row edits a level built from
// the same description, and the level written afterwards equals the encoder's level with
// the points Python's own model gives (round-tripped through the reader too).
TEST(PlanEdit, EditedLevelsMatchTheIndependentEncoder) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  struct Row {
    const char* what;
    std::vector<std::vector<float>> want;  // the polygon's points after the edit
  } rows[] = {
      {"insert on edge 1", {{0, 0, 0}, {100, 0, 0}, {100, 50, 0}, {100, 100, 0}, {0, 100, 0}}},
      // Vertices 1 and 2 share a pixel in the front view: the lower index is grabbed.
      {"drag vertex 1 in the front plane", {{0, 0, 0}, {120, 0, 10}, {100, 100, 0}, {0, 100, 0}}},
      {"delete vertex 3", {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}}},
  };
  for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); ++r) {
    SCOPED_TRACE(rows[r].what);
    LevelSpec spec;
    spec.layoutId = 4;
    EntitySpec polygon;
    polygon.kind = kPlanKindPolygon;
    polygon.id = 1;
    polygon.points = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    spec.entities.push_back(polygon);
    CPlanLayout layout;
    Build(spec, &layout);
    auto* edited = static_cast<CPlanLayoutPolygon*>(layout.GetEntity(0));
    edited->selection |= kPlanSelected;
    Matrix4 top, front;
    ViewMatrix(kTop, top);
    ViewMatrix(kFront, front);
    int answer = 0;
    if (r == 0) {
      Move(edited, top, ToScreen(kTop, 100, 50, 0));
      EXPECT_EQ(Down(edited, top, ToScreen(kTop, 100, 50, 0), 1), 1);
      answer = Up(edited, top, ToScreen(kTop, 100, 50, 0));
    } else if (r == 1) {
      const Screen s = ToScreen(kFront, 100, 100, 0);
      EXPECT_EQ(Down(edited, front, s, 2), 1);
      Move(edited, front, {s.x + 20, s.y - 10});
      answer = Up(edited, front, {s.x + 20, s.y - 10});
    } else {
      Move(edited, top, ToScreen(kTop, 0, 100, 0));
      answer = edited->OnKey(kPlanKeyDelete, 1) == 1 ? 5 : 0;
    }
    EXPECT_EQ(answer, 5);
    CKTMSG geometry(0, 0, 256, 0);
    edited->ExchangeGeometry(geometry, 1);
    ASSERT_EQ(geometry.GetLength(), static_cast<int>(4 + 12 * rows[r].want.size()));
    // The stale-buffer bit stays until the next draw; the record carries it as the flags.
    spec.entities[0].flags = edited->flags;
    // The model's points within float rounding of the unprojection; the record is then
    // compared byte for byte with those values.
    ASSERT_EQ(edited->GetPointCount(), static_cast<int>(rows[r].want.size()));
    std::vector<std::vector<float>> points = rows[r].want;
    for (size_t i = 0; i < points.size(); ++i) {
      const PlanPoint3 p = edited->GetPoint(static_cast<int>(i));
      const float got[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], points[i][k], 1e-3) << i;
        points[i][k] = got[k];
      }
    }
    spec.entities[0].points = points;
    const auto hex = RunLevelTool("encode", "[{\"form\":\"message\",\"version\":1744,\"mode\":0,\"level\":" + ToJson(spec) + "}]");
    ASSERT_EQ(hex.size(), 1u);
    const std::vector<uint8_t> written = MessageBytes(layout, 1744, 0);
    std::string got;
    for (uint8_t b : written) {
      static const char* digits = "0123456789abcdef";
      got += digits[b >> 4];
      got += digits[b & 15];
    }
    EXPECT_EQ(got, hex[0]);
    CPlanLayout again;
    ASSERT_TRUE(ReadMessageBytes(again, written, 1744, 0));
    EXPECT_EQ(MessageBytes(again, 1744, 0), written);
  }
}

TEST(PlanEdit, NonFinitePointsAreNeverHoveredNorGrabbed) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout layout;
  CPlanLayoutPolygon* polygon = Square(layout, 100.0f);
  const float inf = std::numeric_limits<float>::infinity();
  polygon->SetPoint(1, std::numeric_limits<float>::quiet_NaN(), 0, 0);
  polygon->SetPoint(2, inf, 100, 0);
  Matrix4 top;
  ViewMatrix(kTop, top);
  // Edges 0 to 2 touch a broken point; edge 3 (x = 0) still answers.
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 100, 50, 0)), 0);
  EXPECT_EQ(polygon->editor().hoveredEdge, -1);
  EXPECT_EQ(Move(polygon, top, ToScreen(kTop, 0, 50, 0)), 1);
  EXPECT_EQ(polygon->editor().hoveredEdge, 3);
  EXPECT_EQ(Down(polygon, top, ToScreen(kTop, 100, 0, 0), 1), 1) << "inserts on the hovered edge";
  EXPECT_EQ(polygon->GetPointCount(), 5);
  EXPECT_FLOAT_EQ(polygon->GetPoint(4).y, 50.0f);
}

// The edge parameter against a numpy model of the rule (tools/oracles/plan_edit_oracle.py)
// over segments of every direction, ties, degenerate ones and points on either side.
TEST(PlanEdit, EdgeParametersMatchTheOracle) {
  uint32_t seed = 12345;
  auto next = [&seed](float low, float high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  std::vector<std::array<float, 7>> cases;
  for (int i = 0; i < 240; ++i) {
    float x1 = next(0, 200), y1 = next(0, 200), x2 = next(0, 200), y2 = next(0, 200);
    switch (i % 6) {
      case 0: x2 = x1; break;                   // vertical
      case 1: y2 = y1; break;                   // horizontal
      case 2: y2 = y1 + (x2 - x1); break;       // |dx| = |dy|
      case 3: if (i % 24 == 3) x2 = x1, y2 = y1; break;
      default: break;
    }
    const float t = next(-0.2f, 1.2f);
    const float px = x1 + t * (x2 - x1) + next(-14, 14);
    const float py = y1 + t * (y2 - y1) + next(-14, 14);
    cases.push_back({px, py, x1, y1, x2, y2, 10.0f});
  }
  std::ostringstream json;
  json.precision(9);
  json << "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    json << (i ? "," : "") << "[";
    for (int k = 0; k < 7; ++k) json << (k ? "," : "") << cases[i][k];
    json << "]";
  }
  json << "]";
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_edit_oracle.py", {"edge"}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream lines(out);
  int hits = 0;
  for (const auto& c : cases) {
    double want = 0;
    ASSERT_TRUE(lines >> want);
    const float got = PlanSegmentHitParam(c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
    EXPECT_NEAR(got, want, 1e-4) << c[0] << "," << c[1] << " on " << c[2] << "," << c[3] << "-" << c[4] << "," << c[5];
    hits += want >= 0 ? 1 : 0;
  }
  EXPECT_GT(hits, 40) << "the table reaches both answers";
  EXPECT_LT(hits, 200);
}
