// Frames of a page of about 1,000 mixed surfaces (400 rounded rectangles, 200 rounded
// frames, 200 gradients, 200 panels over a full-window picture) rendered through the walk
// offscreen on Mesa at 1024 x 576 and 1920 x 1080, against the same number of plain
// CShaderFill rectangles drawn from one buffer in the same run; the same page as one
// cached group; and the time from one 20114 body of that page to its first frame.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "clip_stack.h"
#include "dibdc.h"
#include "ktmsg.h"
#include "offscreen_gl.h"
#include "render_pass.h"
#include "rgb_dib.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "ui_thread.h"

namespace {

// The offscreen target is created at this size, so the sizes registered at the end must fit within
// it.
constexpr int kMaxW = 1920;
constexpr int kMaxH = 1080;
constexpr int kPictureId = 9000;

// Made on first use and kept for the whole process. The context has to come before the shader set,
// and the surface classes must be registered before a page is built from a message.
kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kMaxW, kMaxH);
    SetUIThread();
    CreateShaderSet();
    SetGlobalAlpha(255);
    RegisterBasicSurfClasses();
    return made;
  }();
  return *context;
}

// A full-window picture for the panels.
class PictureSurf : public CSurf {
 public:
  // Creates a texture, so a GL context must be current. The surface itself is only 1 x 1; panels
  // refer to its picture by id.
  explicit PictureSurf(CSurf* parent)
      : CSurf(parent, kPictureId, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 0) {
    CKTDibDC image(256, 256);
    for (int y = 0; y < 256; ++y) {
      // Opaque, with x in bits 8 to 15 and y in bits 0 to 7: x = 2, y = 3 gives 0xFF000203. At 256
      // x 256 each coordinate just fits its byte.
      for (int x = 0; x < 256; ++x) *image.GetPixelPtr(x, y) = 0xFF000000u | (x << 8) | y;
    }
    dib_ = new CRGBDIB();
    dib_->CreateTextureNow(&image);
  }
  // Gives up this surface's reference instead of deleting the object, which is reference counted.
  ~PictureSurf() override { dib_->Release(); }
  CRenderObject* GetRenderObject() override { return dib_; }

 private:
  CRGBDIB* dib_;
};

// Appends raw bytes in the machine's own byte order, without padding or alignment.
void Put(std::vector<uint8_t>* out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}
void PutI32(std::vector<uint8_t>* out, int32_t v) { Put(out, &v, 4); }
void PutI16(std::vector<uint8_t>* out, int16_t v) { Put(out, &v, 2); }

// One record without children: id, type word, two 16-bit rects, style, class part.
void PutRecord(std::vector<uint8_t>* out, int id, int code, int x, int y, int w, int h,
               uint32_t style, const std::vector<uint8_t>& config) {
  PutI32(out, id);
  // The code takes the low 8 bits and 255 sits from bit 20 up: code 28 gives 0x0FF0001C.
  PutI32(out, static_cast<int32_t>((code & 0xFF) | (255u << 20)));
  for (int i = 0; i < 2; ++i) {
    for (int v : {x, y, w, h}) PutI16(out, static_cast<int16_t>(v));
  }
  PutI32(out, static_cast<int32_t>(style));
  // The fixed part is 28 bytes. No length is written for the class part, so its size must be
  // exactly what the class reads, or the next entry would start at the wrong byte.
  out->insert(out->end(), config.begin(), config.end());
}

// The 20114 body of the page for a screen of width x height: entries under parent 1.
std::vector<uint8_t> PageBody(int width, int height) {
  std::vector<uint8_t> body;
  const int cols = 40;
  const int cellW = width / cols;
  const int cellH = height / 25;
  // At 1024 x 576 a cell is 25 x 23. Entry 43 falls in column 3, row 1, so its surface is 23 x 21
  // at (76, 24), and 43 % 5 = 3 makes it a gradient.
  for (int i = 0; i < 1000; ++i) {
    const int x = (i % cols) * cellW;
    const int y = (i / cols) * cellH;
    std::vector<uint8_t> config;
    int code = 1;
    uint32_t style = 0;
    if (i % 5 < 2) {  // rounded rectangle
      config = {40, 80, 160, 40, 80, 160, 8};
    } else if (i % 5 == 2) {  // rounded frame, border 2
      code = 41;
      style = 0x80000;
      config = {200, 200, 200, 200, 200, 200, 8, 2, 0, 0, 0};
    } else if (i % 5 == 3) {  // gradient
      code = 7;
      config = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    } else {  // panel over the picture
      code = 28;
      style = 0x10000;
      config.resize(4);
      // The panel names its picture by id, so a surface with this id must be in the same tree.
      const int32_t source = kPictureId;
      std::memcpy(config.data(), &source, 4);
    }
    // Each entry starts with its parent's id, here the group's. The surfaces get ids 10 to 1009,
    // clear of the root, the group and the picture.
    PutI32(&body, 1);
    PutRecord(&body, 10 + i, code, x + 1, y + 1, cellW - 2, cellH - 2, style, config);
  }
  return body;
}

// The root owns the whole tree; group is a borrowed pointer that dies with it. The group must be
// attached before Build, because the entries look for parent 1 below the root.
struct Page {
  std::unique_ptr<CSurf> root;
  CSurf* group = nullptr;
  Page(int width, int height, bool cached) {
    root = std::make_unique<CSurf>(nullptr, 0, CKTRect(0, 0, width, height),
                                   CKTRect(0, 0, width, height), 0);
    root->AddChild(new PictureSurf(root.get()));
    group = new CSurf(root.get(), 1, CKTRect(0, 0, width, height), CKTRect(0, 0, width, height), 0);
    if (cached) group->SetStyle(SurfStyle::kCachedGroup);
    root->AddChild(group);
    Build(width, height);
  }
  void Build(int width, int height) {
    const std::vector<uint8_t> body = PageBody(width, height);
    CKTMSG msg(0, 20114, 0, 0);
    msg.Reserve(static_cast<int>(body.size()) + 8);
    msg.WriteBytes(body.data(), static_cast<int>(body.size()));
    msg.Rewind();
    // The count must equal the number of entries PageBody writes. The message was rewound first so
    // that reading begins at the body's start.
    BuildSurfaceEntries(root.get(), &msg, 0, 1000);
  }
};

// Clip stack and pass are new for each frame, and the stencil is cleared with the colour, so
// nothing carries over from the frame before. The final wait brings the GL work into the measured
// time.
void RenderFrame(CSurf* root, int width, int height) {
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  root->GetProjectionMatrix(projection, width, height);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, width, height));
  CRenderPass pass;
  pass.stencilOwner = root;
  root->Render(255, &clip, projection, &pass);
  glFinish();
}

void BM_PageFrame(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Page page(w, h, state.range(2) != 0);
  // An untimed first frame takes the work done only once per page, which BM_MessageToFirstFrame
  // measures instead.
  RenderFrame(page.root.get(), w, h);
  for (auto _ : state) RenderFrame(page.root.get(), w, h);
}

// The baseline: 1,000 flat rectangles drawn one by one from one buffer.
void BM_PlainFillRects(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<float> v;
  const int cellW = w / 40;
  const int cellH = h / 25;
  // Same grid and margins as PageBody, so both benchmarks cover rectangles of equal size.
  for (int i = 0; i < 1000; ++i) {
    const float x = static_cast<float>((i % 40) * cellW + 1);
    const float y = static_cast<float>((i / 40) * cellH + 1);
    const float x1 = x + static_cast<float>(cellW - 2);
    const float y1 = y + static_cast<float>(cellH - 2);
    for (float f : {x, y, 0.f, x1, y, 0.f, x, y1, 0.f, x, y1, 0.f, x1, y, 0.f, x1, y1, 0.f}) {
      v.push_back(f);
    }
  }
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Never rendered; it only supplies the projection a page root of this size would have.
  CSurf probe(nullptr, 0, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h), 0);
  Matrix4 projection;
  probe.GetProjectionMatrix(projection, w, h);
  CRenderPass pass;
  for (auto _ : state) {
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 1000; ++i) {
      // Six vertices of 12 bytes each, starting at vertex 6 * i: rectangle 10 starts at vertex 60.
      ShaderFill()->Draw(&pass, projection, 255, 0x804020, static_cast<int>(buffer), GL_TRIANGLES,
                         6, 12, 6 * i, 0);
    }
    glFinish();
  }
  glDeleteBuffers(1, &buffer);
}

// One 20114 of the page, parsed and built, to its first rendered frame.
void BM_MessageToFirstFrame(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int w = 1024;
  const int h = 576;
  for (auto _ : state) {
    // The whole constructor is timed, including the encoding of the body and the picture's
    // texture.
    Page page(w, h, false);
    RenderFrame(page.root.get(), w, h);
    state.PauseTiming();
    // Destroying the tree here keeps its teardown out of the timing; left to the end of the scope,
    // it would run after the clock resumes.
    page.root.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PlainFillRects)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
// The third argument selects the cached group.
BENCHMARK(BM_PageFrame)
    ->Args({1024, 576, 0})
    ->Args({1920, 1080, 0})
    ->Args({1024, 576, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageToFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
