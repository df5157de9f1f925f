/*
 * Byte-level helpers behind the string builtins: number parsing and formatting, substring bounds,
 * search, comparison, in-place editing, repetition, trimming, case changes and splitting. The
 * views they return point into their input, so the input must outlive them. Functions that reject
 * an argument return false and leave their outputs untouched.
 */
#include "builtins/TextOps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/TextUtil.h"

namespace zadiz::builtins {

namespace {

using zadiz::text::IsSpaceOrTab;

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Cuts at the first zero byte, so "ab\0cd" reads as "ab".
std::string_view TextPart(std::string_view bytes) {
  size_t z = bytes.find('\0');
  return z == std::string_view::npos ? bytes : bytes.substr(0, z);
}

// Digits are read up to the first non-hex byte, and only the low 32 bits are kept: "0x1G" gives 1,
// "0x" alone gives 0, and "0x1FFFFFFFF" gives -1.
bool ParseHexPrefixed(std::string_view text, int32_t *out) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint32_t v = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    int d = HexDigit(static_cast<unsigned char>(text[i]));
    if (d < 0) break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads at most the first 80 bytes and drops every comma, so "1,234.5" parses as 1234.5.
double ParseFloatText(std::string_view text) {
  char buf[81];
  size_t n = 0;
  for (size_t i = 0; i < text.size() && i < 80; ++i)
    if (text[i] != ',') buf[n++] = text[i];
  buf[n] = '\0';
  // Only the decimal form: strtod would also take hexadecimal, "inf" and "nan".
  size_t i = 0;
  while (buf[i] == ' ' || (buf[i] >= '\t' && buf[i] <= '\r')) ++i;
  size_t start = i;
  if (buf[i] == '+' || buf[i] == '-') ++i;
  size_t digits = 0;
  while (buf[i] >= '0' && buf[i] <= '9') ++i, ++digits;
  if (buf[i] == '.') {
    ++i;
    while (buf[i] >= '0' && buf[i] <= '9') ++i, ++digits;
  }
  // Text with no digit, such as "inf" or ".", yields 0.0. An exponent counts only when a digit
  // follows it, so "2e+" gives 2.
  if (digits == 0) return 0.0;
  if (buf[i] == 'e' || buf[i] == 'E') {
    size_t e = i + 1;
    if (buf[e] == '+' || buf[e] == '-') ++e;
    if (buf[e] >= '0' && buf[e] <= '9') {
      while (buf[e] >= '0' && buf[e] <= '9') ++e;
      i = e;
    }
  }
  buf[i] = '\0';
  return std::strtod(buf + start, nullptr);
}

std::string FormatFloatStr(double v, int32_t width, int32_t prec) {
  width = ClampInt(width, -kMaxFormatWidth, kMaxFormatWidth);
  prec = std::min(prec, kMaxFormatPrec);  // a negative precision means the default of six
  char small[128];
  // A result of up to 127 characters fits the stack buffer; a longer one is formatted again into a
  // string of the length the first call reported.
  int n = width != 0 ? std::snprintf(small, sizeof small, "%*.*f", width, prec, v)
                     : std::snprintf(small, sizeof small, "%.*f", prec, v);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  if (width != 0)
    std::snprintf(out.data(), out.size(), "%*.*f", width, prec, v);
  else
    std::snprintf(out.data(), out.size(), "%.*f", prec, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FormatHex(int32_t v, int32_t width) {
  width = ClampInt(width, -kMaxFormatWidth, kMaxFormatWidth);
  unsigned u = static_cast<uint32_t>(v);
  // The buffer holds the padded width or the eight digits of a full 32-bit value. Negative numbers
  // print as their two's-complement bits, so -1 gives "ffffffff", and 255 with width 4 gives
  // "00ff".
  std::string out(static_cast<size_t>(std::max<int32_t>(std::abs(width), 8)) + 1, '\0');
  int n = width != 0 ? std::snprintf(out.data(), out.size(), "%0*x", width, u)
                     : std::snprintf(out.data(), out.size(), "%x", u);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool SubstrRange(int64_t size, int64_t start, int64_t len, size_t *off, size_t *outLen) {
  // When the piece would reach the end, len becomes size - start - 1: with size 6, start 2 and len
  // 10 it becomes 3. A negative start, or a resulting length of zero or less, is rejected.
  if (start + len >= size) len = size - start - 1;
  if (start < 0 || len <= 0) return false;
  *off = static_cast<size_t>(start);
  *outLen = static_cast<size_t>(len);
  return true;
}

// Positions are 1-based and 0 means absent: "abc" and "c" give 3, and an empty sub gives 1.
int32_t FindText(std::string_view text, std::string_view sub) {
  size_t p = text.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t CompareText(std::string_view a, std::string_view b, bool nocase) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (nocase) x = FoldAscii(x), y = FoldAscii(y);
    if (x != y) return int32_t(x) - int32_t(y);
  }
  // The shorter text ends with its terminating zero byte.
  if (a.size() == b.size()) return 0;
  // When one text is a prefix of the other, the longer one's next byte decides: "ab" against "abc"
  // gives -99, the value of 'c'.
  return a.size() < b.size() ? -int32_t(static_cast<unsigned char>(b[n]))
                             : int32_t(static_cast<unsigned char>(a[n]));
}

int32_t CompareBytes(const char *a, const char *b, size_t n, bool nocase) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (nocase) x = FoldAscii(x), y = FoldAscii(y);
    if (x != y) return int32_t(x) - int32_t(y);
  }
  return 0;
}

bool ReplaceInPlace(std::string &dest, int64_t pos, int64_t len, std::string_view srcWithZero) {
  // srcWithZero holds one trailing byte beyond the text, and up to len bytes of it, that byte
  // included, overwrite dest at pos without resizing it. For example, dest "hello", pos 1 and "EY"
  // plus a zero byte with len 3 give "hEY\0o".
  int64_t srcLen = static_cast<int64_t>(srcWithZero.size()) - 1;
  if (len <= 0 || pos < 0 || pos + len > static_cast<int64_t>(dest.size()) || len > srcLen + 1)
    return false;
  std::memcpy(dest.data() + pos, srcWithZero.data(), static_cast<size_t>(len));
  return true;
}

bool RepeatBytes(std::string_view pattern, int64_t count, std::string *out) {
  if (count <= 0) return false;
  // The limit is checked by division so the product cannot overflow; an empty pattern with a
  // positive count succeeds with an empty result.
  if (!pattern.empty() && static_cast<uint64_t>(count) > kMaxBuiltString / pattern.size())
    return false;
  std::string r;
  r.reserve(pattern.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count && !pattern.empty(); ++i) r.append(pattern);
  *out = std::move(r);
  return true;
}

bool RepeatByte(unsigned char b, int64_t count, std::string *out) {
  if (count <= 0 || static_cast<uint64_t>(count) > kMaxBuiltString) return false;
  out->assign(static_cast<size_t>(count), static_cast<char>(b));
  return true;
}

std::string_view TrimText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpaceOrTab(text[b])) ++b;
  while (e > b && IsSpaceOrTab(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Only ASCII letters change, and conversion stops at the first zero byte, leaving the bytes after
// it as they were.
void UpperText(std::string &bytes) {
  for (char &c : bytes) {
    if (c == '\0') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
}

void LowerText(std::string &bytes) {
  for (char &c : bytes) {
    if (c == '\0') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

// A multi-byte separator and a single byte other than space cut at each occurrence, keeping
// empty pieces; a single space makes every run of blanks and tabs one cut; an empty separator
// leaves the text whole. The piece after the last cut is always an item.
std::vector<std::string_view> SplitText(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> items;
  if (sep.empty()) {
    items.push_back(text);
    return items;
  }
  // Blank runs at either end also cut, so " a b " gives "", "a", "b" and "".
  if (sep == " ") {
    size_t p = 0, i = 0;
    while (i < text.size()) {
      if (!IsSpaceOrTab(text[i])) {
        ++i;
        continue;
      }
      items.push_back(text.substr(p, i - p));
      while (i < text.size() && IsSpaceOrTab(text[i])) ++i;
      p = i;
    }
    items.push_back(text.substr(p));
    return items;
  }
  size_t p = 0;
  // Each search resumes just after the previous separator, so "a,,b" split on "," gives "a", ""
  // and "b".
  for (size_t at; (at = text.find(sep, p)) != std::string_view::npos; p = at + sep.size())
    items.push_back(text.substr(p, at - p));
  items.push_back(text.substr(p));
  return items;
}

}  // namespace zadiz::builtins
