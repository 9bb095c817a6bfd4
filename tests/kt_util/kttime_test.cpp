/*
 * Tests CKTTime, a moment in seconds and milliseconds that can be viewed in local time or UTC. The
 * larger tests describe cases as text requests, get reference answers from AskOracle in one batch
 * and compare them by index; the smaller ones use hand-worked values, often packing several
 * calendar fields into one decimal number. LocalTime and UtcTime build the start values, and local
 * results depend on the process time zone matching kZone. Weekdays run from 0 for Monday to 6 for
 * Sunday. The last test switches the zone itself and compares offset and daylight flag.
 */
#include "kttime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "time_test_support.h"

namespace {

using kttimetest::AskOracle;
using kttimetest::kZone;

class KTTimeTest : public kttimetest::ZoneTest {};

// "Y M D h m s weekday yday dst offset" as the oracle prints it.
std::string Describe(const CKTTime& time, bool withOffset) {
  char text[160];
  // A UTC view still reports the daylight flag of the local breakdown, so it is replaced by 0 here
  // to match the oracle's UTC line. The offset becomes 0 too when the caller does not want it
  // compared.
  snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d %d", time.GetYear(), time.GetMonth(),
           time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond(), time.GetDayOfWeek(),
           time.GetDayOfYear(), time.IsLocal() ? (time.IsDaylight() ? 1 : 0) : 0,
           withOffset ? time.GetUTCOffset() : 0);
  return text;
}

// The last two arguments of Set select daylight handling and view: 1, 1 lets the zone decide about
// daylight time and reads the fields as local wall time. EXPECT is used because ASSERT would need
// a function returning void.
CKTTime LocalTime(int year, int month, int day, int hour, int minute, int second) {
  CKTTime time(0);
  EXPECT_TRUE(time.Set(year, month, 0, day, hour, minute, second, 0, 1, 1));
  return time;
}

CKTTime UtcTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  CKTTime time(0);
  EXPECT_TRUE(time.Set(year, month, 0, day, hour, minute, second, 0, 1, 0));
  return time;
}

TEST_F(KTTimeTest, BreakdownMatchesOracleInLocalTimeAndUtc) {
  const std::vector<int64_t> instants = {
      0,            // 1970-01-01, a Thursday
      -1,           // the last second of 1969
      951782400,    // 2000-02-29 00:00 UTC
      951868800,    // 2000-03-01
      -2203891200,  // 1900-03-01 (1900 is no leap year)
      1709164800,   // 2024-02-29
      1704067199,   // 2023-12-31 23:59:59 UTC (already 2024 in Berlin)
      1711846799,   // 2024-03-31 00:59:59 UTC, last second of winter time
      1711846800,   // 2024-03-31 01:00:00 UTC, first second of summer time
      1729990799,   // 2024-10-27 00:59:59 UTC, last second of summer time
      1729990800,   // 2024-10-27 01:00:00 UTC, winter time again
      1735689599,   // 2024-12-31 23:59:59 UTC: day of year 365
      4102444800,   // 2100-01-01 (2100 is no leap year)
  };
  std::vector<std::string> requests;
  for (int64_t seconds : instants) {
    requests.push_back("breakdown " + std::string(kZone) + " " + std::to_string(seconds));
    requests.push_back("breakdown UTC " + std::to_string(seconds));
  }
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < instants.size(); ++index) {
    CKTTime local(instants[index]);
    CKTTime utc(instants[index]);
    utc.SetUTC();
    // The offset comes from this year's rules, which Berlin has kept since 1980.
    bool modern = instants[index] > 400000000;
    std::string localAnswer = answers[index * 2];
    // Replaces the last field, the offset, by 0 for instants up to 400000000 (in 1982), matching
    // the 0 that Describe prints when modern is false.
    if (!modern) localAnswer = localAnswer.substr(0, localAnswer.rfind(' ')) + " 0";
    EXPECT_EQ(Describe(local, modern), localAnswer) << "instant " << instants[index];
    EXPECT_EQ(Describe(utc, false), answers[index * 2 + 1]) << "UTC instant " << instants[index];
    EXPECT_EQ(local.GetSeconds(), instants[index]);
  }
}

TEST_F(KTTimeTest, SetMatchesOracle) {
  struct Case {
    int year, month, day, hour, minute, second, daylight, local;
    const char* why;
  };
  // A daylight value of 0 means daylight time is in force and 1 leaves it to the zone, the reverse
  // of what the numbers suggest; the request below translates them to 1 and -1. Fields beyond
  // their range carry over: day 32 of January is accepted by Set and becomes 1 February.
  const Case cases[] = {
      {2024, 2, 29, 12, 0, 0, 1, 1, "leap day 2024"},
      {2000, 2, 29, 0, 0, 0, 1, 0, "leap day 2000 (divisible by 400)"},
      {1900, 2, 29, 0, 0, 0, 1, 0, "1900 has no 29 February: normalised to 1 March"},
      {2023, 1, 32, 8, 0, 0, 1, 1, "day 32 of January is 1 February"},
      {2023, 12, 31, 23, 59, 59, 1, 1, "last second of a year"},
      {2024, 7, 1, 12, 0, 0, 1, 1, "summer time decided by the zone"},
      {2024, 3, 31, 2, 30, 0, 1, 1, "a wall time skipped by the spring change"},
      {2024, 10, 27, 2, 30, 0, 0, 1, "repeated hour with daylight time in force: first reading"},
      {2024, 8, 1, 9, 15, 0, 0, 1, "daylight time in force in summer"},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    char request[160];
    snprintf(request, sizeof request, "compose %s %d %d %d %d %d %d %d", c.local ? kZone : "UTC",
             c.year, c.month, c.day, c.hour, c.minute, c.second, c.daylight == 0 ? 1 : -1);
    requests.push_back(request);
  }
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    CKTTime time(0);
    ASSERT_TRUE(time.Set(c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0, c.daylight,
                         c.local));
    EXPECT_EQ(std::to_string(time.GetSeconds()), answers[index]) << c.why;
    EXPECT_EQ(time.IsLocal(), c.local != 0) << c.why;
  }
}

TEST_F(KTTimeTest, AddMonthsAndYearsMatchOracle) {
  struct Case {
    CKTTime start;
    int months;
    const char* why;
  };
  // The day is kept where the target month has it and otherwise cut to that month's last day:
  // 2000-02-29 minus 1200 months is 1900-02-28. The table is built with LocalTime, so the zone
  // must already be set at this point.
  const Case cases[] = {
      {LocalTime(2024, 1, 15, 10, 0, 0), -12, "a year back"},
      {LocalTime(2024, 1, 15, 10, 0, 0), -1, "into the previous year"},
      {LocalTime(2023, 1, 31, 10, 0, 0), 1, "31 January to 28 February"},
      {LocalTime(2024, 1, 31, 10, 0, 0), 1, "31 January to 29 February in a leap year"},
      {LocalTime(2024, 2, 29, 10, 0, 0), 12, "29 February to 28 February"},
      {LocalTime(2024, 3, 31, 10, 0, 0), -1, "31 March back to 29 February"},
      {LocalTime(2024, 3, 15, 12, 0, 0), 1, "across the spring change the wall time stays"},
      {LocalTime(2024, 10, 15, 12, 0, 0), 1, "across the autumn change"},
      {LocalTime(2023, 11, 30, 23, 30, 0), 25, "two years and a month ahead"},
      {LocalTime(2000, 2, 29, 0, 0, 0), -1200, "a century back onto 1900"},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    requests.push_back("addmonths " + std::string(kZone) + " " +
                       std::to_string(c.start.GetSeconds()) + " " + std::to_string(c.months));
  }
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < std::size(cases); ++index) {
    CKTTime byMonths = cases[index].start;
    byMonths.AddMonths(cases[index].months);
    EXPECT_EQ(std::to_string(byMonths.GetSeconds()), answers[index]) << cases[index].why;
    if (cases[index].months % 12 == 0) {
      CKTTime byYears = cases[index].start;
      byYears.AddYears(cases[index].months / 12);
      EXPECT_EQ(std::to_string(byYears.GetSeconds()), answers[index]) << cases[index].why;
    }
  }
}

TEST_F(KTTimeTest, NamedCalendarEdges) {
  CKTTime time = LocalTime(2024, 1, 15, 9, 0, 0);
  time.AddMonths(-12);
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20230115);
  time = LocalTime(2024, 1, 15, 9, 0, 0);
  time.AddMonths(-1);
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20231215);
  time = LocalTime(2023, 1, 31, 9, 0, 0);
  time.AddMonths(1);
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20230228);
  time = LocalTime(2024, 2, 29, 9, 0, 0);
  time.AddYears(1);
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20250228);
  EXPECT_EQ(time.GetHour(), 9);

  CKTTime epoch(0);
  epoch.SetUTC();
  EXPECT_EQ(epoch.GetDayOfWeek(), 3) << "1970-01-01 is a Thursday";
}

TEST_F(KTTimeTest, SetNthWeekdayMatchesOracle) {
  struct Case {
    int year, month, weekday, n;
  };
  // A positive n counts from the start of the month and a negative one from the end: weekday 4
  // with n 2 in March 2024 is Friday the 8th. A count beyond what the month holds stops at the
  // last or first match, so June 2024 with Mondays on 3, 10, 17 and 24 gives 24 for 5 and 3 for
  // -5.
  const Case cases[] = {
      {2024, 3, 6, -1},  // last Sunday of March: 31
      {2024, 10, 6, -1}, {2024, 3, 0, 0},  {2024, 3, 0, 1},  {2024, 3, 4, 2},
      {2024, 2, 3, 5},   {2023, 2, 2, 4},  {2024, 9, 6, -2}, {2024, 4, 1, 3},
      {2021, 2, 0, -4},  // February 2021 has exactly four of each weekday
      {2024, 6, 0, 5},   // June 2024 has four Mondays: the fifth means the last
      {2024, 6, 0, -5},  // and the fifth from the end the first
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    char request[80];
    snprintf(request, sizeof request, "nthweekday %d %d %d %d", c.year, c.month, c.weekday, c.n);
    requests.push_back(request);
  }
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    // Starting on the 17th at 14:45 makes the last Sunday of March 2024, the 31st, cross into
    // summer time, yet the hour must stay 14.
    CKTTime time = LocalTime(c.year, c.month, 17, 14, 45, 0);
    time.SetNthWeekday(c.weekday, c.n);
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + " weekday " +
                 std::to_string(c.weekday) + " n " + std::to_string(c.n));
    EXPECT_EQ(std::to_string(time.GetDay()), answers[index]);
    EXPECT_EQ(time.GetMonth(), c.month);
    EXPECT_EQ(time.GetDayOfWeek(), c.weekday);
    EXPECT_EQ(time.GetHour(), 14) << "the time of day stays, also across a DST change";
  }
  CKTTime time = LocalTime(2024, 3, 17, 14, 45, 0);
  // Weekday 7 is out of range: it is reported and the date is left alone. The total of 1 also
  // shows that the cases above raised no report.
  time.SetNthWeekday(7, 1);
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(time.GetDay(), 17);
}

TEST_F(KTTimeTest, DayKeyOrdersEveryDateAcrossMonthAndYearEnds) {
  EXPECT_LT(UtcTime(2023, 12, 31).GetDayKey(), UtcTime(2024, 1, 1).GetDayKey());
  CKTTime day = UtcTime(1999, 12, 1);
  int64_t previousKey = day.GetDayKey();
  for (int step = 0; step < 3 * 366; ++step) {
    day.AddDays(1);
    int64_t key = day.GetDayKey();
    ASSERT_LT(previousKey, key) << day.GetYear() << "-" << day.GetMonth() << "-" << day.GetDay();
    previousKey = key;
  }
  // With year * 372 + month * 31 + day, 2023-12-31 gives 2024 * 372 + 31 and the next day one
  // more, so keys rise across year ends. Keys are for ordering; across shorter months their
  // difference is not a number of days.
  EXPECT_EQ(UtcTime(2024, 1, 1).GetDayKey(), 2024 * 372 + 31 + 1);
}

TEST_F(KTTimeTest, CalendarSettersApplyTogetherAtTheNextRead) {
  CKTTime time = LocalTime(2023, 1, 31, 8, 0, 0);
  // Applied alone, month 2 would turn 31 January into 31 February and so into 3 March, and day 10
  // would then land in March. Both fields wait until the next read, giving 10 February.
  time.SetMonth(2);
  time.SetDay(10);
  EXPECT_EQ(time.GetMonth() * 100 + time.GetDay(), 210) << "pending fields are not normalised one by one";

  time = LocalTime(2023, 1, 31, 8, 0, 0);
  time.SetDay(32);
  EXPECT_EQ(time.GetMonth() * 100 + time.GetDay(), 201);

  // A summer date moved into winter keeps its wall time: the old daylight flag is dropped.
  time = LocalTime(2024, 7, 10, 12, 0, 0);
  time.SetMonth(1);
  EXPECT_EQ(time.GetHour(), 12);
  EXPECT_FALSE(time.IsDaylight());
  EXPECT_EQ(time.GetSeconds(), UtcTime(2024, 1, 10, 11).GetSeconds());

  time = LocalTime(2024, 7, 10, 12, 0, 0);
  time.SetYear(2025);
  time.SetHour(25);
  time.SetMinute(-1);
  time.SetSecond(61);
  // The fields are normalised as a whole: 10 July 25:00 is 11 July 01:00, minute -1 makes it
  // 00:59, and 61 seconds more give 01:00:01.
  EXPECT_EQ(time.GetSeconds(), LocalTime(2025, 7, 11, 1, 0, 1).GetSeconds());

  time.SetDayOfWeek(0);
  EXPECT_EQ(time.GetDayOfWeek(), 4) << "the weekday follows the date: 2025-07-11 is a Friday";
}

TEST_F(KTTimeTest, MillisecondArithmeticCarriesBothWays) {
  struct Case {
    int startMs;
    int64_t add;
    int64_t secondsDelta;
    int endMs;
  };
  // Milliseconds stay within 0 to 999 and the rest moves into the seconds, also downwards: 0 - 1
  // borrows a second and leaves 999, while 250 - 1250 = -1000 is exactly one second back with 0
  // left.
  const Case cases[] = {
      {0, 999, 0, 999},     {500, 500, 1, 0},        {0, -1, -1, 999},
      {250, -1250, -1, 0},  {999, 2002, 3, 1},       {0, -3000, -3, 0},
      {1, -2001, -2, 0},    {0, 86400000, 86400, 0},
  };
  for (const Case& c : cases) {
    CKTTime time = UtcTime(2024, 5, 1);
    time.SetMilliseconds(c.startMs);
    int64_t start = time.GetSeconds();
    time.AddMilliseconds(c.add);
    EXPECT_EQ(time.GetSeconds() - start, c.secondsDelta) << c.startMs << " + " << c.add;
    EXPECT_EQ(time.GetMilliseconds(), c.endMs) << c.startMs << " + " << c.add;
  }
  CKTTime time = UtcTime(2024, 5, 1);
  time.SetMilliseconds(2500);
  EXPECT_EQ(time.GetSecond(), 2);
  EXPECT_EQ(time.GetMilliseconds(), 500);
}

TEST_F(KTTimeTest, SecondArithmeticAndOverflow) {
  // From 28 February 23:00, one hour reaches the 29th at 00:00, 61 minutes back is the 28th at
  // 22:59, two days on is 1 March and 86400 seconds back is 29 February.
  CKTTime time = UtcTime(2024, 2, 28, 23);
  time.AddHours(1);
  EXPECT_EQ(time.GetDay(), 29);
  time.AddMinutes(-61);
  EXPECT_EQ(time.GetDay() * 100 + time.GetHour(), 2822);
  time.AddDays(2);
  EXPECT_EQ(time.GetMonth() * 100 + time.GetDay(), 301);
  time.AddSeconds(-86400);
  EXPECT_EQ(time.GetMonth() * 100 + time.GetDay(), 229);

  // Days of 86400 s: across the spring change in local time the wall clock moves an hour.
  CKTTime local = LocalTime(2024, 3, 30, 12, 0, 0);
  // 12:00 winter time is 11:00 UTC, and 11:00 UTC on the 31st is 13:00 summer time.
  local.AddDays(1);
  EXPECT_EQ(local.GetHour(), 13);

  int64_t before = time.GetSeconds();
  // The first step overflows when added to the current seconds, the other two already when days or
  // minutes are turned into seconds.
  time.AddSeconds(INT64_MAX);
  time.AddDays(INT64_MAX / 2);
  time.AddMinutes(INT64_MIN);
  EXPECT_EQ(time.GetSeconds(), before) << "an overflowing step is refused";

  CKTTime far(INT64_MAX);
  EXPECT_EQ(far.GetSeconds(), INT64_MAX) << "no calendar date, but the instant is kept";
  // Calendar changes need a valid date to start from; with none they leave the instant as it is.
  far.AddMonths(1);
  far.SetDay(3);
  EXPECT_EQ(far.GetSeconds(), INT64_MAX);
}

TEST_F(KTTimeTest, MonthsAndYearsByDays) {
  CKTTime time = UtcTime(2024, 1, 31);
  // Each step is as long as the month it starts in, so a step forward and one back need not
  // cancel. From 31 January 2024 the 31 days reach 2 March, where AddMonths would stop at 29
  // February.
  time.AddMonthsByDays(1);  // + 31 days of January
  EXPECT_EQ(time.GetMonth() * 100 + time.GetDay(), 302);
  time.AddMonthsByDays(-2);  // - 31 (March), then - 31 (January, where the first step lands)
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20231231);
  time.AddYearsByDays(1);  // + 365 days of 2023
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20241230);
  time.AddYearsByDays(-1);  // - 366 days of 2024
  EXPECT_EQ(time.GetYear() * 10000 + time.GetMonth() * 100 + time.GetDay(), 20231230);
}

TEST_F(KTTimeTest, ComparisonsUseSecondsThenMilliseconds) {
  CKTTime early = UtcTime(2024, 5, 1);
  CKTTime late = early;
  late.SetMilliseconds(1);
  EXPECT_TRUE(early.IsBefore(late));
  EXPECT_TRUE(late.IsAfter(early));
  EXPECT_TRUE(early.IsBeforeOrEqual(late) && early.IsBeforeOrEqual(early));
  EXPECT_TRUE(late.IsAfterOrEqual(early) && late.IsAfterOrEqual(late));
  EXPECT_FALSE(early.IsAfter(early) || early.IsBefore(early));
  EXPECT_TRUE(early.IsNotEqual(late));
  EXPECT_TRUE(early.IsSameDate(late));
  CKTTime copy = late;
  EXPECT_TRUE(copy.IsEqual(late));
  copy.AddDays(1);
  EXPECT_FALSE(copy.IsSameDate(late));
}

TEST_F(KTTimeTest, UtcAndLocalViewsOfOneInstant) {
  CKTTime time = UtcTime(2024, 7, 1, 22, 30, 0);
  int64_t seconds = time.GetSeconds();
  EXPECT_FALSE(time.IsLocal());
  EXPECT_TRUE(time.IsDaylight()) << "daylight flag of the local breakdown";
  time.SetLocal();
  EXPECT_EQ(time.GetSeconds(), seconds);
  // 22:30 UTC is 00:30 on 2 July in Berlin, hence 2 * 100 + 0.
  EXPECT_EQ(time.GetDay() * 100 + time.GetHour(), 200);
  EXPECT_EQ(time.GetUTCOffset(), 7200);
  CKTTime winter = LocalTime(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(winter.GetUTCOffset(), 3600);
  winter.SetUTC();
  // Local midnight on 1 January is 23:00 UTC of the previous day, so the year falls back to 2023.
  EXPECT_EQ(winter.GetYear() * 100 + winter.GetHour(), 202323);
}

TEST_F(KTTimeTest, Hour12) {
  const int expected[24] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                            12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int hour = 0; hour < 24; ++hour) {
    EXPECT_EQ(UtcTime(2024, 5, 1, hour).GetHour12(), expected[hour]) << hour;
  }
}

// Bounded by the real-time clock itself: time() reads the coarse clock, which can still
// give the previous second just after CKTTime read the new one.
TEST_F(KTTimeTest, CurrentTimeComesFromTheClock) {
  auto realtime = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  };
  int64_t before = realtime();
  CKTTime now;
  int64_t after = realtime();
  EXPECT_GE(now.GetSeconds(), before);
  EXPECT_LE(now.GetSeconds(), after);
  EXPECT_EQ(now.GetMilliseconds(), 0);
  EXPECT_TRUE(now.IsLocal());
}

}  // namespace

namespace {

// The offset comes from the zone's rules in the Windows form (bias and daylight bias);
// zones south of the equator and zones without daylight time must come out right too.
TEST_F(KTTimeTest, UtcOffsetFollowsTheZoneRules) {
  const char* zones[] = {"Europe/Berlin", "Australia/Sydney", "Asia/Tokyo",
                         "America/New_York", "UTC", "Asia/Kolkata"};
  // The offset follows the current year's rules, so the instants must lie in this year; January
  // and July put either hemisphere once in summer.
  int year = CKTTime().GetYear();
  std::vector<std::string> requests;
  std::vector<int64_t> instants;
  for (int month : {1, 7}) instants.push_back(UtcTime(year, month, 15).GetSeconds());
  for (const char* zone : zones) {
    for (int64_t seconds : instants) {
      requests.push_back(std::string("breakdown ") + zone + " " + std::to_string(seconds));
    }
  }
  std::vector<std::string> answers = AskOracle(requests);
  size_t index = 0;
  for (const char* zone : zones) {
    // TZ is process-wide; tzset makes the C library adopt the new value before the next CKTTime is
    // read.
    setenv("TZ", zone, 1);
    tzset();
    for (int64_t seconds : instants) {
      CKTTime time(seconds);
      // The answers were requested zone by zone with the instants inside, and the running index
      // relies on the same nesting here.
      const std::string& answer = answers[index++];
      EXPECT_EQ(std::to_string(time.GetUTCOffset()), answer.substr(answer.rfind(' ') + 1))
          << zone << " at " << seconds;
      // The daylight digit stands directly before the last space, as in a line ending in "1 7200".
      EXPECT_EQ(time.IsDaylight(), answer[answer.rfind(' ') - 1] == '1') << zone;
    }
  }
}

}  // namespace
