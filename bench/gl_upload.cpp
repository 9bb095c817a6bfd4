// Texture upload through CGLDIB (a texture per picture, as the store makes them, its
// storage from the texture pool; and without the pool, fresh storage every time) against a
// plain glTexSubImage2D of the same bytes into a texture that exists, and the cost of a
// vertex-buffer update whose inputs did not change. Offscreen Mesa context.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_context.h"
#include "dibdc.h"
#include "gl_es.h"
#include "gl_texture_pool.h"
#include "gl_vbo.h"

namespace {

void FillSurface(CKTDibDC* surface) {
  uint32_t* pixels = surface->GetPixels();
  const int64_t count = int64_t{surface->GetStride()} * surface->GetHeight();
  for (int64_t i = 0; i < count; ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u);
}

void UploadThroughCGLDIB(benchmark::State& state, int flags) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CKTDibDC surface(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  FillSurface(&surface);
  for (auto _ : state) {
    CGLDIB* texture = new CGLDIB(&surface, flags);
    glFinish();
    texture->Release();
  }
  gltexpool::Drain();
  state.SetBytesProcessed(state.iterations() * int64_t{surface.GetStride()} *
                          surface.GetHeight() * 4);
}

void BM_CGLDIBUpload(benchmark::State& state) { UploadThroughCGLDIB(state, CGLDIB::kFlagPooled); }

void BM_CGLDIBUploadUnpooled(benchmark::State& state) { UploadThroughCGLDIB(state, 0); }

void BM_PlainTexSubImage(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CKTDibDC surface(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  FillSurface(&surface);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, surface.GetStride(), surface.GetHeight(), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, surface.GetStride(), surface.GetHeight(), GL_RGBA,
                    GL_UNSIGNED_BYTE, surface.GetPixels());
    glFinish();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t{surface.GetStride()} *
                          surface.GetHeight() * 4);
}

void BM_UnchangedTexturedRectUpdate(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CVBO vbo;
  vbo.UpdateTexturedRect(10, 20, 300, 200, nullptr, 0, nullptr);
  for (auto _ : state) {
    vbo.UpdateTexturedRect(10, 20, 300, 200, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(vbo.GetBuffer());
  }
}

// The baseline of the one above: the same call with a moved rectangle re-uploads.
void BM_ChangedTexturedRectUpdate(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CVBO vbo;
  int x = 0;
  for (auto _ : state) {
    vbo.UpdateTexturedRect(x++ & 1023, 20, 300, 200, nullptr, 0, nullptr);
  }
  glFinish();
}

BENCHMARK(BM_CGLDIBUpload)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CGLDIBUploadUnpooled)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTexSubImage)->Args({1024, 576})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedTexturedRectUpdate);
BENCHMARK(BM_ChangedTexturedRectUpdate);

}  // namespace
