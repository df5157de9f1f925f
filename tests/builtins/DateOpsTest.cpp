/*
 * Tests the calendar helpers: day arithmetic on split yyyymmdd dates, strftime-style formatting
 * with a length cap, and building local times within a 32-bit range. A fixture pins TZ to
 * Asia/Shanghai (UTC+8) for each test and restores the caller's value afterwards, so the expected
 * local times hold on any machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "builtins/DateOps.h"

using namespace zadiz::builtins;

namespace {
// Local-time tests run in a fixed zone so that they mean the same everywhere.
class DateOps : public ::testing::Test {
protected:
  // tzset must run after setenv so the C library rereads the zone. had_ tells TearDown whether to
  // restore a value or unset TZ.
  void SetUp() override {
    const char *tz = getenv("TZ");
    old_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string old_;
  bool had_ = false;
};

// Splits a yyyymmdd number, walks the given days and formats the result as text.
std::string After(int64_t ymd, int64_t days) { return FormatYmd(AfterDays(SplitYmd(ymd), days)); }
}  // namespace

// The cases cover leap years (2024 and 2000, but not 1900), year ends and ten-year spans in both
// directions.
TEST_F(DateOps, AfterDaysWalksTheCalendar) {
  struct Case {
    int64_t ymd, days;
    const char *want;
  } cases[] = {
      {20240228, 1, "20240229"},
      {20230228, 1, "20230301"},
      {20240101, -1, "20231231"},
      {20240301, -1, "20240229"},
      {19000228, 1, "19000301"},
      {20000228, 1, "20000229"},
      {20241231, 1, "20250101"},
      {20240115, 0, "20240115"},
      {20240115, 366, "20250115"},
      {20240115, -3652, "20140115"},
      {20240301, -3654, "20140228"},
      // Unvalidated dates step in until they are inside the calendar.
      {20241345, 0, "20241345"},
      {20241345, 1, "20250101"},
      {20240231, 1, "20240301"},
      {20240200, 1, "20240201"},
      {20240200, -1, "20240131"},
      {1, 1, "00002"},
  };
  for (const auto &c : cases) EXPECT_EQ(After(c.ymd, c.days), c.want) << c.ymd << " " << c.days;
  EXPECT_EQ(YmdValue(AfterDays(SplitYmd(20240228), 1)), 20240229);
}

TEST_F(DateOps, AfterDaysExtremeCountsAreQuickAndDefined) {
  // Two billion days either way: constant time, years far outside the usual range, no overflow.
  CivilDate fwd = AfterDays(SplitYmd(20240101), INT32_MAX);
  CivilDate back = AfterDays(SplitYmd(20240101), INT32_MIN);
  EXPECT_GT(fwd.year, 5000000);
  EXPECT_LT(back.year, -5000000);
  // Walking INT32_MAX days back from fwd must land exactly on the start date.
  EXPECT_EQ(FormatYmd(AfterDays(fwd, -int64_t(INT32_MAX))), "20240101");
  (void)YmdValue(fwd);
  (void)YmdValue(back);
  EXPECT_EQ(FormatYmd(AfterDays(SplitYmd(2147483647), INT32_MAX)).empty(), false);
}

TEST_F(DateOps, FormatDateStr) {
  // Epoch 0 is 00:00 in UTC and 08:00 in this zone. -1 is 1969-12-31, a Wednesday and day 365.
  EXPECT_EQ(FormatDateStr("%Y-%m-%d %T", 0, true), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatDateStr("%Y-%m-%d %T", 0, false), "1970-01-01 08:00:00");
  EXPECT_EQ(FormatDateStr("%T|%T", 3661, true), "01:01:01|01:01:01");
  EXPECT_EQ(FormatDateStr("", 0, true), "");
  EXPECT_EQ(FormatDateStr("%a %j", -1, true), "Wed 365");
  std::string longFmt(600, 'x');
  // Output is capped at 511 characters. 200 %Y would give 800 characters, so the result is 128
  // repeats of 1970 cut to 511.
  EXPECT_EQ(FormatDateStr(longFmt, 0, true), std::string(511, 'x'));
  std::string manyYears;
  for (int i = 0; i < 200; ++i) manyYears += "%Y";
  std::string want;
  for (int i = 0; i < 128; ++i) want += "1970";
  want.resize(511);
  EXPECT_EQ(FormatDateStr(manyYears, 0, true), want);
}

TEST_F(DateOps, MakeLocalTime) {
  EXPECT_EQ(MakeLocalTime(1970, 1, 1, 8, 0, 0), 0);
  EXPECT_EQ(MakeLocalTime(2024, 2, 29, 12, 0, 0), 1709179200);
  // 36 hours after midnight on Feb 28 is Feb 29 at 12:00.
  EXPECT_EQ(MakeLocalTime(2024, 2, 28, 36, 0, 0), 1709179200);  // hours normalise
  EXPECT_EQ(MakeLocalTime(2100, 1, 1, 0, 0, 0), -1);            // past the 32-bit range
  EXPECT_EQ(MakeLocalTime(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), -1);
  LocalClock now = NowLocal();
  // All-zero fields stand for today's local midnight, which must not be later than now.
  int32_t today = MakeLocalTime(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(today, MakeLocalTime(now.year, now.month, now.day, 0, 0, 0));
  EXPECT_LE(today, NowSeconds());
}
