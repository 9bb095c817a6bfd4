// Plan meshes on a 15,999-index mesh (a 60 x 46 vertex sheet of 5,333 triangles): the face
// buffer against a plain loop expanding the same triangles plus one glBufferData; the hit
// test against a bare walk projecting and testing the same triangles; the highlight
// outline per frame against projecting its vertices; a 16-ray light cone cut by the mesh
// against 16 bare ray-triangle walks.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_context.h"
#include "gl_calls.h"
#include "matrix.h"
#include "plan_downlight.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_polygon.h"

namespace {

// Runs the mesh operations and their bare counterparts on one shared sheet, which TheScene builds
// on first use. The bare loops read the index, position and normal arrays straight from the sheet,
// so both sides work on the same data. Hit test and outline use the view matrix stored in the
// scene, and the cone benchmarks look down on the sheet from height 2. Only the two buffer
// benchmarks touch GL directly, and they make the context current first.
constexpr int kColumns = 60;
constexpr int kRows = 46;
constexpr size_t kIndices = 15999;

// The level is kept beside the two raw pointers obtained from it, so they stay usable as long as
// the scene does. The sheet hangs below the holder, which is why the bare loops ask the holder for
// the model matrix.
struct Scene {
  CPlanLayout level;
  CPlanLayoutMesh* holder = nullptr;
  CPlanLayoutMesh* sheet = nullptr;
  Matrix4 view;
};

// A wavy sheet as the part of a top-level mesh (the level's bounds see parts).
Scene& TheScene() {
  static Scene* scene = [] {
    auto* made = new Scene();
    made->holder = static_cast<CPlanLayoutMesh*>(made->level.CreateEntity(kPlanKindMesh));
    made->sheet = made->holder->AddChild(0, CKTString("sheet"));
    std::vector<float> positions, normals;
    for (int j = 0; j < kRows; ++j) {
      for (int i = 0; i < kColumns; ++i) {
        // Spans x from -3 to 2.9 and y from -2.3 to 2.2 in steps of 0.1, with waves of at most
        // 0.05 in z. The normals stay straight up and do not follow the waves.
        positions.insert(positions.end(), {i * 0.1f - 3.0f, j * 0.1f - 2.3f, 0.05f * std::sin(i * 0.3f)});
        normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
      }
    }
    std::vector<uint32_t> indices;
    for (int j = 0; j + 1 < kRows && indices.size() < kIndices; ++j) {
      for (int i = 0; i + 1 < kColumns && indices.size() < kIndices; ++i) {
        // a and b are neighbours in one row, c and d the vertices above them. The first cell has
        // 0, 1, 60 and 61 and yields the triangles (0, 1, 60) and (1, 61, 60), which share the
        // edge from b to c.
        const uint32_t a = static_cast<uint32_t>(j * kColumns + i), b = a + 1, c = a + kColumns, d = c + 1;
        // Wound as a box's bottom face, so the cone's rays stop on the sheet.
        indices.insert(indices.end(), {a, b, c});
        if (indices.size() < kIndices) indices.insert(indices.end(), {b, d, c});
      }
    }
    // The 59 * 45 cells yield 5,310 triangles, or 15,930 indices. Resizing to 15,999 appends 69
    // zeros, that is 23 triangles without area whose corners are all vertex 0.
    indices.resize(kIndices);
    made->sheet->SetGeometry(indices, normals, positions);
    made->sheet->flags |= CPlanLayoutMesh::kFlagPickable;
    float projection[16], look[16];
    MatrixFrustum(-1, 1, -1, 1, 1, 20, projection);
    MatrixLookAt(0, -4, 6, 0, 0, 0, 0, 0, 1, look);
    // The camera at (0, -4, 6) looks at the origin from about 7.2 units away, inside the 1 to 20
    // depth range, so the sheet lies around the middle of the picture.
    MatrixMultiply(made->view, projection, look);
    return made;
  }();
  return *scene;
}

void MakeCurrent() { benchsupport::SmallContext().Window().MakeCurrent(); }

void BM_MeshFaceBuffer(benchmark::State& state) {
  MakeCurrent();
  Scene& scene = TheScene();
  for (auto _ : state) {
    int name = UploadPlanArray(scene.sheet->MakeFaceVertices());
    // Deleted in each iteration so that buffers do not pile up. The name comes back as an int
    // while GL expects a GLuint pointer, hence the cast. There is no glFinish, so the time covers
    // the calls and not the completion of GPU work.
    glDeleteBuffers(1, reinterpret_cast<GLuint*>(&name));
  }
}
BENCHMARK(BM_MeshFaceBuffer)->Unit(benchmark::kMicrosecond);

void BM_BareExpandAndUpload(benchmark::State& state) {
  MakeCurrent();
  Scene& scene = TheScene();
  const auto& idx = scene.sheet->indices();
  const auto& pos = scene.sheet->positions();
  const auto& nor = scene.sheet->normals();
  for (auto _ : state) {
    std::vector<float> out;
    // Six floats per index, three of position and three of normal: 15,999 * 6 = 95,994. Reserving
    // them avoids regrowth during the loop.
    out.reserve(idx.size() * 6);
    for (uint32_t i : idx) out.insert(out.end(), {pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2], nor[i * 3], nor[i * 3 + 1], nor[i * 3 + 2]});
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(out.size() * sizeof(float)), out.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &name);
  }
}
BENCHMARK(BM_BareExpandAndUpload)->Unit(benchmark::kMicrosecond);

void BM_MeshHitTest(benchmark::State& state) {
  Scene& scene = TheScene();
  float depth = 0;
  // (400, 300) is the centre of the 800 x 600 viewport, the same point that BM_BareProjectAndTest
  // uses.
  for (auto _ : state) benchmark::DoNotOptimize(scene.sheet->HitTest(400, 300, scene.view, 0, 0, 800, 600, &depth));
}
BENCHMARK(BM_MeshHitTest)->Unit(benchmark::kMicrosecond);

void BM_BareProjectAndTest(benchmark::State& state) {
  Scene& scene = TheScene();
  const auto& idx = scene.sheet->indices();
  const auto& pos = scene.sheet->positions();
  // The same model matrix the mesh's hit test asks its parent for.
  const float* m = scene.holder->GetModelMatrix(scene.view);
  for (auto _ : state) {
    // Starts beyond any expected depth, so the first triangle under the point replaces it; without
    // a hit it keeps this value.
    float best = 1e30f;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      PlanProjected v[3];
      for (int k = 0; k < 3; ++k) {
        const float* p = &pos[idx[t + static_cast<size_t>(k)] * 3];
        v[k] = CPlanLayoutEntity::ProjectVertex(p[0], p[1], p[2], m, 0, 0, 800, 600);
      }
      if (CPlanLayoutEntity::PointInTriangle(400, 300, v)) best = std::min(best, CPlanLayoutEntity::TriangleDepth(400, 300, v));
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_BareProjectAndTest)->Unit(benchmark::kMicrosecond);

void BM_MeshOutlinePerFrame(benchmark::State& state) {
  Scene& scene = TheScene();
  const float* m = scene.holder->GetModelMatrix(scene.view);
  const auto& pos = scene.sheet->positions();
  for (auto _ : state) {
    // What DrawHighlight computes before its upload: the edges, then their end points.
    const std::vector<uint32_t> edges = scene.sheet->MakeOutlineEdges(m);
    std::vector<float> lines;
    lines.reserve(edges.size() * 3);
    for (uint32_t i : edges) {
      const PlanProjected p = CPlanLayoutEntity::ProjectVertex(pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2], m, 0, 0, 800, 600);
      lines.insert(lines.end(), {p.x, p.y, 0.0f});
    }
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_MeshOutlinePerFrame)->Unit(benchmark::kMicrosecond);

void BM_BareProjectOutlineVertices(benchmark::State& state) {
  Scene& scene = TheScene();
  const float* m = scene.holder->GetModelMatrix(scene.view);
  const auto& idx = scene.sheet->indices();
  const auto& pos = scene.sheet->positions();
  for (auto _ : state) {
    std::vector<float> points;
    points.reserve(idx.size() * 3);
    for (uint32_t i : idx) {
      float p[4] = {pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2], 1.0f};
      MatrixTransformVector4(m, p);
      // Keeps x, y and w undivided, so this loop costs only the transform. It covers all 15,999
      // indexed vertices, not just those on the outline.
      points.insert(points.end(), {p[0], p[1], p[3]});
    }
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_BareProjectOutlineVertices)->Unit(benchmark::kMicrosecond);

PlanLightConeParams ConeOverTheSheet() {
  PlanLightConeParams cone;
  cone.z = 2.0f;
  cone.sourceRadius = 0.07f;
  cone.halfAngle = 30;
  cone.rays = 16;
  cone.reach = 4;
  cone.startFade = 0.75f;
  cone.endFade = 0.1f;
  return cone;
}

void BM_BuildDownlight16Rays(benchmark::State& state) {
  Scene& scene = TheScene();
  const PlanLightConeParams cone = ConeOverTheSheet();
  for (auto _ : state) {
    // The caller owns the returned light, so the unique_ptr frees it in each iteration and that
    // release is timed too.
    std::unique_ptr<CRenderDownlight> light(scene.level.BuildDownlight(&cone));
    benchmark::DoNotOptimize(light.get());
  }
}
BENCHMARK(BM_BuildDownlight16Rays)->Unit(benchmark::kMicrosecond);

void BM_Bare16RayWalks(benchmark::State& state) {
  Scene& scene = TheScene();
  const auto& idx = scene.sheet->indices();
  const auto& pos = scene.sheet->positions();
  for (auto _ : state) {
    float total = 0;
    for (int r = 0; r < 16; ++r) {
      const double a = r * 22.5 * M_PI / 180;
      const float origin[3] = {static_cast<float>(0.07 * std::cos(a)), static_cast<float>(0.07 * std::sin(a)), 2.0f};
      // With 1.732 down for 1 outward the ray leans 30 degrees from the vertical, the cone's
      // halfAngle. The vector has length 2, so normalising gives 0.5 outward and 0.866 down.
      float d[3] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), -1.732f};
      const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (float& c : d) c /= n;
      // Serves as the ray's length limit: farther hits are ignored and a miss adds 4.6. The sheet
      // near z = 0 is met after about 2 / 0.866 = 2.3 units, some 1.2 from the axis and well
      // inside its edges.
      float best = 4.6f;
      for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        float hit = 0;
        if (CPlanLayoutMesh::IntersectRayTriangle(origin, d, &pos[idx[t] * 3], &pos[idx[t + 1] * 3], &pos[idx[t + 2] * 3], &hit) &&
            hit < best) {
          best = hit;
        }
      }
      total += best;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Bare16RayWalks)->Unit(benchmark::kMicrosecond);

}  // namespace
