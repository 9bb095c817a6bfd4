// Skin-template shading and polygon triangulation. Baselines in the same run: FillRect of
// the same area for the shading, a fan over the same vertex count (the linear floor) for
// the ear clipping.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alphadib.h"
#include "colormap.h"
#include "dibdc.h"
#include "shadedib.h"
#include "tesselation.h"

namespace {

// A realistic template: mostly inside, an edge ring, shadows and highlights.
void FillTemplate(CShadeDIB& tpl) {
  // The seed is fixed, so each run shades the same pixels. The step on the next lines relies on
  // unsigned arithmetic wrapping at 32 bits.
  uint32_t state = 12345;
  for (int32_t y = 0; y < tpl.GetHeight(); ++y) {
    uint32_t* row = tpl.GetPixelPtr(0, y);
    for (int32_t x = 0; x < tpl.GetWidth(); ++x) {
      state = state * 1664525u + 1013904223u;
      const bool edge = x == 0 || y == 0 || x == tpl.GetWidth() - 1 || y == tpl.GetHeight() - 1;
      // The one-pixel border gets coverage 8 and the rest 16; at 512 x 512 that is 2044 border
      // pixels.
      const uint32_t coverage = edge ? 8 : 16;
      const uint32_t intensity = (state >> 24) & 0x7F;
      // Bit 8 of the state picks the pixels that get a weight. It is also the lowest bit of that
      // weight, so a weight is either 0 or odd.
      const uint32_t weight = (state & 0x100) ? (state >> 8) & 0xFF : 0;
      // Intensity fills the top byte, weight bits 16 to 23, coverage the low byte: 0x40, 0x81 and
      // 16 give 0x40810010.
      row[x] = intensity << 24 | weight << 16 | coverage;
    }
  }
}

void BM_FillRect512(benchmark::State& state) {
  CKTDibDC target(512, 512);
  uint32_t color = 0xFF336699;
  for (auto _ : state) {
    target.FillRect(color++, 0, 0, 512, 512);
    benchmark::DoNotOptimize(target.GetPixels());
    benchmark::ClobberMemory();
  }
  // Items are pixels, counted as in BM_ShadeRect512, so the two rates compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * 512 * 512);
}
BENCHMARK(BM_FillRect512);

void BM_ShadeRect512(benchmark::State& state) {
  CShadeDIB tpl(512, 512);
  FillTemplate(tpl);
  CKTDibDC target(512, 512);
  // The target is filled once, outside the timing, so each pass after the first shades over the
  // pixels the last one left.
  target.FillRect(0xFF000000, 0, 0, 512, 512);
  GradientProfile profile(0x00204080, 0x00F0C010);
  for (auto _ : state) {
    tpl.ShadeRect(&target, 0, 0, 0, 0, 512, 512, profile, CShadeDIB::kBlendEdges, 255);
    benchmark::DoNotOptimize(target.GetPixels());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 512 * 512);
}
BENCHMARK(BM_ShadeRect512);

// One skin as the renderer paints it: a 200 x 60 button template shown at 72 rows.
void BM_SkinInstance(benchmark::State& state) {
  CShadeDIB tpl(200, 60);
  FillTemplate(tpl);
  tpl.SetShadeHeight(72);
  for (auto _ : state) {
    // Making and clearing the target is timed here and in BM_SkinFillBaseline alike, so the
    // difference between the two is the shading and gloss against one plain fill.
    CAlphaDIB target(200, 72);
    target.FillPixels(0);
    tpl.DrawShaded(&target, 0, 0, 0, 0x00404040, 0x00C0C0C0, 0, 255, 0);
    tpl.ApplyGloss(&target, 0, 0, 60, 20, 30, 4);
    benchmark::DoNotOptimize(target.GetPixels());
  }
}
BENCHMARK(BM_SkinInstance)->Unit(benchmark::kMicrosecond);

void BM_SkinFillBaseline(benchmark::State& state) {
  for (auto _ : state) {
    CAlphaDIB target(200, 72);
    target.FillPixels(0);
    target.FillRect(0xFF404040, 0, 0, 200, 72);
    benchmark::DoNotOptimize(target.GetPixels());
  }
}
BENCHMARK(BM_SkinFillBaseline)->Unit(benchmark::kMicrosecond);

// A concave star (alternating radii), clockwise with y up.
std::vector<int32_t> Star(int32_t n) {
  std::vector<int32_t> xy;
  for (int32_t i = 0; i < n; ++i) {
    // The minus sign makes the star run clockwise. With n = 100, point 1 lies at -3.6 degrees on
    // the inner radius, which rounds to (69862, -4395). Radii alternate all the way round only for
    // an even n, as in the sizes registered below.
    const double angle = -2 * M_PI * i / n;
    const double radius = (i % 2) ? 70000 : 100000;
    xy.push_back(int32_t(std::lround(radius * std::cos(angle))));
    xy.push_back(int32_t(std::lround(radius * std::sin(angle))));
  }
  return xy;
}

void BM_Triangulate(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const std::vector<int32_t> star = Star(n);
  CTesselation tess;
  for (auto _ : state) {
    // One tessellator serves all iterations on the same star; a result other than 1 marks the run
    // as failed.
    if (tess.Triangulate2D(star.data(), n, 1) != 1) state.SkipWithError("no triangulation");
    benchmark::DoNotOptimize(tess.GetTriangles());
  }
}
BENCHMARK(BM_Triangulate)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_TriangulateFanBaseline(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const std::vector<int32_t> star = Star(n);
  std::vector<uint32_t> triangles;
  for (auto _ : state) {
    triangles.clear();
    // Every triangle shares vertex 0, which gives n - 2 of them: 98 triangles and 294 indices for
    // n = 100. clear() keeps the vector's capacity, so later iterations time the writes and not
    // the growth.
    for (int32_t i = 1; i + 1 < n; ++i) {
      triangles.push_back(0);
      triangles.push_back(uint32_t(i));
      triangles.push_back(uint32_t(i + 1));
    }
    benchmark::DoNotOptimize(triangles.data());
  }
}
BENCHMARK(BM_TriangulateFanBaseline)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
