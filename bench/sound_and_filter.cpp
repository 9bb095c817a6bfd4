// Offscreen on Mesa: a full filter frame (capture, half-size copy, six Kawase passes and the
// mix back on the target) at 1024 x 576 and 1920 x 1080 against one full-window
// CShaderBlit::Draw of the same texture; and a spectrum of 64 bins of 100 LEDs against 64
// bare CShaderLED::Draw calls of the same bars.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "clip_stack.h"
#include "offscreen_gl.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_window_pass.h"
#include "surf_audio.h"
#include "surf_filter.h"
#include "surf_rect.h"
#include "ui_thread.h"

namespace {

constexpr int kMaxW = 1920;
constexpr int kMaxH = 1080;

kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kMaxW, kMaxH);
    SetUIThread();
    CreateShaderSet();
    return made;
  }();
  return *context;
}

void PixelMatrix(int width, int height, Matrix4 out) {
  // Surface pixels to clip space, y down.
  const float m[16] = {2.0f / width, 0, 0, 0, 0, -2.0f / height, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::memcpy(out, m, sizeof(m));
}

// What the main window hands a frame of a page: the bound target, its size and pixel
// matrix, and a pass whose stencil the page's root owns.
struct PageFrame {
  PageFrame(CSurf* root, int width, int height) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    frame.targetFrameBuffer = target;
    frame.width = width;
    frame.height = height;
    PixelMatrix(width, height, matrix);
    pass.stencilOwner = root;
  }
  GLint target = 0;
  CFrameInfo frame;
  Matrix4 matrix;
  CRenderPass pass;
};

void BM_FilterFrame(benchmark::State& state) {
  Context();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  CSurf root(nullptr, 1, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 0);
  auto* filter = new CSurfFilter(&root, 2, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 56);
  root.AddChild(filter);
  PageFrame page(&root, w, h);
  for (auto _ : state) {
    CClipStack clip;
    clip.Init(CKTRect(0, 0, w, h));
    filter->PrepareFrame(page.frame, &page.pass);
    root.Render(255, &clip, page.matrix, &page.pass);
    glFinish();
  }
  if (filter->GetBlurredTexture() == 0) state.SkipWithError("no blurred picture");
}
BENCHMARK(BM_FilterFrame)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_FullWindowBlit(benchmark::State& state) {
  Context();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glViewport(0, 0, w, h);
  glDisable(GL_BLEND);
  for (auto _ : state) {
    ShaderBlit()->Draw(static_cast<int>(texture));
    glFinish();
  }
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_FullWindowBlit)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// A page of 64 rectangles at 1024 x 576, drawn as the main window draws a frame (each
// filter offered the frame first, the walk, each filter given the target back), with 32
// filters that show nothing, against the same page without them. Arg: 0 no filters, 1
// hidden (style 0x20), 2 under a parent at alpha 0, 3 outside the window.
void BM_PageWithUnseenFilters(benchmark::State& state) {
  Context();
  constexpr int w = 1024;
  constexpr int h = 576;
  constexpr int kFilters = 32;
  const int kind = static_cast<int>(state.range(0));
  CSurf root(nullptr, 1, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 0);
  for (int i = 0; i < 64; ++i) {
    const CKTRect r((i % 8) * 128, (i / 8) * 72, 120, 64);
    root.AddChild(new CSurfRect(&root, 10 + i, r, r, 0xFF000000u | (0x030507u * i), 1));
  }
  CSurf* faded = new CSurf(&root, 2, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 0);
  root.AddChild(faded);
  faded->SetAlphaDirect(0);
  std::vector<CSurfFilter*> filters;
  for (int i = 0; kind != 0 && i < kFilters; ++i) {
    CSurf* parent = kind == 2 ? faded : &root;
    const CKTRect r = kind == 3 ? CKTRect(w + 50, 0, 200, 200) : CKTRect(0, 0, w, h);
    auto* filter = new CSurfFilter(parent, 100 + i, r, r, CSurfFilter::kTypeCode);
    parent->AddChild(filter);
    if (kind == 1) filter->SetStyle(filter->GetStyle() | SurfStyle::kHiddenLayout0);
    filters.push_back(filter);
  }
  PageFrame page(&root, w, h);
  glViewport(0, 0, w, h);
  for (auto _ : state) {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(page.target));
    glClear(GL_COLOR_BUFFER_BIT);
    page.frame.targetOwner = page.pass.stencilOwner;
    for (CSurfFilter* filter : filters) filter->PrepareFrame(page.frame, &page.pass);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, w, h));
    root.Render(255, &clip, page.matrix, &page.pass);
    for (CSurfFilter* filter : filters) filter->FinishFrame(&page.pass);
    glFinish();
  }
}
BENCHMARK(BM_PageWithUnseenFilters)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

constexpr int kBins = 64;
constexpr int kBarW = 16;
constexpr int kBarH = 100;

void BM_SpectrumDraw(benchmark::State& state) {
  Context();
  glViewport(0, 0, kBins * kBarW, kBarH);
  CSurf root(nullptr, 1, CKTRect(0, 0, kBins * kBarW, kBarH),
             CKTRect(0, 0, kBins * kBarW, kBarH), 0);
  auto* fft = new CSurfAudioFFT(&root, 2, CKTRect(0, 0, kBins * kBarW, kBarH),
                                CKTRect(0, 0, kBins * kBarW, kBarH), 66);
  root.AddChild(fft);
  std::vector<uint8_t> frame = {0, kBins};
  for (int i = 0; i < kBins; ++i) {
    const uint32_t level = static_cast<uint32_t>(i * 50);
    for (int b = 0; b < 4; ++b) frame.push_back(static_cast<uint8_t>(level >> (8 * b)));
  }
  for (int r = 0; r < 64; ++r) fft->StoreFrame(frame.data(), static_cast<int>(frame.size()));
  Matrix4 matrix;
  PixelMatrix(kBins * kBarW, kBarH, matrix);
  CRenderPass pass;
  for (auto _ : state) {
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kBins * kBarW, kBarH));
    fft->Draw(255, &clip, matrix, &pass);
    glFinish();
  }
}
BENCHMARK(BM_SpectrumDraw)->Unit(benchmark::kMicrosecond);

void BM_BareLEDDraws(benchmark::State& state) {
  Context();
  glViewport(0, 0, kBins * kBarW, kBarH);
  Matrix4 matrix;
  PixelMatrix(kBins * kBarW, kBarH, matrix);
  for (auto _ : state) {
    CShaderLED* led = ShaderLED();
    led->BindLevelTexture(kBarH, 128);
    Matrix4 at;
    std::memcpy(at, matrix, sizeof(at));
    for (int i = 0; i < kBins; ++i) {
      led->Draw(at, 255, kBarW, kBarH, i * 50 / 3500.0f, 0x326432, GL_SRC_ALPHA,
                GL_ONE_MINUS_SRC_ALPHA);
      MatrixTranslateInPlace(static_cast<float>(kBarW), 0.0f, 0.0f, at);
    }
    glFinish();
  }
}
BENCHMARK(BM_BareLEDDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
