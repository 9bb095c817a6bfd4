// Surface timers: the records of a surface, the main window's timer list and its walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim_test_clock.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_timer.h"

namespace {

using surftest::ClockedWindow;

// Records its callbacks; optional actions run inside OnTimer.
class TimedSurf : public CSurf {
 public:
  // The surface appends to the caller's log through a raw pointer, so the vector must outlive the
  // surface.
  TimedSurf(CSurf* parent, int id, std::vector<std::string>* log)
      : CSurf(parent, id, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0), log_(log) {}
  void OnTimerExpired(int index) override {
    log_->push_back(std::to_string(GetId()) + ":expired" + std::to_string(index));
    CSurf::OnTimerExpired(index);
  }
  void OnTimer() override {
    log_->push_back(std::to_string(GetId()) + ":timer");
    if (onTimer) onTimer(this);
  }
  // A plain function pointer takes only lambdas without captures, so a callback reaches a second
  // surface through `other`.
  void (*onTimer)(TimedSurf*) = nullptr;
  CSurf* other = nullptr;

 private:
  std::vector<std::string>* log_;
};

class SurfTimerTest : public ::testing::Test {
 protected:
  TimedSurf* AddSurf(int id) {
    auto* surf = new TimedSurf(env.wnd, id, &log);
    env.wnd->AddChild(surf);
    return surf;
  }
  // One pass of the loop's timer step after `ms`.
  uint32_t PassAfter(int ms) {
    // The clock moves before the check, so the result is the wait in milliseconds left after that
    // pass, or KT_INFINITE with no timer pending.
    env.clock.Advance(ms);
    return env.wnd->CheckTimers();
  }
  // Declared before `env` so that it is destroyed after the window whose surfaces point to it.
  std::vector<std::string> log;
  ClockedWindow env;
};

TEST_F(SurfTimerTest, OneShotFiresExpiredThenTimerOnce) {
  TimedSurf* surf = AddSurf(1);
  EXPECT_EQ(env.wnd->CheckTimers(), KT_INFINITE);
  // The arguments are interval, repeat flag and index; the record's mode reads 1 for one-shot, 2
  // for repeating and 0 for none.
  surf->SetTimer(100, 0, 1);
  EXPECT_EQ(surf->GetTimerRecord(1).mode, 1);
  EXPECT_EQ(PassAfter(0), 100u);  // first check starts it
  EXPECT_EQ(PassAfter(60), 40u);
  EXPECT_TRUE(log.empty());
  PassAfter(40);
  EXPECT_EQ(log, (std::vector<std::string>{"1:expired1", "1:timer"}));
  EXPECT_EQ(surf->GetTimerRecord(1).mode, 0);
  EXPECT_EQ(PassAfter(500), KT_INFINITE);  // deleted from the list, never again
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(SurfTimerTest, RepeatingRestartsAfterEachFiring) {
  TimedSurf* surf = AddSurf(1);
  surf->SetTimer(50, 1, 0);
  PassAfter(0);
  PassAfter(50);
  EXPECT_EQ(PassAfter(30), 20u);
  PassAfter(20);
  PassAfter(70);  // late: fires once, restarts from now
  EXPECT_EQ(log, (std::vector<std::string>(3, "1:timer")));
  // The last firing came 20 ms late. Counting from that pass leaves 50 - 49 = 1; counting from the
  // missed due time would have made the timer due already.
  EXPECT_EQ(PassAfter(49), 1u);
  EXPECT_EQ(surf->GetTimerRecord(0).mode, 2);
}

TEST_F(SurfTimerTest, SetTimerRestartsOnlyWhenChanged) {
  TimedSurf* surf = AddSurf(1);
  surf->SetTimer(100, 1, 2);
  PassAfter(0);
  PassAfter(60);
  surf->SetTimer(100, 1, 2);  // same: keeps running
  EXPECT_EQ(PassAfter(0), 40u);
  surf->SetTimer(200, 1, 2);  // changed: starts over at the next check
  // The 10 ms before this pass do not count, because the changed timer starts at the check: 200
  // remain, not 190.
  EXPECT_EQ(PassAfter(10), 200u);
  EXPECT_EQ(PassAfter(150), 50u);
  surf->SetTimer(200, 0, 2);  // repeat changed
  EXPECT_EQ(PassAfter(0), 200u);
  EXPECT_EQ(surf->GetTimerRecord(2).mode, 1);
  // Valid indexes run from 0 to 2. KillTimer takes 3 to mean all of a surface's timers, but
  // SetTimer ignores it.
  surf->SetTimer(10, 0, 3);  // not an index
  EXPECT_EQ(surf->GetTimerRecord(0).mode, 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(SurfTimerTest, KillOneOrAll) {
  TimedSurf* a = AddSurf(1);
  TimedSurf* b = AddSurf(2);
  a->SetTimer(10, 1, 0);
  a->SetTimer(10, 1, 1);
  b->SetTimer(10, 1, 0);
  a->KillTimer(0);
  EXPECT_EQ(a->GetTimerRecord(0).mode, 0);
  EXPECT_EQ(a->GetTimerRecord(1).mode, 2);
  PassAfter(0);
  PassAfter(10);
  // Both timers fall due in the same pass, and b's comes first because the list is walked from the
  // newest entry.
  EXPECT_EQ(log, (std::vector<std::string>{"2:timer", "1:timer"}));
  a->KillTimer(3);
  b->KillTimer(3);
  EXPECT_EQ(PassAfter(10), KT_INFINITE);
}

TEST_F(SurfTimerTest, CallbacksMayKillSetOrDelete) {
  TimedSurf* selfKiller = AddSurf(1);
  selfKiller->onTimer = [](TimedSurf* s) { s->KillTimer(3); };
  TimedSurf* deleter = AddSurf(2);
  TimedSurf* victim = AddSurf(3);
  deleter->other = victim;
  deleter->onTimer = [](TimedSurf* s) {
    if (s->other == nullptr) return;
    // This runs inside the timer walk at 10 ms, after the walk has passed victim's entry, so its
    // 20 ms timer must vanish without upsetting the pass.
    s->GetParent()->RemoveChild(s->other);
    s->other->Detach();
    delete s->other;
    s->other = nullptr;
  };
  // Newest first: victim (3) is checked before deleter (2) but fires later.
  selfKiller->SetTimer(10, 1, 0);
  deleter->SetTimer(10, 1, 0);
  victim->SetTimer(20, 1, 0);
  PassAfter(0);
  PassAfter(10);
  PassAfter(10);
  EXPECT_EQ(log, (std::vector<std::string>{"2:timer", "1:timer", "2:timer"}));
  log.clear();
  PassAfter(10);
  EXPECT_EQ(log, (std::vector<std::string>{"2:timer"}));
}

TEST_F(SurfTimerTest, OneShotReArmedFromItsCallbackFiresAgain) {
  TimedSurf* surf = AddSurf(1);
  // Re-arming with identical values must still count as a new timer, since the one that is firing
  // is spent.
  surf->onTimer = [](TimedSurf* s) { s->SetTimer(30, 0, 0); };
  surf->SetTimer(30, 0, 0);
  PassAfter(0);
  PassAfter(30);
  EXPECT_EQ(surf->GetTimerRecord(0).mode, 1);
  EXPECT_EQ(PassAfter(0), 30u);
  PassAfter(30);
  // Two firings, each logging an expired entry and a timer entry.
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(SurfTimerTest, ATimerAddedByACallbackDelaysTheDeletion) {
  TimedSurf* surf = AddSurf(1);
  TimedSurf* other = AddSurf(2);
  surf->other = other;
  surf->onTimer = [](TimedSurf* s) { s->other->SetTimer(500, 0, 1); };
  surf->SetTimer(10, 0, 0);
  PassAfter(0);
  PassAfter(10);
  // The spent one-shot timer stays until a later pass; it never fires again.
  EXPECT_EQ(PassAfter(0), 500u);
  EXPECT_EQ(PassAfter(100), 400u);
  EXPECT_EQ(log, (std::vector<std::string>{"1:expired0", "1:timer"}));
}

TEST(SurfTimer, CheckAndMatching) {
  surftest::ManualClock clock;
  platform::SetTickSource(&clock);
  InitTimerFrequencyB();
  CSurfTimer timer(nullptr, 100, 1, 2);
  EXPECT_TRUE(timer.MatchesIndex(2));
  // Index 3 matches whatever index the timer has.
  EXPECT_TRUE(timer.MatchesIndex(3));
  EXPECT_FALSE(timer.MatchesIndex(1));
  // A null surface matches nothing, even though this timer's own surface is null and the index
  // agrees.
  EXPECT_FALSE(timer.Matches(nullptr, 2));
  timer.SetNext(&timer);  // refused with an assertion report
  EXPECT_EQ(timer.GetNext(), nullptr);
  CSurfTimer negative(nullptr, -50, 1, 0);
  EXPECT_EQ(negative.GetInterval(), 0);
  // The clock is a local, so the tick source must be reset before it goes out of scope, and the
  // frequency is then set up again for later tests.
  platform::SetTickSource(nullptr);
  InitTimerFrequencyB();
}

}  // namespace
