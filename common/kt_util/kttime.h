#pragma once
// Date and time: an instant (seconds since 1970 UTC plus milliseconds) kept together
// with its calendar breakdown in local time or UTC, the 16-byte time records of files
// and controller messages, and small helpers for times of day.
#include <cstdint>

#include "clock_time.h"

#include "ktstring.h"

// Eight 16-bit words in the order of the Windows SYSTEMTIME. In the file record the
// weekday counts Monday 0 and the last word holds flags instead of milliseconds.
struct KTSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;       // 1-12
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;         // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

constexpr int kTimeRecordSize = 16;
// Last word of the file record: set when the time was in daylight-saving time.
constexpr uint16_t kTimeRecordDaylightFlag = 0x8000;

// Little-endian, word by word.
void EncodeSystemTime(const KTSystemTime& time, uint8_t out[kTimeRecordSize]);
KTSystemTime DecodeSystemTime(const uint8_t in[kTimeRecordSize]);

class CKTTime {
 public:
  CKTTime();                         // now, milliseconds 0
  explicit CKTTime(int64_t seconds);
  CKTTime(const CKTTime& other) = default;
  CKTTime& operator=(const CKTTime& other) = default;
  virtual ~CKTTime();

  void SetNow();
  void SetSeconds(int64_t seconds);
  // month 1-12; dayOfWeek is ignored; daylight 0 says daylight-saving time is in force
  // for the given local time, any other value lets the runtime decide; local 0 = UTC.
  // False (time unchanged) when the result cannot be represented.
  bool Set(int year, int month, int dayOfWeek, int day, int hour, int minute, int second,
           int milliseconds, int daylight, int local);

  // Calendar setters take effect in the seconds at the next read; out-of-range values
  // are normalised then (day 32 of January is 1 February).
  void SetYear(int year);
  void SetMonth(int month);          // 1-12
  void SetDay(int day);
  void SetHour(int hour);
  void SetMinute(int minute);
  void SetSecond(int second);
  void SetMilliseconds(int milliseconds);  // carries whole seconds
  void SetDayOfWeek(int dayOfWeek);  // Monday 0 to Sunday 6

  void SetUTC();
  void SetLocal();
  bool IsLocal() const { return local_ != 0; }

  int64_t GetSeconds() const;
  int GetMilliseconds() const;
  int GetYear() const;
  int GetMonth() const;              // 1-12
  int GetDay() const;
  int GetDayOfWeek() const;          // Monday 0 to Sunday 6
  int GetDayOfYear() const;          // 0 = 1 January
  int GetHour() const;
  int GetHour12() const;
  int GetMinute() const;
  int GetSecond() const;
  bool IsDaylight() const;
  // Seconds to add to UTC to get local time at this instant, from the zone's rules.
  int GetUTCOffset() const;

  void AddMilliseconds(int64_t n);
  void AddSeconds(int64_t n);
  void AddMinutes(int64_t n);
  void AddHours(int64_t n);
  void AddDays(int64_t n);
  void AddMonths(int n);
  void AddYears(int n);
  void AddMonthsByDays(int n);
  void AddYearsByDays(int n);
  // weekday Monday 0 to Sunday 6; n 0 or 1 the first, 2.. the n-th, -1 the last, -2 ...
  void SetNthWeekday(int weekday, int n);

  bool IsBefore(const CKTTime& other) const;
  bool IsAfter(const CKTTime& other) const;
  bool IsBeforeOrEqual(const CKTTime& other) const;
  bool IsAfterOrEqual(const CKTTime& other) const;
  bool IsEqual(const CKTTime& other) const;
  bool IsNotEqual(const CKTTime& other) const { return !IsEqual(other); }
  bool IsSameDate(const CKTTime& other) const;
  // Orders dates: year x 372 + month x 31 + day.
  int64_t GetDayKey() const;

  // The calendar fields as a SYSTEMTIME (milliseconds in the last word); the file record
  // and the message time field are both made from it.
  KTSystemTime GetSystemTime() const;
  // The 16-byte record of the file classes.
  void WriteFileRecord(uint8_t out[kTimeRecordSize]) const;
  // Year to second from the record, bits 0-14 of the last word as milliseconds and
  // bit 15 as "daylight-saving time in force"; local 0 reads the fields as UTC.
  bool ReadFileRecord(const uint8_t in[kTimeRecordSize], int local);

 private:
  enum : uint32_t { kSecondsValid = 1, kCalendarValid = 2 };

  void Normalize() const;
  bool HasCalendar() const;
  void BreakDown() const;
  void ChangeField(int32_t platform::CalendarTime::*field, int value);
  void AddCalendarMonths(int64_t months);

  // Reads normalise pending calendar changes, so these may change in const readers.
  mutable int64_t seconds_ = 0;
  int32_t milliseconds_ = 0;
  mutable platform::CalendarTime calendar_;
  mutable uint32_t valid_ = 0;
  int32_t local_ = 1;
};

bool IsLeapYear(int year);
int DaysInYear(int year);
int DaysInMonth(int month, int year);   // 0 and an assertion report outside 1-12

// FILETIME: 100-ns ticks since 1601-01-01 UTC.
int64_t FileTimeToUnix(uint64_t fileTime);
// A UTC SYSTEMTIME; false (and *seconds untouched) when a field is out of range.
bool SystemTimeToUnix(const KTSystemTime& time, int64_t* seconds);

// Seconds since 1970 <-> a 32-bit count of seconds since 2026-03-13 08:00:00 UTC.
constexpr int64_t kEpochOffsetSeconds = 1773388800;
uint32_t SubtractEpochOffset(int64_t seconds);
int64_t AddEpochOffset(uint32_t count);

int MinutesOfDay(const CKTTime& time);
// format 1: "13:05"; otherwise 12-hour "1:05 PM" ("1:05" without suffix).
CKTString FormatMinutes(int minutes, int format, bool suffix);
// format 1: "13:05"; otherwise "1:05p".
CKTString FormatMinutesA(int minutes, int format);

// "YYYY-MM-DDThh:mm[:ss][Z|+hh:mm|-hh:mm]" to a UTC time; shorter than 16 characters
// (or a date the calendar cannot hold) gives the current time.
CKTTime FromISOText(const char* text);
