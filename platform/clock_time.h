#pragma once
// Wall-clock time, the C runtime's calendar conversions and the time-zone rules of
// the process (the TZ environment, as the runtime reads it).
#include <cstdint>

namespace platform {

// The runtime's broken-down time, field for field.
struct CalendarTime {
  int32_t second = 0;
  int32_t minute = 0;
  int32_t hour = 0;
  int32_t day = 0;            // 1-31
  int32_t month = 0;          // 0-11
  int32_t yearSince1900 = 0;
  int32_t dayOfWeek = 0;      // 0 = Sunday
  int32_t dayOfYear = 0;      // 0 = 1 January
  int32_t daylight = 0;       // > 0 in force, 0 not, < 0 unknown (let the runtime decide)
};

// Seconds since 1970-01-01 00:00 UTC and the milliseconds of the current second.
void GetWallClock(int64_t* seconds, int32_t* milliseconds);

// Breaks an instant down in local time or in UTC; false when the year does not fit.
bool BreakDownTime(int64_t seconds, bool local, CalendarTime* out);

// Inverse conversion: reads second..yearSince1900 and daylight (local only), normalises
// out-of-range fields in place, fills the weekday and day of year and answers the
// instant. False when the result cannot be represented; `fields` is then unchanged.
bool ComposeTime(CalendarTime* fields, bool local, int64_t* seconds);

// The zone's rules in the Windows sense: UTC = local time + bias (minutes); during
// daylight-saving time the daylight bias is added as well (usually -60, 0 without DST).
struct TimeZoneRules {
  int32_t biasMinutes = 0;
  int32_t daylightBiasMinutes = 0;
};
TimeZoneRules GetTimeZoneRules();

}  // namespace platform
