/*
 * Exercises the text builtins that parse and format numbers, clamp substring ranges, compare,
 * replace, repeat, trim, change case and split. Each function works only on its arguments, so the
 * tests call them directly against tables of cases. The tables record the edge rules, above all
 * which out-of-range or empty inputs fail instead of giving empty output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "builtins/TextOps.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

TEST(TextOps, IntAndFloatConversionsOfText) {
  struct Case {
    std::string text;
    bool hex;
    int32_t want;
  } ints[] = {{"0x1F", true, 31}, {"0X1f", true, 31},       {"0x", true, 0},
              {"0xg", true, 0},   {"0xFFFFFFFF", true, -1}, {"0x123456789", true, 0x23456789},
              {"x1", false, 7},   {"12", false, 7}};
  for (const auto &c : ints) {
    // The value 7 shows that a failed parse leaves the output alone. A bare 0x prefix, or one
    // followed by a non-digit, still succeeds with 0, and more than eight digits keep only the low
    // 32 bits, so 0x123456789 gives 0x23456789.
    int32_t v = 7;
    EXPECT_EQ(ParseHexPrefixed(c.text, &v), c.hex) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }

  EXPECT_DOUBLE_EQ(ParseFloatText("1,234.5"), 1234.5);
  struct FloatCase {
    const char *text;
    double want;
  } floats[] = {{"abc", 0.0}, {" -2.5e2x", -250.0}, {"1e", 1.0},        {"1e+", 1.0},
                {".5", 0.5},  {"5.", 5.0},          {"-.", 0.0},        {"0x10", 0.0},
                {"inf", 0.0}, {"nan", 0.0},         {"1e999", HUGE_VAL}};
  // Parsing stops at the first byte that cannot extend the number, so an exponent with no digits
  // is dropped. Hex, inf and nan give 0, and an overflowing exponent gives HUGE_VAL.
  for (const auto &c : floats) EXPECT_DOUBLE_EQ(ParseFloatText(c.text), c.want) << c.text;
  // Only the first 80 bytes are read: the 81st digit is not part of the number.
  std::string longText = "1" + std::string(79, '0') + "9";
  EXPECT_DOUBLE_EQ(ParseFloatText(longText), 1e79);
}

TEST(TextOps, StrAndHexFormatting) {
  EXPECT_EQ(FormatFloatStr(3, 0, 2), "3.00");
  // A positive width pads on the left and a negative one on the right.
  EXPECT_EQ(FormatFloatStr(3.14159, 8, 3), "   3.142");
  EXPECT_EQ(FormatFloatStr(3.5, -6, 1), "3.5   ");
  EXPECT_EQ(FormatFloatStr(1.0, 0, -1), "1.000000");  // negative precision: the default
  // Huge widths and precisions are capped, never a giant allocation or a crash.
  EXPECT_EQ(FormatFloatStr(1, INT32_MAX, 0).size(), size_t(kMaxFormatWidth));
  EXPECT_EQ(FormatFloatStr(1, 0, INT32_MAX).size(), size_t(kMaxFormatPrec) + 2);
  // -1e308 with no decimals needs 309 digits and a sign, 310 bytes in all, so the caps limit
  // padding and precision but never the digits of the value.
  EXPECT_EQ(FormatFloatStr(-1e308, 0, 0).size(), 310u);

  EXPECT_EQ(FormatHex(255, 4), "00ff");
  EXPECT_EQ(FormatHex(255, 0), "ff");
  EXPECT_EQ(FormatHex(-1, 0), "ffffffff");
  EXPECT_EQ(FormatHex(1, INT32_MIN).size(), size_t(kMaxFormatWidth));
}

TEST(TextOps, SubstrClamping) {
  struct Case {
    int64_t size, start, len;
    bool ok;
    size_t off, n;
  } cases[] = {
      {7, 4, 10, true, 4, 2},   // abcdef from 4 for 10: ef
      {4, 3, 1, false, 0, 0},   // abc from 3: nothing left
      {7, -1, 2, false, 0, 0},  // negative start
      {7, 0, 0, false, 0, 0},  {7, 100, 1, false, 0, 0}, {7, INT32_MAX, INT32_MAX, false, 0, 0},
  };
  for (const auto &c : cases) {
    size_t off = 0, n = 0;
    // Sizes count a terminating zero, so size 7 holds six characters. Start 4 for 10 is clipped to
    // offset 4 and 2 bytes. A zero length, a negative start, or a start at or past the last
    // character fails.
    EXPECT_EQ(SubstrRange(c.size, c.start, c.len, &off, &n), c.ok) << c.start << "," << c.len;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(off, n), std::make_pair(c.off, c.n));
    }
  }
}

TEST(TextOps, CompareTextAndBytes) {
  EXPECT_LT(CompareText("abc", "ABD", true), 0);
  EXPECT_EQ(CompareText("abc", "ABC", true), 0);
  EXPECT_GT(CompareText("abc", "ABC", false), 0);
  EXPECT_LT(CompareText("ab", "abc", false), 0);
  EXPECT_GT(CompareText("abc", "ab", false), 0);
  // n bytes including the terminating zero of the shorter one.
  EXPECT_LT(CompareBytes("ab\0", "abc", 3, false), 0);
  EXPECT_EQ(CompareBytes("a\0x", "a\0y", 2, false), 0);
  EXPECT_GT(CompareBytes("\xff", "a", 1, false), 0);  // unsigned bytes
}

TEST(TextOps, ReplaceRepeatTrimCase) {
  std::string d = "abcde";
  EXPECT_TRUE(ReplaceInPlace(d, 2, 3, "xyz\0"s));
  EXPECT_EQ(d, "abxyz");
  d = "abcd";
  EXPECT_FALSE(ReplaceInPlace(d, 2, 3, "xyz\0"s));
  EXPECT_EQ(d, "abcd");
  d = "abcd";
  EXPECT_TRUE(ReplaceInPlace(d, 1, 3, "xy\0"s));  // the source's zero byte lands in dest as data
  EXPECT_EQ(d, "axy\0"s);
  EXPECT_FALSE(ReplaceInPlace(d, 0, 4, "xy\0"s));
  EXPECT_FALSE(ReplaceInPlace(d, -1, 1, "x\0"s));
  EXPECT_FALSE(ReplaceInPlace(d, INT32_MAX, INT32_MAX, "x\0"s));

  std::string out;
  EXPECT_TRUE(RepeatBytes("ab", 3, &out));
  EXPECT_EQ(out, "ababab");
  EXPECT_TRUE(RepeatBytes("", 3, &out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(RepeatByte(48, 3, &out));
  EXPECT_EQ(out, "000");
  // A zero count fails, while an empty pattern succeeds with empty output; counts giving a huge
  // result fail.
  EXPECT_FALSE(RepeatBytes("ab", 0, &out));
  EXPECT_FALSE(RepeatBytes("ab", INT32_MAX, &out));
  EXPECT_FALSE(RepeatByte('x', INT32_MAX, &out));

  EXPECT_EQ(TrimText("\t a b \t"), "a b");
  EXPECT_EQ(TrimText("   "), "");
  // Only spaces and tabs are trimmed, so the leading CR LF stays.
  EXPECT_EQ(TrimText("\r\na "), "\r\na");

  std::string u = "aBc\0xy"s;
  // Conversion stops at the first zero byte, so the xy after it keeps its case.
  UpperText(u);
  EXPECT_EQ(u, "ABC\0xy"s);
  LowerText(u);
  EXPECT_EQ(u, "abc\0xy"s);
}

TEST(TextOps, SplitTextRules) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string text, sep;
    V want;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a::b::c", "::", {"a", "b", "c"}},
      {"a:::b", "::", {"a", ":b"}},
      {",a,", ",", {"", "a", ""}},
      {"  a b", " ", {"", "a", "b"}},
      {"a ", " ", {"a", ""}},
      {"a \t b", " ", {"a", "b"}},
      {"a\tb", "\t", {"a", "b"}},
      {"a\t\tb", "\t", {"a", "", "b"}},
      {"a,b", "", {"a,b"}},
      {"", ",", {""}},
  };
  // A single-space separator also swallows a run of spaces and tabs between fields, yet keeps an
  // empty first and last field. A tab separator does not merge runs. A longer separator is matched
  // from the left, so a:::b gives a and :b. An empty separator returns the whole text, and empty
  // text gives one empty field.
  for (const auto &c : cases) EXPECT_EQ(SplitText(c.text, c.sep), c.want) << c.text << "|" << c.sep;
}
