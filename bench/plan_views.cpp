// The camera plan view: one frame of 8 levels of 500 square polygons against the same
// triangles drawn from one plain fill buffer; picking the entity under a touch against a
// bare loop projecting the same vertices with the same matrix.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_context.h"
#include "clip_stack.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_layout.h"
#include "plan_polygon.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_planview2.h"

namespace {

// Compares a complete plan view with bare loops over the same squares. TheScene writes eight
// levels into a configuration message, lets the view read it back, and collects the same geometry
// as a triangle buffer and as a corner array. The view therefore goes through its real loading
// path, while the counterparts use the plain copies. The frame and pick benchmarks draw once
// before timing, so that buffer building stays out of the result.
constexpr int kLevels = 8;
constexpr int kPolygons = 500;
constexpr int kSide = 64;

// Square i of a level: a 25 x 20 grid of small squares around the origin, clockwise.
void SquareCorners(int i, float z, float* out) {
  // Squares 0.6 wide stand 0.8 apart. Square 27 is in column 2 and row 1, so its lower left corner
  // is (-8.4, -7.2). The corners start at the upper left, and `out` needs room for 12 floats.
  const float x = static_cast<float>(i % 25) * 0.8f - 10.0f;
  const float y = static_cast<float>(i / 25) * 0.8f - 8.0f;
  const float corners[12] = {x, y + 0.6f, z, x + 0.6f, y + 0.6f, z, x + 0.6f, y, z, x, y, z};
  std::copy(corners, corners + 12, out);
}

// Built once and never deleted, so the view may keep pointing at the root surface. The buffer name
// stays -1 until the triangles are uploaded.
struct Scene {
  CSurf root{nullptr, 1, CKTRect(0, 0, kSide, kSide), CKTRect(0, 0, kSide, kSide), 0};
  CSurfPlanView2* view = nullptr;
  int plainBuffer = -1;
  int plainVertices = 0;
  std::vector<float> vertices;  // every square's corners, for the bare loop
};

Scene& TheScene() {
  static Scene* scene = [] {
    // The current context has to come first, since shader creation and the later upload issue GL
    // calls. The entity classes are registered before the view reads its levels.
    benchsupport::SmallContext().Window().MakeCurrent();
    CreateShaderSet();
    RegisterBasicPlanEntityClasses();
    auto* made = new Scene();
    CKTMSG config(0, 20117, 1 << 20, 0);
    const uint8_t count = kLevels;
    // The level count is a single byte, so kLevels cannot exceed 255. The writes that follow must
    // keep the order in which ReadConfig takes the fields.
    config.WriteBytes(&count, 1);
    std::vector<float> triangles;
    for (int level = 0; level < kLevels; ++level) {
      CPlanLayout layout;
      for (int i = 0; i < kPolygons; ++i) {
        auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
        float c[12];
        // Sets the levels 0.5 apart in z, from 0 to 3.5, so their squares do not coincide.
        SquareCorners(i, static_cast<float>(level) * 0.5f, c);
        for (int k = 0; k < 4; ++k) polygon->AddPoint(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
        polygon->colour1 = 0xFF808080u;
        polygon->colour2 = 0xFFFFFFFFu;
        // Device areas, as only they are picked; a level keeps at most 128 bindings.
        polygon->objectType = CPlanLayoutPolygon::kDeviceAreaType;
        // Gives the references 1 to 100, each shared by five squares of a level, which stays below
        // the 128 bindings.
        polygon->deviceRefA = 1 + i % 100;
        made->vertices.insert(made->vertices.end(), c, c + 12);
        // Splits the square along the diagonal from corner 0 to corner 2. Six vertices for each of
        // 4,000 squares make 24,000 in the plain buffer.
        for (int k : {0, 1, 2, 0, 2, 3}) triangles.insert(triangles.end(), c + 3 * k, c + 3 * k + 3);
      }
      layout.layoutId = 100 + level;
      layout.WriteMessage(config, 0, 1715);
      config.WriteI32(255);
    }
    for (int i = 0; i < 8; ++i) config.WriteI32(0);                   // label frames
    for (int32_t v : {0, 0, 30000, 20000, 1000, 0, 0}) config.WriteI32(v);  // pose, overrides, pairs
    // Writing leaves the position at the end, so the message is rewound before the view reads it.
    config.Rewind();
    made->view = new CSurfPlanView2(&made->root, 2, CKTRect(0, 0, kSide, kSide), CKTRect(0, 0, kSide, kSide));
    made->root.AddChild(made->view);
    made->view->ReadConfig(&config, 0);
    made->plainBuffer = UploadPlanArray(triangles);
    made->plainVertices = static_cast<int>(triangles.size() / 3);
    return made;
  }();
  return *scene;
}

// The clip stack, pass and matrix are made anew for each frame, so nothing in them carries over.
// Callers add glFinish themselves.
void DrawViewFrame(Scene& scene) {
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  CRenderPass pass;
  CClipStack clip;
  clip.Init(CKTRect(0, 0, kSide, kSide));
  scene.view->Draw(255, &clip, identity, &pass);
}

void BM_PlanViewFrame8x500(benchmark::State& state) {
  Scene& scene = TheScene();
  DrawViewFrame(scene);  // the first draw builds the buffers
  glFinish();
  for (auto _ : state) {
    DrawViewFrame(scene);
    glFinish();
  }
}
BENCHMARK(BM_PlanViewFrame8x500)->Unit(benchmark::kMillisecond);

void BM_PlainFillSameTriangles(benchmark::State& state) {
  Scene& scene = TheScene();
  Matrix4 plan;
  // Fetched once outside the loop, so only the draw call is timed; the one matrix serves the
  // triangles of all eight levels.
  scene.view->GetPlanTransform(0, plan, nullptr, false);
  CRenderPass pass;
  for (auto _ : state) {
    ShaderFill()->Draw(&pass, plan, 255, 0x808080u, scene.plainBuffer, GL_TRIANGLES, scene.plainVertices, 12, 0, 0);
    glFinish();
  }
}
BENCHMARK(BM_PlainFillSameTriangles)->Unit(benchmark::kMillisecond);

void BM_PickEntityPerTouch(benchmark::State& state) {
  Scene& scene = TheScene();
  DrawViewFrame(scene);
  glFinish();
  int i = 0;
  for (auto _ : state) {
    // The touches move over 8 to 55 on both axes, within the 64-pixel view. Touch 7 is at 8 + 49 %
    // 48 = 9 and 8 + 91 % 48 = 51, and the pattern repeats after 48 touches.
    benchmark::DoNotOptimize(scene.view->PickEntity(0, 8 + (i * 7) % 48, 8 + (i * 13) % 48, 0));
    ++i;
  }
}
BENCHMARK(BM_PickEntityPerTouch)->Unit(benchmark::kMicrosecond);

void BM_BareProjectSameVertices(benchmark::State& state) {
  Scene& scene = TheScene();
  Matrix4 plan;
  scene.view->GetPlanTransform(0, plan, nullptr, false);
  for (auto _ : state) {
    float sum = 0.0f;
    // Visits 16,000 corners, four per square. The running sum uses each projection, so the
    // compiler cannot drop the work.
    for (size_t v = 0; v + 2 < scene.vertices.size(); v += 3) {
      const PlanProjected p = ProjectPointToScreen(scene.vertices[v], scene.vertices[v + 1],
                                                   scene.vertices[v + 2], plan, kSide, kSide);
      sum += p.x + p.y;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareProjectSameVertices)->Unit(benchmark::kMicrosecond);

}  // namespace
