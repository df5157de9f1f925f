/*
 * Turns number texts into lists of words: digits, unit syllables such as shi and wan, and English
 * words such as hundred or march. Chinese readings go through ChineseNumberCodes, which lays a
 * number out as one character per digit or unit, and ChineseCodeWord, which maps each of those
 * characters to its word. English readings push their words directly. ReadNumberWords picks the
 * reading for a mode and a language, and EnglishDatesAndTimes uses it to rewrite the dates and
 * clock times found in free text as spoken English.
 */
#include "media/NumberReading.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <regex>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unit code of each integer place, ones first.
constexpr char kPlaceUnit[12] = {0, ':', ';', '<', '=', ':', ';', '<', '>', ':', ';', '<'};
// ChineseNumberCodes reads a text longer than this as a bare 0.
constexpr size_t kMaxNumberText = 19;

bool IsBigUnit(char c) { return c == '=' || c == '>'; }

void PushCodes(std::vector<std::string> &words, const std::string &codes) {
  for (char c : codes) words.push_back(ChineseCodeWord(c));
}

// The value of the digits after a '.' at pos (0 when none follow).
bool FractionAboveZero(std::string_view text, size_t dot) {
  for (size_t i = dot + 1; i < text.size() && IsDigit(text[i]); ++i)
    if (text[i] != '0') return true;
  return false;
}

std::string_view SkipBlanks(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return t.substr(i);
}

// Chinese integer reading of value as words; nothing for 0.
void ChineseIntWords(long value, std::vector<std::string> &words) {
  std::string codes;
  ChineseNumberCodes(std::to_string(value), false, codes);
  PushCodes(words, codes);
}

// Up to three groups of digits; any other character separates them.
int DigitGroups(std::string_view text, std::string groups[3]) {
  // For example, 2014-03-05 gives 2014, 03 and 05; a fourth group is ignored.
  int n = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    if (n == 3) break;
    size_t j = i;
    while (j < text.size() && IsDigit(text[j])) ++j;
    groups[n++] = std::string(text.substr(i, j - i));
    i = j;
  }
  return n;
}

// Groups are read as numbers; a group too long for one is out of every valid range.
long GroupValue(const std::string &g) {
  // A group of ten or more digits gives 999999999, which no month, day or hour check accepts.
  if (g.size() > 9) return 999999999;
  return std::stol(g);
}

// The year, month and day of a date text (the year 0 when it has none); false for no valid date.
bool ParseDate(std::string_view text, long &year, long &month, long &day) {
  std::string g[3];
  int n = DigitGroups(text, g);
  year = month = day = 0;
  // A single group of three or more digits is split from the right: 20140305 gives 2014, 3, 5 and
  // 0305 gives year 0, month 3, day 5. A lone group of one or two digits leaves the month at 0 and
  // fails.
  if (n == 1 && g[0].size() > 2) {
    long v = GroupValue(g[0]);
    year = v / 10000;
    month = v / 100 % 100;
    day = v % 100;
  } else if (n == 2) {
    month = GroupValue(g[0]);
    day = GroupValue(g[1]);
  } else if (n == 3) {
    year = GroupValue(g[0]);
    month = GroupValue(g[1]);
    day = GroupValue(g[2]);
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The hours, minutes and seconds of a clock time or a duration; false for none in range.
bool ParseTime(std::string_view text, bool clock, long &hour, long &minute, long &second) {
  std::string g[3];
  int n = DigitGroups(text, g);
  hour = minute = second = 0;
  // A single group splits the same way: 93000 is 9:30:00, but 0930 is 0 hours, 9 minutes and 30
  // seconds. Two groups are hours and minutes for a clock, but minutes and seconds for a duration.
  if (n == 1) {
    long v = GroupValue(g[0]);
    hour = v / 10000;
    minute = v / 100 % 100;
    second = v % 100;
  } else if (n == 2 && clock) {
    hour = GroupValue(g[0]);
    minute = GroupValue(g[1]);
  } else if (n == 2) {
    minute = GroupValue(g[0]);
    second = GroupValue(g[1]);
  } else if (n == 3) {
    hour = GroupValue(g[0]);
    minute = GroupValue(g[1]);
    second = GroupValue(g[2]);
  } else {
    return false;
  }
  return hour <= 24 && minute <= 59 && second <= 59;
}

int ReadDate(std::string_view text, std::vector<std::string> &words) {
  long year, month, day;
  if (!ParseDate(text, year, month, day)) return -1;
  if (year > 0) {
    char buf[16];
    // The year is read digit by digit with at least two digits: 5 gives 0 5 and 2014 gives 2 0 1
    // 4.
    std::snprintf(buf, sizeof buf, "%02ld", year % 1000000);
    for (const char *p = buf; *p; ++p) words.emplace_back(1, *p);
    words.push_back("nian");
  }
  ChineseIntWords(month, words);
  words.push_back("yue");
  ChineseIntWords(day, words);
  words.push_back("ri");
  return 0;
}

int ReadTime(std::string_view text, bool clock, std::vector<std::string> &words) {
  long hour, minute, second;
  if (!ParseTime(text, clock, hour, minute, second)) return -1;
  // A clock says 0 for a zero hour or minute, so 9:00 is 9 dian 0 fen. A duration drops a zero
  // hour or minute but always ends with miao: 1:00 gives 1 fen 0 miao.
  if (hour != 0)
    ChineseIntWords(hour, words);
  else if (clock)
    words.push_back("0");
  if (clock)
    words.push_back("dian");
  else if (hour > 0)
    words.push_back("xiaoshi");
  if (minute != 0)
    ChineseIntWords(minute, words);
  else if (clock)
    words.push_back("0");
  if (clock || minute > 0) words.push_back("fen");
  if (second >= 1) {
    ChineseIntWords(second, words);
    words.push_back("miao");
  } else if (!clock) {
    words.push_back("0");
    words.push_back("miao");
  }
  return 0;
}

// Words are built from the largest scale down, recursing for each multiplier: 1234567 gives 1
// million 2 hundred and 30 4 thousand 5 hundred and 60 7. A value of 0 adds nothing, so callers
// add 0 themselves.
void EnglishInt(int64_t v, std::vector<std::string> &words) {
  static constexpr struct {
    int64_t scale;
    const char *word;
  } kScales[] = {{1000000000, "billion"}, {1000000, "million"}, {1000, "thousand"}};
  for (const auto &s : kScales) {
    if (v >= s.scale) {
      EnglishInt(v / s.scale, words);
      words.push_back(s.word);
      v %= s.scale;
    }
  }
  if (v >= 100) {
    words.push_back(std::to_string(v / 100));
    words.push_back("hundred");
    if (v % 100 != 0) words.push_back("and");
    v %= 100;
  }
  // Numbers 1 to 20 stay one word; 21 and above split into a tens word and a units word.
  if (v > 20) {
    words.push_back(std::to_string(v / 10 * 10));
    if (v % 10 != 0) words.push_back(std::to_string(v % 10));
  } else if (v >= 1) {
    words.push_back(std::to_string(v));
  }
}

// An English ordinal: "1st" to "20th" and "30th" are words of their own, the others a tens word
// and an ordinal (21 is "20" "1st").
void EnglishOrdinal(long v, std::vector<std::string> &words) {
  if (v > 20 && v % 10 != 0) {
    words.push_back(std::to_string(v / 10 * 10));
    v %= 10;
  }
  const char *suffix = v == 1 ? "st" : v == 2 ? "nd" : v == 3 ? "rd" : "th";
  words.push_back(std::to_string(v) + suffix);
}

// A year as it is said: 2014 "20 14", 1900 "19 hundred", 2005 "2 thousand 5", 1905 "19 o 5".
void EnglishYear(long year, std::vector<std::string> &words) {
  const long high = year / 100, low = year % 100;
  // Years outside 1000-9999, and years like 2005 or 3007 whose hundreds end in 0 and whose rest
  // has one digit, are read as plain numbers.
  if (year < 1000 || year > 9999 || (high % 10 == 0 && low < 10)) {
    EnglishInt(year, words);
    if (words.empty()) words.push_back("0");
    return;
  }
  EnglishInt(high, words);
  if (low == 0) {
    words.push_back("hundred");
  } else if (low < 10) {
    words.push_back("o");
    words.push_back(std::to_string(low));
  } else {
    EnglishInt(low, words);
  }
}

const char *const kMonths[12] = {"january",   "february", "march",    "april",
                                 "may",       "june",     "july",     "august",
                                 "september", "october",  "november", "december"};

// "march 5th 20 14"; without a year "march 5th".
int ReadEnglishDate(std::string_view text, std::vector<std::string> &words) {
  long year, month, day;
  if (!ParseDate(text, year, month, day)) return -1;
  words.push_back(kMonths[month - 1]);
  EnglishOrdinal(day, words);
  if (year > 0) EnglishYear(year % 1000000, words);
  return 0;
}

void EnglishCount(long v, const char *one, const char *many, std::vector<std::string> &words) {
  EnglishInt(v, words);
  if (v == 0) words.push_back("0");
  words.push_back(v == 1 ? one : many);
}

// A clock time as it is said: 9:00 "9 oclock", 9:05 "9 o 5", 14:30 "14 30"; seconds follow with
// "and": "9 o 5 and 10 seconds".
int ReadEnglishTime(std::string_view text, bool clock, std::vector<std::string> &words) {
  long hour, minute, second;
  if (!ParseTime(text, clock, hour, minute, second)) return -1;
  if (!clock) {
    // A duration names its non-zero parts: "1 hour 3 minutes", "0 seconds" for none.
    if (hour > 0) EnglishCount(hour, "hour", "hours", words);
    if (minute > 0) EnglishCount(minute, "minute", "minutes", words);
    if (second > 0 || words.empty()) EnglishCount(second, "second", "seconds", words);
    return 0;
  }
  EnglishInt(hour, words);
  if (hour == 0) words.push_back("0");
  if (minute == 0) {
    words.push_back("oclock");
  } else if (minute < 10) {
    words.push_back("o");
    words.push_back(std::to_string(minute));
  } else {
    EnglishInt(minute, words);
  }
  if (second > 0) {
    words.push_back("and");
    EnglishCount(second, "second", "seconds", words);
  }
  return 0;
}

int ReadEnglish(std::string_view text, bool money, std::vector<std::string> &words) {
  text = SkipBlanks(text);
  int64_t value = 0;
  size_t i = 0;
  // Only the leading digits form the whole part; a text whose value passes INT32_MAX is refused.
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return -1;
  }
  EnglishInt(value, words);
  if (words.empty()) words.push_back("0");
  size_t dot = text.find('.');
  // A money fraction is always read, even .00; a plain number's fraction is read only when some
  // digit after the point is not 0.
  if (dot != std::string_view::npos && dot + 1 < text.size() && IsDigit(text[dot + 1]) &&
      (money || FractionAboveZero(text, dot))) {
    words.push_back("dian");
    for (size_t j = dot + 1; j < text.size() && IsDigit(text[j]); ++j)
      words.emplace_back(1, text[j]);
  }
  if (money) words.push_back("yuan");
  return 0;
}

int ReadChineseNumber(std::string_view text, std::vector<std::string> &words) {
  text = SkipBlanks(text);
  size_t i = 0;
  while (i < text.size() && text[i] == '0') ++i;
  text = text.substr(i);
  std::string codes;
  if (!ChineseNumberCodes(text, false, codes)) return -1;
  // One character, not a one-character literal: GCC 12 at -O3 reads the inlined literal copy
  // as an overlapping memcpy and warns (-Wrestrict), here and in ChineseNumberCodes.
  if (codes.empty()) codes.assign(1, '0');
  PushCodes(words, codes);
  size_t dot = text.find('.');
  if (dot != std::string_view::npos && FractionAboveZero(text, dot)) {
    words.push_back("dian");
    for (size_t j = dot + 1; j < text.size(); ++j) {
      if (text[j] == '.')
        words.push_back("dian");
      else if (IsDigit(text[j]))
        words.emplace_back(1, text[j]);
      else
        break;
    }
  }
  return 0;
}

int ReadChineseMoney(std::string_view text, std::vector<std::string> &words) {
  text = SkipBlanks(text);
  std::string whole, all;
  // The text is coded twice, without and with fraction units; the codes past the whole part are
  // the fraction, and yuan goes between the two parts. 12.34 gives shi 2 yuan 3 jiao 4 fen, while
  // .5 has no whole part and gives 5 jiao with no yuan.
  if (!ChineseNumberCodes(text, false, whole) || !ChineseNumberCodes(text, true, all)) return -1;
  std::string codes = whole;
  if (!whole.empty()) codes += '?';
  codes += all.substr(whole.size());
  // A text with nothing to read, such as 0, reads 0 yuan.
  if (codes.empty()) codes = "0?";
  PushCodes(words, codes);
  return 0;
}

}  // namespace

// Digits are walked from the ones place, each non-zero digit adding its place unit and then
// itself, and the result is reversed: 205 gives 2 bai 0 5, and 15 gives shi 5 once its leading 1
// is dropped below.
bool ChineseNumberCodes(std::string_view text, bool withFraction, std::string &codes) {
  codes.clear();
  if (text.size() > kMaxNumberText) {
    codes.assign(1, '0');
    return true;
  }
  size_t start = 0;
  while (start < text.size() && text[start] == '0') ++start;
  size_t dot = text.find('.', start);
  std::string_view whole =
      text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
  // Only the leading run of digits counts.
  size_t digits = 0;
  while (digits < whole.size() && IsDigit(whole[digits])) ++digits;
  whole = whole.substr(0, digits);
  // More than 12 whole digits have no place unit, and the text fails.
  if (whole.size() > sizeof kPlaceUnit) return false;

  // Built ones first, then turned round.
  std::string rev;
  bool prevZero = false;
  for (size_t place = 0; place < whole.size(); ++place) {
    const char d = whole[whole.size() - 1 - place];
    const char unit = kPlaceUnit[place];
    if (d != '0') {
      if (unit) rev += unit;
      rev += d;
      prevZero = false;
      continue;
    }
    // A zero adds 0 only as the first of its run and never at the ones place; at the wan or yyi
    // place it also adds that unit. So 10 is 1 shi and 100000 is shi wan.
    if (prevZero) {
      if (IsBigUnit(unit)) rev += unit;
    } else if (IsBigUnit(unit)) {
      rev += '0';
      rev += unit;
    } else if (place != 0) {
      rev += '0';
    }
    prevZero = true;
  }
  std::string fwd(rev.rbegin(), rev.rend());
  for (size_t i = 0; i < fwd.size(); ++i) {
    const char c = fwd[i];
    // "shi" alone stands for ten ("shi wu", not "yi shi wu"), except after a hundred and at the
    // very end ("yi bai yi shi", "yi shi").
    if (c == '1' && i + 2 < fwd.size() && fwd[i + 1] == ':' && (i == 0 || fwd[i - 1] != ';'))
      continue;
    // A big unit that follows another is dropped: 100000000 builds 1 yyi wan and keeps only 1 yyi.
    if (IsBigUnit(c) && !codes.empty() && IsBigUnit(codes.back())) continue;
    codes += c;
  }
  if (withFraction && dot != std::string_view::npos) {
    static constexpr char kFractionUnit[3] = {'[', '\\', '_'};
    // Up to three fraction digits get jiao, fen and li; a zero digit is skipped together with its
    // unit, and the first non-digit ends the fraction.
    for (size_t k = 0; k < 3 && dot + 1 + k < text.size(); ++k) {
      const char d = text[dot + 1 + k];
      if (!IsDigit(d)) break;
      if (d != '0') {
        codes += d;
        codes += kFractionUnit[k];
      }
    }
  }
  return true;
}

std::string ChineseCodeWord(char code) {
  if (IsDigit(code) || (code >= 'A' && code <= 'Z')) return std::string(1, code);
  switch (code) {
    case ':': return "shi";
    case ';': return "bai";
    case '<': return "qian";
    case '=': return "wan";
    case '>': return "yyi";
    case '?': return "yuan";
    case '@': return "dian";
    case '[': return "jiao";
    case '\\': return "fen";
    case ']': return "gu";
    case '^': return "shou";
    case '_': return "li";
    default: return "";
  }
}

// A mode other than the six handled leaves r at -1. A reading that fails, or one that yields no
// words (kReadDigits on a text with no digit or point), returns -1 with words empty.
int ReadNumberWords(std::string_view text, int mode, bool english,
                    std::vector<std::string> &words) {
  words.clear();
  int r = -1;
  switch (mode) {
    case kReadNumber:
      r = english ? ReadEnglish(text, false, words) : ReadChineseNumber(text, words);
      break;
    case kReadMoney:
      r = english ? ReadEnglish(text, true, words) : ReadChineseMoney(text, words);
      break;
    case kReadDigits:
      for (char c : text) {
        if (IsDigit(c))
          words.emplace_back(1, c);
        else if (c == '.')
          words.push_back("dian");
      }
      r = 0;
      break;
    case kReadDate: r = english ? ReadEnglishDate(text, words) : ReadDate(text, words); break;
    case kReadClock:
      r = english ? ReadEnglishTime(text, true, words) : ReadTime(text, true, words);
      break;
    case kReadDuration:
      r = english ? ReadEnglishTime(text, false, words) : ReadTime(text, false, words);
      break;
    default: break;
  }
  if (r != 0) words.clear();
  return words.empty() ? -1 : 0;
}

std::string EnglishDatesAndTimes(std::string_view text) {
  // A date, or a clock time, not glued to other digits or letters.
  static const std::regex kDateOrTime(
      R"((^|[^0-9A-Za-z:])((\d{4})[-/.](\d{1,2})[-/.](\d{1,2})|(\d{1,2}):(\d{2})(:\d{2})?)(?![0-9A-Za-z:]))");
  std::string in(text), out;
  auto last = in.cbegin();
  // Text between matches is copied as it is; only group 2, the date or time without the character
  // before it, is replaced.
  for (std::sregex_iterator it(in.begin(), in.end(), kDateOrTime), end; it != end; ++it) {
    const std::smatch &m = *it;
    const bool isDate = m[3].matched;
    std::vector<std::string> words;
    out.append(last, m[2].first);
    last = m[2].second;
    // A match that does not parse, such as 25:00 or a month of 13, is kept as written.
    if (ReadNumberWords(m[2].str(), isDate ? kReadDate : kReadClock, true, words) != 0) {
      out.append(m[2].first, m[2].second);
      continue;
    }
    std::string said;
    for (size_t i = 0; i < words.size(); ++i) {
      std::string w = words[i];
      // A tens word and a units word make one number ("20" "4" is 24, "30" "1st" is 31st), so
      // that the synthesizer reads it as one.
      if (w.size() == 2 && w[1] == '0' && w[0] >= '2' && i + 1 < words.size() &&
          words[i + 1][0] >= '1' && words[i + 1][0] <= '9' &&
          (words[i + 1].size() == 1 || !IsDigit(words[i + 1][1])))
        w = w.substr(0, 1) + words[++i];
      else if (w == "o")
        w = "oh";
      else if (w == "oclock")
        w = "o'clock";
      else if (std::find(std::begin(kMonths), std::end(kMonths), w) != std::end(kMonths))
        w[0] = char(w[0] - 'a' + 'A');
      said += (said.empty() ? "" : " ") + w;
    }
    out += said;
  }
  out.append(last, in.cend());
  return out;
}
