// Live backgrounds offscreen on Mesa: a full-window controller effect (a few sines per
// pixel, as the controller's backgrounds are) at "Scale" 1 and 2, at 1024 x 576 and
// 1920 x 1080, against one CShaderTexture quad of the same size in the same run. Also: an
// effect text vetted in the child program and then compiled against the in-process
// compile alone; a frame of 500 bubbles (sprites moved and uploaded) against one
// CShaderTextureColors draw of the same, unchanged buffer; a GLSL2 frame with 255 entities
// (spawned, faded and sent as uniforms) against the same program with none.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dibdc.h"
#include "gl_es.h"
#include "gl_vbo.h"
#include "glsl2_model.h"
#include "ktmsg.h"
#include "offscreen_gl.h"
#include "particle_models.h"
#include "program_vetter.h"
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

// The effect text made new for each pass (a comment with the process and a number): the
// driver keeps compiled programs on disk by their text, across runs and processes.
std::string NumberedEffect(int64_t n) {
  static const std::string run = std::to_string(getpid()) + "." + std::to_string(std::time(nullptr));
  return std::string(kEffect) + "// " + run + "." + std::to_string(n) + "\n";
}

const char* EffectVertex() {
  for (const ShaderProgramSource* spec : GLSLProgramSpecs()) {
    if (std::strcmp(spec->name, "effect") == 0) return spec->vertex;
  }
  return nullptr;
}

// Loads the effect into a slot of its own id; slots are reused once all eight are taken.
bool LoadNumberedEffect(const std::string& text, int64_t n) {
  uint8_t id[16] = {0x5E};
  std::memcpy(id + 8, &n, sizeof n);
  return ShaderEffects()->LoadEffect(id, text.c_str()) >= 0;
}

// The child's verdict (VetNow: the worker's step run on this thread), then the compile the
// slot does once the text is accepted.
void BM_VetThenCompileEffect(benchmark::State& state) {
  if (!Context().Ready() || EffectVertex() == nullptr) {
    state.SkipWithError("no GL context");
    return;
  }
  VetSettings settings;
  settings.program = KT_GLSL_VET_BINARY;
  settings.width = 1024;
  settings.height = 576;
  CProgramVetter vetter(settings);
  static int64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::string text = NumberedEffect(n);
    std::string prepared, reason;
    if (!PrepareControllerSource(text.c_str(), text.size(), &prepared, &reason) ||
        vetter.VetNow(EffectVertex(), prepared, &reason) != VetVerdict::kAccepted) {
      state.SkipWithError(("the effect was refused: " + reason).c_str());
      break;
    }
    if (!LoadNumberedEffect(text, n)) {
      state.SkipWithError("the effect did not build");
      break;
    }
    glFinish();
  }
}

void BM_CompileEffectInProcess(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  static int64_t n = int64_t{1} << 40;
  for (auto _ : state) {
    ++n;
    if (!LoadNumberedEffect(NumberedEffect(n), n)) {
      state.SkipWithError("the effect did not build");
      break;
    }
    glFinish();
  }
}

constexpr int kBubbleWidth = 1024;
constexpr int kBubbleHeight = 576;

// The model with its texture reachable, for the baseline's draw of the same sprites.
class OpenBubbles : public CBubbleModel {
 public:
  OpenBubbles() {
    SetParam("SpriteCount", "500");
    // Sizes and moves in percent of the longer side: 10 to 40 pixels, spread over the window.
    SetParam("Size1", "1");
    SetParam("Size2", "4");
    SetParam("Origin1", "50,50");
    SetParam("Origin2", "50,50");
    SetParam("OriginSpread1", "50,50");
    SetParam("OriginSpread2", "50,50");
    SetParam("TTL1", "2000");
    SetParam("TTL2", "6000");
    SetParam("Move1", "10");
    SetParam("Move2", "40");
    SetParam("Color1", "40,120,255");
    SetParam("Color2", "255,255,255");
  }
  int Texture() const { return m_pTexture != nullptr ? m_pTexture->GetTexture() : 0; }
};

// The model after its first frame, which builds the texture, the vertices and the
// driver's code for the draw (not timed).
struct BubbleScene {
  BubbleScene() {
    glViewport(0, 0, kBubbleWidth, kBubbleHeight);
    PixelMatrix(matrix, kBubbleWidth, kBubbleHeight);
    Frame();
  }
  void Frame() {
    model.Draw(255, kBubbleWidth, kBubbleHeight, 0, matrix, &pass, 0);
    glFinish();
  }
  OpenBubbles model;
  Matrix4 matrix;
  CRenderPass pass;
};

void BM_Bubbles500(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  BubbleScene scene;
  for (auto _ : state) scene.Frame();
  if (scene.model.Sprites().size() != 500) state.SkipWithError("not 500 sprites");
}

void BM_BubblesBufferDrawnAsIs(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  // The first frame's texture and vertices, drawn unchanged.
  BubbleScene scene;
  OpenBubbles& model = scene.model;
  const float* matrix = scene.matrix;
  CRenderPass& pass = scene.pass;
  const std::vector<float>& vertices = model.Vertices();
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  const int count = static_cast<int>(model.Sprites().size()) * 6;
  ShaderTextureColors()->Draw(&pass, matrix, static_cast<int>(buffer), model.Texture(), GL_ONE, GL_ONE,
                              GL_TRIANGLES, count);
  glFinish();
  for (auto _ : state) {
    ShaderTextureColors()->Draw(&pass, matrix, static_cast<int>(buffer), model.Texture(), GL_ONE, GL_ONE,
                                GL_TRIANGLES, count);
    glFinish();
  }
  glDeleteBuffers(1, &buffer);
  if (count != 3000 || model.Texture() == 0) state.SkipWithError("not 500 sprites");
}

// A GLSL2 text whose vertex program reads every entity's colour and position (255 of
// each), so each one is sent; the fragment program shows the sum over the quad.
std::string GLSL2Text() {
  std::string declarations, sum;
  for (int i = 0; i < CGLSL2Model::kMaxEntities; ++i) {
    const std::string n = std::to_string(i);
    declarations += "uniform vec4 u_Color" + n + ";\nuniform vec4 dot" + n + ";\n";
    sum += "  s += u_Color" + n + " * dot" + n + ".x;\n";
  }
  return "[VERTEX_SHADER]\nattribute vec3 a_Position;\nattribute vec4 a_BaseColor;\n"
         "uniform mat4 u_MVPMatrix;\nuniform vec2 u_OutSize;\nvarying vec4 vColor;\n" +
         declarations +
         "void main() {\n  vec4 s = a_BaseColor;\n" + sum +
         "  vColor = s;\n  gl_Position = u_MVPMatrix * vec4(a_Position.xy * u_OutSize, 0.0, 1.0);\n}\n"
         "[/VERTEX_SHADER]\n[FRAGMENT_SHADER]\nvarying vec4 vColor;\n"
         "void main() { gl_FragColor = vec4(fract(vColor.rgb), 1.0); }\n[/FRAGMENT_SHADER]\n";
}

void LoadGLSL2(CGLSL2Model& model, int64_t entities);

// Args: entity count.
void BM_GLSL2Entities(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  constexpr int kWidth = 1024, kHeight = 576;
  glViewport(0, 0, kWidth, kHeight);
  // One model per entity count for the whole run: its program of 510 uniforms takes
  // llvmpipe seconds to build, which is not what is measured.
  static CGLSL2Model* models[2] = {};
  CGLSL2Model*& made = models[state.range(0) == 0 ? 0 : 1];
  const bool fresh = made == nullptr;
  if (fresh) made = new CGLSL2Model;
  CGLSL2Model& model = *made;
  Matrix4 matrix;
  PixelMatrix(matrix, kWidth, kHeight);
  CRenderPass pass;
  if (fresh) {
    LoadGLSL2(model, state.range(0));
    model.Draw(255, kWidth, kHeight, 0, matrix, &pass, 0);
    glFinish();
  }
  for (auto _ : state) {
    model.Draw(255, kWidth, kHeight, 0, matrix, &pass, 0);
    glFinish();
  }
  if (model.GetProgram() == -1 || model.GetEntityCount() != state.range(0)) {
    state.SkipWithError("the GLSL2 program did not build");
  }
}

void LoadGLSL2(CGLSL2Model& model, int64_t entities) {
  const std::string count = std::to_string(entities);
  model.SetParam("EntityCount", count.c_str());
  model.SetParam("Entity.HandleName", "dot");
  model.SetParam("EntityColor1", "255,0,0,255");
  model.SetParam("EntityColor2", "0,0,255,255");
  model.SetParam("Entity.Lifespan.Min", "500");
  model.SetParam("Entity.Lifespan.Max", "3000");
  model.SetParam("Entity.v1.Spawn.Range", "0,1");
  model.SetParam("Entity.v2.Spawn.Range", "0,1");
  model.SetParam("Color_BG_UL", "10,20,30");
  const std::string text = GLSL2Text();
  CKTMSG msg(0, 20117, 0, 0);
  const uint8_t id[16] = {0x62};
  msg.WriteBytesPadded(id, 16);
  msg.WriteI32(static_cast<int32_t>(text.size()));
  msg.WriteBytesPadded(text.data(), static_cast<int>(text.size()));
  msg.Rewind();
  model.LoadShaderText(&msg);
}

}  // namespace

// Real time: the work is the child's and llvmpipe's threads', and iteration counts chosen
// by this thread's CPU time would run each repetition for many seconds.
BENCHMARK(BM_VetThenCompileEffect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileEffectInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bubbles500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BubblesBufferDrawnAsIs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLSL2Entities)->Arg(255)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectFullWindow)->Args({1, 1024, 576})->Args({2, 1024, 576})->Args({1, 1920, 1080})->Args({2, 1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextureQuadBaseline)->Args({1, 1024, 576})->Args({1, 1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
