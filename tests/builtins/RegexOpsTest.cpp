/*
 * Checks RegexFind, RegexReplace and RegexSplit. RegexFind returns the 1-based position of the
 * first match at or after a 0-based start, or 0 for no match, and fills the groups with the whole
 * match followed by each capture. The other two return an empty optional on failure.
 */
#include <gtest/gtest.h>

#include "builtins/RegexOps.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

TEST(RegexOps, FindWithGroups) {
  std::vector<RegexGroup> g;
  // "12-34" starts at index 2, so the position returned is 3.
  EXPECT_EQ(RegexFind("ab12-34", 0, R"((\d+)-(\d+))", &g), 3);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].text, "12-34");
  EXPECT_EQ(g[1].text, "12");
  EXPECT_EQ(g[2].text, "34");

  // (x) takes no part in this match, so its entry exists but is unset.
  EXPECT_EQ(RegexFind("a1b", 0, "(x)?(\\d)", &g), 2);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_FALSE(g[1].set);
  EXPECT_EQ(g[2].text, "1");

  // Cleared so the failures below can be shown to leave g empty.
  g.clear();
  EXPECT_EQ(RegexFind("ab12-34", 4, R"((\d+)-(\d+))", &g), 0);
  // A start past the end, a negative start and an unparsable pattern all give 0 rather than an
  // error.
  EXPECT_EQ(RegexFind("abc", 4, "", &g), 0);
  EXPECT_EQ(RegexFind("abc", -1, "a", &g), 0);
  EXPECT_EQ(RegexFind("abc", 0, "(", &g), 0);
  EXPECT_TRUE(g.empty());
  // Start 3 equals the size, and the empty match there is still found, at position 4.
  EXPECT_EQ(RegexFind("abc", 3, "$", &g), 4);
  EXPECT_EQ(RegexFind("a\0b"s, 0, "b", &g), 3);  // subjects are byte strings
  EXPECT_EQ(RegexFind("ABC", 0, "b", &g), 0);    // case-sensitive by default
  EXPECT_EQ(RegexFind("a\nb", 0, "^b", &g), 0);  // not multi-line
}

TEST(RegexOps, Replace) {
  struct Case {
    std::string subject, pattern, repl;
    int64_t count;
    std::optional<std::string> want;
  } cases[] = {
      {"a1b2c3", "\\d", "#", 1, "a#b2c3"},
      {"a1b2c3", "\\d", "#", -1, "a#b#c#"},
      {"a1b2c3", "\\d", "#", 2, "a#b#c3"},
      {"a1b2c3", "\\d", "#", 0, "a1b2c3"},
      {"abc", "x", "#", -1, "abc"},
      {"john smith", "(\\w+) (\\w+)", "$2, ${1}$$", 1, "smith, john$"},
      {"ab", "(x)?b", "[$1]", -1, "a[]"},
      {"abc", "x*", "-", -1, "-a-b-c-"},
      {"abc", "", "-", 2, "-a-bc"},
      {"abc", "(", "-", -1, std::nullopt},
      {"abc", "b", "$9", -1, std::nullopt},
      {"a\0b"s, "\\x00", "0", -1, "a0b"},
  };
  // Count 1 replaces one match, a negative count replaces all and 0 replaces none. x* matches
  // empty at each of the 4 gaps of "abc".
  for (const auto &c : cases)
    EXPECT_EQ(RegexReplace(c.subject, c.pattern, c.repl, c.count), c.want)
        << c.pattern << " " << c.count;
  // Every gap of a 1 MiB subject replaced by 10000 bytes: far too big, refused instead of growing.
  EXPECT_EQ(RegexReplace(std::string(1 << 20, 'a'), "", std::string(10000, 'b'), -1), std::nullopt);
}

TEST(RegexOps, Split) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string subject, pattern;
    std::optional<V> want;
  } cases[] = {
      {"a,b;c", "[,;]", V{"a", "b", "c"}},
      {"abc", ",", V{"abc"}},
      {",a,", ",", V{"", "a", ""}},
      {"", ",", V{""}},
      {"abc", "x*", V{"", "a", "b", "c", ""}},
      {"ab", "", V{"", "a", "b", ""}},
      {"a1b22c", "\\d+", V{"a", "b", "c"}},
      {"abc", "[", std::nullopt},
  };
  // A pattern that can match empty splits at every gap, so "ab" with "" gives 4 pieces.
  for (const auto &c : cases) EXPECT_EQ(RegexSplit(c.subject, c.pattern), c.want) << c.pattern;
}

TEST(RegexOps, RunawayBacktrackingEndsAsNoMatch) {
  std::string subject(40, 'a');
  subject += "!";
  std::vector<RegexGroup> g;
  // (a+)+$ backtracks exponentially on 40 a's followed by '!'. Find reports this as no match,
  // while Split fails.
  EXPECT_EQ(RegexFind(subject, 0, "(a+)+$", &g), 0);
  EXPECT_EQ(RegexSplit(subject, "(a+)+$"), std::nullopt);
}
