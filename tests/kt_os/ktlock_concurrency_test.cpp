/*
 * Checks a re-entrant critical section and the scoped lock built on it, with real threads
 * competing for the section. A helper thread holds the section so that the test thread meets a
 * foreign owner at a known moment. Timed attempts run against a fake clock, which makes the number
 * of sleeps exact and the tests quick. The tests on fairness and shared data use real threads and
 * real time instead.
 */
#include "ktlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_tick_source.h"
#include "report_capture.h"
#include "test_support.h"
#include "ktsemaphore.h"
#include "ktstring.h"

namespace {

using kttest::FakeTickSource;
using kttest::ScopedTickSource;

// Holds a section on its own thread until told to let go.
class OtherHolder {
 public:
  // Returns once the new thread owns the section, so a test can rely on it being taken from the
  // next line on.
  explicit OtherHolder(CKTCritical* critical)
      : thread_([this, critical] {
          critical->Enter();
          held_.Set();
          release_.Wait(KT_INFINITE);
          critical->Leave();
          left_.Set();
        }) {
    held_.Wait(KT_INFINITE);
  }
  ~OtherHolder() {
    Release();
    thread_.join();
  }
  void Release() { release_.Set(); }
  // Waits until the thread has called Leave. Release alone merely allows it to leave, so an
  // attempt right afterwards could still find the section taken.
  void ReleaseAndWait() {
    release_.Set();
    left_.Wait(KT_INFINITE);
  }

 private:
  CKTManualSemaphore held_;
  CKTManualSemaphore release_;
  CKTManualSemaphore left_;
  // Declared last because members are built in this order: the thread uses the three semaphores as
  // soon as it starts.
  std::thread thread_;
};

TEST(CKTCritical, OwnerReentersAndCountsEveryLevel) {
  CKTCritical critical;
  EXPECT_EQ(critical.Enter(), 1);
  EXPECT_EQ(critical.Enter(), 2);
  EXPECT_TRUE(critical.TryEnter());
  EXPECT_EQ(critical.GetEnterCount(), 3);
  {
    CKTLock nested(&critical);
    EXPECT_TRUE(nested.IsEntered());
    EXPECT_EQ(critical.GetEnterCount(), 4);
  }
  for (int level = 0; level < 3; ++level) EXPECT_TRUE(critical.Leave());
  EXPECT_EQ(critical.GetEnterCount(), 0);
  EXPECT_FALSE(critical.IsHeldByCurrentThread());
}

// Leave is refused both when nobody holds the section and when another thread does. Each refusal
// is reported, and the holder's count of 1 stays untouched.
TEST(CKTCritical, LeaveByAThreadThatDoesNotHoldItIsRefused) {
  kttest::ReportCapture reports;
  CKTCritical critical;
  EXPECT_FALSE(critical.Leave());
  {
    OtherHolder holder(&critical);
    EXPECT_FALSE(critical.Leave());
    EXPECT_EQ(critical.GetEnterCount(), 1);
  }
  EXPECT_EQ(reports.AssertionCount(), 2);
  EXPECT_TRUE(critical.TryEnter());
  EXPECT_TRUE(critical.Leave());
}

// The limit must be exceeded, not just reached: 25 sleeps of 10 ms make 250, which is not over
// 250, so a 26th follows. In the same way 5000 needs 501 sleeps.
TEST(CKTCritical, TimedAttemptsGiveUpAfterTheLimitInTenMsSleeps) {
  struct Case {
    bool (CKTCritical::*attempt)();
    int expectedSleeps;
    const char* why;
  } cases[] = {
      {&CKTCritical::TryEnter250, 26, "limit tested after each sleep: 260 > 250"},
      {&CKTCritical::TryEnter5000, 501, "immediate attempt, then polls past 5000"},
      {&CKTCritical::TryEnterDefault, 501, "same as TryEnter5000"},
  };
  for (const Case& c : cases) {
    CKTCritical critical;
    OtherHolder holder(&critical);
    // The counter wraps after 256 ms, so even the shortest wait, 260 ms, crosses it. An elapsed
    // time that is not computed modulo 2^32 would end the wait at the wrong moment.
    FakeTickSource clock(0xFFFFFF00);  // the wait straddles the tick wrap
    ScopedTickSource installed(&clock);
    EXPECT_FALSE((critical.*c.attempt)()) << c.why;
    EXPECT_EQ(clock.Sleeps(), c.expectedSleeps) << c.why;
    EXPECT_EQ(critical.GetEnterCount(), 1) << c.why;
  }
}

TEST(CKTCritical, TimedAttemptSucceedsOnceTheHolderLetsGo) {
  CKTCritical critical;
  OtherHolder holder(&critical);
  FakeTickSource clock;
  clock.OnSleep([&holder](int sleeps) {
    // Waiting for the holder to leave inside the third sleep means the next attempt must succeed,
    // which fixes the count at exactly 3.
    if (sleeps == 3) holder.ReleaseAndWait();
  });
  ScopedTickSource installed(&clock);
  EXPECT_TRUE(critical.TryEnter250());
  EXPECT_EQ(clock.Sleeps(), 3);
  EXPECT_EQ(critical.GetEnterCount(), 1);
  EXPECT_TRUE(critical.Leave());
}

// A loop that takes the section frame after frame: a thread that waited for it while the
// loop held it goes first, instead of waking to find it taken again; the loop's own waits
// are bounded, and a holder is never made to wait for its waiters.
TEST(CKTCritical, ALoopLetsTheWaitingThreadInBeforeItEntersAgain) {
  CKTCritical critical;
  std::vector<char> order;
  // A separate mutex guards the list, so recording the order does not depend on the section being
  // tested.
  std::mutex orderLock;
  auto note = [&](char who) {
    std::lock_guard<std::mutex> held(orderLock);
    order.push_back(who);
  };
  // Which thread wins is a matter of timing, so one good round proves little.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    order.clear();
    critical.Enter();
    EXPECT_FALSE(critical.HasWaiters());
    std::thread dispatcher([&] {
      CKTLock locked(&critical);
      note('d');
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
    while (!critical.HasWaiters() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(critical.HasWaiters());
    // Held: no wait for the waiter, which could not come in.
    critical.LetWaitersIn(kttest::ScaledMs(10000));
    critical.Leave();
    // This call between Leave and Enter is what gives the waiter its turn. Without it the loop
    // could take the section again first and the order could become "ld".
    critical.LetWaitersIn(kttest::ScaledMs(10000));
    critical.Enter();
    note('l');
    critical.Leave();
    dispatcher.join();
    EXPECT_EQ(std::string(order.begin(), order.end()), "dl");
    EXPECT_FALSE(critical.HasWaiters());
  }
  // Nobody waiting: no wait at all; a waiter that never comes in costs the limit only.
  critical.LetWaitersIn(60000);
  OtherHolder holder(&critical);
  std::thread waiter([&] { CKTLock locked(&critical); });
  while (!critical.HasWaiters()) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  critical.LetWaitersIn(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // The waiter cannot finish while the holder keeps the section, so the release has to come before
  // the join.
  holder.Release();
  waiter.join();
}

// A lock that timed out must not call Leave in its destructor. The count of 1 still belongs to the
// holder, and the absence of assertions shows that no refused Leave took place.
TEST(CKTLock, TimedLockThatTimesOutLeavesTheSectionAlone) {
  kttest::ReportCapture reports;
  CKTCritical critical;
  {
    OtherHolder holder(&critical);
    FakeTickSource clock;
    ScopedTickSource installed(&clock);
    {
      CKTLock timed(&critical, true);
      EXPECT_FALSE(timed.IsEntered());
    }
    EXPECT_EQ(critical.GetEnterCount(), 1);
  }
  EXPECT_EQ(critical.GetEnterCount(), 0);
  EXPECT_EQ(reports.AssertionCount(), 0);
  {
    CKTLock timed(&critical, true);
    EXPECT_TRUE(timed.IsEntered());
    EXPECT_TRUE(critical.IsHeldByCurrentThread());
  }
  EXPECT_FALSE(critical.IsHeldByCurrentThread());
}

TEST(CKTLock, NullSectionDoesNothing) {
  CKTLock plain(nullptr);
  CKTLock timed(nullptr, true);
  EXPECT_FALSE(plain.IsEntered());
  EXPECT_FALSE(timed.IsEntered());
}

// 4 threads of 2000 rounds give 8000 if no increment is lost. The inner lock enters a second
// level, so leaving it must not open the section while the outer one is alive, and the final count
// of 0 shows that the levels balance.
TEST(CKTLock, GuardsSharedDataAcrossThreads) {
  CKTCritical critical;
  int counter = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CKTLock outer(&critical);
        CKTLock inner(&critical);
        ++counter;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(critical.GetEnterCount(), 0);
}

}  // namespace
