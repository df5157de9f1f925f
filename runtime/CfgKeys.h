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
