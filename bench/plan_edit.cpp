// The configurator's plan editing: the placement probe per pointer move over a floor mesh
// of 10,000 and 100,000 triangles against a bare loop projecting the same vertices with
// ProjectPointToScreen; a frame with a selected type-53 mesh (a box part and a 32 x 32
// grid) against the same frame unselected.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "bench_context.h"
#include "draw_list.h"
#include "matrix.h"
#include "plan_edit.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_floor.h"
#include "plan_polygon.h"
#include "program_variant.h"
#include "shader_set.h"

namespace {

constexpr int kView = 64;

// A camera over the plan with the screen's x mirrored, as the plan's frame is.
void Camera(float* out) {
  float projection[16], look[16];
  MatrixFrustum(-1, 1, -1, 1, 1, 40, projection);
  MatrixLookAt(0, -4, 12, 0, 0, 0, 0, 0, 1, look);
  MatrixMultiply(out, projection, look);
  for (int c = 0; c < 4; ++c) out[4 * c] = -out[4 * c];
}

struct Floor {
  CPlanLayout level;
  CPlanLayoutMesh* mesh = nullptr;
};

// A flat type-18 sheet of `triangles` upward faces about the origin.
Floor& FloorOf(int triangles) {
  static std::map<int, std::unique_ptr<Floor>> made;
  std::unique_ptr<Floor>& slot = made[triangles];
  if (slot) return *slot;
  slot = std::make_unique<Floor>();
  // Wound so that the upward faces face this camera (the probe takes front faces only).
  Matrix4 m;
  Camera(m);
  benchplan::FloorArrays floor = benchplan::FacingFloor(triangles, m);
  slot->mesh = static_cast<CPlanLayoutMesh*>(slot->level.CreateEntity(kPlanKindMesh));
  slot->mesh->SetGeometry(floor.indices, floor.normals, floor.positions);
  slot->mesh->objectType = 18;
  return *slot;
}

void BM_ProbePerMove(benchmark::State& state) {
  SetProgramVariant(ProgramVariant::kConfigurator);
  Floor& floor = FloorOf(static_cast<int>(state.range(0)));
  Matrix4 m;
  Camera(m);
  const PlanProjected centre = ProjectPointToScreen(0, 0, 0, m, kView, kView);
  const int x0 = static_cast<int>(centre.x) - 5;
  const int y0 = static_cast<int>(centre.y);
  int x = x0;
  PlacementHit hit;
  int hits = 0;
  for (auto _ : state) {
    float depth = 0.0f;
    hits += floor.mesh->HitTestEditHandle(x, y0, m, 0, 0, kView, kView, &depth, &hit, 2);
    x = x == x0 + 10 ? x0 : x + 1;
  }
  if (hits == 0) state.SkipWithError("the probe found no face");
  SetProgramVariant(ProgramVariant::kViewer);
}
BENCHMARK(BM_ProbePerMove)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_BareProjectVertices(benchmark::State& state) {
  Floor& floor = FloorOf(static_cast<int>(state.range(0)));
  Matrix4 m;
  Camera(m);
  const std::vector<uint32_t>& indices = floor.mesh->indices();
  const std::vector<float>& positions = floor.mesh->positions();
  for (auto _ : state) {
    float sum = 0.0f;
    for (uint32_t index : indices) {
      const float* v = &positions[size_t{index} * 3];
      sum += ProjectPointToScreen(v[0], v[1], v[2], m, kView, kView).x;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareProjectVertices)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

struct Fixture {
  CPlanLayout level;
  CPlanLayoutMesh* holder = nullptr;
};

Fixture& TheFixture() {
  static Fixture* made = [] {
    auto* f = new Fixture();
    f->holder = static_cast<CPlanLayoutMesh*>(f->level.CreateEntity(kPlanKindMesh));
    f->holder->objectType = 53;
    CPlanLayoutMesh* box = f->holder->AddChild(0, CKTString("box"));
    box->primitiveKind = 1;
    box->floatParams[0] = box->floatParams[1] = box->floatParams[2] = 2.0f;
    box->BuildGeometry();
    auto* grid = static_cast<CPlanLayoutMeshGrid*>(f->holder->AddChild(1, CKTString("grid")));
    grid->SetGridSize(32, 32);
    grid->scaleX = grid->scaleY = 6.0f;
    return f;
  }();
  return *made;
}

void DrawFrame(Fixture& f, const float* plan, const float* overlay) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  CDrawList* list = f.level.GetDrawList();
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; list != nullptr && k < list->GetCount(); ++k) list->GetItem(k)->DrawSolid(255, plan, nullptr, pass);
  }
  for (int k = 0; list != nullptr && k < list->GetCount(); ++k) {
    list->GetItem(k)->DrawHighlight(255, overlay, plan, 0, 0, 50, 0, 0, kView, kView, 1);
  }
  glFinish();
}

void RunFrames(benchmark::State& state, bool selected) {
  benchsupport::SmallContext().Window().MakeCurrent();
  SetProgramVariant(ProgramVariant::kConfigurator);
  CreateShaderSet();
  Fixture& f = TheFixture();
  f.level.SetSelection(selected ? f.holder->id : kPlanNoId);
  if (selected) f.holder->selection |= kPlanSelected;
  // Hover a control point so its disc is drawn too.
  Matrix4 plan, overlay;
  Camera(plan);
  MatrixOrtho(0, kView, kView, 0, -1, 1, overlay);
  f.holder->OnTouchMove(32, 32, plan, 0, 0, kView, kView);
  for (auto _ : state) DrawFrame(f, plan, overlay);
  f.holder->selection &= ~static_cast<uint32_t>(kPlanSelected);
  DeleteShaderSet();
  SetProgramVariant(ProgramVariant::kViewer);
}

void BM_FrameSelectedMeshWithGrid(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_FrameSelectedMeshWithGrid)->Unit(benchmark::kMicrosecond);

void BM_FrameUnselectedMeshWithGrid(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_FrameUnselectedMeshWithGrid)->Unit(benchmark::kMicrosecond);

}  // namespace
