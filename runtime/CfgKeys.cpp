/*
 * Checks configuration text line by line with SplitCfgLine, warning about keys outside a known
 * list and values outside a known word list. Each warning names the file and the line, and gives
 * the nearest known spelling when there is one. NearestKey finds that spelling by edit distance
 * over upper-cased text. The InFile variants read the file first and return no warnings when it
 * cannot be read.
 */
#include "runtime/CfgKeys.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "runtime/CfgLine.h"

namespace {

size_t EditDistance(const std::string &a, const std::string &b) {
  // Levenshtein distance kept in a single row: diag holds the previous row's value at j-1 before
  // row[j] is overwritten; "kitten" and "sitting" give 3.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestKey(const std::string &key, const std::vector<std::string> &known) {
  const std::string k = UpperAscii(key);
  std::string best;
  // Distances up to max(2, size/3) count as close, so a 12-character key accepts up to 4 edits and
  // a 5-character one up to 2. The strict comparison below keeps the earlier of two equally near
  // candidates.
  size_t bestDistance = std::max<size_t>(2, k.size() / 3) + 1;
  for (const std::string &candidate : known) {
    size_t d = EditDistance(k, UpperAscii(candidate));
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::vector<std::string> UnknownCfgKeys(const std::string &fileName, const std::string &text,
                                        const CfgKeyRules &rules) {
  std::vector<std::string> warnings;
  std::istringstream in(text);
  std::string raw;
  for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
    std::string key, value;
    if (!SplitCfgLine(raw.c_str(), key, value) || key.empty()) continue;
    // Keys starting with a digit are not checked against the list at all.
    if (rules.digitKeysAssign && key[0] >= '0' && key[0] <= '9') continue;
    bool known = std::any_of(rules.known.begin(), rules.known.end(), [&](const std::string &k) {
      return rules.caseSensitive ? k == key : UpperAscii(k) == UpperAscii(key);
    });
    if (known) continue;
    std::string w = fileName + " line " + std::to_string(lineNo) + ": unknown key " + key;
    std::string near = NearestKey(key, rules.known);
    if (!near.empty()) {
      w += " (did you mean " + near + "?";
      // A near key that differs only in case shows that the key would have matched if case were
      // ignored.
      if (rules.caseSensitive && UpperAscii(near) == UpperAscii(key))
        w += " keys are case-sensitive";
      w += ")";
    }
    warnings.push_back(w + "; the line is ignored");
  }
  return warnings;
}

std::vector<std::string> UnknownCfgKeysInFile(const std::string &path, const CfgKeyRules &rules) {
  std::string text;
  if (!ReadRegularFile(path, text, nullptr, size_t(1) << 20)) return {};
  return UnknownCfgKeys(path, text, rules);
}

std::string UnknownCfgValue(const CfgValueRule &rule, const std::string &value) {
  if (value.empty()) return {};  // the key's default
  const std::string v = UpperAscii(value);
  for (const std::string &known : rule.values) {
    const std::string k = UpperAscii(known);
    // The rule value "file:" accepts "file:/srv/out", which upper-cases to "FILE:/SRV/OUT" and
    // starts with "FILE:"; "xfile:/a" is refused because the prefix must start at position 0.
    if (v == k || (!k.empty() && k.back() == ':' && v.rfind(k, 0) == 0 && v.size() > k.size()))
      return {};
  }
  std::string w = rule.key + " = " + value + " is not a value it knows (";
  std::string near = NearestKey(value, rule.values);
  if (!near.empty()) w += "did you mean " + near + "? ";
  w += "known: ";
  for (size_t i = 0; i < rule.values.size(); ++i) w += (i ? ", " : "") + rule.values[i];
  return w + "); " + rule.otherwise;
}

std::vector<std::string> UnknownCfgValues(const std::string &fileName, const std::string &text,
                                          const std::vector<CfgValueRule> &rules) {
  std::vector<std::string> warnings;
  std::istringstream in(text);
  std::string raw;
  for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
    std::string key, value;
    if (!SplitCfgLine(raw.c_str(), key, value) || key.empty()) continue;
    for (const CfgValueRule &rule : rules) {
      // Every matching rule is checked, so a key listed in two rules can yield two warnings.
      if (UpperAscii(rule.key) != UpperAscii(key)) continue;
      std::string w = UnknownCfgValue(rule, value);
      if (!w.empty()) warnings.push_back(fileName + " line " + std::to_string(lineNo) + ": " + w);
    }
  }
  return warnings;
}

std::vector<std::string> UnknownCfgValuesInFile(const std::string &path,
                                                const std::vector<CfgValueRule> &rules) {
  std::string text;
  if (!ReadRegularFile(path, text, nullptr, size_t(1) << 20)) return {};
  return UnknownCfgValues(path, text, rules);
}
