// Calendar helpers, Windows time conversions and the text forms of times.
#include <climits>
#include <cstring>

#include "ktreport.h"
#include "ktstring.h"
#include "kttime.h"

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end.
  year -= month <= 2 ? 1 : 0;
  // C++ division truncates towards zero; shifting negative years by 399 makes it round down, which
  // keeps yearOfEra within 0 to 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  // March is month 0 here. 1 March gives (0 + 2) / 5 + 0 = 0, and 1 January, as month 10, gives
  // 1532 / 5 = 306.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years hold 146097 days. 1970-01-01 comes out as era 4 and day 135080 of it: 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The runtime's decimal conversion (blanks, a sign, digits), saturating instead of
// overflowing on absurd digit runs.
int ReadDecimal(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  // The sign is consumed whichever it is; just a minus sets the flag.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // The cap is one above INT_MAX so that INT_MIN can still be reached after negation, while the
    // next multiplication by 10 stays far inside 64 bits.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  // Text without digits gives 0, and reading stops at the first other character, which lets
  // callers point into the middle of a longer text.
  return static_cast<int>(value);
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInYear(int year) { return IsLeapYear(year) ? 366 : 365; }

int DaysInMonth(int month, int year) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      ReportAssertion(__FILE__, __LINE__, 1);
      return 0;
  }
}

int64_t FileTimeToUnix(uint64_t fileTime) {
  // Kept in unsigned arithmetic so that no FILETIME value can overflow; the quotient
  // truncates towards zero on both sides of 1970 as the signed division would.
  uint64_t epoch = static_cast<uint64_t>(kFileTimeEpochTicks);
  if (fileTime >= epoch) return static_cast<int64_t>((fileTime - epoch) / kTicksPerSecond);
  return -static_cast<int64_t>((epoch - fileTime) / kTicksPerSecond);
}

// The month is tested before DaysInMonth is called, so a bad month fails here without raising that
// function's assertion report.
bool SystemTimeToUnix(const KTSystemTime& time, int64_t* seconds) {
  // The ranges Windows accepts when it turns a SYSTEMTIME into a FILETIME.
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 ||
      time.day < 1 || time.day > DaysInMonth(time.month, time.year) || time.hour > 23 ||
      time.minute > 59 || time.second > 59 || time.milliseconds > 999) {
    LogError("ERROR: invalid system time %d-%d-%d %d:%d:%d.%d", time.year, time.month, time.day,
             time.hour, time.minute, time.second, time.milliseconds);
    return false;
  }
  int64_t days = DaysFromCivil(time.year, time.month, time.day);
  int64_t secondsOfDay = time.hour * 3600 + time.minute * 60 + time.second;
  // Year 30827 still fits in signed 64-bit ticks. The milliseconds are dropped again by the
  // truncating conversion: 1969-12-31 23:59:59.500 gives 0, while the same second with .000 gives
  // -1.
  int64_t ticks = kFileTimeEpochTicks + (days * 86400 + secondsOfDay) * kTicksPerSecond +
                  time.milliseconds * kTicksPerMillisecond;
  *seconds = FileTimeToUnix(static_cast<uint64_t>(ticks));
  return true;
}

// The difference is taken modulo 2^32, so AddEpochOffset restores just the instants from the
// offset up to 2^32 - 1 seconds after it.
uint32_t SubtractEpochOffset(int64_t seconds) {
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds) -
                               static_cast<uint64_t>(kEpochOffsetSeconds));
}

int64_t AddEpochOffset(uint32_t count) { return static_cast<int64_t>(count) + kEpochOffsetSeconds; }

int MinutesOfDay(const CKTTime& time) { return time.GetHour() * 60 + time.GetMinute(); }

namespace {

// Splits minutes since midnight into the 12-hour clock; answers whether it is afternoon.
bool To12Hour(int minutes, int* hour, int* minute) {
  *hour = minutes / 60;
  *minute = minutes % 60;
  // Expects 0 to 1439. Noon (720) becomes hour 0 by the subtraction and midnight is 0 already, so
  // the next test turns both into 12: 30 gives 12:30 AM, 785 gives 1:05 PM.
  bool afternoon = *hour > 11;
  if (afternoon) *hour -= 12;
  if (*hour == 0) *hour = 12;
  return afternoon;
}

}  // namespace

CKTString FormatMinutes(int minutes, int format, bool suffix) {
  CKTString text;
  if (format == 1) {
    text.Format(u"%02d:%02d", minutes / 60, minutes % 60);
    return text;
  }
  int hour = 0;
  int minute = 0;
  bool afternoon = To12Hour(minutes, &hour, &minute);
  if (suffix) {
    text.Format(u"%d:%02d %s", hour, minute, afternoon ? u"PM" : u"AM");
  } else {
    text.Format(u"%d:%02d", hour, minute);
  }
  return text;
}

CKTString FormatMinutesA(int minutes, int format) {
  CKTString text;
  if (format == 1) {
    text.Format(u"%02d:%02d", minutes / 60, minutes % 60);
    return text;
  }
  int hour = 0;
  int minute = 0;
  bool afternoon = To12Hour(minutes, &hour, &minute);
  text.Format(u"%d:%02d%s", hour, minute, afternoon ? u"p" : u"a");
  return text;
}

// Fields are read at fixed positions (0, 5, 8, 11, 14 and 17); the characters between them are not
// checked, they merely end each number.
CKTTime FromISOText(const char* text) {
  CKTTime time;
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return time;
  }
  size_t length = std::strlen(text);
  // This also keeps the reads up to position 14 inside the text.
  if (length < 16) return time;
  int second = length > 17 ? ReadDecimal(text + 17) : 0;
  // The trailing 1 and 0 leave daylight-saving time to the runtime and take the fields as UTC. A
  // failed Set leaves the time unchanged, so the current time is returned.
  if (!time.Set(ReadDecimal(text), ReadDecimal(text + 5), 0, ReadDecimal(text + 8),
                ReadDecimal(text + 11), ReadDecimal(text + 14), second, 0, 1, 0)) {
    LogError("ERROR: ISO time '%.40s' out of range", text);
    return time;
  }
  if (length >= 20) {
    // The search starts behind the seconds so that the dashes of the date are not taken for the
    // sign of an offset.
    const char* sign = std::strchr(text + 19, '-');
    if (sign == nullptr) sign = std::strchr(text + 19, '+');
    if (sign != nullptr) {
      // The number is read after the sign, so hours and minutes both count upwards and the sign is
      // applied once at the end. "10:00:00+02:00" has offset 7200, which is subtracted to give
      // 08:00 UTC.
      int64_t offset = static_cast<int64_t>(ReadDecimal(sign + 1)) * 3600;
      const char* colon = std::strchr(sign, ':');
      if (colon != nullptr) offset += static_cast<int64_t>(ReadDecimal(colon + 1)) * 60;
      // The text is local to its offset: UTC lies the offset the other way.
      time.AddSeconds(*sign == '+' ? -offset : offset);
    }
  }
  return time;
}
