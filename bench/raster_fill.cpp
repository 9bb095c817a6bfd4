// Solid fills and blits of the 32-bit surface against the plain memory operations over
// the same bytes, and the rounded fill at the sizes of the touch panel's buttons. The
// full-frame fill and its memset baseline cycle through frames larger together than the
// last-level cache, so both are measured against memory, not cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dibdc.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

// The size of the largest cache the system reports (the last level), 64 MB when unknown.
size_t LastLevelCacheBytes() {
  size_t largest = 0;
  for (int index = 0; index < 8; ++index) {
    std::ifstream file("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
    size_t value = 0;
    std::string unit;
    if (!(file >> value)) continue;
    file >> unit;
    const size_t scale = unit == "K" ? 1024 : unit == "M" ? 1024 * 1024 : 1;
    largest = std::max(largest, value * scale);
  }
  return largest > 0 ? largest : size_t{64} << 20;
}

// Whole frames cycled by the fill and by its memset baseline: together twice the last-level
// cache, so that neither runs from cache (8 to 128 frames).
size_t FramesBeyondCache() {
  const size_t frames = (2 * LastLevelCacheBytes() + kFrameBytes - 1) / kFrameBytes;
  return std::clamp<size_t>(frames, 8, 128);
}

void BM_MemsetFrame(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> frames(FramesBeyondCache());
  for (auto& frame : frames) frame.assign(size_t{kWidth} * kHeight, 0);
  size_t next = 0;
  for (auto _ : state) {
    std::vector<uint32_t>& frame = frames[next++ % frames.size()];
    std::memset(frame.data(), 0x5A, kFrameBytes);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemsetFrame);

void BM_FillRectFrame(benchmark::State& state) {
  std::vector<std::unique_ptr<CKTDibDC>> surfaces(FramesBeyondCache());
  for (auto& surface : surfaces) {
    surface = std::make_unique<CKTDibDC>(kWidth, kHeight);
    std::memset(surface->GetPixels(), 0, kFrameBytes);
  }
  uint32_t color = 0xFF5A5A5A;
  size_t next = 0;
  for (auto _ : state) {
    CKTDibDC* surface = surfaces[next++ % surfaces.size()].get();
    surface->FillRect(color++, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(surface->GetPixels());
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
