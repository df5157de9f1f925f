#pragma once
// Byte-text helpers shared by the script compiler and the configuration readers. Only ASCII
// bytes count as space, so GBK and UTF-8 text is never cut inside a character.
#include <string>
#include <string_view>

namespace zadiz::text {

// Blank in the sense of a statement's words: space or tab.
constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Blank in the sense of an expression's tokens, where a statement's line end may remain.
constexpr bool IsSpaceTabOrLineEnd(char c) { return IsSpaceOrTab(c) || c == '\r' || c == '\n'; }

// White space of the "C" locale, whatever the process locale is.
constexpr bool IsAsciiSpace(char c) { return IsSpaceTabOrLineEnd(c) || c == '\v' || c == '\f'; }

// s without ASCII white space at either end: a view into s, valid as long as s is.
constexpr std::string_view Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && IsAsciiSpace(s[a])) ++a;
  while (b > a && IsAsciiSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}
// The same as a string of its own, for text that is about to go away (a line being parsed).
inline std::string TrimCopy(std::string_view s) { return std::string(Trim(s)); }

}  // namespace zadiz::text
