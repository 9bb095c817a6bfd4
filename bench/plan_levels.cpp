// The plan model: reading a level of 2,000 polygons of 50 points against reading the same
// bytes as plain message fields; the first draw of that level (triangulation and uploads)
// against a second draw from its buffers; building the draw list of 4,000 entities against
// std::sort of the same pointers by one integer key.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_context.h"
#include "draw_list.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "plan_region.h"
#include "shader_set.h"

namespace {

// Measures the life of a polygon level in stages: reading it from a message, drawing it for the
// first time, drawing it again, and ordering its entities. FillLevel supplies the same polygons to
// the read and draw stages, while FillMixedLevel supplies the entities to be sorted. Setup stays
// outside the timed loops or between PauseTiming and ResumeTiming, so each figure covers one
// stage. The plain-field reader depends on the exact record layout that WriteMessage produces for
// kVersion.
constexpr int kPolygons = 2000;
constexpr int kPoints = 50;
constexpr int kVersion = 1715;

// A star-free outline: points on a circle, clockwise with y up (the triangulation's winding).
void FillLevel(CPlanLayout* layout) {
  for (int i = 0; i < kPolygons; ++i) {
    auto* polygon = static_cast<CPlanLayoutPolygon*>(layout->CreateEntity(kPlanKindPolygon));
    // Circles of radius 1 stand 3 apart, 50 to a row, which leaves a gap of 1 between neighbours.
    // Polygon 1999 is in column 49 and row 39, so its centre is (147, 117), within the 0 to 150
    // range that PrepareGL sets up.
    const float cx = static_cast<float>(i % 50) * 3.0f, cy = static_cast<float>(i / 50) * 3.0f;
    for (int k = 0; k < kPoints; ++k) {
      // The negative step makes the outline clockwise: point 0 is at (1, 0) from the centre and
      // point 1, at -7.2 degrees, is at about (0.99, -0.13). The last point is at -352.8 degrees,
      // so the first one is not repeated.
      const float angle = -6.2831853f * static_cast<float>(k) / kPoints;
      polygon->AddPoint(cx + std::cos(angle), cy + std::sin(angle), 0.0f);
    }
    polygon->colour1 = 0xFF808080u;
    polygon->colour2 = 0xFFFFFFFFu;
  }
}

// Built once and never freed. The benchmarks copy it before reading, so its own read position
// stays untouched.
const CKTMSG& LevelMessage() {
  static CKTMSG* message = [] {
    CPlanLayout layout;
    FillLevel(&layout);
    auto* made = new CKTMSG(0, 0, 1 << 20, 0);
    layout.WriteMessage(*made, 0, kVersion);
    return made;
  }();
  return *message;
}

void BM_PlanReadMessage(benchmark::State& state) {
  const CKTMSG& source = LevelMessage();
  for (auto _ : state) {
    CKTMSG message(source);
    message.Rewind();
    CPlanLayout layout;
    layout.ReadMessage(message, 0, kVersion);
    benchmark::DoNotOptimize(layout.GetEntityCount());
  }
  state.SetBytesProcessed(state.iterations() * source.GetLength());
}
BENCHMARK(BM_PlanReadMessage)->Unit(benchmark::kMillisecond);

// The same bytes read field by field into plain arrays: kind, length, the 12 header words,
// the name, the count and the points, then the trailer.
void BM_PlainFieldsOfTheSameBytes(benchmark::State& state) {
  const CKTMSG& source = LevelMessage();
  // Sized for 2,000 * 50 * 3 floats and filled without a bounds check, so it has to match what
  // FillLevel writes.
  std::vector<float> points(static_cast<size_t>(kPolygons) * kPoints * 3);
  for (auto _ : state) {
    CKTMSG message(source);
    message.Rewind();
    const int32_t count = message.ReadI32();
    size_t at = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
      sum += message.ReadI32();  // kind
      sum += message.ReadI32();  // length
      for (int h = 0; h < 11; ++h) sum += message.ReadI32();
      const int32_t nameLength = message.ReadI32();
      message.Skip(nameLength);
      const int32_t n = message.ReadI32();
      for (int32_t k = 0; k < 3 * n; ++k) points[at++] = message.ReadFloat();
      // Skips the padding that brings a record to a multiple of 4 bytes. Only the name can upset
      // the alignment: with a 5-byte name and 50 points the size is 52 + 5 + 4 + 600 = 661, the
      // remainder is 1 and 3 bytes are skipped. The outer % 4 turns a result of 4 into 0 when the
      // record is already aligned.
      message.Skip((4 - (13 * 4 + nameLength + 4 + 12 * n) % 4) % 4);
    }
    sum += message.ReadI32() + message.ReadI32() + message.ReadI32();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(state.iterations() * source.GetLength());
}
BENCHMARK(BM_PlainFieldsOfTheSameBytes)->Unit(benchmark::kMillisecond);

// Goes through the whole list with pass 0 before starting pass 1. The closing glFinish waits for
// the GPU, so the caller's timing includes the drawing itself.
void DrawAll(CPlanLayout& layout, const float* matrix) {
  CDrawList* list = layout.GetDrawList();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < list->GetCount(); ++i) list->GetItem(i)->DrawSolid(255, matrix, nullptr, pass);
  }
  glFinish();
}

void PrepareGL(Matrix4 matrix) {
  benchsupport::SmallContext().Window().MakeCurrent();
  static bool shaders = (CreateShaderSet(), true);
  (void)shaders;
  MatrixOrtho(0.0f, 150.0f, 0.0f, 150.0f, -10.0f, 10.0f, matrix);
}

// The first draw: triangulation of every polygon and the uploads of both buffers.
void BM_PlanFirstDraw(benchmark::State& state) {
  Matrix4 matrix;
  PrepareGL(matrix);
  for (auto _ : state) {
    state.PauseTiming();
    CPlanLayout layout;
    FillLevel(&layout);
    // Fetched while the clock is stopped, so that work done by the first fetch is not counted as
    // drawing.
    layout.GetDrawList();
    state.ResumeTiming();
    DrawAll(layout, matrix);
    state.PauseTiming();
    // Emptying the layout here keeps the release of 2,000 polygons out of the time; the
    // destructor, which runs with the clock on, then meets a cleared layout.
    layout.Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlanFirstDraw)->Unit(benchmark::kMillisecond);

void BM_PlanSecondDraw(benchmark::State& state) {
  Matrix4 matrix;
  PrepareGL(matrix);
  CPlanLayout layout;
  FillLevel(&layout);
  // This untimed draw does the first-draw work, leaving the loop to measure repeated draws.
  DrawAll(layout, matrix);
  for (auto _ : state) DrawAll(layout, matrix);
}
BENCHMARK(BM_PlanSecondDraw)->Unit(benchmark::kMillisecond);

void FillMixedLevel(CPlanLayout* layout) {
  // The fixed seed gives both sorting benchmarks the same keys, as each entity takes three values
  // from rand() in the same order. Of the 4,000 entities 1,334 are regions and 2,666 are polygons.
  std::srand(1);
  for (int i = 0; i < 4000; ++i) {
    CPlanLayoutEntity* entity;
    if (i % 3 == 0) {
      auto* region = static_cast<CPlanLayoutRegion*>(layout->CreateEntity(kPlanKindRegion));
      region->AddPoint(0, 0);
      region->AddPoint(0, 1);
      region->AddPoint(1, 0);
      entity = region;
    } else {
      auto* polygon = static_cast<CPlanLayoutPolygon*>(layout->CreateEntity(kPlanKindPolygon));
      polygon->AddPoint(0, 0, 0);
      polygon->AddPoint(0, 1, 0);
      polygon->AddPoint(1, 0, 0);
      entity = polygon;
    }
    entity->displayAlpha = std::rand() % 256;
    entity->alphaB = std::rand() % 256;
    entity->objectType = std::rand() % 10 == 0 ? 12 : 0;
  }
}

void BM_PlanBuildDrawList(benchmark::State& state) {
  CPlanLayout layout;
  FillMixedLevel(&layout);
  for (auto _ : state) {
    // Called directly, so that each iteration requests a build instead of fetching a finished
    // list.
    layout.BuildDrawList();
    benchmark::DoNotOptimize(layout.drawList()->GetOpaqueCount());
  }
}
BENCHMARK(BM_PlanBuildDrawList)->Unit(benchmark::kMicrosecond);

void BM_SortPointersByOneKey(benchmark::State& state) {
  CPlanLayout layout;
  FillMixedLevel(&layout);
  std::vector<CPlanLayoutEntity*> items;
  for (auto _ : state) {
    // Refilled in entity order each time; otherwise every iteration after the first would sort an
    // already sorted array.
    items.clear();
    for (int i = 0; i < layout.GetEntityCount(); ++i) items.push_back(layout.GetEntity(i));
    std::sort(items.begin(), items.end(), [](CPlanLayoutEntity* p, CPlanLayoutEntity* q) {
      // The comparison must stay strict, as std::sort requires; entities of equal displayAlpha end
      // up in no particular order.
      return p->displayAlpha > q->displayAlpha;
    });
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_SortPointersByOneKey)->Unit(benchmark::kMicrosecond);

}  // namespace
