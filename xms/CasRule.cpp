/*
 * Turns the text of an INI-style rule file into the fixed-offset CAS rule record. Profile first
 * gathers every key into a map keyed by lower-cased section and key. ParseCasRule then reads the
 * Rule and CalledTable sections, range-checks each value and writes it as bytes at fixed offsets,
 * stopping at the first bad value. ReadCasRuleFile feeds it the file content, or empty text, which
 * yields all defaults.
 */
#include "xms/CasRule.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include "platform/TextUtil.h"

namespace {

using zadiz::text::TrimCopy;

// Lower-casing both stored and looked-up names is what makes section and key matching
// case-insensitive.
std::string Lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Profile-file reading: sections and keys match without regard to case; the first occurrence
// of a key in its section wins.
class Profile {
public:
  // Lines beginning with ';' are comments. Keys seen before any section header get an empty
  // section name, and a header lacking ']' takes the rest of the line as its name.
  explicit Profile(const std::string &text) {
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
      line = TrimCopy(line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        size_t end = line.find(']');
        section =
            Lower(TrimCopy(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
        continue;
      }
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // The map key is "section\nkey". emplace does not replace an existing entry, so a key
      // repeated in the same section keeps its first value.
      values_.emplace(section + "\n" + Lower(TrimCopy(line.substr(0, eq))),
                      TrimCopy(line.substr(eq + 1)));
    }
  }
  std::string Text(const char *section, const std::string &key, const char *def) const {
    auto it = values_.find(Lower(section) + "\n" + Lower(key));
    return it == values_.end() ? def : it->second;
  }
  // Reads an optional sign followed by digits and stops at the first non-digit: "12abc" gives 12.
  // A present but non-numeric value such as "abc" gives 0, not def. Accumulation stops once n
  // reaches 100000000, so the long cannot overflow.
  long Int(const char *section, const std::string &key, long def) const {
    auto it = values_.find(Lower(section) + "\n" + Lower(key));
    if (it == values_.end()) return def;
    const std::string &v = it->second;
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    long n = 0;
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && n < 100000000; ++i)
      n = n * 10 + (v[i] - '0');
    return neg ? -n : n;
  }

private:
  std::map<std::string, std::string> values_;
};

}  // namespace

int ParseCasRule(const std::string &iniText, uint8_t *rule) {
  Profile p(iniText);
  // Bytes 24..279 hold up to 16 called-number entries of 16 bytes each. Clearing them first leaves
  // no stale digits from an earlier, longer table.
  std::memset(rule + 24, 0, 256);  // the table is cleared before it is read
  long count = p.Int("Rule", "CalledTableCount", 0);
  if (count < 0 || count > 16) return -1;
  rule[20] = uint8_t(count);
  long len = p.Int("Rule", "CalledLen", 5);
  if (len < 1 || len > 32) return -2;
  rule[280] = uint8_t(len);
  long timeout = p.Int("Rule", "CalledTimeOut", 0);
  if (timeout < 0 || timeout > 10) return -3;
  rule[281] = uint8_t(timeout);
  bool needCaller = p.Int("Rule", "NeedCaller", 0) != 0;
  rule[282] = needCaller ? 1 : 0;
  long area = p.Int("Rule", "AreaCodeLen", 0);
  // AreaCodeLen is range-checked only when NeedCaller is set; otherwise it is stored as its low
  // byte.
  if (needCaller && (area < 0 || area > 10)) return -4;
  rule[283] = uint8_t(area);
  long mode = p.Int("Rule", "ControlMode", 0);
  // An out-of-range ControlMode silently becomes 0 rather than failing the parse.
  rule[286] = uint8_t(mode >= 0 && mode <= 2 ? mode : 0);
  for (long i = 0; i < count; ++i) {
    // Entry i starts at 24 + 16 * i, so entry 2 starts at 56. Byte 0 holds the prefix length,
    // bytes 1..13 the prefix digits, and byte 15 the number length. Byte 14 stays zero from the
    // clear above.
    uint8_t *entry = rule + 24 + 16 * i;
    std::string head =
        p.Text("CalledTable", "NumHead[" + std::to_string(i) + "]", "168").substr(0, 13);
    entry[0] = uint8_t(head.size());
    std::memcpy(entry + 1, head.data(), head.size());
    long numLen = p.Int("CalledTable", "NumLen[" + std::to_string(i) + "]", 5);
    if (numLen < 0 || numLen > 16) return -5;
    entry[15] = uint8_t(numLen);
  }
  // These two bytes are set to fixed values, and only when every value above was valid.
  rule[284] = 1;
  rule[285] = 3;
  return 0;
}

// An unreadable or missing file leaves the stream empty, and parsing empty text gives the default
// record.
int ReadCasRuleFile(const std::string &path, uint8_t *rule) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  if (f) ss << f.rdbuf();
  return ParseCasRule(ss.str(), rule);
}
