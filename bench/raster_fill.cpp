// Solid fills and blits of the 32-bit surface against the plain memory operations over
// the same bytes, and the rounded fill at the sizes of the touch panel's buttons.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dibdc.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

void BM_MemsetFrame(benchmark::State& state) {
  std::vector<uint32_t> frame(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    std::memset(frame.data(), 0x5A, kFrameBytes);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemsetFrame);

void BM_FillRectFrame(benchmark::State& state) {
  CKTDibDC surface(kWidth, kHeight);
  uint32_t color = 0xFF5A5A5A;
  for (auto _ : state) {
    surface.FillRect(color++, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(surface.GetPixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FillRectFrame);

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint32_t> from(size_t{kWidth} * kHeight, 0x11223344);
  std::vector<uint32_t> to(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

void BM_BitBltFrame(benchmark::State& state) {
  CKTDibDC source(kWidth, kHeight);
  CKTDibDC target(kWidth, kHeight);
  source.FillRect(0x11223344, 0, 0, kWidth, kHeight);
  for (auto _ : state) {
    target.BitBlt(0, 0, &source, 0, 0, kWidth, kHeight, 0);
    benchmark::DoNotOptimize(target.GetPixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_BitBltFrame);

// Arguments: width, height, radius. Baseline: FillRect of the same rectangle.
void BM_FillRectButton(benchmark::State& state) {
  const int w = int(state.range(0));
  const int h = int(state.range(1));
  CKTDibDC surface(w, h);
  for (auto _ : state) {
    surface.FillRect(0xFF336699, 0, 0, w, h);
    benchmark::DoNotOptimize(surface.GetPixels());
  }
}

void BM_FillRoundRectExButton(benchmark::State& state) {
  const int w = int(state.range(0));
  const int h = int(state.range(1));
  const int r = int(state.range(2));
  CKTDibDC surface(w, h);
  for (auto _ : state) {
    surface.FillRoundRectEx(0xFF336699, 0, 0, w, h, r, 0, -1);
    benchmark::DoNotOptimize(surface.GetPixels());
  }
}

#define KT_BUTTON_SIZES ->Args({96, 40, 8})->Args({160, 64, 12})->Args({240, 96, 20})
BENCHMARK(BM_FillRectButton) KT_BUTTON_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRoundRectExButton) KT_BUTTON_SIZES->Unit(benchmark::kMicrosecond);

}  // namespace
