// The configurator's mesh and mesh-grid editing without GL: handles by object type, moves
// in the three edit planes, the bearing turn, size drags reaching the children and their
// change bits, grid control points (flagging, plane of the drag, flat grids), the placement
// probe, pick targets and hit tests; the viewer keeps its behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "ktmsg.h"
#include "matrix.h"
#include "plan_edit.h"
#include "plan_edit_views.h"
#include "plan_mesh.h"
#include "plan_test_util.h"
#include "test_support.h"
#include "variant_scope.h"

using namespace plantest;
using namespace planedittest;

namespace {

// A box of (sx, sy, sz) around the mesh's own origin.
CPlanLayoutMesh* ShapeBox(CPlanLayoutMesh* mesh, float sx, float sy, float sz) {
  mesh->primitiveKind = 1;
  mesh->floatParams[0] = sx;
  mesh->floatParams[1] = sy;
  mesh->floatParams[2] = sz;
  mesh->BuildGeometry();
  return mesh;
}

CPlanLayoutMesh* Mesh(CPlanLayout& level, int32_t type, float size, float x, float y, float z) {
  auto* mesh = static_cast<CPlanLayoutMesh*>(level.CreateEntity(kPlanKindMesh));
  mesh->objectType = type;
  mesh->offset[0] = x;
  mesh->offset[1] = y;
  mesh->offset[2] = z;
  // As a read mesh is: its own triangles built at its position.
  ShapeBox(mesh, size, size, size);
  mesh->selection |= kPlanSelected;
  return mesh;
}

Screen Centre(const CFloatRect& r) {
  return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
}

int Down(CPlanLayoutEntity* e, const float* m, Screen s, int mode, int keys = 1) {
  return e->OnTouchDown(s.x, s.y, keys, m, 0, 0, kW, kH, mode);
}
int Move(CPlanLayoutEntity* e, const float* m, Screen s) { return e->OnTouchMove(s.x, s.y, m, 0, 0, kW, kH); }
int Up(CPlanLayoutEntity* e, const float* m, Screen s) { return e->OnTouchUp(s.x, s.y, m, 0, 0, kW, kH); }

void Perspective(float* out) {
  Matrix4 frustum, look;
  MatrixFrustum(-0.4f, 0.4f, -0.4f, 0.4f, 1.0f, 500.0f, frustum);
  MatrixLookAt(60.0f, -80.0f, 150.0f, 50.0f, 60.0f, 0.0f, 0.0f, 0.0f, 1.0f, look);
  MatrixMultiply(out, frustum, look);
}

// The same camera with the screen's x mirrored, as the plan's frame is: the boxes, wound
// inward, face it with their outer sides.
void MirroredPerspective(float* out) {
  Perspective(out);
  for (int c = 0; c < 4; ++c) out[4 * c] = -out[4 * c];
}

}  // namespace

TEST(PlanMeshEdit, HandlesFollowTheObjectType) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  struct Case {
    int32_t type;
    int offered[8];  // by kind
  } cases[] = {
      {0, {0, 0, 1, 0, 1, 0, 0, 0}},  {39, {0, 0, 1, 0, 1, 1, 1, 0}}, {41, {0, 0, 1, 0, 1, 1, 1, 0}},
      {53, {0, 0, 1, 0, 1, 1, 1, 0}}, {43, {0, 0, 1, 0, 1, 0, 1, 1}}, {44, {0, 0, 1, 0, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    CPlanLayoutMesh* mesh = Mesh(level, c.type, 2, 0, 0, 0);
    for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(mesh->HasEditHandle(kind), c.offered[kind]) << c.type << " kind " << kind;
  }
  // Handle points in the own box (-1..1 on every axis); types 43 and 44 centre z.
  struct Point {
    int32_t type;
    int kind;
    float want[3];
  } points[] = {
      {0, 2, {0, 0, 1}},  {0, 4, {1, 1, 1}},   {0, 5, {1, 0, 1}},  {0, 6, {0, 1, 1}}, {0, 7, {0, 0, -1}},
      {43, 2, {0, 0, 0}}, {43, 4, {0, -1, 1}}, {43, 5, {1, 0, 0}}, {43, 6, {0, 1, 0}},
  };
  for (const Point& p : points) {
    CPlanLayoutMesh* mesh = Mesh(level, p.type, 2, 5, 5, 5);
    float got[3];
    ASSERT_TRUE(mesh->GetEditHandlePoint(p.kind, got));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], p.want[i], 1e-5) << p.type << " kind " << p.kind;
  }
  CPlanLayoutMesh* mesh = Mesh(level, 0, 2, 0, 0, 0);
  Matrix4 top;
  ViewMatrix(kTop, top);
  const CFloatRect none = mesh->GetEditHandleRect(3, top, kW, kH);
  EXPECT_EQ(none.width, 0.0f);
  EXPECT_EQ(none.x, 0.0f);
  const CFloatRect move = mesh->GetEditHandleRect(2, top, kW, kH);
  EXPECT_FLOAT_EQ(move.width, 20.0f);
  float centre[3];
  mesh->offset[0] = 7;
  mesh->GetCentre(centre);
  EXPECT_FLOAT_EQ(centre[0], 7.0f);
}

// A read mesh has its position in its own triangles and its model matrix adds it: the
// handles and the outline must take the box of the geometry without it, or they stand at
// twice the position. In the top and a tilted view, wherever the mesh stands (also turned,
// at the view's edge and far off), the move handle sits on the top of the mesh's centre, a
// drag from there moves the mesh, and the handle follows it.
TEST(PlanMeshEdit, HandlesSitOnTheMeshWhereverItStands) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  const struct {
    const char* name;
    float x, y, z, angle;
  } places[] = {{"origin", 0, 0, 0, 0},         {"at 30", 30, 0, 0, 0},
                {"at 60", 60, 0, 0, 0},         {"turned", 60, 40, 5, 30},
                {"at the view's edge", 195, 195, 0, 0}, {"far off", 1e6f, 0, 0, 0}};
  for (const bool tilted : {false, true}) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(place.name) + (tilted ? ", tilted" : ", top"));
      CPlanLayout level;
      CPlanLayoutMesh* mesh = Mesh(level, 23, 20, place.x, place.y, place.z);
      mesh->angle = place.angle;
      Matrix4 m;
      if (tilted) {
        MirroredPerspective(m);
      } else {
        ViewMatrix(kTop, m);
      }
      // The own box is the geometry's, without the position.
      float point[3];
      ASSERT_TRUE(mesh->GetEditHandlePoint(kDragRotate, point));
      EXPECT_FLOAT_EQ(point[0], 10.0f);
      EXPECT_FLOAT_EQ(point[2], 10.0f);
      const CFloatRect rect = mesh->GetEditHandleRect(kDragTop, mesh->GetModelMatrix(m), kW, kH);
      const PlanProjected top = ProjectPointToScreen(place.x, place.y, place.z + 10, m, kW, kH);
      EXPECT_NEAR(rect.x + rect.width / 2, top.x, 0.5f);
      EXPECT_NEAR(rect.y + rect.height / 2, top.y, 0.5f);
      if (!(top.x >= 0 && top.x < kW && top.y >= 0 && top.y < kH)) continue;
      // A drag from the mesh's centre moves it, and the handle goes along.
      const Screen from{static_cast<int>(top.x), static_cast<int>(top.y)};
      const Screen to{from.x - 8, from.y + 6};
      ASSERT_EQ(Down(mesh, m, from, 1), 1);
      ASSERT_EQ(mesh->dragState().kind, kDragTop);
      Move(mesh, m, to);
      EXPECT_EQ(Up(mesh, m, to), 5);
      EXPECT_GT(std::hypot(mesh->offset[0] - place.x, mesh->offset[1] - place.y), 1.0f);
      EXPECT_FLOAT_EQ(mesh->offset[2], place.z);
      const PlanProjected moved =
          ProjectPointToScreen(mesh->offset[0], mesh->offset[1], place.z + 10, m, kW, kH);
      EXPECT_NEAR(moved.x, top.x + static_cast<float>(to.x - from.x), 0.5f);
      EXPECT_NEAR(moved.y, top.y + static_cast<float>(to.y - from.y), 0.5f);
      const CFloatRect after = mesh->GetEditHandleRect(kDragTop, mesh->GetModelMatrix(m), kW, kH);
      EXPECT_NEAR(after.x + after.width / 2, moved.x, 0.5f);
      EXPECT_NEAR(after.y + after.height / 2, moved.y, 0.5f);
      // Its own triangles went along: the box is still its geometry's.
      ASSERT_TRUE(mesh->GetEditHandlePoint(kDragRotate, point));
      EXPECT_NEAR(point[0], 10.0f, 1e-3);
    }
  }
}

TEST(PlanMeshEdit, MovesFollowTheEditPlaneAndTheReleaseAnswers5) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  struct Case {
    View view;
    int mode;
    int kind;
    float want[3];
  } cases[] = {
      {kTop, 1, kDragTop, {70, 70, 0}},
      {kFront, 2, kDragFront, {70, 60, 10}},
      {kSide, 3, kDragSide, {50, 80, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CPlanLayout level;
    CPlanLayoutMesh* mesh = Mesh(level, 0, 20, 50, 60, 0);
    Matrix4 m;
    ViewMatrix(c.view, m);
    const Screen handle = Centre(mesh->GetEditHandleRect(2, mesh->GetModelMatrix(m), kW, kH));
    // Mode 0: the press is taken, no drag starts.
    EXPECT_EQ(Down(mesh, m, handle, 0), 1);
    EXPECT_EQ(mesh->dragState().kind, 0);
    ASSERT_EQ(Down(mesh, m, handle, c.mode), 1);
    EXPECT_EQ(mesh->dragState().kind, c.kind);
    EXPECT_EQ(Move(mesh, m, {handle.x + 20, handle.y - 10}), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mesh->offset[i], c.want[i], 1e-3) << i;
    EXPECT_EQ(Up(mesh, m, {handle.x + 20, handle.y - 10}), 5);
    EXPECT_EQ(mesh->dragState().kind, 0);
    EXPECT_EQ(mesh->meshDrag().startX, 0.0f);
    EXPECT_EQ(Up(mesh, m, handle), 0);
  }
}

TEST(PlanMeshEdit, TheTurnIsTheBearingChangeWithoutWrapping) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  CPlanLayoutMesh* mesh = Mesh(level, 0, 20, 100, 100, 0);
  mesh->angle = 15.0f;
  float c[3];
  mesh->GetCentre(c);
  const double pi = 3.14159265358979323846;
  const float start[3] = {c[0] + 30 * static_cast<float>(std::cos(170 * pi / 180)),
                          c[1] + 30 * static_cast<float>(std::sin(170 * pi / 180)), 10};
  const float end[3] = {c[0] + 30 * static_cast<float>(std::cos(-170 * pi / 180)),
                        c[1] + 30 * static_cast<float>(std::sin(-170 * pi / 180)), 10};
  mesh->BeginDrag(1, kDragRotate, 0, 0, start, -1);
  const float delta[3] = {end[0] - start[0], end[1] - start[1], 0};
  mesh->DragTo(0, 0, end, delta, kDragRotate);
  EXPECT_NEAR(mesh->meshDrag().rotationChange, -340.0f, 1e-3);
  EXPECT_NEAR(mesh->angle, 15.0f - 340.0f, 1e-3);
  // Kinds outside 1..8 do nothing.
  mesh->DragTo(0, 0, end, delta, 9);
  EXPECT_NEAR(mesh->angle, -325.0f, 1e-3);
  EXPECT_EQ(mesh->BeginDrag(0, 0, 0, 0, end, -1), 5);
  // A handle index naming no child: the mesh itself moves.
  mesh->BeginDrag(1, kDragTop, 0, 0, start, 7);
  const float shift[3] = {3, 4, 0};
  mesh->DragTo(0, 0, start, shift, kDragTop);
  EXPECT_FLOAT_EQ(mesh->offset[0], 103.0f);
  EXPECT_FLOAT_EQ(mesh->offset[1], 104.0f);
}

TEST(PlanMeshEdit, SizeDragsReachTheChildrenAndOnlyChangedOnesAreWritten) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  CPlanLayoutMesh* holder = Mesh(level, 39, 20, 50, 60, 0);
  CPlanLayoutMesh* wall = ShapeBox(holder->AddChild(0, CKTString("wall")), 20, 20, 20);
  wall->objectType = 28;
  CPlanLayoutMesh* plain = ShapeBox(holder->AddChild(0, CKTString("plain")), 20, 20, 20);
  auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
  ASSERT_TRUE(grid->SetGridSize(2, 2));
  holder->InvalidateBounds();
  Matrix4 top;
  ViewMatrix(kTop, top);
  const Screen handle = Centre(holder->GetEditHandleRect(kDragWidth, holder->GetModelMatrix(top), kW, kH));
  ASSERT_EQ(Down(holder, top, handle, 1), 1);
  ASSERT_EQ(holder->dragState().kind, kDragWidth);
  EXPECT_FLOAT_EQ(holder->meshDrag().startSize, 20.0f);
  // 30 px to the left: past zero, the size goes negative and is kept.
  ASSERT_EQ(Move(holder, top, {handle.x - 30, handle.y}), 1);
  EXPECT_NEAR(holder->meshDrag().currentSize, -10.0f, 1e-3);
  EXPECT_NEAR(wall->floatParams[0], -10.0f, 1e-3);
  EXPECT_NEAR(grid->scaleX, -9.0f, 1e-3);
  EXPECT_FLOAT_EQ(plain->floatParams[0], 20.0f);
  EXPECT_TRUE(wall->selection & 0x08);
  EXPECT_TRUE(grid->selection & 0x08);
  EXPECT_FALSE(plain->selection & 0x78);
  EXPECT_EQ(Up(holder, top, {handle.x - 30, handle.y}), 5);
  CKTMSG message(0, 0, 256, 0);
  holder->ExchangeGeometry(message, 1);
  message.Rewind();
  for (int i = 0; i < 4; ++i) message.ReadFloat();
  EXPECT_EQ(message.ReadU32(), 2u) << "the wall and the grid";
  EXPECT_EQ(message.ReadU32(), static_cast<uint32_t>(wall->id));
  EXPECT_FALSE(wall->selection & 0x38);
  EXPECT_FALSE(grid->selection & 0x78);
  // The grid's own size values: 0.9 x; a plain mesh reacts to nothing.
  grid->SetEditValue(kDragDepth, 10.0f);
  EXPECT_FLOAT_EQ(grid->scaleY, 9.0f);
  plain->SetEditValue(kDragWidth, 3.0f);
  EXPECT_FLOAT_EQ(plain->floatParams[0], 20.0f);
}

TEST(PlanMeshEdit, GridControlPoints) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  CPlanLayoutMesh* holder = Mesh(level, 53, 20, 50, 60, 0);
  auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
  ASSERT_TRUE(grid->SetGridSize(2, 2));
  grid->scaleX = 40;
  grid->scaleY = 40;
  holder->InvalidateBounds();
  Matrix4 top;
  ViewMatrix(kTop, top);
  // Point (2, 1) = index 5 lies at local (20, 0): world (70, 60).
  const Screen p5 = ToScreen(kTop, 70, 60, 0);
  EXPECT_EQ(grid->HitTestVertex(p5.x, p5.y, top, kW, kH), 5);
  EXPECT_EQ(Move(holder, top, p5), 0);
  EXPECT_EQ(grid->hoveredPoint(), 5);
  // Right-clicking twice leaves the flag as it was.
  EXPECT_EQ(Down(holder, top, p5, 1, 2), 1);
  EXPECT_EQ(grid->points()[5].flags, 1u);
  EXPECT_EQ(Down(holder, top, p5, 1, 2), 1);
  EXPECT_EQ(grid->points()[5].flags, 0u);
  // A drag in the top plane, 10 px right: x grows by 10 / 40.
  ASSERT_EQ(Down(holder, top, p5, 1), 1);
  EXPECT_EQ(holder->dragState().kind, kDragTop);
  EXPECT_EQ(holder->dragState().handle, 0);
  EXPECT_EQ(Move(holder, top, {p5.x + 10, p5.y}), 1);
  EXPECT_NEAR(grid->points()[5].x, 0.75f, 1e-5);
  EXPECT_TRUE(grid->selection & 0x40);
  EXPECT_EQ(Up(holder, top, {p5.x + 10, p5.y}), 5);
}

TEST(PlanMeshEdit, ControlPointDragsStartOnTheParentsPlane) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  // The parent's box reaches z = 10, the grid lies at z = 0: in perspective the two planes
  // give different points under one pixel.
  CPlanLayoutMesh* holder = Mesh(level, 53, 20, 50, 60, 0);
  auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
  ASSERT_TRUE(grid->SetGridSize(2, 2));
  grid->scaleX = 40;
  grid->scaleY = 40;
  holder->InvalidateBounds();
  Matrix4 m;
  Perspective(m);
  const PlanProjected p = ProjectPointToScreen(20, 0, 0, holder->GetModelMatrix(m), kW, kH);
  const Screen s{static_cast<int>(p.x), static_cast<int>(p.y)};
  const int index = grid->HitTestVertex(s.x, s.y, m, kW, kH);
  ASSERT_GE(index, 0);
  const CPlanLayoutMeshGrid::ControlPoint before = grid->points()[static_cast<size_t>(index)];
  ASSERT_EQ(Down(holder, m, s, 1), 1);
  ASSERT_EQ(holder->dragState().kind, kDragTop);
  // Not moved yet: nothing changes.
  EXPECT_EQ(Move(holder, m, s), 1);
  EXPECT_NEAR(grid->points()[static_cast<size_t>(index)].x, before.x, 1e-5);
  EXPECT_NEAR(grid->points()[static_cast<size_t>(index)].y, before.y, 1e-5);
  Up(holder, m, s);
}

TEST(PlanMeshEdit, PointDragsWithoutAPlaneOrAGridSizeMoveOnlyZ) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  struct Case {
    int mode;
    float scale;
  } cases[] = {{0, 40}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CPlanLayout level;
    CPlanLayoutMesh* holder = Mesh(level, 53, 20, 50, 0, 0);
    auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
    ASSERT_TRUE(grid->SetGridSize(1, 1));
    grid->scaleX = c.scale;
    grid->scaleY = c.scale;
    holder->InvalidateBounds();
    Matrix4 front;
    ViewMatrix(kFront, front);
    const PlanProjected p = ProjectPointToScreen(grid->points()[0].x * c.scale, 0, 0, holder->GetModelMatrix(front), kW, kH);
    const Screen s{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
    const int index = grid->HitTestVertex(s.x, s.y, front, kW, kH);
    ASSERT_GE(index, 0);
    const CPlanLayoutMeshGrid::ControlPoint before = grid->points()[static_cast<size_t>(index)];
    ASSERT_EQ(Down(holder, front, s, c.mode), 1);
    EXPECT_EQ(holder->dragState().kind, c.mode == 0 ? kDragPointZ : kDragFront);
    Move(holder, front, {s.x + 15, s.y - 12});
    const CPlanLayoutMeshGrid::ControlPoint& after = grid->points()[static_cast<size_t>(index)];
    EXPECT_FLOAT_EQ(after.x, before.x);
    EXPECT_FLOAT_EQ(after.y, before.y);
    EXPECT_NEAR(after.z, before.z + 12, 1e-3);
    EXPECT_EQ(Up(holder, front, s), 5);
  }
}

TEST(PlanMeshEdit, PlacementProbeTakesTheNearestAcceptedFace) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  Matrix4 m;
  MirroredPerspective(m);
  CPlanLayoutMesh* floor = Mesh(level, 18, 20, 0, 0, 0);
  // The probe's transform for a top-level mesh is the plan transform: the own frame.
  const PlanProjected top = ProjectPointToScreen(2, 3, 10, m, kW, kH);
  PlacementHit hit;
  float depth = 0;
  struct Case {
    int kind;
    int want;
  } cases[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(floor->HitTestEditHandle(static_cast<int>(top.x), static_cast<int>(top.y), m, 0, 0, kW, kH,
                                       &depth, &hit, c.kind),
              c.want)
        << c.kind;
  }
  ASSERT_EQ(floor->HitTestEditHandle(static_cast<int>(top.x), static_cast<int>(top.y), m, 0, 0, kW, kH,
                                     &depth, &hit, 2),
            1);
  EXPECT_EQ(hit.found, 1);
  EXPECT_NEAR(hit.point[2], 10.0f, 1e-3) << "the upper face, nearer the camera";
  // The oracle: the pointer's ray cut with the plane z = 10.
  float ray[3];
  ASSERT_TRUE(CPlanLayoutEntity::UnprojectToPlane(m, kW, kH, static_cast<int>(top.x), static_cast<int>(top.y), 0, 10.0f, ray));
  EXPECT_NEAR(hit.point[0], ray[0], 1e-2);
  EXPECT_NEAR(hit.point[1], ray[1], 1e-2);
  EXPECT_NEAR(hit.normal[2], 1.0f, 1e-5);
  // A wall answers kind 1 with a vertical face.
  CPlanLayoutMesh* wall = Mesh(level, 28, 20, 0, 0, 0);
  const PlanProjected side = ProjectPointToScreen(2, -10, 3, m, kW, kH);
  ASSERT_EQ(wall->HitTestEditHandle(static_cast<int>(side.x), static_cast<int>(side.y), m, 0, 0, kW, kH,
                                    &depth, &hit, 1),
            1);
  EXPECT_NEAR(std::fabs(hit.normal[2]), 0.0f, 0.05f) << hit.normal[0] << "," << hit.normal[1];
  EXPECT_NEAR(hit.point[1], -10.0f, 1e-3) << hit.point[0] << "," << hit.point[2];
  ASSERT_TRUE(CPlanLayoutEntity::UnprojectToPlane(m, kW, kH, static_cast<int>(side.x), static_cast<int>(side.y), 1, -10.0f, ray));
  EXPECT_NEAR(hit.point[0], ray[0], 1e-2);
  EXPECT_NEAR(hit.point[2], ray[2], 1e-2);
}

TEST(PlanMeshEdit, PickTargetsAndHitTestsOfTheConfigurator) {
  CPlanLayout level;
  CPlanLayoutMesh* lamp = Mesh(level, 53, 20, 100, 100, 0);
  CPlanLayoutMesh* part = ShapeBox(lamp->AddChild(0, CKTString("part")), 4, 4, 4);
  CPlanLayoutMesh* fixture = Mesh(level, 40, 20, 0, 0, 0);
  CPlanLayoutMesh* bulb = ShapeBox(fixture->AddChild(0, CKTString("bulb")), 4, 4, 4);
  Matrix4 top;
  ViewMatrix(kTop, top);
  float depth = 0;
  // The viewer: its own picking rules (not pickable: no hit) and itself as target.
  EXPECT_EQ(part->GetPickTarget(), part);
  // A top-level mesh's own triangles carry its position: around (100, 100) here.
  EXPECT_EQ(lamp->HitTest(105, 95, top, 0, 0, kW, kH, &depth), 0);
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  EXPECT_EQ(part->GetPickTarget(), lamp);
  EXPECT_EQ(bulb->GetPickTarget(), bulb);
  EXPECT_EQ(lamp->HitTest(105, 95, top, 0, 0, kW, kH, &depth), 1);
  lamp->displayAlpha = 0;
  EXPECT_EQ(lamp->HitTest(105, 95, top, 0, 0, kW, kH, &depth), 1);
  EXPECT_EQ(part->HitTest(100, 100, top, 0, 0, kW, kH, &depth), 1);
  EXPECT_EQ(part->HitTest(140, 100, top, 0, 0, kW, kH, &depth), 0);
}

TEST(PlanMeshEdit, TheConfiguratorsMeshPressesWithoutRelease) {
  CPlanLayout level;
  RecordingDelegate delegate;
  level.delegate = &delegate;
  CPlanLayoutMesh* mesh = Mesh(level, 41, 60, 100, 100, 0);
  mesh->deviceRefA = 3;
  mesh->BindDevice();
  ASSERT_NE(mesh->binding(), nullptr);
  Matrix4 top;
  ViewMatrix(kTop, top);
  {
    kttest::VariantScope configurator(ProgramVariant::kConfigurator);
    // Inside the box, off the handles: the device press; the release sends nothing.
    EXPECT_EQ(Down(mesh, top, {80, 120}, 1), 1);
    EXPECT_EQ(Up(mesh, top, {80, 120}), 0);
    ASSERT_EQ(delegate.calls.size(), 2u);
    EXPECT_EQ(delegate.calls[1].what, "send");
    EXPECT_EQ(delegate.calls[1].a, 1);
    EXPECT_EQ(Down(mesh, top, {5, 5}, 1), 0);
  }
  delegate.calls.clear();
  EXPECT_EQ(Up(mesh, top, {80, 120}), 1);
  ASSERT_EQ(delegate.calls.size(), 2u);
  EXPECT_EQ(delegate.calls[1].a, 0) << "the viewer's release";
}

// Edit rows against the controller's encoder: after a size drag and after a control-point
// drag the mesh's geometry message equals the one Python builds from its own model of the
// edit, with only the changed children and their bits.
TEST(PlanMeshEdit, GeometryAfterEditsMatchesTheIndependentEncoder) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row == 0 ? "width drag" : "control-point drag");
    CPlanLayout level;
    CPlanLayoutMesh* holder = Mesh(level, row == 0 ? 39 : 53, 20, 50, 60, 0);
    CPlanLayoutMesh* wall = ShapeBox(holder->AddChild(0, CKTString("wall")), 20, 20, 20);
    wall->objectType = 28;
    wall->id = 11;
    CPlanLayoutMesh* plain = ShapeBox(holder->AddChild(0, CKTString("plain")), 20, 20, 20);
    plain->id = 12;
    auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
    grid->id = 13;
    ASSERT_TRUE(grid->SetGridSize(2, 2));
    grid->scaleX = 40;
    grid->scaleY = 40;
    holder->InvalidateBounds();
    Matrix4 top;
    ViewMatrix(kTop, top);
    std::string children;
    auto points = [&](int moved, float x) {
      std::string out;
      for (size_t i = 0; i < grid->points().size(); ++i) {
        const auto& p = grid->points()[i];
        const float px = static_cast<int>(i) == moved ? x : p.x;
        out += std::string(i ? "," : "") + "[" + std::to_string(px) + "," + std::to_string(p.y) + "," +
               std::to_string(p.z) + "," + std::to_string(p.u) + "," + std::to_string(p.v) + ",0]";
      }
      return out;
    };
    if (row == 0) {
      const Screen handle = Centre(holder->GetEditHandleRect(kDragWidth, holder->GetModelMatrix(top), kW, kH));
      ASSERT_EQ(Down(holder, top, handle, 1), 1);
      Move(holder, top, {handle.x + 10, handle.y});
      EXPECT_EQ(Up(holder, top, {handle.x + 10, handle.y}), 5);
      // Python's model: the size 20 + 10 reaches the wall (type 28) and the grid (0.9 x).
      children = "{\"id\":11,\"flags\":8,\"params\":[30,20,20]},{\"id\":13,\"flags\":8,\"grid\":{\"scale\":[27,40],\"points\":[" +
                 points(-1, 0) + "]}}";
    } else {
      const Screen p5 = ToScreen(kTop, 70, 60, 0);
      ASSERT_EQ(Down(holder, top, p5, 1), 1);
      Move(holder, top, {p5.x + 10, p5.y});
      EXPECT_EQ(Up(holder, top, {p5.x + 10, p5.y}), 5);
      // Point 5 from x 0.5 to 0.5 + 10 / 40.
      children = "{\"id\":13,\"flags\":64,\"grid\":{\"scale\":[40,40],\"points\":[" + points(5, 0.75f) + "]}}";
    }
    const auto hex = RunLevelTool("exchange", "[{\"offset\":[50,60,0],\"angle\":0,\"children\":[" + children + "]}]");
    ASSERT_EQ(hex.size(), 1u);
    CKTMSG message(0, 0, 512, 0);
    holder->ExchangeGeometry(message, 1);
    // Word for word: ids, counts and bits exactly, floats within the rounding of the
    // unprojection (a differing word must be a normal float on both sides).
    const std::vector<uint8_t> want = kttest::FromHex(hex[0]);
    ASSERT_EQ(static_cast<size_t>(message.GetLength()), want.size());
    for (size_t i = 0; i + 3 < want.size(); i += 4) {
      uint32_t a = 0, b = 0;
      std::memcpy(&a, message.GetBody() + i, 4);
      std::memcpy(&b, want.data() + i, 4);
      if (a == b) continue;
      float fa = 0, fb = 0;
      std::memcpy(&fa, &a, 4);
      std::memcpy(&fb, &b, 4);
      EXPECT_TRUE(std::isnormal(fa) && std::isnormal(fb) && std::fabs(fa - fb) <= 1e-4f * std::max(1.0f, std::fabs(fb)))
          << "word " << i / 4 << ": " << fa << " vs " << fb;
    }
    EXPECT_FALSE(grid->selection & 0x78);
  }
}

// Turns and handle centres against the numpy models (tools/oracles/plan_edit_oracle.py).
TEST(PlanMeshEdit, TurnsAndHandleCentresMatchTheOracle) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CPlanLayout level;
  CPlanLayoutMesh* mesh = Mesh(level, 39, 20, 30, 40, 0);
  float c[3];
  mesh->GetCentre(c);
  const float pairs[][4] = {{170, -170, 30, 30}, {-170, 170, 12, 40}, {10, 100, 5, 50}, {-90, 90, 20, 20}, {179, -1, 8, 9}};
  std::ostringstream json;
  json << "[";
  std::vector<float> got;
  for (size_t i = 0; i < sizeof(pairs) / sizeof(pairs[0]); ++i) {
    const double a = pairs[i][0] * M_PI / 180, b = pairs[i][1] * M_PI / 180;
    const float start[3] = {c[0] + pairs[i][2] * static_cast<float>(std::cos(a)), c[1] + pairs[i][2] * static_cast<float>(std::sin(a)), 10};
    const float end[3] = {c[0] + pairs[i][3] * static_cast<float>(std::cos(b)), c[1] + pairs[i][3] * static_cast<float>(std::sin(b)), 10};
    mesh->BeginDrag(1, kDragRotate, 0, 0, start, -1);
    const float delta[3] = {end[0] - start[0], end[1] - start[1], 0};
    mesh->DragTo(0, 0, end, delta, kDragRotate);
    got.push_back(mesh->meshDrag().rotationChange);
    mesh->BeginDrag(0, 0, 0, 0, end, -1);
    json << (i ? "," : "") << "[" << c[0] << "," << c[1] << "," << start[0] << "," << start[1] << "," << end[0] << "," << end[1] << "]";
  }
  json << "]";
  bool ok = false;
  std::string out = kttest::RunPythonWithInput("tools/oracles/plan_edit_oracle.py", {"bearing"}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream turns(out);
  for (float g : got) {
    double want = 0;
    ASSERT_TRUE(turns >> want);
    EXPECT_NEAR(g, want, 1e-2);
  }
  // Handle centres of a type-39 mesh under a perspective camera.
  Matrix4 m;
  Perspective(m);
  const float* model = mesh->GetModelMatrix(m);
  std::ostringstream request;
  request.precision(9);
  request << "{\"w\":" << kW << ",\"h\":" << kH << ",\"matrix\":[";
  for (int i = 0; i < 16; ++i) request << (i ? "," : "") << model[i];
  request << "],\"points\":[";
  const int kinds[] = {kDragTop, kDragRotate, kDragWidth, kDragDepth};
  for (int i = 0; i < 4; ++i) {
    float p[3];
    ASSERT_TRUE(mesh->GetEditHandlePoint(kinds[i], p));
    request << (i ? "," : "") << "[" << p[0] << "," << p[1] << "," << p[2] << "]";
  }
  request << "]}";
  out = kttest::RunPythonWithInput("tools/oracles/plan_edit_oracle.py", {"centres"}, request.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream centres(out);
  for (int kind : kinds) {
    double x = 0, y = 0;
    ASSERT_TRUE(centres >> x >> y);
    const CFloatRect r = mesh->GetEditHandleRect(kind, model, kW, kH);
    EXPECT_NEAR(r.x + r.width / 2, x, 1e-2) << kind;
    EXPECT_NEAR(r.y + r.height / 2, y, 1e-2) << kind;
  }
}
