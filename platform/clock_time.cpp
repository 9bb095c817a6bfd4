/*
 * Converts between seconds since 1970 and calendar fields, in local time or UTC, and derives the
 * zone's offsets from the C library. Fields keep the struct tm conventions: months count from 0
 * and years from 1900.
 */
#include "clock_time.h"

#include <time.h>

namespace platform {
namespace {

void FromTm(const struct tm& tm, CalendarTime* out) {
  out->second = tm.tm_sec;
  out->minute = tm.tm_min;
  out->hour = tm.tm_hour;
  out->day = tm.tm_mday;
  out->month = tm.tm_mon;
  out->yearSince1900 = tm.tm_year;
  out->dayOfWeek = tm.tm_wday;
  out->dayOfYear = tm.tm_yday;
  out->daylight = tm.tm_isdst;
}

}  // namespace

void GetWallClock(int64_t* seconds, int32_t* milliseconds) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  if (seconds != nullptr) *seconds = static_cast<int64_t>(now.tv_sec);
  if (milliseconds != nullptr) *milliseconds = static_cast<int32_t>(now.tv_nsec / 1000000);
}

bool BreakDownTime(int64_t seconds, bool local, CalendarTime* out) {
  time_t instant = static_cast<time_t>(seconds);
  struct tm tm {};
  struct tm* result = local ? localtime_r(&instant, &tm) : gmtime_r(&instant, &tm);
  if (result == nullptr) return false;
  FromTm(tm, out);
  return true;
}

bool ComposeTime(CalendarTime* fields, bool local, int64_t* seconds) {
  struct tm tm {};
  tm.tm_sec = fields->second;
  tm.tm_min = fields->minute;
  tm.tm_hour = fields->hour;
  tm.tm_mday = fields->day;
  tm.tm_mon = fields->month;
  tm.tm_year = fields->yearSince1900;
  // UTC has no daylight time; for local time a negative value lets mktime decide.
  tm.tm_isdst = local ? fields->daylight : 0;
  // -1 is both a valid instant and the error answer; an untouched weekday tells them apart.
  tm.tm_wday = -1;
  time_t instant = local ? mktime(&tm) : timegm(&tm);
  if (tm.tm_wday == -1) return false;
  // The caller's fields come back normalised: day 31 of month 3 (April) becomes day 1 of month 4.
  FromTm(tm, fields);
  *seconds = static_cast<int64_t>(instant);
  return true;
}

TimeZoneRules GetTimeZoneRules() {
  // localtime_r is not bound to load the zone settings itself.
  tzset();
  time_t now = time(nullptr);
  struct tm today {};
  if (localtime_r(&now, &today) == nullptr) return {};
  // The middle of January and of July of this year: one of them is standard time on
  // either hemisphere, the other daylight time where the zone has it.
  long standardOffset = today.tm_gmtoff;
  long daylightOffset = today.tm_gmtoff;
  bool haveDaylight = false;
  for (int month = 0; month <= 6; month += 6) {
    struct tm probe {};
    probe.tm_year = today.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    // Lets mktime find out whether daylight time holds on that day.
    probe.tm_isdst = -1;
    time_t instant = mktime(&probe);
    struct tm sample {};
    // A failed sample leaves today's offset in place.
    if (localtime_r(&instant, &sample) == nullptr) continue;
    if (sample.tm_isdst > 0) {
      daylightOffset = sample.tm_gmtoff;
      haveDaylight = true;
    } else {
      standardOffset = sample.tm_gmtoff;
    }
  }
  TimeZoneRules rules;
  // tm_gmtoff counts seconds east of UTC, the bias minutes west: 3600 gives -60.
  rules.biasMinutes = static_cast<int32_t>(-standardOffset / 60);
  // Relative to standard time, not to UTC: offsets of 3600 and 7200 give -60.
  if (haveDaylight) rules.daylightBiasMinutes = static_cast<int32_t>(-(daylightOffset - standardOffset) / 60);
  return rules;
}

}  // namespace platform
