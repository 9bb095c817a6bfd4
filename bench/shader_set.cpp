// The shader set offscreen on Mesa: the time CreateShaderSet takes, and a frame of 200
// round buttons (200 x 60, soft-edged, DrawVBO) with 50 rings and 20 arcs at 1024 x 576
// against the same 270 rectangles drawn as plain textured quads (T2) in the same run.
// The counters give the uploads and uniform sends of one frame of the unchanged scene.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "dibdc.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "offscreen_gl.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "ui_thread.h"

namespace {

// The offscreen target, the projection in At and the wrap in Place all use this size, so shapes
// stay inside the target when it changes.
constexpr int kWidth = 1024;
constexpr int kHeight = 576;

// Made on the first call and kept for the rest of the process, so the benchmarks share one
// context. The calling thread becomes the UI thread.
kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kWidth, kHeight);
    SetUIThread();
    return made;
  }();
  return *context;
}

// Writes the whole matrix from a fresh projection on each call, so one Matrix4 can serve shape
// after shape without offsets adding up.
void At(float* out, float x, float y) {
  Matrix4 ortho;
  MatrixOrtho(0.0f, kWidth, 0.0f, kHeight, -1.0f, 1.0f, ortho);
  MatrixTranslate(x, y, 0.0f, ortho, out);
}

void BM_CreateShaderSet(benchmark::State& state) {
  if (!Context().Ready()) {
    // SkipWithError does not leave the function; the return keeps the GL calls below from running
    // without a context.
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    CreateShaderSet();
    glFinish();
    // Deleting inside the loop makes the next pass create everything anew, and its cost is part of
    // the measured time.
    DeleteShaderSet();
  }
}

// The scene: where each shape goes.
struct Scene {
  static constexpr int kButtons = 200;
  static constexpr int kRings = 50;
  static constexpr int kArcs = 20;
  std::vector<CRoundRectVBO*> buttons;
  std::vector<CRoundRectVBO*> rings;
  GLuint arcQuad = 0;

  // Allocates GL objects, so a context must be current here and in the destructor.
  Scene() {
    for (int i = 0; i < kButtons; ++i) buttons.push_back(new CRoundRectVBO(0));
    for (int i = 0; i < kRings; ++i) rings.push_back(new CRoundRectVBO(0));
    std::vector<float> v;
    // Corner order for a four-vertex triangle strip. Each vertex is 11 floats: position, the
    // offset from the centre (30, 30) twice, then four constants. Corner (60, 0) starts 60, 0, 0,
    // 30, -30, 30, -30.
    const float corners[4][2] = {{0, 0}, {0, 60}, {60, 0}, {60, 60}};
    for (const auto& c : corners) {
      for (float f : {c[0], c[1], 0.0f, c[0] - 30, c[1] - 30, c[0] - 30, c[1] - 30, 1.0f, 0.8f,
                      0.2f, 1.0f}) {
        v.push_back(f);
      }
    }
    glGenBuffers(1, &arcQuad);
    glBindBuffer(GL_ARRAY_BUFFER, arcQuad);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ~Scene() {
    for (auto* b : buttons) delete b;
    for (auto* r : rings) delete r;
    glDeleteBuffers(1, &arcQuad);
  }

  // Scatters shapes the same way in every run. The remainders keep x below 824 and y below 516, so
  // a 200 x 60 shape always fits; index 4 gives 844 % 824 = 20 and 388.
  static void Place(int i, float* x, float* y) {
    *x = static_cast<float>((i * 211) % (kWidth - 200));
    *y = static_cast<float>((i * 97) % (kHeight - 60));
  }

  void Draw() {
    const CCircleDims soft{12, 0, 2, 0};
    const CCircleDims ring{12, 2, 1, 1};
    Matrix4 m;
    for (int i = 0; i < kButtons; ++i) {
      float x, y;
      Place(i, &x, &y);
      // Repeats the same arguments every frame; the upload counter shows what an unchanged shape
      // still costs.
      buttons[i]->Update(200, 60, 12, 0xFF3060C0u, 0xFF102040u, 0, 1, 0, kCornersAll);
      At(m, x, y);
      ShaderRoundRect()->DrawVBO(nullptr, m, 255, &soft, buttons[i], 0);
    }
    for (int i = 0; i < kRings; ++i) {
      float x, y;
      // The shifted index lays ring 0 exactly over button 7, at (653, 163).
      Place(i + 7, &x, &y);
      rings[i]->Update(200, 60, 12, 0xFFFFFFFFu, 0xFFC0C0C0u, 0, 0, 0, kCornersAll);
      At(m, x, y);
      ShaderRoundRect()->DrawVBOColor(nullptr, m, 255, &ring, rings[i], 0);
    }
    for (int i = 0; i < kArcs; ++i) {
      float x, y;
      Place(i + 13, &x, &y);
      At(m, x, y);
      ShaderRoundRect()->DrawArc(nullptr, m, 255, 0, 24, 4, 1.5f, 30.0f + i, 200.0f, arcQuad,
                                 GL_TRIANGLE_STRIP, 4, 0);
    }
  }
};

// Call after the timing loop, when iterations() is the number of frames drawn. The counts are
// running totals: 900 before and 1500 after 3 frames give 200 per frame.
void ReportFrameCounts(benchmark::State& state, const GLCallCounts& before) {
  const GLCallCounts after = GetGLCallCounts();
  const double frames = static_cast<double>(state.iterations());
  state.counters["uploads/frame"] = static_cast<double>(
      (after.bufferDataUploads - before.bufferDataUploads) +
      (after.bufferSubDataUploads - before.bufferSubDataUploads) +
      (after.textureUploads - before.textureUploads)) / frames;
  state.counters["uniforms/frame"] =
      static_cast<double>(after.uniformSends - before.uniformSends) / frames;
  state.counters["matrices/frame"] =
      static_cast<double>(after.matrixSends - before.matrixSends) / frames;
}

void BM_RoundButtonScene(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CreateShaderSet();
  {
    Scene scene;
    scene.Draw();  // the first frame builds the buffers
    // Finishes the warm-up frame before the snapshot, so neither its uploads nor its pending
    // drawing reach the measured frames.
    glFinish();
    const GLCallCounts before = GetGLCallCounts();
    for (auto _ : state) {
      glClear(GL_COLOR_BUFFER_BIT);
      scene.Draw();
      // Without this the loop could time only the queuing of commands, not the drawing.
      glFinish();
    }
    ReportFrameCounts(state, before);
  }
  DeleteShaderSet();
}

void BM_PlainQuadBaseline(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CreateShaderSet();
  {
    CKTDibDC surface(32, 32);
    for (int i = 0; i < 32 * 32; ++i) surface.GetPixels()[i] = 0xFF804020u;
    CGLDIB* texture = new CGLDIB(&surface, 0);
    std::vector<CVBO*> quads;
    const int count = Scene::kButtons + Scene::kRings + Scene::kArcs;
    for (int i = 0; i < count; ++i) quads.push_back(new CVBO());
    auto frame = [&] {
      Matrix4 m;
      for (int i = 0; i < count; ++i) {
        float x, y;
        Scene::Place(i, &x, &y);
        // Indices 0 to 249 stand for buttons and rings, 250 to 269 for the 60 x 60 arc quads.
        const int width = i < Scene::kButtons + Scene::kRings ? 200 : 60;
        quads[i]->UpdateTexturedRect(0, 0, width, 60, texture, 0, nullptr);
        At(m, x, y);
        ShaderTexture()->Draw(nullptr, m, 255, quads[i]->GetBuffer(), texture->GetTexture(),
                              GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0);
      }
    };
    frame();
    glFinish();
    const GLCallCounts before = GetGLCallCounts();
    for (auto _ : state) {
      glClear(GL_COLOR_BUFFER_BIT);
      frame();
      glFinish();
    }
    ReportFrameCounts(state, before);
    // The quads were handed this texture, so they go first; the surface, declared before both,
    // outlives them.
    for (CVBO* quad : quads) delete quad;
    texture->Release();
  }
  DeleteShaderSet();
}

BENCHMARK(BM_CreateShaderSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundButtonScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQuadBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
