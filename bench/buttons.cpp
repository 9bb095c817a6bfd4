// Buttons on Mesa at 1024 x 576: frames of a page of 300 image buttons (three state images
// pushed as PNGs through 20110, one of the buttons pressed), 100 round buttons and 100
// tool-bar buttons, built from one 20114 body and rendered through the walk, against the same
// 500 rectangles drawn as plain textured quads, one draw each from one buffer. And a 640 x 480
// JPEG sent to a picture button as 20125 content up to its first drawn frame, against
// TurboJPEG's own tjDecompress2 of the same bytes to RGB.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "matrix.h"
#include "offscreen_gl.h"
#include "picture_jpeg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_button.h"
#include "surf_button_round.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "test_support.h"
#include "ui_thread.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 576;
constexpr int kCols = 25;
constexpr int kRows = 20;
constexpr int kButtons = kCols * kRows;  // 300 image, 100 round, 100 tool-bar
// The ids under which PushStateImages stores the pictures and by which PageBody's image buttons
// refer to them; both sides have to use the same three.
constexpr int kImageIds[3] = {601, 602, 603};

// Built on the first call, on the thread that becomes the UI thread. The GL context comes first
// because the shader set is created in it, and the surface classes have to be registered before a
// page can be built from type codes. It is kept for the program's life, as the benchmarks share
// it.
kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(kW, kH);
    SetUIThread();
    CreateShaderSet();
    SetGlobalAlpha(255);
    RegisterBasicSurfClasses();
    SetPictureJPEGDecoder(&DecodeJPEGPicture);
    return made;
  }();
  return *context;
}

// The 40 x 40 state picture of the button tests (Pillow: clear, translucent and opaque columns).
const std::vector<uint8_t>& StatePNG() {
  static std::vector<uint8_t> png = [] {
    bool ok = false;
    // The script's first output line is the PNG in hex; without a newline the whole output is
    // taken. A failed run gives an empty vector, on which BM_ButtonPage skips itself.
    const std::string hex = kttest::RunPython("tools/fixtures/button_images.py", {"--png"}, &ok);
    return ok ? kttest::FromHex(hex.substr(0, hex.find('\n'))) : std::vector<uint8_t>();
  }();
  return png;
}

// Appends raw bytes in the machine's own order and without alignment padding, so the order of the
// Put calls is exactly the layout of the message.
void Put(std::vector<uint8_t>* out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}
void PutI32(std::vector<uint8_t>* out, int32_t v) { Put(out, &v, 4); }
void PutI16(std::vector<uint8_t>* out, int16_t v) { Put(out, &v, 2); }
void PutU16(std::vector<uint8_t>* out, uint16_t v) { Put(out, &v, 2); }
void PutU32(std::vector<uint8_t>* out, uint32_t v) { Put(out, &v, 4); }

CKTRect Cell(int i) {
  // Integer division gives cells of 40 x 28, and the inset of one pixel per side leaves 38 x 26
  // with a gap of two between neighbours. Index 27 is column 2, row 1, which puts it at (81, 29).
  const int cellW = kW / kCols;
  const int cellH = kH / kRows;
  return CKTRect((i % kCols) * cellW + 1, (i / kCols) * cellH + 1, cellW - 2, cellH - 2);
}

// The 20114 body of the page under parent 1: every fifth button round, every fifth tool-bar.
std::vector<uint8_t> PageBody() {
  std::vector<uint8_t> body;
  // Each entry is 32 bytes of common fields followed by a configuration whose size depends on the
  // type: 24 bytes for image, 188 for round and 36 for tool-bar buttons. No length is written, so
  // a configuration of the wrong size would shift every entry after it.
  for (int i = 0; i < kButtons; ++i) {
    std::vector<uint8_t> config;
    int code = 4;
    if (i % 5 == 3) {
      code = 59;
      for (int set = 0; set < 3; ++set) {
        for (int layer = 0; layer < 3; ++layer) {
          // The base layer's colour changes with the set (FF306090, FF406090, FF506090), while the
          // two layers above it share one colour with a high byte of 80.
          const uint32_t color = layer == 0 ? 0xFF306090u + set * 0x100000u : 0x80FFC080u;
          PutU32(&config, color);
          PutU32(&config, layer == 0 ? 0xFF102030u : color);
          PutU16(&config, 10);
          PutU16(&config, 0);
          PutU16(&config, layer == 0 ? 0 : 2);
          PutU16(&config, layer == 0 ? 0 : 3);
          PutU32(&config, 0);
        }
      }
      for (int m = 0; m < 4; ++m) PutI16(&config, 0);
    } else if (i % 5 == 4) {
      code = 8;
      for (int state = 0; state < 3; ++state) {
        for (uint32_t color : {0x7A7A7Au, 0x4A4A4Au, 0xB0B0B0u, 0x303030u}) {
          // Only three of the four bytes are written; on a little-endian machine these are the low
          // ones, so the zero top byte is dropped.
          Put(&config, &color, 3);
        }
      }
    } else {
      for (int layout = 0; layout < 2; ++layout) {
        for (int id : kImageIds) PutI32(&config, id);
      }
    }
    const CKTRect r = Cell(i);
    PutI32(&body, 1);
    PutI32(&body, 10 + i);
    // The type code sits in the low byte and 255 in bits 20 to 27: code 4 becomes 0x0FF00004.
    PutI32(&body, static_cast<int32_t>((code & 0xFF) | (255u << 20)));
    for (int layout = 0; layout < 2; ++layout) {
      for (int v : {r.x, r.y, r.width, r.height}) PutI16(&body, static_cast<int16_t>(v));
    }
    PutI32(&body, static_cast<int32_t>(ButtonStyle::kReportPress));
    body.insert(body.end(), config.begin(), config.end());
  }
  return body;
}

void PushStateImages(CGraphicStore* store) {
  const std::vector<uint8_t>& png = StatePNG();
  for (int id : kImageIds) {
    // The four integers take 16 bytes, so the extra 32 leave room for the padding after the
    // picture. Rewind puts the read position back at the start for the store.
    CKTMSG msg(0, kCodeAddGraphicStore, static_cast<int>(png.size()) + 32, 0);
    msg.WriteI32(id);
    msg.WriteI32(0);
    msg.WriteI32(2);
    msg.WriteI32(static_cast<int32_t>(png.size()));
    msg.WriteBytesPadded(png.data(), static_cast<int>(png.size()));
    msg.Rewind();
    store->HandleMessage(&msg);
  }
}

void RenderFrame(CSurf* root) {
  glViewport(0, 0, kW, kH);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  Matrix4 projection;
  root->GetProjectionMatrix(projection, kW, kH);
  // Clip stack and pass are made anew for each frame, so no clipping or pass state carries over
  // from the one before.
  CClipStack clip;
  clip.Init(CKTRect(0, 0, kW, kH));
  CRenderPass pass;
  pass.stencilOwner = root;
  root->Render(255, &clip, projection, &pass);
  // Waits until the drawing is complete; without it the timing would cover little more than
  // issuing the commands.
  glFinish();
}

// A moment well after any animation started now has ended.
int64_t Later() { return CSurfAnimation::CounterNow() + 10 * CSurfAnimation::CounterFrequency(); }

std::unique_ptr<CSurf> NewRoot() {
  auto root = std::make_unique<CSurf>(nullptr, 0, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  // This child with id 1 is the parent that every entry of PageBody names.
  root->AddChild(new CSurf(root.get(), 1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0));
  return root;
}

void BM_ButtonPage(benchmark::State& state) {
  if (!Context().Ready() || StatePNG().empty()) {
    state.SkipWithError("no GL context or no state picture (python3-pil)");
    return;
  }
  // Declared before the root, so that on the early return below the surfaces are destroyed while
  // the store still exists.
  CGraphicStore store;
  PushStateImages(&store);
  std::unique_ptr<CSurf> root = NewRoot();
  const std::vector<uint8_t> body = PageBody();
  CKTMSG msg(0, 20114, static_cast<int>(body.size()) + 8, 0);
  msg.WriteBytes(body.data(), static_cast<int>(body.size()));
  msg.Rewind();
  BuildSurfaceEntries(root.get(), &msg, 0, kButtons);
  // One image button shown pressed, so that its second layer is drawn too.
  if (CSurf* pressed = root->FindSurfById(10)) {
    // Id 10 is entry 0, an image button. Running its animations at a time long past their end
    // settles the pressed look, so all timed frames draw the same picture.
    pressed->SetProperty(4, 1, 0);
    pressed->RunAnimations(Later());
  }
  // One untimed frame comes first, which keeps first-draw work out of the loop and lets the check
  // below see whether the state images arrived.
  RenderFrame(root.get());
  auto* first = dynamic_cast<CSurfButton*>(root->FindSurfById(10));
  if (first == nullptr || first->GetStateImage(0) == nullptr || first->GetStateImage(1) == nullptr) {
    state.SkipWithError("the image buttons did not load their state images");
    return;
  }
  for (auto _ : state) RenderFrame(root.get());
  root.reset();
  store.FlushDeferredDeletes();
}

// The baseline: the same 500 rectangles as textured quads, one draw each from one buffer.
void BM_PlainTexturedQuads(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  std::vector<uint32_t> texels(40 * 40, 0xFF2828C8u);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture has a single level, and the default minifying filter expects mipmaps; without this
  // setting it would be incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 40, 40, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const CKTRect cell = Cell(0);
  const float w = static_cast<float>(cell.width);
  const float h = static_cast<float>(cell.height);
  // Four vertices of x, y, z, u, v in triangle-strip order: top left, bottom left, top right,
  // bottom right. All cells have the same size, so one buffer serves every button and only the
  // matrix differs.
  const float quad[] = {0, 0, 0, 0, 0, 0, h, 0, 0, 1, w, 0, 0, 1, 0, w, h, 0, 1, 1};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Never drawn: it only supplies the projection that a root surface of the same size gets, so the
  // quads land where the buttons do.
  CSurf probe(nullptr, 0, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  Matrix4 projection;
  probe.GetProjectionMatrix(projection, kW, kH);
  // All 500 matrices are computed ahead of the loop, leaving only the draws to be timed.
  std::vector<float> matrices(static_cast<size_t>(kButtons) * 16);
  for (int i = 0; i < kButtons; ++i) {
    const CKTRect r = Cell(i);
    MatrixTranslate(static_cast<float>(r.x), static_cast<float>(r.y), 0.0f, projection,
                    &matrices[static_cast<size_t>(i) * 16]);
  }
  CRenderPass pass;
  for (auto _ : state) {
    glViewport(0, 0, kW, kH);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < kButtons; ++i) {
      ShaderTexture()->Draw(&pass, &matrices[static_cast<size_t>(i) * 16], 255,
                            static_cast<int>(buffer), static_cast<int>(texture),
                            GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
    }
    glFinish();
  }
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
}

// A 640 x 480 JPEG of bands and a gradient, made by TurboJPEG (quality 85, 4:2:0).
const std::vector<uint8_t>& PictureJPEG() {
  static std::vector<uint8_t> jpeg = [] {
    const int w = 640;
    const int h = 480;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        // Red climbs from 0 to 254 across the width and blue falls from 255 to 1 down the height;
        // green alternates by 120 in 40-pixel squares on a slow ramp and peaks at 179, so no
        // channel overflows.
        p[0] = static_cast<uint8_t>(x * 255 / w);
        p[1] = static_cast<uint8_t>(((x / 40 + y / 40) % 2) * 120 + y / 8);
        p[2] = static_cast<uint8_t>(255 - y * 255 / h);
      }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> made;
    // With a null output pointer TurboJPEG allocates the buffer itself, so the bytes are copied
    // out and the buffer goes back through tjFree. A failed compression leaves the vector empty,
    // and both JPEG benchmarks then skip.
    if (tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) == 0) {
      made.assign(out, out + size);
    }
    tjFree(out);
    tjDestroy(handle);
    return made;
  }();
  return jpeg;
}

// 20125 content (byte count and JPEG) to a picture button, faded in, to its first frame.
void BM_PictureContentToFirstFrame(benchmark::State& state) {
  if (!Context().Ready() || PictureJPEG().empty()) {
    state.SkipWithError("no GL context or no JPEG");
    return;
  }
  const std::vector<uint8_t>& jpeg = PictureJPEG();
  CGraphicStore store;
  std::unique_ptr<CSurf> root = NewRoot();
  CSurf* page = root->GetFirstChild();
  auto* button = new CSurfButtonExt(page, 50, CKTRect(0, 0, 640, 480), CKTRect(0, 0, 640, 480), 71);
  page->AddChild(button);
  // The button's own animation is brought to its end once, before the loop, so it is not part of
  // any measured frame.
  button->SetProperty(0x10000, 255, 0);
  button->RunAnimations(Later());
  for (auto _ : state) {
    // A fresh message per iteration, because reading one moves its position. Copying the JPEG into
    // it is therefore part of the measured time.
    CKTMSG msg(0, 20125, static_cast<int>(jpeg.size()) + 8, 0);
    msg.WriteI32(static_cast<int32_t>(jpeg.size()));
    msg.WriteBytes(jpeg.data(), static_cast<int>(jpeg.size()));
    msg.Rewind();
    button->UpdateContent(CSurfButtonExt::kFormatJPEG, &msg);
    RenderFrame(root.get());
    // Deferred deletes are flushed on every round to keep them from piling up, but outside the
    // timing, as they are not part of reaching the first frame.
    state.PauseTiming();
    store.FlushDeferredDeletes();
    state.ResumeTiming();
  }
  if (button->GetPicture() == nullptr) state.SkipWithError("the JPEG did not decode");
  root.reset();
  store.FlushDeferredDeletes();
}

// The baseline: TurboJPEG's own decode of the same bytes to RGB.
void BM_TjDecompress2(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = PictureJPEG();
  if (jpeg.empty()) {
    state.SkipWithError("no JPEG");
    return;
  }
  // Three bytes per pixel make 921600 bytes; the pitch of 0 below means tightly packed rows of
  // 1920. Handle and buffer are reused, so the loop times the decode alone.
  std::vector<uint8_t> rgb(640 * 480 * 3);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), 640, 0,
                  480, TJPF_RGB, 0);
    benchmark::DoNotOptimize(rgb.data());
  }
  tjDestroy(handle);
}

// The library may call a benchmark function several times while it settles on an iteration count;
// the context and both pictures are function-local statics, so they are not rebuilt on those
// calls.
BENCHMARK(BM_ButtonPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTexturedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureContentToFirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TjDecompress2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
