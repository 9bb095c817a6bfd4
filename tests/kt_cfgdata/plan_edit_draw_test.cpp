// The configurator's edit handles on Mesa, one frame each: a selected polygon's vertex
// discs and its hovered-edge disc, a type-39 mesh's handles in the top and front planes
// (the box outline only in the front one), and a grid's arrow and cell lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "matrix.h"
#include "plan_draw_fixture.h"
#include "plan_geometry.h"
#include "plan_edit.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "variant_scope.h"

namespace {

class PlanEditDrawTest : public plantest::PlanDrawGLTest {
 protected:
  void SetUp() override {
    SetUpPlanDraw(plan_, -0.001f);
    const float w = static_cast<float>(gl().Width()), h = static_cast<float>(gl().Height());
    // View pixels, y down, as the plan view's overlay matrix.
    for (float& v : overlay_) v = 0.0f;
    overlay_[0] = 2.0f / w;
    overlay_[5] = -2.0f / h;
    overlay_[10] = 1.0f;
    overlay_[12] = -1.0f;
    overlay_[13] = 1.0f;
    overlay_[15] = 1.0f;
    glEnable(GL_BLEND);
  }
  void TearDown() override {
    TearDownPlanDraw(layout_);
    glDisable(GL_BLEND);
    kttest::GLTest::TearDown();
  }
  int W() { return gl().Width(); }
  int H() { return gl().Height(); }
  // The brightest channel c in the 3 x 3 view pixels about (x, y) (y down).
  int Around(int x, int y, int c) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) best = std::max(best, Channel(gl().PixelAt(x + dx, y + dy), c));
    }
    return best;
  }
  void Highlight(CPlanLayoutEntity* entity, int mode) {
    entity->DrawHighlight(255, overlay_, plan_, 0, 0, 50, 0, 0, W(), H(), mode);
    glFinish();
  }

  kttest::VariantScope configurator_{ProgramVariant::kConfigurator};
  CPlanLayout layout_;
  float plan_[16];
  float overlay_[16];
};

TEST_F(PlanEditDrawTest, PolygonVertexDiscsAndTheHoveredEdge) {
  auto* polygon = static_cast<CPlanLayoutPolygon*>(layout_.CreateEntity(kPlanKindPolygon));
  polygon->AddPoint(60, 60, 0);
  polygon->AddPoint(180, 60, 0);
  polygon->AddPoint(180, 180, 0);
  polygon->selection |= kPlanSelected;
  // Hover the middle of edge 1 (x = 180, y = 120 in the plan).
  ASSERT_EQ(polygon->OnTouchMove(180, H() - 120, plan_, 0, 0, W(), H()), 1);
  Highlight(polygon, 1);
  // Grey at half alpha over black: about 64 at each disc centre (view y = H - plan y).
  for (auto [x, y] : {std::pair{60, 60}, std::pair{180, 60}, std::pair{180, 180}, std::pair{180, 120}}) {
    EXPECT_NEAR(Around(x, H() - y, 0), 64, 12) << x << "," << y;
  }
  EXPECT_EQ(Around(120, H() - 120, 0), 0) << "between the discs";
  EXPECT_EQ(Around(60 + 12, H() - 60, 0), 0) << "past a disc's radius";
  // Mode 0: no vertex discs, the hovered edge's disc stays.
  ClearFrame();
  Highlight(polygon, 0);
  EXPECT_EQ(Around(60, H() - 60, 0), 0);
  EXPECT_NEAR(Around(180, H() - 120, 0), 64, 12);
  // Unselected: nothing.
  ClearFrame();
  polygon->selection = 0;
  Highlight(polygon, 1);
  EXPECT_EQ(Around(180, H() - 120, 0), 0);
}

TEST_F(PlanEditDrawTest, MeshHandlesInTheTopAndFrontPlanes) {
  auto* mesh = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  mesh->primitiveKind = 1;
  mesh->floatParams[0] = mesh->floatParams[1] = mesh->floatParams[2] = 80;
  mesh->objectType = 39;
  mesh->offset[0] = 120;
  mesh->offset[1] = 120;
  mesh->BuildGeometry();
  mesh->selection |= kPlanSelected;
  // Top plane: move (120, 120), turn (160, 160), width (160, 120), depth (120, 160); no outline.
  Highlight(mesh, 1);
  for (auto [x, y] : {std::pair{120, 120}, std::pair{160, 160}, std::pair{160, 120}, std::pair{120, 160}}) {
    EXPECT_NEAR(Around(x, H() - y, 0), 64, 12) << x << "," << y;
  }
  EXPECT_EQ(Around(80, H() - 100, 0), 0) << "no box outline in the top plane";
  EXPECT_EQ(mesh->GetOutlineBuffer(), -1);
  // Front plane: the move and width discs and the white box outline (its left edge at x 80).
  ClearFrame();
  Highlight(mesh, 2);
  EXPECT_NEAR(Around(120, H() - 120, 0), 64, 12);
  EXPECT_GT(Around(80, H() - 100, 0), 200) << "the outline";
  EXPECT_NE(mesh->GetOutlineBuffer(), -1);
}

// A read mesh holds its position in its own triangles and its model matrix adds it: the
// discs and the outline stand on the mesh at any position, not at twice it, in the top
// view and in a tilted one.
TEST_F(PlanEditDrawTest, HandlesAndOutlineStandOnTheMeshAtAnyPosition) {
  float tilted[16];
  MatrixRotateX(30.0f, plan_, tilted);
  for (const float x : {60.0f, 120.0f, 180.0f}) {
    SCOPED_TRACE(x);
    ClearFrame();
    auto* mesh = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
    mesh->primitiveKind = 1;
    mesh->floatParams[0] = mesh->floatParams[1] = mesh->floatParams[2] = 40;
    mesh->objectType = 23;
    mesh->offset[0] = x;
    mesh->offset[1] = 120;
    mesh->BuildGeometry();
    mesh->selection |= kPlanSelected;
    // Top view: the move disc on the centre, the turn disc on the corner (x + 20, 140).
    Highlight(mesh, 1);
    const int cx = static_cast<int>(x);
    EXPECT_NEAR(Around(cx, H() - 120, 0), 64, 12) << "move disc";
    EXPECT_NEAR(Around(cx + 20, H() - 140, 0), 64, 12) << "turn disc";
    if (2 * cx < W()) EXPECT_EQ(Around(2 * cx, H() - 120, 0), 0) << "nothing at twice the position";
    // Tilted, mode 0: the white outline on the box's left vertical edge, half way up.
    ClearFrame();
    mesh->DrawHighlight(255, overlay_, tilted, 0, 0, 50, 0, 0, W(), H(), 0);
    glFinish();
    const PlanProjected edge = ProjectPointToScreen(x - 20, 100, 20, tilted, static_cast<float>(W()),
                                                    static_cast<float>(H()));
    EXPECT_GT(Around(static_cast<int>(edge.x), static_cast<int>(edge.y), 0), 200) << "outline";
    const PlanProjected twice = ProjectPointToScreen(2 * x - 20, 100, 20, tilted,
                                                     static_cast<float>(W()), static_cast<float>(H()));
    if (twice.x < static_cast<float>(W()) - 2) {
      EXPECT_EQ(Around(static_cast<int>(twice.x), static_cast<int>(twice.y), 0), 0);
    }
    layout_.Clear();
  }
}

TEST_F(PlanEditDrawTest, AType40MeshShowsItsOutlineAtHalfAlpha) {
  auto* mesh = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  mesh->primitiveKind = 1;
  mesh->floatParams[0] = mesh->floatParams[1] = mesh->floatParams[2] = 80;
  mesh->offset[0] = 120;
  mesh->offset[1] = 120;
  mesh->BuildGeometry();
  mesh->objectType = 40;
  mesh->DrawSolid(255, plan_, nullptr, 1);
  glFinish();
  // The box's left edge at plan x 80: white at 128 over black.
  EXPECT_NEAR(Around(80, H() - 120, 0), 128, 20);
  EXPECT_EQ(Around(120, H() - 120, 0), 0);
  EXPECT_NE(mesh->GetEdgeBuffer(), -1);
  mesh->ResetGLCache();
  EXPECT_EQ(mesh->GetEdgeBuffer(), -1);
  // The viewer's type-40 pass draws no outline.
  kttest::VariantScope viewer(ProgramVariant::kViewer);
  ClearFrame();
  mesh->DrawSolid(255, plan_, nullptr, 1);
  glFinish();
  EXPECT_EQ(Around(80, H() - 120, 0), 0);
}

TEST_F(PlanEditDrawTest, GridArrowAndCellLines) {
  auto* holder = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  holder->objectType = 53;
  holder->offset[0] = 120;
  holder->offset[1] = 120;
  auto* grid = static_cast<CPlanLayoutMeshGrid*>(holder->AddChild(1, CKTString("grid")));
  ASSERT_TRUE(grid->SetGridSize(2, 2));
  grid->scaleX = 160;
  grid->scaleY = 160;
  grid->points()[0].flags = 1;
  grid->DrawSolid(255, plan_, nullptr, 0);
  glFinish();
  // The arrow points along +y at the grid's top edge: (120, 200 + 0.25) down to (120, 200 - 0.25);
  // at this scale it is the short vertical stroke, in (0.8, 0.25, 1.0).
  const uint32_t vertices = static_cast<uint32_t>(grid->MakeGridLineVertices().size() / 6);
  EXPECT_EQ(vertices, 6u + 2u * 12u);
  // A cell line: the middle column x = 120 from y 40 to 200, white.
  EXPECT_GT(Around(120, H() - 80, 1), 200);
  EXPECT_GT(Around(120, H() - 80, 2), 200);
  // The edge from the flagged corner (40, 40) runs to blue.
  EXPECT_GT(Around(42, H() - 40, 2), 200);
  EXPECT_LT(Around(42, H() - 40, 0), 60);
  EXPECT_NE(grid->GetLineBuffer(), -1);
  // A context loss forgets the line buffer; the next draw makes it again.
  grid->ResetGLCache();
  EXPECT_EQ(grid->GetLineBuffer(), -1);
  grid->DrawSolid(255, plan_, nullptr, 0);
  EXPECT_NE(grid->GetLineBuffer(), -1);
}

}  // namespace
