#!/usr/bin/python3
"""Independent answers for the date-and-time tests, from Python's datetime and zoneinfo.

Reads one request a line on stdin and writes one answer a line:
  breakdown ZONE SECONDS         -> "Y M D h m s weekday(Mon=0) yday(0-based) dst offset"
  compose ZONE Y M D h m s DST   -> seconds; DST 1 = daylight time in force, -1 = zone decides
  addmonths ZONE SECONDS N       -> seconds after N calendar months (day clamped)
  nthweekday Y M WEEKDAY N       -> day of month of the N-th WEEKDAY (Mon=0; N<0 from the end)
  iso TEXT                       -> seconds since 1970 UTC (text without zone is UTC)
  filetime TICKS                 -> seconds since 1970 (100-ns ticks since 1601, truncated)
  systemtime Y M D h m s ms      -> seconds since 1970 UTC, or "invalid"
ZONE is an IANA name or UTC.
"""
import calendar
import datetime
import sys
import zoneinfo

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


def zone(name):
    return UTC if name == "UTC" else zoneinfo.ZoneInfo(name)


def seconds_of(moment):
    delta = moment - EPOCH
    return delta.days * 86400 + delta.seconds


def breakdown(name, seconds):
    moment = (EPOCH + datetime.timedelta(seconds=int(seconds))).astimezone(zone(name))
    dst = 1 if moment.dst() else 0
    offset = int(moment.utcoffset().total_seconds())
    return "%d %d %d %d %d %d %d %d %d %d" % (
        moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second,
        moment.weekday(), moment.timetuple().tm_yday - 1, dst, offset)


def compose(name, year, month, day, hour, minute, second, dst):
    tz = zone(name)
    # Out-of-range fields roll over into the next larger unit (day 32 of January is
    # 1 February), as the C runtime normalises them.
    carry_years, month_index = divmod(month - 1, 12)
    naive = datetime.datetime(year + carry_years, month_index + 1, 1) + datetime.timedelta(
        days=day - 1, hours=hour, minutes=minute, seconds=second)
    wall = naive.replace(tzinfo=tz)
    if dst == 1 and tz is not UTC:
        # Daylight time forced: take whichever reading of the wall time is daylight time.
        for fold in (0, 1):
            candidate = wall.replace(fold=fold)
            if candidate.dst():
                return seconds_of(candidate)
    return seconds_of(wall)


def add_months(name, seconds, months):
    tz = zone(name)
    moment = (EPOCH + datetime.timedelta(seconds=seconds)).astimezone(tz)
    index = moment.year * 12 + (moment.month - 1) + months
    year, month = divmod(index, 12)
    month += 1
    day = min(moment.day, calendar.monthrange(year, month)[1])
    wall = datetime.datetime(year, month, day, moment.hour, moment.minute, moment.second,
                             tzinfo=tz)
    return seconds_of(wall)


def nth_weekday(year, month, weekday, n):
    days = [d for d in range(1, calendar.monthrange(year, month)[1] + 1)
            if datetime.date(year, month, d).weekday() == weekday]
    if n >= 0:
        index = max(n, 1) - 1
    else:
        index = len(days) + n
    index = min(max(index, 0), len(days) - 1)
    return days[index]


def iso(text):
    if text.endswith("Z"):
        text = text[:-1] + "+00:00"
    moment = datetime.datetime.fromisoformat(text)
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=UTC)
    return seconds_of(moment)


def filetime(ticks):
    delta = ticks - 116444736000000000
    quotient = abs(delta) // 10000000
    return quotient if delta >= 0 else -quotient


def systemtime(year, month, day, hour, minute, second, millis):
    try:
        moment = datetime.datetime(year, month, day, hour, minute, second, millis * 1000,
                                   tzinfo=UTC)
    except ValueError:
        return "invalid"
    # Windows accepts SYSTEMTIME years 1601 to 30827 only.
    if millis > 999 or not 1601 <= year <= 30827:
        return "invalid"
    ticks = (moment - datetime.datetime(1601, 1, 1, tzinfo=UTC)) // datetime.timedelta(microseconds=1) * 10
    return filetime(ticks)


def answer(words):
    command, args = words[0], words[1:]
    if command == "breakdown":
        return breakdown(args[0], int(args[1]))
    if command == "compose":
        return compose(args[0], *map(int, args[1:]))
    if command == "addmonths":
        return add_months(args[0], int(args[1]), int(args[2]))
    if command == "nthweekday":
        return nth_weekday(*map(int, args))
    if command == "iso":
        return iso(args[0])
    if command == "filetime":
        return filetime(int(args[0]))
    if command == "systemtime":
        return systemtime(*map(int, args))
    raise ValueError("unknown request " + command)


def main():
    for line in sys.stdin:
        words = line.split()
        if words:
            print(answer(words))


if __name__ == "__main__":
    main()
