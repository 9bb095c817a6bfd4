// The gauges' per-frame work against the bare work of the same size: a single-colour ring
// mask rebuilt at a radius of 500 (every step of an angle animation rebuilds it) against a
// memset of the same mask; one move of a 1920 x 1080 drawing pad (the segment and the
// mask's glTexSubImage2D) against the bare glTexSubImage2D; 1,000 flow particles moved,
// uploaded and drawn against drawing the same buffer without the update. Offscreen Mesa.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_context.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_arc.h"
#include "surf_draw.h"
#include "surf_flow.h"
#include "surf_pad.h"

namespace {

// Both mask benchmarks take their size from this one value, so a change here keeps their times
// comparable.
constexpr int kRadius = 500;

void BM_Arc1MaskRebuild(benchmark::State& state) {
  std::vector<uint8_t> mask;
  // The sweep alternates between 90 and 91, so no two calls in a row get the same arguments. The
  // vector lives outside the loop and the same one is handed to each rebuild.
  int sweep = 90;
  for (auto _ : state) {
    arcring::BuildArc1Mask(kRadius, 40, 30, sweep, &mask);
    sweep = sweep == 90 ? 91 : 90;
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Arc1MaskRebuild)->Unit(benchmark::kMillisecond);

void BM_Arc1MaskMemset(benchmark::State& state) {
  const int side = arcring::TextureSide(kRadius);
  // The cast comes before the multiplication, so the product is computed in size_t rather than
  // int.
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  for (auto _ : state) {
    std::memset(mask.data(), 0, mask.size());
    benchmark::DoNotOptimize(mask.data());
    // Without this the compiler could drop a memset whose result nobody reads; it must now assume
    // the bytes are observed.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Arc1MaskMemset)->Unit(benchmark::kMillisecond);

constexpr int kPadW = 1920;
constexpr int kPadH = 1080;

// Leaves the new texture bound to GL_TEXTURE_2D. Both pad benchmarks rely on that, as they upload
// without binding again. The caller owns the name and deletes it.
GLuint PadTexture(const CAlphaMAP& mask) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, mask.GetWidth(), mask.GetHeight(), 0, GL_ALPHA,
               GL_UNSIGNED_BYTE, mask.GetBits());
  return name;
}

void BM_PadMove(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CAlphaMAP mask(kPadW, kPadH);
  const GLuint texture = PadTexture(mask);
  int x = 100;
  for (auto _ : state) {
    // A finger's move between two frames: about 20 pixels.
    padink::DrawSegment(&mask, 3, x, 500, x + 20, 512);
    // Starts run 100, 120, ... 1700 and then return to 100, so the furthest segment ends at 1720,
    // inside the 1920 columns. The mask is not cleared in between.
    x = x >= 1700 ? 100 : x + 20;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPadW, kPadH, GL_ALPHA, GL_UNSIGNED_BYTE,
                    mask.GetBits());
    // GL may queue the upload; waiting for it to complete keeps its cost inside the iteration that
    // issued it.
    glFinish();
  }
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_PadMove)->Unit(benchmark::kMillisecond);

void BM_PadBareTexSubImage(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CAlphaMAP mask(kPadW, kPadH);
  const GLuint texture = PadTexture(mask);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPadW, kPadH, GL_ALPHA, GL_UNSIGNED_BYTE,
                    mask.GetBits());
    glFinish();
  }
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_PadBareTexSubImage)->Unit(benchmark::kMillisecond);

// 1,000 particles on a route of three runs and two corners, as the flow path moves them.
struct FlowScene {
  // Needs a current GL context. The runs and corners join up: the corner centred on (300, 20)
  // leads from (300, 10) to (310, 20), a radius of 10. That 10 and the segment count 5 must match
  // the ones passed to PointAt.
  FlowScene() {
    segments[0] = Run(0, 10, 10, 300, 10);
    segments[1] = Corner(2, 300, 20);
    segments[2] = Run(1, 310, 20, 310, 200);
    segments[3] = Corner(7, 300, 200);
    segments[4] = Run(0, 300, 210, 10, 210);
    total = flowroute::ComputeLengths(segments, 5, 10);
    for (int i = 0; i < kCount; ++i) {
      // The modulo needs a total of at least 1. It keeps the second value below the route's
      // length; the third runs from 20 to 69.
      particles.push_back({3.0f, float(i * 7 % int(total)), float(20 + i % 50)});
    }
    // Thirty floats per particle: two triangles of three vertices, each x, y, z, u, v. The buffer
    // gets its full size here, 120,000 bytes, and Update only overwrites its contents.
    vertices.resize(particles.size() * 30);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data(),
                 GL_STATIC_DRAW);
    const std::vector<uint8_t> bits = flowroute::ParticleTexture(1);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 128, 128, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bits.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    MatrixOrtho(0, 64, 64, 0, -1, 1, matrix);
  }
  static FlowSegment Run(int kind, float sx, float sy, float ex, float ey) {
    FlowSegment s;
    s.kind = kind;
    s.startX = sx;
    s.startY = sy;
    s.endX = ex;
    s.endY = ey;
    return s;
  }
  static FlowSegment Corner(int kind, float cx, float cy) {
    FlowSegment s;
    s.kind = kind;
    s.centreX = cx;
    s.centreY = cy;
    return s;
  }
  // Turns the time t into one route offset per particle, each offset into a point, and each point
  // into a square of side 2 * size. A size of 3 at (100, 10) covers 97 to 103 by 7 to 13.
  // Everything is then uploaded in one call.
  void Update(double t) {
    const std::vector<float> offsets = flowroute::ParticleOffsets(particles, 0, 0, total, t);
    for (size_t k = 0; k < particles.size(); ++k) {
      float x = 0, y = 0;
      flowroute::PointAt(segments, 5, 10, offsets[k], &x, &y);
      const float s = particles[k].size;
      const float quad[6][4] = {{x - s, y - s, 0, 0}, {x + s, y - s, 1, 0}, {x - s, y + s, 0, 1},
                                {x - s, y + s, 0, 1}, {x + s, y - s, 1, 0}, {x + s, y + s, 1, 1}};
      float* v = &vertices[k * 30];
      for (int i = 0; i < 6; ++i) {
        v[5 * i] = quad[i][0];
        v[5 * i + 1] = quad[i][1];
        v[5 * i + 2] = 0;
        v[5 * i + 3] = quad[i][2];
        v[5 * i + 4] = quad[i][3];
      }
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * 4),
                    vertices.data());
  }
  // Draws whatever Update last uploaded, and waits so that the drawing itself is timed.
  void Draw() {
    CRenderPass pass;
    ShaderText()->Draw(&pass, matrix, 255, 0x00FF00, static_cast<int>(buffer),
                       static_cast<int>(texture), GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLES,
                       kCount * 6);
    glFinish();
  }
  static constexpr int kCount = 1000;
  FlowSegment segments[5];
  float total = 0;
  std::vector<flowroute::Particle> particles;
  std::vector<float> vertices;
  GLuint buffer = 0;
  GLuint texture = 0;
  Matrix4 matrix;
};

FlowScene* Scene() {
  // Runs once, and a null result is remembered too, so both flow benchmarks then skip. The shader
  // set has to exist before the first Draw. The scene is never deleted.
  static FlowScene* scene = [] {
    if (!benchsupport::SmallContext().Ready()) return static_cast<FlowScene*>(nullptr);
    CreateShaderSet();
    return new FlowScene();
  }();
  return scene;
}

void BM_FlowParticlesFrame(benchmark::State& state) {
  FlowScene* scene = Scene();
  if (scene == nullptr) {
    state.SkipWithError("no GL context");
    return;
  }
  double t = 0;
  for (auto _ : state) {
    scene->Update(t);
    scene->Draw();
    // A fixed step makes the sequence of positions independent of how fast the machine runs.
    t += 0.016;
  }
}
BENCHMARK(BM_FlowParticlesFrame)->Unit(benchmark::kMicrosecond);

void BM_FlowParticlesDrawOnly(benchmark::State& state) {
  FlowScene* scene = Scene();
  if (scene == nullptr) {
    state.SkipWithError("no GL context");
    return;
  }
  // The scene is shared with the other flow benchmark, so this puts the particles at t = 0
  // whatever was uploaded before.
  scene->Update(0);
  for (auto _ : state) scene->Draw();
}
BENCHMARK(BM_FlowParticlesDrawOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
