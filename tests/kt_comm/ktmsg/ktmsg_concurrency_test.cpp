// Message buffers are recycled per thread: messages made on one thread and dropped on
// another (as the pump thread hands copies to the worker) must neither race nor show an
// earlier message's bytes.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"

namespace {

TEST(KtmsgConcurrency, MessagesMadeAndDroppedOnDifferentThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::mutex handoverLock;
  std::vector<std::unique_ptr<CKTMSG>> handover;
  std::atomic<int> stale{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto message = std::make_unique<CKTMSG>(1, 2, 0, t);
        for (int word = 0; word < 8; ++word) message->WriteI32(-1);
        CKTMSG reserved(1, 2, 0, t);
        reserved.Reserve(64);
        for (int b = 0; b < 64; ++b) stale += reserved.GetBody()[b] != 0;
        std::unique_ptr<CKTMSG> dropped;
        {
          std::lock_guard<std::mutex> lock(handoverLock);
          handover.push_back(std::move(message));
          if (handover.size() > 3) {
            dropped = std::move(handover.front());
            handover.erase(handover.begin());
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stale.load(), 0);
}

}  // namespace
