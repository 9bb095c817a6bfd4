// Local surface ids handed out from several threads at once (the pump thread builds a
// launcher while the UI thread makes its own surfaces): every id once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "launcher_surf.h"

TEST(LauncherIdsConcurrency, EveryIdIsHandedOutOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(NewLocalSurfID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> all;
  for (const std::vector<int>& ids : got) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id came twice";
  EXPECT_EQ(all.back() - all.front(), kThreads * kEach - 1);
}
