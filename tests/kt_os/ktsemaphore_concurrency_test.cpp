#include "ktsemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ktticks.h"

namespace {

TEST(CKTSemaphore, AutoAndManualResetTable) {
  struct Case {
    bool manual;
    bool firstWait, secondWait;
    const char* why;
  } cases[] = {
      {false, true, false, "auto-reset: the satisfied wait clears it"},
      {true, true, true, "manual-reset: stays set until Reset"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CKTSemaphore> event;
    if (c.manual) {
      event = std::make_unique<CKTManualSemaphore>();
    } else {
      event = std::make_unique<CKTAutoSemaphore>();
    }
    EXPECT_FALSE(event->IsSet()) << c.why << ": created not signalled";
    event->Set();
    event->Set();  // setting twice does not count twice
    EXPECT_EQ(event->Wait(0), c.firstWait) << c.why;
    EXPECT_EQ(event->IsSet(), c.secondWait) << c.why;
    event->Set();
    event->Reset();
    EXPECT_FALSE(event->Wait(0)) << c.why << ": after Reset";
  }
}

TEST(CKTSemaphore, WaitTimesOutWhenNotSignalled) {
  CKTAutoSemaphore event;
  uint32_t start = GetTickCount();
  EXPECT_FALSE(event.Wait(30));
  EXPECT_GE(ElapsedMs(start), 29u);
}

TEST(CKTSemaphore, NullTolerantHelpers) {
  EXPECT_FALSE(SemaphoreWait(nullptr, 0));
  EXPECT_FALSE(SemaphoreSet(nullptr));
  EXPECT_FALSE(SemaphoreReset(nullptr));
  CKTManualSemaphore event;
  EXPECT_TRUE(SemaphoreSet(&event));
  EXPECT_TRUE(SemaphoreWait(&event, 0));
  EXPECT_TRUE(SemaphoreReset(&event));
  EXPECT_FALSE(SemaphoreWait(&event, 0));
}

// One Set of an auto-reset event lets exactly one of several waiters through; a
// manual-reset event releases them all.
TEST(CKTSemaphore, SetReleasesOneAutoWaiterOrEveryManualWaiter) {
  for (bool manual : {false, true}) {
    std::unique_ptr<CKTSemaphore> event;
    if (manual) {
      event = std::make_unique<CKTManualSemaphore>();
    } else {
      event = std::make_unique<CKTAutoSemaphore>();
    }
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        if (event->Wait(KT_INFINITE)) ++released;
      });
    }
    event->Set();
    if (manual) {
      for (auto& waiter : waiters) waiter.join();
      EXPECT_EQ(released.load(), 3);
      continue;
    }
    while (released.load() == 0) std::this_thread::yield();
    // Give any wrongly released waiter a moment to show itself.
    Sleep(20);
    EXPECT_EQ(released.load(), 1);
    // Each Set may be consumed before the next one: keep setting until all are out.
    while (released.load() < 3) {
      event->Set();
      std::this_thread::yield();
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 3);
  }
}

}  // namespace
