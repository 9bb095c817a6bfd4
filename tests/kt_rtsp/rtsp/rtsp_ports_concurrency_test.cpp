// The local port counter from several session threads at once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rtsp_session.h"

namespace {

// Each thread fills its own vector, so the port counter is what the threads compete for.
TEST(RTSPPortCounterConcurrency, EightThreadsGetEveryPortOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 600;  // 4800 ports: fewer than one round of 5000
  RTSP_SetPortCounter(0);
  std::vector<std::vector<uint16_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) taken[static_cast<size_t>(t)].push_back(RTSP_TakeLocalPort());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<uint16_t, int> counts;
  for (const auto& ports : taken) {
    for (uint16_t port : ports) ++counts[port];
  }
  // A port handed out twice would leave fewer than 4800 keys.
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(counts.begin()->first, 4232);
  // Ports go up in steps of 2: 4232 + 2 * 4799 = 13830.
  EXPECT_EQ(counts.rbegin()->first, 4232 + 2 * (kThreads * kEach - 1));
  for (const auto& entry : counts) EXPECT_EQ(entry.second, 1) << entry.first;
  // Sets the counter back, as its state outlives this test.
  RTSP_SetPortCounter(0);
}

}  // namespace
