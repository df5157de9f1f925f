#pragma once
#include <string>
#include <vector>

// The common preprocessing of ZaDizRun.cfg and FormPos.dat lines: every blank and tab is removed,
// the line ends at its first line break, and it is cut at the first '/' when the next character
// is '/' too (only the first '/' is examined). Splits at the first '='; returns false when there
// is none.
bool SplitCfgLine(const char *rawLine, std::string &key, std::string &value);

// ASCII upper-casing (bytes outside ASCII are kept as they are).
std::string UpperAscii(std::string text);

// The line-list syntax of assignment lines: "0-29", "1,3,8", "0+7" (odd), "0*7" (even).
// Returns the numbers in the order written, duplicates included, at most maxCount of them.
inline constexpr size_t kMaxLinesPerList = 5120;
std::vector<int> ParseLineList(const std::string &text, size_t maxCount = kMaxLinesPerList);
