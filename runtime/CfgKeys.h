#pragma once
// Warnings for configuration keys nobody reads: a misspelt key would otherwise be ignored without
// a word and its setting silently left at the default.
#include <string>
#include <vector>

// The known key closest to key (edit distance, case-insensitive), or "" when none is close.
std::string NearestKey(const std::string &key, const std::vector<std::string> &known);

struct CfgKeyRules {
  std::vector<std::string> known;
  bool caseSensitive = false;
  bool digitKeysAssign = false;  // ZaDizRun.cfg: a key starting with a digit assigns lines
};

// One warning per unknown key in text, e.g.
//   "ZaDizRun.cfg line 7: unknown key VIR_LINE_NUM (did you mean VIR_LINES_NUM?)".
// Lines are read as both files read them: "//" starts a comment, the key is the text before the
// first '=' without blanks, lines without '=' are skipped.
std::vector<std::string> UnknownCfgKeys(const std::string &fileName, const std::string &text,
                                        const CfgKeyRules &rules);
// The same for a file on disk; nothing when it cannot be read.
std::vector<std::string> UnknownCfgKeysInFile(const std::string &path, const CfgKeyRules &rules);

// A key whose values are words: a value that is none of them is warned about like an unknown key,
// e.g. "ZaDizRun.cfg line 2: LANGUAGE_TYPE = Englsh is not a value it knows (did you mean
// English?); read as Chinese". Values compare without regard to case; a known value ending in ':'
// accepts every value that begins with it ("file:" for "file:/srv/out").
struct CfgValueRule {
  std::string key;
  std::vector<std::string> values;  // the first ones are suggested, in this order
  std::string otherwise;            // what the platform does with another value
};
std::vector<std::string> UnknownCfgValues(const std::string &fileName, const std::string &text,
                                          const std::vector<CfgValueRule> &rules);
std::vector<std::string> UnknownCfgValuesInFile(const std::string &path,
                                                const std::vector<CfgValueRule> &rules);
// The one warning for value of key, "" when the value is known.
std::string UnknownCfgValue(const CfgValueRule &rule, const std::string &value);
