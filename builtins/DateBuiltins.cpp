/*
 * Runs the clock and calendar builtins: each static Run reads its script arguments, hands the
 * calendar work to the DateOps helpers, writes the results into the output variables and returns
 * the integer the script sees. Execute in the header forwards the bound arguments to Run in script
 * order.
 */
#include "builtins/DateBuiltins.h"

#include <cstdio>

#include "builtins/DateOps.h"
#include "platform/Platform.h"

namespace zadiz::builtins {

// All five outputs are written from one NowLocal reading, so they cannot straddle a second or a
// midnight; the return value is the same date packed as year*10000 + month*100 + day.
int32_t TagDatetime::Run(TagVar &year, TagVar &month, TagVar &day, TagVar &hhmmss,
                         TagVar &weekday) {
  LocalClock now = NowLocal();
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d", now.hour, now.minute, now.second);
  year.SetInt(now.year);
  month.SetInt(now.month);
  day.SetInt(now.day);
  hhmmss.SetStr(hms);
  weekday.SetInt(now.weekday);
  return now.year * 10000 + now.month * 100 + now.day;
}

int32_t TagGetTick::Run(TagVar &ms) {
  auto t = static_cast<int32_t>(GetTickCount32());
  ms.SetInt(t);
  return t;
}

int32_t TagAfterDaysDate::Run(const TagVar &date, const TagVar &days, TagVar &r) {
  // A text date is read as its integer value. A date of zero or below means today's local date, so
  // it also counts from today when the text does not read as a number.
  int32_t d = date.Type() == VT_STR ? date.ToInt() : IntSlotArg(date);
  CivilDate start;
  if (d > 0) {
    start = SplitYmd(d);
  } else {
    LocalClock now = NowLocal();
    start = {now.year, now.month, now.day};
  }
  CivilDate end = AfterDays(start, IntSlotArg(days));
  r.SetStr(FormatYmd(end));
  return YmdValue(end);
}

int32_t TagTime::Run() { return NowSeconds(); }

int32_t TagGetDateStr::Run(const TagVar &fmt, const TagVar &t, const TagVar &utc, TagVar &s) {
  if (fmt.Type() != VT_STR) return -1;
  // A null time argument means the current instant; any other value is read as seconds since the
  // epoch.
  int64_t when = t.Type() == VT_NULL ? static_cast<int64_t>(time(nullptr)) : t.ToInt();
  s.SetStr(FormatDateStr(ArgText(fmt), when, utc.ToInt() != 0));
  return 0;
}

int32_t TagMakeTime::Run(const TagVar &year, const TagVar &month, const TagVar &day,
                         const TagVar &hour, const TagVar &minute, const TagVar &second) {
  return MakeLocalTime(year.ToInt(), month.ToInt(), day.ToInt(), hour.ToInt(), minute.ToInt(),
                       second.ToInt());
}

}  // namespace zadiz::builtins
