// Shrinking a camera-sized picture to a display size, as the graphic store does: the
// area average and the bilinear resize against the nearest-pixel resize of the same
// sizes as the baseline.
#include <benchmark/benchmark.h>

#include <memory>

#include "alphadib.h"
#include "dibdc.h"

namespace {

constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;

CKTDibDC* MakeSource() {
  auto* source = new CAlphaDIB(kSourceWidth, kSourceHeight);
  for (int y = 0; y < kSourceHeight; ++y) {
    uint32_t* row = source->GetPixelPtr(0, y);
    for (int x = 0; x < kSourceWidth; ++x) row[x] = uint32_t(x * 2654435761u ^ y * 40503u);
  }
  return source;
}

void BM_NearestTo640x360(benchmark::State& state) {
  std::unique_ptr<CKTDibDC> source(MakeSource());
  for (auto _ : state) {
    std::unique_ptr<CKTDibDC> result(source->CreateResizedNearest(640, 360, 0));
    benchmark::DoNotOptimize(result->GetPixels());
  }
}
BENCHMARK(BM_NearestTo640x360);

void BM_AreaAverageTo640x360(benchmark::State& state) {
  std::unique_ptr<CKTDibDC> source(MakeSource());
  for (auto _ : state) {
    std::unique_ptr<CKTDibDC> result(source->CreateShrunk(640, 360, 0));
    benchmark::DoNotOptimize(result->GetPixels());
  }
}
BENCHMARK(BM_AreaAverageTo640x360);

void BM_BilinearTo1280x720(benchmark::State& state) {
  std::unique_ptr<CKTDibDC> source(MakeSource());
  for (auto _ : state) {
    std::unique_ptr<CKTDibDC> result(source->CreateResized(1280, 720, 0));
    benchmark::DoNotOptimize(result->GetPixels());
  }
}
BENCHMARK(BM_BilinearTo1280x720);

}  // namespace
