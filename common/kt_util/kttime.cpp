/*
 * Keeps a point in time in two forms, seconds and broken-down calendar fields, and marks which of
 * them is current. Field setters change the calendar and mark the seconds outdated; the next read
 * of the date or the seconds runs Normalize, which recomputes them, so several setters in a row
 * act as one change. Steps of fixed length are added to the seconds and the calendar is rebuilt,
 * while calendar months and years move the fields. One form at least stays valid, and const
 * getters may write both. Milliseconds are kept apart, within 0-999.
 */
#include "kttime.h"

#include <climits>

#include "ktreport.h"

namespace {

// tm_year is an int; keeping the four-digit year inside an int too keeps every getter
// free of overflow.
constexpr int64_t kMaxYearSince1900 = static_cast<int64_t>(INT_MAX) - 1900;
constexpr int64_t kMinYearSince1900 = static_cast<int64_t>(INT_MIN);

bool YearFits(int64_t yearSince1900) {
  return yearSince1900 >= kMinYearSince1900 && yearSince1900 <= kMaxYearSince1900;
}

// Rounds down, where C++ division rounds toward zero: -1 by 1000 gives -1, not 0. Callers rely on
// this to get a remainder that is not negative.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

}  // namespace

CKTTime::CKTTime() { SetNow(); }

CKTTime::CKTTime(int64_t seconds) { SetSeconds(seconds); }

CKTTime::~CKTTime() = default;

void CKTTime::SetNow() {
  int64_t now = 0;
  platform::GetWallClock(&now, nullptr);
  SetSeconds(now);
}

void CKTTime::SetSeconds(int64_t seconds) {
  seconds_ = seconds;
  milliseconds_ = 0;
  valid_ = kSecondsValid;
  BreakDown();
}

// The object is written only after the fields have been composed, so a false return leaves the old
// time intact. A daylight of 0 asks for daylight time; any other value lets the runtime decide.
// Milliseconds are added last and may carry: 1500 adds one second and leaves 500.
bool CKTTime::Set(int year, int month, int dayOfWeek, int day, int hour, int minute,
                  int second, int milliseconds, int daylight, int local) {
  int64_t yearSince1900 = static_cast<int64_t>(year) - 1900;
  int64_t monthIndex = static_cast<int64_t>(month) - 1;
  if (!YearFits(yearSince1900) || monthIndex < INT_MIN) {
    LogError("ERROR: time %d-%d out of range", year, month);
    return false;
  }
  platform::CalendarTime fields;
  fields.yearSince1900 = static_cast<int32_t>(yearSince1900);
  fields.month = static_cast<int32_t>(monthIndex);
  fields.day = day;
  fields.hour = hour;
  fields.minute = minute;
  fields.second = second;
  fields.daylight = daylight == 0 ? 1 : -1;
  int64_t seconds = 0;
  bool isLocal = local != 0;
  // ComposeTime gets the fields by pointer and may adjust them, so the year is checked again
  // afterwards.
  if (!platform::ComposeTime(&fields, isLocal, &seconds) || !YearFits(fields.yearSince1900)) {
    LogError("ERROR: time %d-%d-%d %d:%d:%d cannot be represented", year, month, day, hour,
             minute, second);
    return false;
  }
  local_ = isLocal ? 1 : 0;
  seconds_ = seconds;
  calendar_ = fields;
  milliseconds_ = 0;
  valid_ = kSecondsValid | kCalendarValid;
  AddMilliseconds(milliseconds);
  return true;
}

// The value is not checked here but when Normalize composes the date. January 31 given month 2 and
// then day 10 becomes February 10, provided no getter runs in between and settles the half-made
// date.
void CKTTime::ChangeField(int32_t platform::CalendarTime::*field, int value) {
  if (!HasCalendar()) return;
  calendar_.*field = value;
  // The old daylight flag belongs to the old date; the runtime decides for the new one.
  calendar_.daylight = -1;
  valid_ &= ~static_cast<uint32_t>(kSecondsValid);
}

void CKTTime::SetYear(int year) {
  int64_t yearSince1900 = static_cast<int64_t>(year) - 1900;
  if (!YearFits(yearSince1900)) {
    LogError("ERROR: year %d out of range", year);
    return;
  }
  ChangeField(&platform::CalendarTime::yearSince1900, static_cast<int>(yearSince1900));
}

void CKTTime::SetMonth(int month) {
  // month - 1 would overflow for this one value.
  if (month == INT_MIN) {
    LogError("ERROR: month %d out of range", month);
    return;
  }
  ChangeField(&platform::CalendarTime::month, month - 1);
}

void CKTTime::SetDay(int day) { ChangeField(&platform::CalendarTime::day, day); }
void CKTTime::SetHour(int hour) { ChangeField(&platform::CalendarTime::hour, hour); }
void CKTTime::SetMinute(int minute) { ChangeField(&platform::CalendarTime::minute, minute); }
void CKTTime::SetSecond(int second) { ChangeField(&platform::CalendarTime::second, second); }

void CKTTime::SetMilliseconds(int milliseconds) {
  Normalize();
  milliseconds_ = 0;
  AddMilliseconds(milliseconds);
}

// Weekdays are stored one higher than they are passed, with 6 wrapping to 0; GetDayOfWeek undoes
// the shift. Adding 8 keeps the sum positive for negative input: -1 is stored as 0.
void CKTTime::SetDayOfWeek(int dayOfWeek) {
  // The runtime's inverse conversion ignores the weekday: the value lasts only until
  // the next read recomputes the breakdown.
  ChangeField(&platform::CalendarTime::dayOfWeek, (dayOfWeek % 7 + 8) % 7);
}

// Normalize must come before local_ changes: pending fields were set in the old zone and would
// otherwise be composed as a different moment. The moment stays the same, only its breakdown
// changes. SetLocal needs the same order.
void CKTTime::SetUTC() {
  Normalize();
  local_ = 0;
  BreakDown();
}

void CKTTime::SetLocal() {
  Normalize();
  local_ = 1;
  BreakDown();
}

bool CKTTime::HasCalendar() const {
  if (valid_ & kCalendarValid) return true;
  LogError("ERROR: time %lld has no calendar date to change", static_cast<long long>(seconds_));
  return false;
}

// Turns pending calendar changes into seconds. On success the composed fields replace the
// calendar. On failure the change is dropped: seconds_ still holds the last good time, is marked
// valid again, and BreakDown restores the calendar from it.
void CKTTime::Normalize() const {
  if (valid_ & kSecondsValid) return;
  platform::CalendarTime fields = calendar_;
  int64_t seconds = 0;
  if (platform::ComposeTime(&fields, local_ != 0, &seconds) && YearFits(fields.yearSince1900)) {
    seconds_ = seconds;
    calendar_ = fields;
    valid_ = kSecondsValid | kCalendarValid;
    return;
  }
  LogError("ERROR: calendar change out of range, time kept at %lld",
           static_cast<long long>(seconds_));
  valid_ |= kSecondsValid;
  BreakDown();
}

// Rebuilds the calendar from seconds_, which must be current. Seconds without a date stay usable,
// but the calendar is reset and marked invalid, so HasCalendar refuses field changes until a new
// time is set or reached.
void CKTTime::BreakDown() const {
  platform::CalendarTime fields;
  if (platform::BreakDownTime(seconds_, local_ != 0, &fields) && YearFits(fields.yearSince1900)) {
    calendar_ = fields;
    valid_ |= kCalendarValid;
    return;
  }
  LogError("ERROR: time %lld has no calendar date", static_cast<long long>(seconds_));
  calendar_ = platform::CalendarTime();
  valid_ &= ~static_cast<uint32_t>(kCalendarValid);
}

int64_t CKTTime::GetSeconds() const {
  Normalize();
  return seconds_;
}

int CKTTime::GetMilliseconds() const { return milliseconds_; }

int CKTTime::GetYear() const {
  Normalize();
  return calendar_.yearSince1900 + 1900;
}

int CKTTime::GetMonth() const {
  Normalize();
  return calendar_.month + 1;
}

int CKTTime::GetDay() const {
  Normalize();
  return calendar_.day;
}

int CKTTime::GetDayOfWeek() const {
  Normalize();
  return (calendar_.dayOfWeek + 6) % 7;
}

int CKTTime::GetDayOfYear() const {
  Normalize();
  return calendar_.dayOfYear;
}

int CKTTime::GetHour() const {
  Normalize();
  return calendar_.hour;
}

// Hour 0 reads as 12, 12 stays, and 13 to 23 become 1 to 11.
int CKTTime::GetHour12() const {
  int hour = GetHour();
  if (hour == 0) return 12;
  return hour > 12 ? hour - 12 : hour;
}

int CKTTime::GetMinute() const {
  Normalize();
  return calendar_.minute;
}

int CKTTime::GetSecond() const {
  Normalize();
  return calendar_.second;
}

// For a UTC time the same seconds are broken down as local time into a separate variable, so
// calendar_ keeps its UTC fields.
bool CKTTime::IsDaylight() const {
  Normalize();
  if (local_ != 0) return calendar_.daylight > 0;
  platform::CalendarTime localFields;
  return platform::BreakDownTime(seconds_, true, &localFields) && localFields.daylight > 0;
}

// Answers the zone's offset in seconds even for a time held in UTC. The bias counts from local
// time to UTC, hence the sign change: -60 with a daylight bias of -60 gives 7200 during daylight
// time.
int CKTTime::GetUTCOffset() const {
  platform::TimeZoneRules rules = platform::GetTimeZoneRules();
  int bias = rules.biasMinutes + (IsDaylight() ? rules.daylightBiasMinutes : 0);
  return -bias * 60;
}

// With 200 ms stored and n = -500, total is -300, carry is -1 and 700 ms remain. Both overflow
// checks come before the sum is stored, so a refused step adds nothing. The calendar is rebuilt
// only when the seconds change.
void CKTTime::AddMilliseconds(int64_t n) {
  int64_t total = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(milliseconds_), n, &total)) {
    LogError("ERROR: adding %lld ms overflows", static_cast<long long>(n));
    return;
  }
  // Floor division keeps the milliseconds in 0-999 for negative amounts as well.
  int64_t carry = FloorDiv(total, 1000);
  Normalize();
  int64_t seconds = 0;
  if (__builtin_add_overflow(seconds_, carry, &seconds)) {
    LogError("ERROR: adding %lld ms overflows", static_cast<long long>(n));
    return;
  }
  milliseconds_ = static_cast<int32_t>((total % 1000 + 1000) % 1000);
  if (carry != 0) {
    seconds_ = seconds;
    BreakDown();
  }
}

void CKTTime::AddSeconds(int64_t n) {
  Normalize();
  int64_t seconds = 0;
  if (__builtin_add_overflow(seconds_, n, &seconds)) {
    LogError("ERROR: adding %lld s overflows", static_cast<long long>(n));
    return;
  }
  seconds_ = seconds;
  BreakDown();
}

namespace {

bool ScaleSeconds(int64_t n, int64_t unit, int64_t* seconds) {
  if (!__builtin_mul_overflow(n, unit, seconds)) return true;
  LogError("ERROR: time step %lld x %lld overflows", static_cast<long long>(n),
           static_cast<long long>(unit));
  return false;
}

}  // namespace

void CKTTime::AddMinutes(int64_t n) {
  int64_t seconds = 0;
  if (ScaleSeconds(n, 60, &seconds)) AddSeconds(seconds);
}

void CKTTime::AddHours(int64_t n) {
  int64_t seconds = 0;
  if (ScaleSeconds(n, 3600, &seconds)) AddSeconds(seconds);
}

// A day is 86400 elapsed seconds, so the hour of a local time can shift when daylight time starts
// or ends in between.
void CKTTime::AddDays(int64_t n) {
  int64_t seconds = 0;
  if (ScaleSeconds(n, 86400, &seconds)) AddSeconds(seconds);
}

// Counts months from January 1900 and splits the count with floor division, so a step back crosses
// the year: -1 gives year -1 and month 11, December 1899. The day is cut to the new month's
// length, or it would spill into the next: January 31, 2024 plus one month is count 1489,
// February, and the day becomes 29.
void CKTTime::AddCalendarMonths(int64_t months) {
  Normalize();
  if (!HasCalendar()) return;
  int64_t monthCount = static_cast<int64_t>(calendar_.yearSince1900) * 12 + calendar_.month + months;
  int64_t yearSince1900 = FloorDiv(monthCount, 12);
  if (!YearFits(yearSince1900)) {
    LogError("ERROR: adding %lld months leaves the calendar", static_cast<long long>(months));
    return;
  }
  int month = static_cast<int>(monthCount - yearSince1900 * 12);
  int lastDay = DaysInMonth(month + 1, static_cast<int>(yearSince1900 + 1900));
  calendar_.yearSince1900 = static_cast<int32_t>(yearSince1900);
  calendar_.month = month;
  if (calendar_.day > lastDay) calendar_.day = lastDay;
  calendar_.daylight = -1;
  valid_ &= ~static_cast<uint32_t>(kSecondsValid);
  Normalize();
}

void CKTTime::AddMonths(int n) { AddCalendarMonths(n); }

void CKTTime::AddYears(int n) { AddCalendarMonths(static_cast<int64_t>(n) * 12); }

// Each step moves by the length of the month the date is in, without cutting the day: January 31,
// 2024 plus one lands on March 2. Stepping back uses the current month as well, so March 10, 2024
// goes to February 8. steps has 64 bits because INT_MIN cannot be negated in an int.
void CKTTime::AddMonthsByDays(int n) {
  int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
  for (int64_t step = 0; step < steps; ++step) {
    int days = DaysInMonth(GetMonth(), GetYear());
    AddDays(n < 0 ? -days : days);
  }
}

// Uses the length of the year the date is in at each step: March 1, 2023 plus one is 365 days
// later, February 29, 2024.
void CKTTime::AddYearsByDays(int n) {
  int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
  for (int64_t step = 0; step < steps; ++step) {
    int days = DaysInYear(GetYear());
    AddDays(n < 0 ? -days : days);
  }
}

// weekday uses the numbering of GetDayOfWeek; n counts from 1, or from the end when negative, and
// 0 counts as 1. Day 1 is set first so that its weekday can be read. For weekday 0 in a 31-day
// month that starts on weekday 5, firstDay is 3 and count 5, so n = -1 gives day 31.
void CKTTime::SetNthWeekday(int weekday, int n) {
  if (weekday < 0 || weekday > 6) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  SetDay(1);
  int firstWeekday = GetDayOfWeek();
  int firstDay = 1 + (weekday - firstWeekday + 7) % 7;
  int length = DaysInMonth(GetMonth(), GetYear());
  // The weekdays of the first (length - 28) days of a month occur five times.
  int count = firstDay <= length - 28 ? 5 : 4;
  int64_t occurrence = n >= 0 ? (n < 1 ? 1 : n) : static_cast<int64_t>(count) + n + 1;
  // An occurrence the month does not have means its last (or first) one, as in the
  // Windows time-zone rules where 5 stands for the last.
  if (occurrence > count) occurrence = count;
  if (occurrence < 1) occurrence = 1;
  SetDay(firstDay + static_cast<int>(occurrence - 1) * 7);
  Normalize();
}

// Compares moments, so a local and a UTC time can be mixed. GetSeconds settles pending changes on
// both sides before the milliseconds break a tie.
bool CKTTime::IsBefore(const CKTTime& other) const {
  int64_t mine = GetSeconds();
  int64_t theirs = other.GetSeconds();
  return mine < theirs || (mine == theirs && milliseconds_ < other.milliseconds_);
}

bool CKTTime::IsAfter(const CKTTime& other) const { return other.IsBefore(*this); }
bool CKTTime::IsBeforeOrEqual(const CKTTime& other) const { return !other.IsBefore(*this); }
bool CKTTime::IsAfterOrEqual(const CKTTime& other) const { return !IsBefore(other); }

// Compares the fields as shown, not the moments: one moment held as local and as UTC time is
// unequal here when the zone has an offset.
bool CKTTime::IsEqual(const CKTTime& other) const {
  return IsSameDate(other) && GetHour() == other.GetHour() && GetMinute() == other.GetMinute() &&
         GetSecond() == other.GetSecond() && milliseconds_ == other.milliseconds_;
}

bool CKTTime::IsSameDate(const CKTTime& other) const {
  return GetYear() == other.GetYear() && GetMonth() == other.GetMonth() &&
         GetDay() == other.GetDay();
}

// March 15, 2024 gives 752928 + 93 + 15 = 753036. Keys rise with the date, but short months leave
// gaps, so a difference of keys is not a number of days.
int64_t CKTTime::GetDayKey() const {
  // 372 = 12 x 31: a year then spans more keys than any month-and-day part.
  return static_cast<int64_t>(GetYear()) * 372 + GetMonth() * 31 + GetDay();
}

// The fields have 16 bits, so only years from 0 to 65535 keep their value.
KTSystemTime CKTTime::GetSystemTime() const {
  KTSystemTime fields;
  fields.year = static_cast<uint16_t>(GetYear());
  fields.month = static_cast<uint16_t>(GetMonth());
  fields.dayOfWeek = static_cast<uint16_t>(GetDayOfWeek());
  fields.day = static_cast<uint16_t>(GetDay());
  fields.hour = static_cast<uint16_t>(GetHour());
  fields.minute = static_cast<uint16_t>(GetMinute());
  fields.second = static_cast<uint16_t>(GetSecond());
  fields.milliseconds = static_cast<uint16_t>(GetMilliseconds());
  return fields;
}

// Milliseconds are lost in the record. Nothing in it tells local time from UTC, so ReadFileRecord
// must be given the matching local argument.
void CKTTime::WriteFileRecord(uint8_t out[kTimeRecordSize]) const {
  KTSystemTime record = GetSystemTime();
  // The file record carries the daylight flag where the message field has milliseconds.
  record.milliseconds = IsDaylight() ? kTimeRecordDaylightFlag : 0;
  EncodeSystemTime(record, out);
}

bool CKTTime::ReadFileRecord(const uint8_t in[kTimeRecordSize], int local) {
  KTSystemTime record = DecodeSystemTime(in);
  // Turned round because Set takes 0 to mean daylight time.
  int daylight = (record.milliseconds & kTimeRecordDaylightFlag) != 0 ? 0 : 1;
  return Set(record.year, record.month, 0, record.day, record.hour, record.minute, record.second,
             record.milliseconds & 0x7FFF, daylight, local);
}

// Writes eight 16-bit words, low byte first on any machine: year 2024, 0x07E8, becomes E8 07.
// DecodeSystemTime relies on the same word and byte order.
void EncodeSystemTime(const KTSystemTime& time, uint8_t out[kTimeRecordSize]) {
  const uint16_t words[8] = {time.year,   time.month,  time.dayOfWeek, time.day,
                             time.hour,   time.minute, time.second,    time.milliseconds};
  for (int index = 0; index < 8; ++index) {
    out[index * 2] = static_cast<uint8_t>(words[index] & 0xFF);
    out[index * 2 + 1] = static_cast<uint8_t>(words[index] >> 8);
  }
}

KTSystemTime DecodeSystemTime(const uint8_t in[kTimeRecordSize]) {
  uint16_t words[8];
  for (int index = 0; index < 8; ++index) {
    words[index] = static_cast<uint16_t>(in[index * 2] | (in[index * 2 + 1] << 8));
  }
  KTSystemTime time;
  time.year = words[0];
  time.month = words[1];
  time.dayOfWeek = words[2];
  time.day = words[3];
  time.hour = words[4];
  time.minute = words[5];
  time.second = words[6];
  time.milliseconds = words[7];
  return time;
}
