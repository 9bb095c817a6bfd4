// A message thread adds and removes animating surfaces and sets and kills their timers
// while the UI thread steps the animations and fires the timers.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "anim_test_clock.h"
#include "ktlock.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "surf.h"

namespace {

class CountingSurf : public CSurf {
 public:
  using CSurf::CSurf;
  void OnTimer() override { fired.fetch_add(1, std::memory_order_relaxed); }
  static std::atomic<int> fired;
};
std::atomic<int> CountingSurf::fired{0};

TEST(SurfAnimationConcurrency, MessageThreadChangesWhileUiThreadSteps) {
  surftest::ClockedWindow env;
  CMainWndCore* wnd = env.wnd;
  std::atomic<bool> done{false};
  constexpr int kRounds = 1500;

  std::thread ui([&] {
    int passes = 0;
    while (!done.load() || passes < 10) {
      env.clock.Advance(4);
      wnd->CheckTimers();
      RunAnimationPass(wnd);
      ++passes;
    }
  });

  std::deque<CountingSurf*> live;
  for (int i = 0; i < kRounds; ++i) {
    CountingSurf* surf;
    {
      // Tree changes and animation starts happen under the tree lock, as for messages.
      CKTLock tree(wnd->GetTreeLock());
      surf = new CountingSurf(wnd, i + 1, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0);
      wnd->AddChild(surf);
      surf->FadeTo(i % 2 == 0 ? 0 : 128, 12);
      surf->AnimateRect(0, 6, CKTRect(0, 0, 50, 50), CKTRect(i % 7, 3, 50, 50), 0, 8, 0, 0, 0);
      if (i % 5 == 0) surf->StartJogAnimation(0, 24, 0, 40, 1000, 0);
    }
    // Timer records are set and killed without the tree lock.
    surf->SetTimer(4 + i % 3, i % 2, i % 3);
    live.push_back(surf);
    if (live.size() > 6) {
      CountingSurf* old = live.front();
      live.pop_front();
      old->KillTimer(i % 4 == 0 ? 3 : i % 3);
      CKTLock tree(wnd->GetTreeLock());
      wnd->RemoveChild(old);
      old->Detach();
      delete old;
    }
  }
  done = true;
  ui.join();
  EXPECT_GT(CountingSurf::fired.load(), 0);
  for (CountingSurf* surf : live) surf->KillTimer(3);
  EXPECT_EQ(wnd->CheckTimers(), KT_INFINITE);
}

}  // namespace
