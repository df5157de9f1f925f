/*
 * Implements the calendar arithmetic behind the date builtins. Dates that may be out of range are
 * walked one day at a time with MonthDays until they are valid; after that, dates become day
 * numbers and back, so a jump takes the same time at any distance. The clock readers wrap time,
 * localtime_r, strftime and mktime, and shape the results into 32-bit script integers and bounded
 * strings.
 */
#include "builtins/DateOps.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace zadiz::builtins {

namespace {

// The Gregorian rule: 1900 is not a leap year and 2000 is.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t MonthDays(int64_t y, int32_t m) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1-12 counts 31 days, which gives the stepping below a bound even for invalid
  // months.
  if (m < 1 || m > 12) return 31;
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsValid(const CivilDate &d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= MonthDays(d.year, d.month);
}

// An invalid month past 12 also rolls over: month 13, day 31 plus one day gives day 1 of month 1
// of the next year.
void StepForward(CivilDate &d) {
  if (++d.day > MonthDays(d.year, d.month)) {
    d.day = 1;
    if (++d.month > 12) d.month = 1, ++d.year;
  }
}

// Month 0 or below, stepped back past day 1, becomes December of the year before.
void StepBack(CivilDate &d) {
  if (--d.day < 1) {
    if (--d.month < 1) d.month = 12, --d.year;
    d.day = MonthDays(d.year, d.month);
  }
}

// Proleptic Gregorian day number (0 = 1970-01-01) and back; exact for any int64 year in range.
int64_t DaysFromCivil(int64_t y, int32_t m, int32_t d) {
  // Counts the year from March, so January and February belong to the year before and the leap day
  // falls at the end of the counted year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the March-based year: March 1 gives (0+2)/5 = 0, and January 1 (m=1) gives (153*10+2)/5
  // = 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes 1970-01-01 come out as 0: y=1969 gives era 4, doe 135080, and 4*146097 +
  // 135080 = 719468.
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  // Floor division, so days before the epoch fall into the correct 400-year era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilDate r;
  r.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  r.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Turns the March-based year back: January and February move up to the next year.
  r.year = yoe + era * 400 + (r.month <= 2);
  return r;
}

}  // namespace

LocalClock NowLocal() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

// Passing through uint32 makes time_t values beyond 32 bits wrap instead of being converted out of
// range.
int32_t NowSeconds() { return static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))); }

CivilDate SplitYmd(int64_t ymd) {
  return {ymd / 10000, static_cast<int32_t>((ymd / 100) % 100), static_cast<int32_t>(ymd % 100)};
}

CivilDate AfterDays(CivilDate d, int64_t days) {
  // Each step uses one day of the count. Month 13, day 5 with days = 1 stops at month 13, day 6
  // and stays invalid; only when the count pushes the day past 31 does the date roll into January
  // and continue through day numbers.
  while (days != 0 && !IsValid(d)) {
    if (days > 0)
      StepForward(d), --days;
    else
      StepBack(d), ++days;
  }
  if (days == 0) return d;
  return CivilFromDays(DaysFromCivil(d.year, d.month, d.day) + days);
}

std::string FormatYmd(const CivilDate &d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRId64 "%02d%02d", d.year, d.month, d.day);
  return buf;
}

// The arithmetic is done unsigned, so a large or negative year wraps to 32 bits rather than
// overflowing.
int32_t YmdValue(const CivilDate &d) {
  uint64_t v = static_cast<uint64_t>(d.year) * 10000u +
               static_cast<uint64_t>(int64_t(d.month) * 100 + d.day);
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string FormatDateStr(std::string_view fmtIn, int64_t t, bool utc) {
  std::string fmt(fmtIn);
  // Only the first "%T" is spelt out; a later one is left for strftime itself.
  if (size_t at = fmt.find("%T"); at != std::string::npos) fmt.replace(at, 2, "%H:%M:%S");
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if ((utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)) == nullptr) return std::string();
  // strftime reports overflow only as 0; retry larger so that the cut keeps the first 511 bytes.
  for (size_t cap = 512; cap <= (size_t(1) << 20); cap *= 16) {
    std::vector<char> buf(cap);
    size_t n = strftime(buf.data(), cap, fmt.c_str(), &tm);
    // The buffer tries 512, 8192 and 131072 bytes; output that still does not fit gives an empty
    // string. An empty format legitimately returns 0, so it is not retried.
    if (n > 0 || fmt.empty()) return std::string(buf.data(), n < 511 ? n : 511);
  }
  return std::string();
}

int32_t MakeLocalTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second) {
  // Only year, month and day fall back to the current local date; hour, minute and second are used
  // as given.
  if (year <= 0 || month <= 0 || day <= 0) {
    LocalClock now = NowLocal();
    if (year <= 0) year = now.year;
    if (month <= 0) month = now.month;
    if (day <= 0) day = now.day;
  }
  struct tm tm {};
  tm.tm_year = static_cast<int>(int64_t(year) - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // mktime chooses daylight saving itself and normalizes out-of-range fields, so month 13 becomes
  // January of the next year.
  tm.tm_isdst = -1;
  time_t r = mktime(&tm);
  if (r == static_cast<time_t>(-1) || r < INT32_MIN || r > INT32_MAX) return -1;
  return static_cast<int32_t>(r);
}

}  // namespace zadiz::builtins
