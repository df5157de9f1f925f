/*
 * Checks the text codec builtins: switching the process code page, converting between that page
 * and three Unicode forms, replacing input that cannot be converted, percent escapes and Base64.
 * CodePageGuard switches the page for one scope and puts the previous page back in its destructor,
 * so each loop case and each block sees only its own page. The tests expect the page to start as
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "builtins/TextCodec.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

namespace {
// 你好 in the two code pages.
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNiHaoUtf16 = "\x60\x4F\x7D\x59"s;

class CodePageGuard {
public:
  // The old page is read before the switch, so a refused switch, which fails the test, still
  // restores exactly what was there.
  explicit CodePageGuard(const char *cp) : old_(GetSystemCodePage()) {
    EXPECT_TRUE(SetSystemCodePage(cp));
  }
  ~CodePageGuard() { SetSystemCodePage(old_); }

private:
  std::string old_;
};
}  // namespace

TEST(TextCodec, CodePageSetting) {
  EXPECT_EQ(GetSystemCodePage(), "UTF-8");
  EXPECT_FALSE(SetSystemCodePage("NO-SUCH-CHARSET"));
  EXPECT_FALSE(SetSystemCodePage(""));
  EXPECT_EQ(GetSystemCodePage(), "UTF-8");
}

TEST(TextCodec, ConversionsInBothCodePages) {
  struct Case {
    const char *cp;
    std::string text;
  } cps[] = {{"UTF-8", kNiHaoUtf8}, {"GBK", kNiHaoGbk}};
  for (const auto &c : cps) {
    CodePageGuard g(c.cp);
    // Both pages must give the same Unicode for the same characters, and the ASCII a passes
    // through in each direction unchanged.
    EXPECT_EQ(CodePageToUnicode(c.text + "a", UnicodeForm::Utf8), kNiHaoUtf8 + "a") << c.cp;
    EXPECT_EQ(CodePageToUnicode(c.text, UnicodeForm::Utf7), "+T2BZfQ-") << c.cp;
    EXPECT_EQ(CodePageToUnicode(c.text, UnicodeForm::Utf16Le), kNiHaoUtf16) << c.cp;
    EXPECT_EQ(UnicodeToCodePage(kNiHaoUtf8 + "a", UnicodeForm::Utf8), c.text + "a") << c.cp;
    EXPECT_EQ(UnicodeToCodePage("+T2BZfQ-", UnicodeForm::Utf7), c.text) << c.cp;
    // The pair of zero bytes ends the UTF-16 text, so zz is never converted; the s suffix keeps
    // those zeros in the argument.
    EXPECT_EQ(UnicodeToCodePage(kNiHaoUtf16 + "\0\0zz"s, UnicodeForm::Utf16Le), c.text) << c.cp;
  }
}

TEST(TextCodec, BadInputIsReplacedNotFatal) {
  {
    CodePageGuard g("GBK");
    // An emoji has no GBK form; a lone surrogate and an odd last byte are not text.
    EXPECT_EQ(UnicodeToCodePage("a\xF0\x9F\x98\x80"
                                "b",
                                UnicodeForm::Utf8),
              "a?b");
    EXPECT_EQ(UnicodeToCodePage("a\0\x00\xD8"
                                "b\0c"s,
                                UnicodeForm::Utf16Le),
              "a?b");
    // A GBK lead byte cut off from its trail byte.
    EXPECT_EQ(CodePageToUnicode("a\xC4", UnicodeForm::Utf8), "a\xEF\xBF\xBD");
  }
  // Outside the guard the page is UTF-8 again. There 0xFF is never valid and becomes U+FFFD, while
  // the bytes around it survive.
  EXPECT_EQ(CodePageToUnicode("a\xFF"
                              "b",
                              UnicodeForm::Utf8),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(UnicodeToCodePage("\xC3", UnicodeForm::Utf8), "\xEF\xBF\xBD");
  // Only that some value comes back is checked, not its text.
  EXPECT_EQ(UnicodeToCodePage("+\xFF", UnicodeForm::Utf7).has_value(), true);
}

TEST(TextCodec, PercentEncoding) {
  EXPECT_EQ(PercentEncode("a b%"), "a%20b%25");
  // Letters and several punctuation marks pass through, while plus, DEL, bytes from 0x80, newline
  // and the zero byte become upper-case hex escapes.
  EXPECT_EQ(PercentEncode("!$&*,~+\x7F\x80\n"s + '\0'), "!$&*,~%2B%7F%80%0A%00");
  EXPECT_EQ(PercentDecode("a%20b%25"), "a b%");
  EXPECT_EQ(PercentDecode("%00%ff%FF"), "\0\xFF\xFF"s);
  // Malformed escapes are copied as they are.
  EXPECT_EQ(PercentDecode("%"), "%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%zz%4g"), "%zz%4g");
  EXPECT_EQ(PercentDecode("100%"), "100%");
}

TEST(TextCodec, Base64) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},        {"a", "YQ=="},           {"ab", "YWI="},
               {"abc", "YWJj"}, {"\0\xFF\x10"s, "AP8Q"}, {"hello world", "aGVsbG8gd29ybGQ="}};
  for (const auto &c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  EXPECT_EQ(Base64Decode("YQ==YQ=="), "aa");  // padding ends one group only
  // Each input breaks one rule: a length not a multiple of four, short or excess padding, data
  // after padding, whitespace, or a byte above 0x7F. Each gives nullopt rather than a partial
  // result.
  for (const char *bad : {"YWJjZG", "YQ=", "Y===", "====", "YQ=a", "YW J", "YW\nJ", "YWJ\x80"})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}
