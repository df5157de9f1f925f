#pragma once
// The CAS register-signalling rule record (296 bytes, the layout the board expects) and its
// rule file XMS_CAS_Cfg.INI.
#include <cstdint>
#include <string>

constexpr size_t kCasRuleSize = 296;

// Fills rule from the rule file's text. A missing key takes its default (so does a missing
// file). Returns 0, or the negative code of the first invalid value (-1 table count, -2 called
// length, -3 time-out, -4 area code length, -5 a number length); values read before it stay.
int ParseCasRule(const std::string &iniText, uint8_t *rule);
// Reads the file (missing = all defaults) and parses it.
int ReadCasRuleFile(const std::string &path, uint8_t *rule);
