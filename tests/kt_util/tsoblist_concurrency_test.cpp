/*
 * Runs three producer threads against two consumer threads on one CTSObList to test its locking.
 * Producers add at both ends and mix in read calls, while consumers draw from both ends until the
 * shared total reaches 900. The per-item counters are read after the join, when no thread can
 * change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ktoblist.h"

namespace {

// Producers append distinct items while consumers take them from the head; every item
// must come out exactly once and the list must end empty and consistent.
TEST(TSObListConcurrencyTest, ProducersAndConsumersShareTheList) {
  constexpr int kProducers = 3;
  constexpr int kItemsEach = 300;
  static int items[kProducers * kItemsEach];
  CTSObList list;
  std::atomic<int> taken{0};
  std::vector<std::atomic<int>> seen(kProducers * kItemsEach);

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int n = 0; n < kItemsEach; ++n) {
        void* item = &items[p * kItemsEach + n];
        if (n % 2 == 0) {
          list.AddTail(item);
        } else {
          list.AddHead(item);
        }
        list.Contains(item);
        list.GetCountLocked();
      }
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      while (taken.load() < kProducers * kItemsEach) {
        void* item = (taken.load() % 2 == 0) ? list.RemoveHead() : list.RemoveTail();
        // Null only means the list is empty at the moment, so the consumer tries again.
        if (item == nullptr) {
          std::this_thread::yield();
          continue;
        }
        // The pointer's offset in the array gives the item's number: item 5 of producer 2 counts
        // in slot 605.
        ++seen[static_cast<int*>(item) - items];
        ++taken;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (auto& count : seen) EXPECT_EQ(count.load(), 1);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetCountLocked(), 0);
  EXPECT_EQ(list.GetHeadPositionLocked(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
}

}  // namespace
