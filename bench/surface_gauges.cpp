// The gauges' software work per animation step, each against the bare memory work of
// the same size: a single-colour ring mask rebuilt at a radius of 500 (every step of an
// angle animation rebuilds it) against a memset of the same mask.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "surf_arc.h"

namespace {

constexpr int kRadius = 500;

void BM_Arc1MaskRebuild(benchmark::State& state) {
  std::vector<uint8_t> mask;
  int sweep = 90;
  for (auto _ : state) {
    arcring::BuildArc1Mask(kRadius, 40, 30, sweep, &mask);
    sweep = sweep == 90 ? 91 : 90;
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Arc1MaskRebuild)->Unit(benchmark::kMillisecond);

void BM_Arc1MaskMemset(benchmark::State& state) {
  const int side = arcring::TextureSide(kRadius);
  std::vector<uint8_t> mask(static_cast<size_t>(side) * side);
  for (auto _ : state) {
    std::memset(mask.data(), 0, mask.size());
    benchmark::DoNotOptimize(mask.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Arc1MaskMemset)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
