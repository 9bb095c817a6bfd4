// The plan kinds: the rim of full circles at radius 500 (1-degree steps) against a bare loop
// computing the same points; a sensor field of 1,000 samples drawn per frame against 1,000
// box outlines with precomputed matrices; reading a level of 2,000 walls of 50 steps
// against plain message reads of the same bytes; reading a level of one sensor field of
// 100,000 samples against one of 10,000 (linear: about 10 times).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "bench_context.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_arc.h"
#include "plan_layout.h"
#include "plan_ortho_wall.h"
#include "plan_sensor_field.h"
#include "shader_set.h"
#include "shader_text.h"

namespace {

// Times plan operations beside simpler work of the same size, so their cost reads as a ratio. The
// draw benchmarks call PrepareGL before any GL work and end each iteration with glFinish, which
// puts the finished drawing inside the timing. The read benchmarks build their message once, keep
// it in a function-local static and copy it per iteration, because reading moves a position that
// the shared source must not lose. The sizes above each pair are shared, so a change to one
// constant reaches both sides.
constexpr int kCircles = 100;
constexpr int kSamples = 1000;
constexpr int kWalls = 2000;
constexpr int kSteps = 50;
constexpr int kVersion = 1744;

// A new arc is made for each circle, so its construction, point storage and destruction are part
// of the time. Equal start and end angles select the full circle.
void BM_ArcRimsOfFullCircles(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kCircles; ++i) {
      CPlanLayoutArc arc(nullptr);
      arc.SetCentre(i, -i);
      arc.radius = 500;
      arc.startAngle = arc.endAngle = 0;
      arc.BuildPoints();
      benchmark::DoNotOptimize(arc.points().data());
    }
  }
}
BENCHMARK(BM_ArcRimsOfFullCircles)->Unit(benchmark::kMicrosecond);

// The vector outlives the iterations and clear() keeps its capacity, so only the first circle pays
// for an allocation.
void BM_BareCircleLoop(benchmark::State& state) {
  std::vector<PlanScreenPoint> points;
  for (auto _ : state) {
    for (int i = 0; i < kCircles; ++i) {
      points.clear();
      points.reserve(363);
      for (int theta = 0; theta < 360; ++theta) {
        const double angle = theta * (3.141592653589793 / 180.0);
        // The cast drops the fraction toward zero before the centre is added: at theta 1 the
        // offsets 499.92 and 8.73 become 499 and 8, and at theta 359 the second one becomes -8,
        // not -9.
        points.push_back({i + static_cast<int32_t>(500 * std::cos(angle)), -i + static_cast<int32_t>(500 * std::sin(angle))});
      }
      // Repeats the point of theta 0 to close the rim, making 361 points, which the reserve of 363
      // holds.
      points.push_back({i + 500, -i});
      benchmark::DoNotOptimize(points.data());
    }
  }
}
BENCHMARK(BM_BareCircleLoop)->Unit(benchmark::kMicrosecond);

// The context must be current before the shader set is created. The static initialiser runs that
// creation on the first call only, while the matrix is filled on each call.
void PrepareGL(Matrix4 matrix) {
  benchsupport::SmallContext().Window().MakeCurrent();
  static bool shaders = (CreateShaderSet(), true);
  (void)shaders;
  MatrixOrtho(0.0f, 1000.0f, 0.0f, 1000.0f, -10.0f, 10.0f, matrix);
}

void BM_SensorField1000Samples(benchmark::State& state) {
  Matrix4 matrix;
  PrepareGL(matrix);
  CPlanLayout layout;
  layout.viewWidth = 64;
  layout.viewHeight = 64;
  auto* field = static_cast<CPlanLayoutSensorField*>(layout.CreateEntity(kPlanKindSensorField));
  field->SetCorner(1, 1000, 0);
  field->SetCorner(2, 1000, 1000);
  field->SetCorner(3, 0, 1000);
  for (int i = 0; i < kSamples; ++i) {
    PlanSensorSample sample;
    // 37 and 91 share no factor with 1000, so neither coordinate repeats within the 1,000 samples.
    // Sample 28 lands at 1036 % 1000 = 36 and 2548 % 1000 = 548.
    sample.u = (i * 37) % 1000, sample.v = (i * 91) % 1000, sample.size = 12, sample.colour = 0xFF00FF00u;
    field->AddSample(&sample);
  }
  for (auto _ : state) {
    field->DrawSolid(255, matrix, nullptr, 0);
    glFinish();
  }
}
BENCHMARK(BM_SensorField1000Samples)->Unit(benchmark::kMillisecond);

void BM_BoxOutlines1000(benchmark::State& state) {
  Matrix4 matrix;
  PrepareGL(matrix);
  std::vector<std::array<float, 16>> matrices(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    Matrix4 moved, turned;
    MatrixTranslate(static_cast<float>((i * 37) % 1000), static_cast<float>((i * 91) % 1000), 0.0f, matrix, moved);
    MatrixRotateZ(30.0f, moved, turned);
    // Moves back by half of the 12-unit box, so that the outline is centred on the sample point
    // and turned about it.
    MatrixTranslate(-6.0f, -6.0f, 1.0f, turned, matrices[static_cast<size_t>(i)].data());
  }
  CShaderFill* fill = ShaderFill();
  for (auto _ : state) {
    glDepthMask(GL_FALSE);
    for (const auto& m : matrices) fill->DrawBoxOutline(nullptr, m.data(), 255, 12, 12, 0, 0x00FF00u, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    glFinish();
  }
}
BENCHMARK(BM_BoxOutlines1000)->Unit(benchmark::kMillisecond);

// The message is built on the first call and kept until the process ends, so callers may hold the
// reference but must copy the message to read it.
const CKTMSG& WallLevel() {
  static CKTMSG* message = [] {
    CPlanLayout layout;
    for (int i = 0; i < kWalls; ++i) {
      auto* wall = static_cast<CPlanLayoutOrthoWall*>(layout.CreateEntity(kPlanKindOrthoWall));
      wall->SetStart(i, -i);
      for (int k = 0; k < kSteps; ++k) wall->AddStep(i + k * 10, k & 1);
    }
    auto* made = new CKTMSG(0, 0, 1 << 20, 0);
    layout.WriteMessage(*made, 0, kVersion);
    return made;
  }();
  return *message;
}

void BM_ReadWallLevel(benchmark::State& state) {
  const CKTMSG& source = WallLevel();
  for (auto _ : state) {
    // The copy is timed here and in BM_PlainWallFields alike, so it does not favour either side.
    CKTMSG message(source);
    message.Rewind();
    CPlanLayout layout;
    layout.ReadMessage(message, 0, kVersion);
    benchmark::DoNotOptimize(layout.GetEntityCount());
  }
  state.SetBytesProcessed(state.iterations() * source.GetLength());
}
BENCHMARK(BM_ReadWallLevel)->Unit(benchmark::kMillisecond);

// The same bytes field by field: kind, length, the 11 header words, start, count, steps;
// then the trailer.
void BM_PlainWallFields(benchmark::State& state) {
  const CKTMSG& source = WallLevel();
  // Holds 2,000 * 50 * 2 = 200,000 values. The writes through `at` have no bounds check, so this
  // size must cover the walls and steps that WallLevel writes.
  std::vector<int32_t> steps(static_cast<size_t>(kWalls) * kSteps * 2);
  for (auto _ : state) {
    CKTMSG message(source);
    message.Rewind();
    const int32_t count = message.ReadI32();
    size_t at = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
      // The order in which the two operands are read is unspecified, which is harmless because
      // both are only added to the sum.
      sum += message.ReadI32() + message.ReadI32();
      for (int h = 0; h < 11; ++h) sum += message.ReadI32();
      sum += message.ReadI32() + message.ReadI32();
      const int32_t n = message.ReadI32();
      for (int32_t k = 0; k < 2 * n; ++k) steps[at++] = message.ReadI32();
    }
    sum += message.ReadI32() + message.ReadI32() + message.ReadI32();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(steps.data());
  }
  state.SetBytesProcessed(state.iterations() * source.GetLength());
}
BENCHMARK(BM_PlainWallFields)->Unit(benchmark::kMillisecond);

// A level message holding one sensor field of `samples` samples.
CKTMSG* SensorFieldLevel(int samples) {
  // The layout ends with this function; the returned message is allocated with new and belongs to
  // the caller.
  CPlanLayout layout;
  auto* field = static_cast<CPlanLayoutSensorField*>(layout.CreateEntity(kPlanKindSensorField));
  for (int i = 0; i < samples; ++i) {
    PlanSensorSample sample;
    sample.tag = i, sample.u = i % 1000, sample.v = (i * 7) % 1000, sample.size = 12;
    field->AddSample(&sample);
  }
  auto* made = new CKTMSG(0, 0, samples * CPlanLayoutSensorField::kSampleRecordBytes + 4096, 0);
  layout.WriteMessage(*made, 0, kVersion);
  return made;
}

void BM_ReadSensorField(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  static std::map<int, CKTMSG*> levels;
  // The benchmark function can be entered several times for one size, so the map keeps each built
  // level; operator[] yields a null pointer for a size not seen before.
  if (levels[samples] == nullptr) levels[samples] = SensorFieldLevel(samples);
  const CKTMSG& source = *levels[samples];
  for (auto _ : state) {
    CKTMSG message(source);
    message.Rewind();
    CPlanLayout layout;
    layout.ReadMessage(message, 0, kVersion);
    // A failed read would otherwise show up as a very fast one. After SkipWithError the loop has
    // to be left by hand.
    if (layout.GetEntityCount() != 1 || layout.GetEntity(0)->GetSampleCount() != samples) {
      state.SkipWithError("the sensor field was not read");
      break;
    }
  }
}
BENCHMARK(BM_ReadSensorField)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
