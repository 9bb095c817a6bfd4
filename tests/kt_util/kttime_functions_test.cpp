/*
 * Checks the free time functions against fixed tables and against an external oracle. Oracle tests
 * write each case as one text request, send the batch through a single AskOracle call and pair
 * answers with cases by position, so both must stay in the same order. Reports() from the fixture
 * adds up within a test, which tells refused input from input that is handled silently. The last
 * tests cover the 16-byte time record, first as plain words and then with the daylight flag that
 * shares the milliseconds word.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "ktstring.h"
#include "kttime.h"
#include "time_test_support.h"

namespace {

using kttimetest::AskOracle;

class KTTimeFunctionsTest : public kttimetest::ZoneTest {};

std::string Narrow(CKTString text) { return text.GetNarrow(); }

TEST_F(KTTimeFunctionsTest, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  };
  for (Case c : {Case{2000, true}, Case{1900, false}, Case{2024, true}, Case{2023, false},
                 Case{2100, false}, Case{2400, true}, Case{1600, true}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInYear(c.year), c.leap ? 366 : 365) << c.year;
    EXPECT_EQ(DaysInMonth(2, c.year), c.leap ? 29 : 28) << c.year;
  }
  const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(DaysInMonth(month, 2023), lengths[month - 1]);
  EXPECT_EQ(Reports(), 0);
  // A month outside 1 to 12 yields 0 days and one report; the count adds up, so month 13 brings it
  // to 1 and month 0 to 2.
  EXPECT_EQ(DaysInMonth(13, 2024), 0);
  EXPECT_EQ(Reports(), 1);
  EXPECT_EQ(DaysInMonth(0, 2024), 0);
  EXPECT_EQ(Reports(), 2);
}

TEST_F(KTTimeFunctionsTest, WindowsTimesMatchOracle) {
  // File times count 100 ns ticks from 1601, so 10000000 ticks make a second. Offsets of 9999999
  // and 10000001 sit one tick either side of a whole second and show which way a fraction is
  // rounded. 133485408000000000 is 17040672000000000 ticks after the 1970 value, that is
  // 1704067200 seconds.
  const std::vector<uint64_t> fileTimes = {
      116444736000000000ULL,   // 1970-01-01
      116444736000000000ULL + 9999999, 116444736000000000ULL - 9999999,
      116444736000000000ULL - 10000001, 0, 133485408000000000ULL,
      0xFFFFFFFFFFFFFFFFULL,   // beyond any signed FILETIME
  };
  struct System {
    int year, month, day, hour, minute, second, milliseconds;
  };
  // The last six rows each put one field out of range: a 29 February in a common year (twice),
  // month 13, hour 24, 1000 milliseconds and a year before 1601.
  const System systemTimes[] = {
      {1970, 1, 1, 0, 0, 0, 0},    {2024, 2, 29, 23, 59, 59, 999}, {1969, 12, 31, 23, 59, 59, 500},
      {1601, 1, 1, 0, 0, 0, 0},    {2000, 2, 29, 12, 0, 0, 0},     {2100, 3, 1, 0, 0, 0, 1},
      {2023, 2, 29, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0},      {2024, 13, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 0, 0, 1000},    {1600, 12, 31, 0, 0, 0, 0},
  };
  std::vector<std::string> requests;
  for (uint64_t ticks : fileTimes) requests.push_back("filetime " + std::to_string(ticks));
  for (const System& s : systemTimes) {
    char request[96];
    snprintf(request, sizeof request, "systemtime %d %d %d %d %d %d %d", s.year, s.month, s.day,
             s.hour, s.minute, s.second, s.milliseconds);
    requests.push_back(request);
  }
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < fileTimes.size(); ++index) {
    EXPECT_EQ(std::to_string(FileTimeToUnix(fileTimes[index])), answers[index]) << fileTimes[index];
  }
  EXPECT_EQ(FileTimeToUnix(116444736000000000ULL), 0);
  for (size_t index = 0; index < std::size(systemTimes); ++index) {
    const System& s = systemTimes[index];
    KTSystemTime system;
    system.year = s.year;
    system.month = s.month;
    system.dayOfWeek = 6;  // ignored
    system.day = s.day;
    system.hour = s.hour;
    system.minute = s.minute;
    system.second = s.second;
    system.milliseconds = s.milliseconds;
    int64_t seconds = -42;
    bool converted = SystemTimeToUnix(system, &seconds);
    std::string expected = answers[fileTimes.size() + index];
    EXPECT_EQ(converted ? std::to_string(seconds) : "invalid", expected)
        << requests[fileTimes.size() + index];
    if (!converted) {
      EXPECT_EQ(seconds, -42) << "a refused conversion leaves the output alone";
    }
  }
}

TEST_F(KTTimeFunctionsTest, EpochOffsetRoundTrip) {
  EXPECT_EQ(SubtractEpochOffset(1773388800), 0u);
  EXPECT_EQ(AddEpochOffset(0), 1773388800);
  // The stored value is an unsigned 32-bit count, yet the sum needs 64 bits: 1773388800 +
  // 4294967295 = 6068356095. The round trip below uses seconds within that range, both ends
  // included.
  EXPECT_EQ(AddEpochOffset(0xFFFFFFFFu), 1773388800LL + 0xFFFFFFFFLL);
  for (int64_t seconds : {1773388800LL, 1773388801LL, 1800000000LL, 1773388800LL + 0xFFFFFFFFLL}) {
    EXPECT_EQ(AddEpochOffset(SubtractEpochOffset(seconds)), seconds) << seconds;
  }
}

TEST_F(KTTimeFunctionsTest, FormatsTimesOfDay) {
  struct Case {
    int minutes, format;
    bool suffix;
    const char* text;
    const char* shortText;
  };
  // Format 0 is the 12-hour clock and 1 the 24-hour clock: 780 minutes is hour 13, written 1:00
  // PM. The suffix flag matters only to the long text in format 0; the short text there carries
  // its a or p regardless, as the 719 row shows with 11:59 and 11:59a.
  const Case cases[] = {
      {0, 0, true, "12:00 AM", "12:00a"},   {780, 0, true, "1:00 PM", "1:00p"},
      {720, 0, true, "12:00 PM", "12:00p"}, {719, 0, false, "11:59", "11:59a"},
      {1439, 0, true, "11:59 PM", "11:59p"}, {65, 0, false, "1:05", "1:05a"},
      {0, 1, true, "00:00", "00:00"},        {785, 1, false, "13:05", "13:05"},
      {1439, 1, true, "23:59", "23:59"},
  };
  for (const Case& c : cases) {
    CKTString text = FormatMinutes(c.minutes, c.format, c.suffix);
    EXPECT_TRUE(text.IsWide());
    EXPECT_EQ(Narrow(text), c.text) << c.minutes;
    CKTString shortText = FormatMinutesA(c.minutes, c.format);
    EXPECT_TRUE(shortText.IsWide());
    EXPECT_EQ(Narrow(shortText), c.shortText) << c.minutes;
  }
  CKTTime time(0);
  ASSERT_TRUE(time.Set(2024, 5, 1, 1, 13, 5, 0, 0, 1, 1));
  EXPECT_EQ(MinutesOfDay(time), 785);
}

TEST_F(KTTimeFunctionsTest, IsoTextMatchesOracle) {
  const char* texts[] = {
      "2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00Z",      "2024-05-01T12:00:00-05:30",
      "2024-05-01T12:00",          "2024-05-01T12:00:59",       "2023-12-31T23:30:00-01:00",
      "2024-02-29T00:15:00+01:00", "1999-12-31T23:59:59+00:00", "2024-10-27T02:30:00+02:00",
  };
  std::vector<std::string> requests;
  for (const char* text : texts) requests.push_back(std::string("iso ") + text);
  std::vector<std::string> answers = AskOracle(requests);
  for (size_t index = 0; index < std::size(texts); ++index) {
    // The stated offset is subtracted, so 12:00 at +02:00 becomes 10:00, and the result is a UTC
    // view whatever offset the text had.
    CKTTime time = FromISOText(texts[index]);
    EXPECT_EQ(std::to_string(time.GetSeconds()), answers[index]) << texts[index];
    EXPECT_FALSE(time.IsLocal()) << texts[index];
  }
  CKTTime tenUtc = FromISOText("2024-05-01T12:00:00+02:00");
  EXPECT_EQ(tenUtc.GetHour(), 10);
  EXPECT_EQ(FromISOText("2024-05-01T12:00:00Z").GetHour(), 12);
}

TEST_F(KTTimeFunctionsTest, IsoTextThatIsNotADateGivesTheCurrentTime) {
  const char* texts[] = {
      "2024-05-01T12:0",                       // 15 characters
      "",
      "99999999999999999999999999999999999",   // a year no calendar holds
  };
  // The clock CKTTime reads: time() reads the coarse clock, which can still give the second
  // before at a second's edge.
  auto realtime = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  };
  for (const char* text : texts) {
    // The clock is read before and after the parse, in that order, so the check holds even when a
    // second ticks over in between.
    int64_t before = realtime();
    CKTTime parsed = FromISOText(text);
    EXPECT_GE(parsed.GetSeconds(), before) << text;
    EXPECT_LE(parsed.GetSeconds(), realtime()) << text;
  }
  // Unreadable text falls back to the current time silently; only the null pointer adds a report.
  EXPECT_EQ(Reports(), 0);
  FromISOText(nullptr);
  EXPECT_EQ(Reports(), 1);
}

TEST_F(KTTimeFunctionsTest, SystemTimeWordsAreLittleEndian) {
  KTSystemTime time;
  time.year = 2024;
  time.month = 5;
  time.dayOfWeek = 2;
  time.day = 1;
  time.hour = 13;
  time.minute = 7;
  time.second = 59;
  // With the top bit set, the word must survive as unsigned 16 bits; its low byte goes first,
  // giving 2381 at the end of the record.
  time.milliseconds = 0x8123;
  uint8_t bytes[kTimeRecordSize];
  EncodeSystemTime(time, bytes);
  EXPECT_EQ(kttest::ToHex(bytes, sizeof bytes), "e8070500020001000d0007003b002381");
  KTSystemTime back = DecodeSystemTime(bytes);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 5);
  EXPECT_EQ(back.dayOfWeek, 2);
  EXPECT_EQ(back.day, 1);
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.minute, 7);
  EXPECT_EQ(back.second, 59);
  EXPECT_EQ(back.milliseconds, 0x8123);
}

TEST_F(KTTimeFunctionsTest, FileRecordRoundTrip) {
  struct Case {
    int year, month, day, hour, minute;
    const char* lastWord;
    int weekday;
  };
  const Case cases[] = {
      {2024, 7, 14, 9, 30, "0080", 6},   // summer: daylight flag set; a Sunday
      {2024, 1, 15, 18, 5, "0000", 0},   // winter; a Monday
      {2024, 10, 27, 2, 30, "0080", 6},  // the first 02:30 of the autumn change
  };
  for (const Case& c : cases) {
    CKTTime time(0);
    // The 0 before the day fills the weekday place and does not affect the result: the Sunday rows
    // still read back as 6, counted from Monday as 0.
    ASSERT_TRUE(time.Set(c.year, c.month, 0, c.day, c.hour, c.minute, 45, 123, 0, 1));
    uint8_t bytes[kTimeRecordSize];
    time.WriteFileRecord(bytes);
    std::string hex = kttest::ToHex(bytes, sizeof bytes);
    // Hex digits 28 to 31 are bytes 14 and 15. 0080 is the word 0x8000, the daylight flag alone:
    // the 123 milliseconds are not written, which is why they read back as 0.
    EXPECT_EQ(hex.substr(28), c.lastWord) << hex;
    EXPECT_EQ(DecodeSystemTime(bytes).dayOfWeek, c.weekday);
    CKTTime back(0);
    ASSERT_TRUE(back.ReadFileRecord(bytes, 1));
    EXPECT_EQ(back.GetSeconds(), time.GetSeconds()) << hex;
    EXPECT_EQ(back.GetMilliseconds(), 0);
  }
  // Flags clear: the zone decides, so the second 02:30 of the autumn change (winter time,
  // 01:30 UTC) written as a record reads back as an instant whose wall time is 02:30.
  CKTTime winter(1729992600);
  uint8_t bytes[kTimeRecordSize];
  winter.WriteFileRecord(bytes);
  CKTTime back(0);
  ASSERT_TRUE(back.ReadFileRecord(bytes, 1));
  EXPECT_EQ(back.GetHour() * 100 + back.GetMinute(), 230);

  // Read as UTC, milliseconds from bits 0-14 (carried when above 999).
  std::vector<unsigned char> record = kttest::FromHex("e807020000000100000000000000a68e");
  // The last word a68e is 0x8EA6; without bit 15 it is 3750, so the time is 3 s and 750 ms past
  // 2024-02-01 00:00 UTC. The daylight bit has no effect on this UTC read.
  ASSERT_TRUE(back.ReadFileRecord(record.data(), 0));
  EXPECT_FALSE(back.IsLocal());
  EXPECT_EQ(back.GetSeconds(), 1706745600 + 3);
  EXPECT_EQ(back.GetMilliseconds(), 750);
}

}  // namespace
