// The main window's animation step over 1,000 animating surfaces, against stepping the
// same 1,000 animations bare (no surfaces, no list, no locks) as the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animation.h"

namespace {

constexpr int kSurfaces = 1000;

void BM_StepBareAnimations(benchmark::State& state) {
  InitTimerFrequencyB();
  std::vector<std::unique_ptr<CSurfAnimation>> animations;
  for (int i = 0; i < kSurfaces; ++i) {
    animations.push_back(std::make_unique<CSurfAnimation>(0, 20, 0, 3600000, 3600000, 0, 2));
    animations.back()->SetEndMode(1);
  }
  for (auto _ : state) {
    const int64_t now = CSurfAnimation::CounterNow();
    int changed = 0;
    for (auto& anim : animations) changed += anim->Step(now);
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations() * kSurfaces);
}
BENCHMARK(BM_StepBareAnimations);

void BM_StepAnimations1000Surfaces(benchmark::State& state) {
  InitTimerFrequencyB();
  auto* wnd = new CMainWndCore(CKTRect(0, 0, 1920, 1080), CKTRect(0, 0, 1920, 1080), 0);
  for (int i = 0; i < kSurfaces; ++i) {
    auto* surf = new CSurf(wnd, i + 1, CKTRect(i, 0, 64, 64), CKTRect(i, 0, 64, 64), 0);
    wnd->AddChild(surf);
    // A rotation that runs for an hour keeps every surface in the animating list.
    surf->StartAnimation(20, 0, 3600000, 3600000, 0, 2, 0x2, 0, 0, nullptr);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(wnd->StepAnimations());
  }
  state.SetItemsProcessed(state.iterations() * kSurfaces);
  delete wnd;
}
BENCHMARK(BM_StepAnimations1000Surfaces);

}  // namespace
