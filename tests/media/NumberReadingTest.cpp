#include "media/NumberReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char *text;
  int mode;
  bool english;
  int result;
  const char *words;  // joined with blanks
};

std::string Join(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(NumberReading, WordSequences) {
  const Case cases[] = {
      // Chinese numbers: units, zeros between digits, "shi" alone for ten, the big units.
      {"12", 0, false, 0, "shi 2"},
      {"105", 0, false, 0, "1 bai 0 5"},
      {"20008", 0, false, 0, "2 wan 0 8"},
      {"1000000", 0, false, 0, "1 bai wan"},
      {"100000", 0, false, 0, "shi wan"},
      {"10", 0, false, 0, "1 shi"},
      {"110", 0, false, 0, "1 bai 1 shi"},
      {"1001000", 0, false, 0, "1 bai wan 0 1 qian"},
      {"100000000", 0, false, 0, "1 yyi"},
      {"120000305", 0, false, 0, "1 yyi 2 qian wan 0 3 bai 0 5"},
      {"007", 0, false, 0, "7"},
      {"0", 0, false, 0, "0"},
      {"  3.14", 0, false, 0, "3 dian 1 4"},
      {"3.00", 0, false, 0, "3"},
      {"1.2.3", 0, false, 0, "1 dian 2 dian 3"},
      {"1234567890123", 0, false, -1, ""},  // more than 12 integer digits
      // Money: yuan after the integer, jiao, fen and li for the fraction.
      {"12.05", 1, false, 0, "shi 2 yuan 5 fen"},
      {"0.5", 1, false, 0, "5 jiao"},
      {"3.456", 1, false, 0, "3 yuan 4 jiao 5 fen 6 li"},
      {"0", 1, false, 0, "0 yuan"},
      // Digits.
      {"10.5", 2, false, 0, "1 0 dian 5"},
      {"a-b", 2, false, -1, ""},
      // Dates.
      {"20140305", 3, false, 0, "2 0 1 4 nian 3 yue 5 ri"},
      {"2014-03-05", 3, false, 0, "2 0 1 4 nian 3 yue 5 ri"},
      {"12/31", 3, false, 0, "shi 2 yue 3 shi 1 ri"},
      {"2014-13-01", 3, false, -1, ""},
      {"2014-02-00", 3, false, -1, ""},
      {"5", 3, false, -1, ""},
      // Clock times and durations.
      {"9:05", 4, false, 0, "9 dian 5 fen"},
      {"9:00", 4, false, 0, "9 dian 0 fen"},
      {"0:30:15", 4, false, 0, "0 dian 3 shi fen shi 5 miao"},
      {"25:00", 4, false, -1, ""},
      {"130", 5, false, 0, "1 fen 3 shi miao"},
      {"90", 5, false, -1, ""},
      {"2:00:00", 5, false, 0, "2 xiaoshi 0 miao"},
      {"", 5, false, -1, ""},
      // English.
      {"1250", 0, true, 0, "1 thousand 2 hundred and 50"},
      {"0", 0, true, 0, "0"},
      {"2000000017", 0, true, 0, "2 billion 17"},
      {"1999", 0, true, 0, "1 thousand 9 hundred and 90 9"},
      {"300", 0, true, 0, "3 hundred"},
      {"12.50", 1, true, 0, "12 dian 5 0 yuan"},
      {"7.", 1, true, 0, "7 yuan"},
      {"4.05", 0, true, 0, "4 dian 0 5"},
      {"4.00", 0, true, 0, "4"},
      {"3000000000", 0, true, -1, ""},
      // English dates, clock times and durations: ordinals past 20 are a tens word and an
      // ordinal, years are said in pairs of digits except round ones and 2000-2009.
      {"20140305", 3, true, 0, "march 5th 20 14"},
      {"2014-03-05", 3, true, 0, "march 5th 20 14"},
      {"12/31", 3, true, 0, "december 30 1st"},
      {"1-22", 3, true, 0, "january 20 2nd"},
      {"1900-11-23", 3, true, 0, "november 20 3rd 19 hundred"},
      {"1905-06-30", 3, true, 0, "june 30th 19 o 5"},
      {"2005-02-11", 3, true, 0, "february 11th 2 thousand 5"},
      {"2014-13-01", 3, true, -1, ""},
      {"9:05", 4, true, 0, "9 o 5"},
      {"9:00", 4, true, 0, "9 oclock"},
      {"0:30:15", 4, true, 0, "0 30 and 15 seconds"},
      {"14:45:01", 4, true, 0, "14 40 5 and 1 second"},
      {"25:00", 4, true, -1, ""},
      {"130", 5, true, 0, "1 minute 30 seconds"},
      {"2:00:00", 5, true, 0, "2 hours"},
      {"0:00", 5, true, 0, "0 seconds"},
      {"90", 5, true, -1, ""},
      {"1", 9, false, -1, ""},  // no such mode
  };
  for (const Case &c : cases) {
    std::vector<std::string> words;
    int r = ReadNumberWords(c.text, c.mode, c.english, words);
    EXPECT_EQ(r, c.result) << c.text << " mode " << c.mode << " english " << c.english;
    EXPECT_EQ(Join(words), c.words) << c.text << " mode " << c.mode << " english " << c.english;
  }
}

// Text for the English synthesizer: its dates and clock times are written out as said, anything
// else (numbers, ratios, a date out of range, digits glued to the date) stays.
TEST(NumberReading, EnglishDatesAndTimesInText) {
  const struct {
    const char *text, *said;
  } cases[] = {
      {"Your appointment is on 2014-03-05 at 9:05.",
       "Your appointment is on March 5th 20 14 at 9 oh 5."},
      {"2024/12/31 23:59:30", "December 31st 20 24 23 59 and 30 seconds"},
      {"Open 8:00 to 17:30", "Open 8 o'clock to 17 30"},
      {"2014-13-05, 25:00, 3:1, 1:2:3", "2014-13-05, 25:00, 3:1, 1:2:3"},
      {"call 12014-03-05 or a12:30", "call 12014-03-05 or a12:30"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(EnglishDatesAndTimes(c.text), c.said) << c.text;
}

TEST(NumberReading, OverlongTextReadsZero) {
  std::string codes;
  EXPECT_TRUE(ChineseNumberCodes("12345678901234567890", false, codes));
  EXPECT_EQ(codes, "0");
  EXPECT_EQ(ChineseCodeWord(']'), "gu");
  EXPECT_EQ(ChineseCodeWord('^'), "shou");
  EXPECT_EQ(ChineseCodeWord('@'), "dian");
}

}  // namespace
