/*
 * Drives CKTThread through its life: start, naming, waiting, stopping, restarting and running a
 * job. The thread functions signal semaphores at fixed points, so a test acts only when the thread
 * is known to have got there. Where a time-out matters, a fake tick source replaces the clock and
 * no real time is spent. A report capture counts the assertions raised, which shows whether a
 * failed wait was also reported.
 */
#include "ktthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fake_tick_source.h"
#include "report_capture.h"
#include "ktsemaphore.h"
#include "ktstring.h"
#include "ktticks.h"

namespace {

using kttest::FakeTickSource;
using kttest::ScopedTickSource;

// The capture is a member, so it is in place before the test body starts and counts from zero in
// each test.
class CKTThreadTest : public ::testing::Test {
 protected:
  // Puts the system clock back even if a test has failed half-way.
  void TearDown() override { platform::SetTickSource(nullptr); }
  int Assertions() const { return reports_.AssertionCount(); }

  kttest::ReportCapture reports_;
};

// Runs until released; answers its exit code.
struct Gate {
  CKTManualSemaphore entered;
  CKTManualSemaphore release;
  CKTManualSemaphore left;
  uint32_t exitCode = 0;
};
// The exit code is copied while the gate surely exists. Once left is set, the test may return and
// take the gate on its stack with it, so nothing after that may use the pointer.
uint32_t WaitAtGate(void* parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->entered.Set();
  gate->release.Wait(KT_INFINITE);
  uint32_t exitCode = gate->exitCode;
  gate->left.Set();  // the gate may be gone after this
  return exitCode;
}

// Polls its stop request the way a worker loop does.
uint32_t WorkUntilStopped(void* parameter) {
  // Here the parameter is only the semaphore. The stop request belongs to the running thread
  // itself and is asked for through static calls.
  auto* entered = static_cast<CKTSemaphore*>(parameter);
  entered->Set();
  // A false answer means the full 1000 ms passed without a stop request, so the loop sleeps again.
  while (!CKTThread::SleepUnlessStopped(1000)) {
  }
  return CKTThread::StopRequested() ? 1 : 0;
}

// Linux holds 16 bytes for a thread name including the final zero, which leaves 15. Latin-1
// letters above 0x7F take two bytes in UTF-8: in the third case the text up to the second such
// letter takes 9 bytes, and "berwac" fills it to 15.
TEST_F(CKTThreadTest, NamesAreSetAndCutToFifteenBytes) {
  struct Case {
    const char* name;
    std::string expected;
    const char* why;
  } cases[] = {
      {"TURN Stream", "TURN Stream", "short name unchanged"},
      {"Reliable UDP receiver", "Reliable UDP re", "cut to 15 bytes"},
      {"\xC4rger \xFC" "berwachung", "\xC3\x84rger \xC3\xBC" "berwac",
       "Latin-1 sent as UTF-8, cut on a character boundary"},
      {"Gr\xF6\xDF" "e-Z\xE4hler-\xE9t\xE9", "Gr\xC3\xB6\xC3\x9F" "e-Z\xC3\xA4hler",
       "a two-byte character that would straddle byte 15 is dropped whole"},
      {nullptr, "", "no name"},
  };
  for (const Case& c : cases) {
    Gate gate;
    CKTThread thread;
    thread.Start(WaitAtGate, &gate, 128000, c.name);
    // After this the thread is inside its function and stays there until released, so its id and
    // name can be read without a race.
    ASSERT_TRUE(gate.entered.Wait(5000)) << c.why;
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(thread.GetThreadId(), 0u);
    // For a null name the test only requires that the thread starts and ends normally.
    if (c.name != nullptr) {
      EXPECT_EQ(thread.GetName(), c.expected) << c.why;
    }
    gate.release.Set();
    // The gate lives in this loop pass, so the thread must have ended before the pass does.
    EXPECT_TRUE(thread.Wait(5000)) << c.why;
  }
}

TEST_F(CKTThreadTest, LifecycleFromEmptyToRunningToEndedToEmpty) {
  CKTThread thread;
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.Wait(0)) << "an empty object has nothing to wait for";
  EXPECT_FALSE(thread.ClearStarted());

  Gate gate;
  gate.exitCode = 259;  // "still active" on Windows; an ended thread here
  thread.Start(WaitAtGate, &gate, 0, "gate");
  EXPECT_TRUE(thread.IsStarted());
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.ClearStarted()) << "still running";
  gate.release.Set();
  // A successful wait also lets go of the thread, which is why the id below is 0. The started flag
  // needs its own call, and that call is refused while the thread runs.
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_TRUE(thread.IsStarted()) << "the started flag outlives the thread";
  EXPECT_TRUE(thread.ClearStarted());
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_EQ(Assertions(), 0);
}

TEST_F(CKTThreadTest, WaitOnARunningThreadReportsAndAnswersFalse) {
  Gate gate;
  CKTThread thread;
  thread.Start(WaitAtGate, &gate, 0, "blocked");
  ASSERT_TRUE(gate.entered.Wait(5000));
  {
    // The clock starts 128 ms before the wrap. Elapsed time across the wrap counts one less than
    // the true difference, so after ten sleeps of 100 ms it reads 999, not 1000, and an eleventh
    // is needed.
    FakeTickSource clock(0xFFFFFF80);  // the time-out straddles the tick wrap
    ScopedTickSource installed(&clock);
    EXPECT_FALSE(thread.Wait(0));
    EXPECT_EQ(clock.Sleeps(), 0) << "a time-out of 0 does not sleep";
    EXPECT_FALSE(thread.Wait(1000));
    EXPECT_EQ(clock.Sleeps(), 11) << "one look every 100 ms; one more across the wrap";
  }
  // Each of the two waits that failed has made one report.
  EXPECT_EQ(Assertions(), 2);
  EXPECT_TRUE(thread.IsRunning());
  gate.release.Set();
  // The fake clock is gone by now, so this wait runs on real time and gives the released thread a
  // chance to end.
  EXPECT_TRUE(thread.WaitDefault());
}

TEST_F(CKTThreadTest, WaitOrKillStopsACooperativeThread) {
  CKTAutoSemaphore entered;
  CKTThread thread;
  thread.Start(WorkUntilStopped, &entered, 256000, "worker");
  ASSERT_TRUE(entered.Wait(5000));
  uint32_t start = GetTickCount();
  EXPECT_TRUE(thread.WaitOrKill(5000));
  // The worker sleeps 1000 ms at a time, so a shorter stop shows that the request cut a sleep
  // short.
  EXPECT_LT(ElapsedMs(start), 1000u) << "the stop request wakes the sleeping worker";
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Kill()) << "nothing left to stop";
  EXPECT_EQ(Assertions(), 0);
}

TEST_F(CKTThreadTest, ThreadThatIgnoresTheStopIsReportedAndLetGo) {
  Gate gate;
  CKTThread thread;
  thread.Start(WaitAtGate, &gate, 0, "stubborn");
  ASSERT_TRUE(gate.entered.Wait(5000));
  {
    FakeTickSource clock;
    ScopedTickSource installed(&clock);
    // WaitAtGate never looks at its stop request, so the 300 ms run out on the fake clock. The
    // object reports once and gives the thread up.
    EXPECT_FALSE(thread.WaitOrKill(300));
  }
  EXPECT_EQ(Assertions(), 1);
  EXPECT_FALSE(thread.IsRunning()) << "the object no longer holds the thread";
  gate.release.Set();
  // The thread still uses the gate although the object has dropped it. This wait keeps the gate
  // alive until the thread has finished with it.
  EXPECT_TRUE(gate.left.Wait(5000)) << "the thread was let go, not killed";
}

TEST_F(CKTThreadTest, KillGivesARunningThreadItsStopRequest) {
  CKTAutoSemaphore entered;
  CKTThread thread;
  thread.Start(WorkUntilStopped, &entered, 0, "worker");
  ASSERT_TRUE(entered.Wait(5000));
  // True means that a thread was there and stopped; the worker ends because it sees the request.
  EXPECT_TRUE(thread.Kill());
  EXPECT_FALSE(thread.IsRunning());
}

TEST_F(CKTThreadTest, RestartLetsTheOldThreadRunOn) {
  Gate first;
  Gate second;
  CKTThread thread;
  thread.Start(WaitAtGate, &first, 0, "first");
  ASSERT_TRUE(first.entered.Wait(5000));
  // The object now holds only the second thread, so the later Wait says nothing about the first.
  thread.Start(WaitAtGate, &second, 0, "second");
  ASSERT_TRUE(second.entered.Wait(5000));
  EXPECT_EQ(thread.GetName(), "second");
  second.release.Set();
  EXPECT_TRUE(thread.Wait(5000));
  first.release.Set();
  // Nothing else waits for the first thread, and its gate must not leave scope before this signal.
  EXPECT_TRUE(first.left.Wait(5000)) << "the unowned first thread ran on";
}

TEST_F(CKTThreadTest, JobRunsOnceThroughThreadEntry) {
  std::atomic<int> runs{0};
  CKTThread thread;
  // The lambda captures nothing, so it converts to a plain function pointer. The counter reaches
  // it through the user data.
  thread.SetJob([](void* userData) { ++*static_cast<std::atomic<int>*>(userData); }, &runs);
  // ThreadEntry receives the thread object as its parameter and runs the job stored there, so the
  // job must be set before the start.
  thread.Start(CKTThread::ThreadEntry, &thread, 0, "job");
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_EQ(runs.load(), 1);
  thread.RunJob();  // the routine was cleared by the run
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(CKTThreadTest, LoweringThePriorityRaisesTheNiceness) {
  Gate gate;
  CKTThread thread;
  thread.Start(WaitAtGate, &gate, 0, "low");
  ASSERT_TRUE(gate.entered.Wait(5000));
  // Linux lets an unprivileged process raise its niceness, so this must succeed without a report
  // for an ordinary user.
  thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(Assertions(), 0);
  gate.release.Set();
  EXPECT_TRUE(thread.Wait(5000));
  // The wait has let go of the thread, so there is nothing to apply the priority to.
  thread.SetPriority(THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(Assertions(), 1) << "no thread to change";
}

}  // namespace
