/*
 * Tests the date, clock and regex builtins through their Run entry points on TagVar arguments,
 * reading results back with Bytes and At. The date tests fix TZ to Asia/Shanghai the same way the
 * DateOps tests do. The regex tests check return counts, which keys get written, and that bad or
 * non-string input leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "builtins/DateBuiltins.h"
#include "builtins/DateOps.h"
#include "builtins/RegexBuiltins.h"
#include "platform/Platform.h"
#include "ValueHelpers.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

namespace {
class DateBuiltins : public ::testing::Test {
protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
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
  bool had_ = false;
  std::string old_;
};

// Today's local date as yyyymmdd, so 2024-02-29 gives 20240229.
int32_t TodayYmd() {
  LocalClock now = NowLocal();
  return now.year * 10000 + now.month * 100 + now.day;
}
}  // namespace

TEST_F(DateBuiltins, AfterDaysDateArguments) {
  struct Case {
    TagVar date, days;
    int32_t want;
  } cases[] = {
      {I(20240228), I(1), 20240229},    {S("20230228"), I(1), 20230301},
      {S("20240101"), I(-1), 20231231}, {I(20240101), S("ab"), 20240104},  // days slot: size 3
      {F(20240101.9), I(0), 20240101},  {I(20241231), I(INT32_MAX), 0},
  };
  for (auto &c : cases) {
    TagVar r;
    // Run returns the new date and also writes its decimal text into r. INT32_MAX days from
    // 20241231 only has to produce some text.
    int32_t got = TagAfterDaysDate::Run(c.date, c.days, r);
    if (c.want != 0) {
      EXPECT_EQ(got, c.want) << c.date.ToText();
      EXPECT_EQ(Bytes(r), std::to_string(c.want));
    } else {
      EXPECT_FALSE(Bytes(r).empty());  // far future: defined, quick, no crash
    }
  }
  int32_t today = TodayYmd();
  TagVar r;
  TagVar todayDates[] = {I(0), N(), I(-5), S("x")};
  for (auto &d : todayDates) {
    int32_t got = TagAfterDaysDate::Run(d, I(0), r);
    // If the date rolled over between TodayYmd and Run, one retry with a fresh today keeps the
    // check from failing at midnight.
    if (got != today) got = TagAfterDaysDate::Run(d, I(0), r), today = TodayYmd();  // midnight
    EXPECT_EQ(got, today);
    EXPECT_EQ(Bytes(r), std::to_string(today));
  }
  TagVar k = Const(S("k"));
  // A constant target is not written, but the date is still returned.
  EXPECT_EQ(TagAfterDaysDate::Run(I(20240228), I(1), k), 20240229);
  EXPECT_EQ(Bytes(k), "k");
}

TEST_F(DateBuiltins, ClockBuiltins) {
  TagVar y, m, d, hms, wd;
  int32_t ymd = TagDatetime::Run(y, m, d, hms, wd);
  EXPECT_EQ(ymd, y.IntSlot() * 10000 + m.IntSlot() * 100 + d.IntSlot());
  EXPECT_EQ(Bytes(hms).size(), 6u);
  EXPECT_GE(wd.IntSlot(), 0);
  EXPECT_LE(wd.IntSlot(), 6);
  EXPECT_GE(m.IntSlot(), 1);

  int32_t t = TagTime::Run();
  EXPECT_LE(std::abs(int64_t(t) - int64_t(time(nullptr))), 1);

  TagVar ms;
  int32_t tick = TagGetTick::Run(ms);
  EXPECT_EQ(ms.IntSlot(), tick);
  // The difference is taken as uint32_t so it stays right if the tick counter wraps between the
  // two reads.
  EXPECT_LE(static_cast<uint32_t>(GetTickCount32() - static_cast<uint32_t>(tick)), 1000u);

  EXPECT_EQ(TagMakeTime::Run(I(1970), I(1), I(1), I(8), I(0), I(0)), 0);
  EXPECT_EQ(TagMakeTime::Run(S("2024"), S("2"), S("29"), I(12), I(0), I(0)), 1709179200);
  // Year 3000 lies outside the 32-bit time range and gives -1.
  EXPECT_EQ(TagMakeTime::Run(I(3000), I(1), I(1), I(0), I(0), I(0)), -1);
}

TEST_F(DateBuiltins, GetDateStr) {
  TagVar s = S("keep");
  // A non-text format returns -1 and leaves the target unchanged. The third argument chooses UTC
  // (1) or local time (0).
  EXPECT_EQ(TagGetDateStr::Run(I(5), I(0), I(1), s), -1);
  EXPECT_EQ(Bytes(s), "keep");
  EXPECT_EQ(TagGetDateStr::Run(S("%Y-%m-%d %T"), I(0), I(1), s), 0);
  EXPECT_EQ(Bytes(s), "1970-01-01 00:00:00");
  EXPECT_EQ(TagGetDateStr::Run(S("%Y-%m-%d %T"), S("0"), I(0), s), 0);
  EXPECT_EQ(Bytes(s), "1970-01-01 08:00:00");
  EXPECT_EQ(TagGetDateStr::Run(S("%s"), N(), I(0), s), 0);  // NULL: now
  EXPECT_LE(std::abs(std::stoll(Bytes(s)) - int64_t(time(nullptr))), 1);
}

TEST(RegexBuiltins, EregWritesTakingPartGroups) {
  TagVar groups;
  // Returns the group count plus one for the whole match. The match goes at key 0 and the groups
  // from key 1.
  EXPECT_EQ(TagEreg::Run(S("ab12-34"), I(0), S(R"((\d+)-(\d+))"), groups), 3);
  EXPECT_EQ(At(groups, 0), "12-34");
  EXPECT_EQ(At(groups, 1), "12");
  EXPECT_EQ(At(groups, 2), "34");

  groups.Element(I(1)).SetStr("old");
  EXPECT_EQ(TagEreg::Run(S("x9"), I(0), S(R"((a)?(\d))"), groups), 2);
  EXPECT_EQ(At(groups, 0), "9");
  EXPECT_EQ(At(groups, 1), "old");  // group 1 took no part: not written
  EXPECT_EQ(At(groups, 2), "9");

  struct NoMatch {
    TagVar subject, start, pattern;
  } misses[] = {{S("ab12-34"), I(4), S(R"((\d+)-(\d+))")},
                {S("abc"), I(0), S("(")},
                {S("abc"), I(-3), S("a")},
                {S("abc"), I(99), S("")},
                {I(5), I(0), S("5")},
                {S("abc"), I(0), N()}};
  // Each miss returns 0 and leaves the target's type unchanged. The misses are a start past the
  // only match, an invalid pattern, a negative or too large start, a non-string subject and a null
  // pattern.
  for (auto &c : misses) {
    TagVar g = I(7);
    EXPECT_EQ(TagEreg::Run(c.subject, c.start, c.pattern, g), 0);
    EXPECT_EQ(g.Type(), VT_INT);
  }

  TagVar k = Const(I(1));
  EXPECT_EQ(TagEreg::Run(S("zab"), I(0), S("a(b)"), k), 2);  // constant groups: left alone
  EXPECT_EQ(k.Type(), VT_INT);

  TagVar self = S("k=v\0tail"s);  // groups may be the subject; zero bytes stay in the texts
  // The pattern's \x00 matches the zero byte, and the groups are written into the same TagVar the
  // subject came from.
  EXPECT_EQ(TagEreg::Run(self, I(0), S("=(.\\x00t)"), self), 2);
  EXPECT_EQ(At(self, 1), "v\0t"s);
}

TEST(RegexBuiltins, EregReplAndSplit) {
  struct Repl {
    std::string subject;
    TagVar pattern, repl, count;
    int32_t rc;
    std::string want;
  } repls[] = {
      {"a1b2c3", S("\\d"), S("#"), I(1), 1, "a#b2c3"},
      {"a1b2c3", S("\\d"), S("#"), I(-1), 1, "a#b#c#"},
      {"abc", S("x"), S("#"), I(-1), 1, "abc"},
      {"2024-02-29", S("(\\d+)-(\\d+)-(\\d+)"), S("$3/$2/$1"), I(1), 1, "29/02/2024"},
      {"abc", S("["), S("#"), I(-1), 0, "abc"},
      {"abc", S("b"), S("$7"), I(-1), 0, "abc"},
      {"abc", N(), S("#"), I(-1), 0, "abc"},
      {"abc", S("b"), N(), I(-1), 1, "ac"},
  };
  // Count 1 replaces once and -1 replaces all. A valid pattern with no match still returns 1. A
  // bad pattern, or a reference to a group that does not exist, returns 0 and leaves the subject.
  // A null replacement deletes what matched.
  for (auto &c : repls) {
    TagVar subject = S(c.subject);
    EXPECT_EQ(TagEregRepl::Run(subject, c.pattern, c.repl, c.count), c.rc) << c.subject;
    EXPECT_EQ(Bytes(subject), c.want);
  }
  TagVar num = I(5);
  EXPECT_EQ(TagEregRepl::Run(num, S("5"), S("6"), I(-1)), 0);

  TagVar pieces;
  // Returns the number of pieces. A later split writes only its own keys, so older keys beyond
  // them remain.
  EXPECT_EQ(TagEregSplit::Run(S("a,b;c"), S("[,;]"), pieces), 3);
  EXPECT_EQ(At(pieces, 0), "a");
  EXPECT_EQ(At(pieces, 2), "c");
  EXPECT_EQ(TagEregSplit::Run(S("whole"), S(","), pieces), 1);
  EXPECT_EQ(At(pieces, 0), "whole");
  EXPECT_EQ(At(pieces, 2), "c");  // earlier keys beyond the new pieces stay
  EXPECT_EQ(TagEregSplit::Run(S("ab"), S("x*"), pieces), 4);  // empty matches advance

  TagVar k = Const(N()), p = I(3);
  EXPECT_EQ(TagEregSplit::Run(S("a,b"), S(","), k), 0);
  // A constant target, an invalid pattern and a non-string subject each return 0, and p keeps its
  // int type.
  EXPECT_EQ(TagEregSplit::Run(S("a,b"), S("("), p), 0);
  EXPECT_EQ(TagEregSplit::Run(I(1), S(","), p), 0);
  EXPECT_EQ(p.Type(), VT_INT);
}
