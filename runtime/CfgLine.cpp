/*
 * Reads the line syntax shared by the configuration files: SplitCfgLine reduces a line to key and
 * value, UpperAscii folds case for comparisons, and ParseLineList expands line-number lists.
 */
#include "runtime/CfgLine.h"

#include <climits>

bool SplitCfgLine(const char *rawLine, std::string &key, std::string &value) {
  std::string line;
  for (const char *p = rawLine; *p; ++p) {
    // A carriage return ends the line as well: files edited on Windows keep working.
    if (*p == '\n' || *p == '\r') break;
    if (*p == ' ' || *p == '\t') continue;
    line.push_back(*p);
  }
  size_t slash = line.find('/');
  if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] == '/')
    line.resize(slash);
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

std::string UpperAscii(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

std::vector<int> ParseLineList(const std::string &text, size_t maxCount) {
  std::vector<int> out;
  long long number = -1;  // -1: no digits collected yet
  long long rangeStart = -1;
  char rangeKind = 0;
  auto emit = [&] {
    if (rangeKind != 0) {
      if (number >= 0) {
        // A range whose start is past its end, or whose end is missing, adds nothing.
        for (long long n = rangeStart; n <= number && out.size() < maxCount; ++n) {
          bool odd = (n & 1) != 0;
          if (rangeKind == '-' || (rangeKind == '+' && odd) || (rangeKind == '*' && !odd))
            out.push_back(int(n));
        }
      }
    } else if (number >= 0 && out.size() < maxCount) {
      out.push_back(int(number));
    }
    number = -1;
    rangeStart = -1;
    rangeKind = 0;
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Other characters are skipped without ending the number: "1x2" reads as 12.
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      if (number > INT_MAX) number = INT_MAX;
    } else if (c == '-' || c == '+' || c == '*') {
      // A '-', '+' or '*' with no digits before it is ignored.
      if (number >= 0) {
        rangeStart = number;
        rangeKind = c;
        number = -1;
      }
    } else if (c == ',') {
      emit();
    }
    if (out.size() >= maxCount) return out;
  }
  emit();
  return out;
}
