/*
 * Checks the time helpers: 32-bit tick differences, the timers built on ticks and on the
 * performance counter, and the lookup tables and stopwatch of CSpeedServer. Apart from one test on
 * the system clock, a fake source supplies ticks and counter, so results are exact and wraps can
 * be set up directly. The counter frequency is stored globally. It must be read again by
 * InitTimerFrequencyB after a source is installed, and once more after the fake one is removed.
 */
#include "ktticks.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fake_tick_source.h"
#include "report_capture.h"
#include "ktspeedserver.h"
#include "ktstring.h"

namespace {

using kttest::FakeTickSource;
using kttest::ScopedTickSource;

TEST(ElapsedMs, WrapRuleTable) {
  // If now is not below start, the result is the plain difference. Otherwise it is one less than
  // the modular difference: from 0xFFFFFFF0 to 0x10 is 32 steps and gives 31.
  struct Case {
    uint32_t start, now, expected;
    const char* why;
  } cases[] = {
      {100, 100, 0, "same tick"},
      {100, 350, 250, "plain difference"},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, "whole range without wrap"},
      {0xFFFFFFF0, 0x10, 31, "wrap: one less than the modular 32"},
      {0xFFFFFFFF, 0, 0, "wrap by one tick counts nothing"},
      {1, 0, 0xFFFFFFFE, "now just behind start"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedMsBetween(c.start, c.now), c.expected) << c.why;
  }
}

TEST(ElapsedMs, TickTimerMeasuresAcrossTheWrapWithTheInstalledSource) {
  FakeTickSource clock(0xFFFFFFF0);
  ScopedTickSource installed(&clock);
  CTickTimer timer;
  EXPECT_EQ(timer.GetStart(), 0xFFFFFFF0u);
  // With the fake source installed, this moves the clock by exactly 10 and doesn't really wait.
  // The tick is then 0xFFFFFFFA, still short of the wrap.
  Sleep(10);
  EXPECT_EQ(timer.ElapsedMs(), 10u);
  clock.SetTick(0x10);
  EXPECT_EQ(timer.ElapsedMs(), 31u);
  EXPECT_EQ(ElapsedMs(timer.GetStart()), 31u);
}

TEST(ElapsedMs, SystemTickFollowsTheMonotonicClock) {
  uint32_t before = GetTickCount();
  Sleep(20);
  uint32_t elapsed = ElapsedMs(before);
  EXPECT_GE(elapsed, 20u);
  // The upper bound is wide because a busy machine may resume the thread late.
  EXPECT_LT(elapsed, 5000u);
}

class PerfTimerTest : public ::testing::Test {
 protected:
  // The order matters: the frequency is read from whichever source is installed, so the fake one
  // has to go first.
  void TearDown() override {
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }
};

TEST_F(PerfTimerTest, GetMsKeepsTheWholeCounterDifference) {
  // The expected value is counts * 1000 / frequency, cut to whole milliseconds: 12345678 * 1000 /
  // 10000000 = 1234.5 gives 1234. Likewise 2^33 counts at 10 MHz give 858993.
  struct Case {
    int64_t frequency, startCounter, countsLater;
    uint32_t expectedMs;
    const char* why;
  } cases[] = {
      {10000000, 0, 12345678, 1234, "10 MHz, truncated toward zero"},
      {10000000, 0x7FFFFFF0, 20000, 2, "start near the 32-bit sign edge"},
      {10000000, 5, 3000000000LL, 300000, "300 s: past the 214 s a 32-bit difference holds"},
      {10000000, 0xFFFFFFFFLL, 1LL << 33, 858993, "low 32 bits of the counter wrap"},
      {3579545, 0, 3579545LL * 3600, 3600000, "ACPI timer, one hour"},
      {2400000000LL, 1LL << 40, 2400000000LL * 86400, 86400000, "TSC, one day, no overflow"},
  };
  for (const Case& c : cases) {
    FakeTickSource clock(0, c.frequency);
    ScopedTickSource installed(&clock);
    // Each case has its own frequency, so the stored value has to be refreshed before the timer is
    // used.
    InitTimerFrequencyB();
    EXPECT_EQ(GetTimerFrequencyB(), c.frequency);
    clock.SetCounter(c.startCounter);
    CPerfTimer timer;
    timer.Start();
    clock.SetCounter(c.startCounter + c.countsLater);
    EXPECT_EQ(timer.GetMs(), c.expectedMs) << c.why;
  }
}

TEST_F(PerfTimerTest, StartClearsTheBasesAndGetMsAddsThem) {
  FakeTickSource clock;
  ScopedTickSource installed(&clock);
  InitTimerFrequencyB();
  CPerfTimer timer;
  timer.m_baseMs = 40;
  timer.Start();
  EXPECT_EQ(timer.m_baseMs, 0u);
  // The bases are set after Start, because Start would clear them. The result is 100 ms elapsed +
  // 7 + 2500 us as 2 whole ms = 109.
  timer.m_baseMs = 7;
  timer.m_baseUs = 2500;
  Sleep(100);
  EXPECT_EQ(timer.GetMs(), 109u);
}

TEST_F(PerfTimerTest, MissingFrequencyIsReportedNotDividedBy) {
  FakeTickSource noCounter(0, 0);
  ScopedTickSource installed(&noCounter);
  InitTimerFrequencyB();
  kttest::ReportCapture reports;
  CPerfTimer timer;
  timer.Start();
  timer.m_baseMs = 5;
  // The counter moves on, so there is a difference to convert. With a frequency of 0 it is left
  // out, and only the base of 5 is returned along with one report.
  noCounter.SetCounter(1000);
  EXPECT_EQ(timer.GetMs(), 5u);
  EXPECT_EQ(reports.AssertionCount(), 1);
}

TEST(SpeedServer, TablesAndStopwatch) {
  FakeTickSource clock;
  ScopedTickSource installed(&clock);
  {
    CSpeedServer server;
    EXPECT_EQ(CSpeedServer::Instance(), &server);
    const uint16_t* root = server.RootTable();
    const uint16_t* fine = server.FineRootTable();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(fine, nullptr);
    // The index is 64 bits wide so that the squares and i * 256 are computed without overflow.
    for (uint64_t i = 0; i < CSpeedServer::kRootEntries; ++i) {
      uint64_t r = root[i];
      // The entry must be the largest whole number whose square does not exceed i. The fine table
      // does the same for i * 256, which gives 16 times the resolution: entry 2 is the root of
      // 512, 22.6, cut to 22.
      ASSERT_TRUE(r * r <= i && (r + 1) * (r + 1) > i) << "root " << i;
      uint64_t f = fine[i];
      ASSERT_TRUE(f * f <= i * 256 && (f + 1) * (f + 1) > i * 256) << "fine root " << i;
    }
    EXPECT_EQ(fine[1], 16);
    EXPECT_EQ(fine[2], 22);
    EXPECT_EQ(fine[31999], 2862);

    const uint8_t* wave = server.WaveTable();
    // The points fit one sine period over 100 entries, centred on 50 with a swing of 50 and cut to
    // whole numbers: entry 51 is 50 - 3.14 = 46.86, stored as 46.
    const int wavePoints[][2] = {{0, 50}, {25, 100}, {50, 50}, {51, 46}, {75, 0}, {99, 46}};
    for (const auto& point : wavePoints) {
      EXPECT_EQ(wave[point[0]], point[1]) << "wave entry " << point[0];
    }

    clock.SetCounter(0xFFFFFF00LL);
    server.MarkStart();
    // The fake counter makes 10000 counts per millisecond here, so the step stands for 1234 ms.
    clock.SetCounter(0xFFFFFF00LL + 1234 * 10000LL);  // the low 32 bits wrap
    EXPECT_EQ(server.ElapsedMs(), 1234u);
    EXPECT_EQ(server.ElapsedMsX1000(), 1234000u);
  }
  // The server has left its scope, and its destructor must have withdrawn the global pointer.
  EXPECT_EQ(CSpeedServer::Instance(), nullptr);
}

}  // namespace
