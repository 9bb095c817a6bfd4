// Live backgrounds offscreen on Mesa: a full-window controller effect (a few sines per
// pixel, as the controller's backgrounds are) at "Scale" 1 and 2, at 1024 x 576 and
// 1920 x 1080, against one CShaderTexture quad of the same size in the same run.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dibdc.h"
#include "gl_es.h"
#include "gl_vbo.h"
#include "offscreen_gl.h"
#include "render_pass.h"
#include "shader_glsl.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_live_background.h"
#include "ui_thread.h"

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

const char kEffect[] = R"(
uniform float time;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main() {
  float w = sin(TexCoordOut.x * 12.0 + time) * cos(TexCoordOut.y * 9.0 - time * 0.7);
  gl_FragColor = vec4(mix(InputColor1Out, InputColor2Out, 0.5 + 0.5 * w), 1.0);
}
)";

kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kMaxWidth, kMaxHeight);
    SetUIThread();
    CreateShaderSet();
    return made;
  }();
  return *context;
}

void PixelMatrix(float* out, int width, int height) {
  MatrixOrtho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -1.0f, 1.0f, out);
}

// Args: scale, width, height.
void BM_EffectFullWindow(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int scale = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  glViewport(0, 0, width, height);
  CEffectModel model(CEffectModel::kPlain, 0);
  const uint8_t id[16] = {static_cast<uint8_t>(scale), 0x42};
  model.SetEffect(id, kEffect);
  model.SetParam("Scale", scale == 1 ? "1" : "2");
  model.SetParam("MinFrameUpdate", "0");
  model.SetParam("Color2", "20,40,200");
  Matrix4 matrix;
  PixelMatrix(matrix, width, height);
  CRenderPass pass;
  for (auto _ : state) {
    model.Draw(255, width, height, 0, matrix, &pass, 0);
    glFinish();
  }
  if (model.GetEffectSlot() < 0 || ShaderEffects()->IsRefused(model.GetEffectSlot())) {
    state.SkipWithError("the effect did not build or was refused");
  }
}

void BM_TextureQuadBaseline(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  glViewport(0, 0, width, height);
  CKTDibDC pixels(64, 64);
  CGLDIB* texture = new CGLDIB(&pixels, 0);
  CVBO quad;
  quad.UpdateTexturedRect(0, 0, width, height, texture, 0, nullptr);
  Matrix4 matrix;
  PixelMatrix(matrix, width, height);
  CRenderPass pass;
  for (auto _ : state) {
    ShaderTexture()->Draw(&pass, matrix, 255, quad.GetBuffer(), texture->GetTexture(),
                          GL_TRIANGLE_STRIP, 4, -1, 0, 0);
    glFinish();
  }
  texture->Release();
}

}  // namespace

BENCHMARK(BM_EffectFullWindow)->Args({1, 1024, 576})->Args({2, 1024, 576})->Args({1, 1920, 1080})->Args({2, 1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureQuadBaseline)->Args({1, 1024, 576})->Args({1, 1920, 1080})->Unit(benchmark::kMillisecond);
