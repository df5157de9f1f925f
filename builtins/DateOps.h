#pragma once
// Calendar and clock computations behind the date builtins. Script-visible dates and times are
// local time unless a builtin asks for UTC.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zadiz::builtins {

struct CivilDate {
  int64_t year = 0;
  int32_t month = 0;  // not validated: a yyyymmdd integer may carry any two digits here
  int32_t day = 0;
};

struct LocalClock {
  int32_t year, month, day, hour, minute, second, weekday;  // month 1-12, weekday 0 = Sunday
};

LocalClock NowLocal();
// Seconds since 1970-01-01 UTC, as a script integer (wraps in 2038 like every 32-bit time).
int32_t NowSeconds();

// yyyymmdd as the three fields, without validation.
CivilDate SplitYmd(int64_t ymd);
// `days` days after (before, when negative) `start`, stepping day by day through the Gregorian
// calendar. Months outside 1-12 count 31 days until the stepping brings the date back into the
// calendar; any count, however large, takes constant time once the date is valid.
CivilDate AfterDays(CivilDate start, int64_t days);
// "%d%02d%02d" of the date, and the same as an integer (wrapped to 32 bits).
std::string FormatYmd(const CivilDate &d);
int32_t YmdValue(const CivilDate &d);

// strftime of `fmt` for instant t (UTC or local), with the first "%T" spelt "%H:%M:%S"; the
// output is cut to 511 bytes.
std::string FormatDateStr(std::string_view fmt, int64_t t, bool utc);

// mktime of the local time given; year, month or day <= 0 stand for the current local one.
// -1 when the result is outside the 32-bit range or cannot be computed.
int32_t MakeLocalTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second);

}  // namespace zadiz::builtins
