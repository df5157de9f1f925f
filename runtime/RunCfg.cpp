/*
 * Parses ZaDizRun.cfg line by line. Keys that start with a digit are line assignments whose
 * scripts are collected. Every other key is upper-cased and handed to ApplySetting, which parses,
 * bounds and stores its value, and pushes some values on to the log layer or to atomics read
 * through the Get accessors. GetRunCfg holds the one process-wide record. ReadLineAssignments
 * rereads only the assignment lines with their case kept, and the remaining functions give the
 * error texts, the known keys and value words, and a language default taken from the locale.
 */
#include "runtime/RunCfg.h"
#include "runtime/CfgKeys.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "log/Log.h"
#include "log/ShowError.h"
#include "platform/RegularFile.h"
#include "runtime/CfgLine.h"
#include "runtime/StdOut.h"
#include "platform/RunFolder.h"

namespace {

// These settings live in atomics outside TagRunCfg, so line threads can read them through the
// getters without a lock; the initial values match the record's defaults.
std::atomic<int> g_dbMaxConn{0};
std::atomic<bool> g_dbBitfieldIsDigit{false};
std::atomic<int> g_sysMaxMsgNum{2048};
std::atomic<int> g_lineMemLimitMiB{512};
constexpr int kMaxLineMemLimitMiB = 1 << 20;  // 1 TiB

// Matching is case-insensitive through UpperAscii: "yes", "True" and "1" count as yes, while "01"
// and "on" do not.
bool IsYes(const std::string &value) {
  std::string v = UpperAscii(value);
  return v == "YES" || v == "TRUE" || v == "1";
}

// Leading decimal digits with an optional sign, like atoi but without overflow: no digits gives 0.
int Decimal(const std::string &value) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  long long n = 0;
  // Digits accumulate in a long long that is capped at INT_MAX after each step, so "99999999999"
  // gives INT_MAX and "-99999999999" gives -INT_MAX; parsing stops at the first non-digit and
  // skips no whitespace, so "12ms" gives 12 and " 5" gives 0.
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    if (n > INT_MAX) n = INT_MAX;
  }
  return int(negative ? -n : n);
}

// "Yes" gives 1 and "3" gives 3; IS_WRITE_LOG uses the number as a log level.
int YesOrDecimal(const std::string &value) { return IsYes(value) ? 1 : Decimal(value); }

// Only the upper end is bounded: a negative count keeps its meaning for the cards (one virtual
// line), while a typo of many digits must not make the platform allocate without end.
int ClampLines(const std::string &key, int n) {
  // For example, a value above kMaxLinesPerList is lowered to it and logged, while -1 passes
  // through unchanged and unlogged.
  int clamped = n > int(kMaxLinesPerList) ? int(kMaxLinesPerList) : n;
  if (clamped != n) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s = %d is out of range 0..%d, using %d", kRunCfgName,
                  key.c_str(), n, int(kMaxLinesPerList), clamped);
    WriteLogAlways(text);
  }
  return clamped;
}

// n within lo..hi; out of it, the nearest end, with a line in the main log.
int Clamped(const std::string &key, int n, int lo, int hi) {
  // For example, LOG_FILES_KEPT = 0 with bounds 1..1000 gives 1 and writes a line to the main log.
  int clamped = n < lo ? lo : n > hi ? hi : n;
  if (clamped != n) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s = %d is out of range %d..%d, using %d", kRunCfgName,
                  key.c_str(), n, lo, hi, clamped);
    WriteLogAlways(text);
  }
  return clamped;
}

void WarnLongLine(const char *fileName, int lineNo) {
  char text[200];
  std::snprintf(text, sizeof text, "%s: line %d is longer than %d bytes and is ignored whole",
                fileName, lineNo, int(kMaxTextLineBytes));
  WriteLogAlways(text);
}

void ApplySetting(const std::string &key, const std::string &value, TagRunCfg &cfg) {
  if (key == "IS_DISP_SENTE") {
    std::string v = UpperAscii(value);
    // Upper-casing once lets NOTE match in any case; IsYes upper-cases the value again, which
    // leaves it unchanged.
    cfg.isDispSente = IsYes(v) ? 1 : v == "NOTE" ? 2 : 0;
  } else if (key == "IS_SHOW_FORM") {
    cfg.isShowForm = IsYes(value) ? 1 : 0;
  } else if (key == "LANGUAGE_TYPE") {
    std::string v = UpperAscii(value);
    cfg.languageType = (v == "ENGLISH" || v == "EN") ? 1 : 0;
  } else if (key == "IS_WRITE_LOG") {
    cfg.isWriteLog = YesOrDecimal(value);
    // The level is applied process-wide as soon as this key is read, not only stored in cfg.
    SetLogLevel(cfg.isWriteLog);
  } else if (key == "IS_IMMEDIATE_LOG") {
    cfg.isImmediateLog = YesOrDecimal(value);
  } else if (key == "IS_DISP_TALKTIME") {
    cfg.isDispTalkTime = YesOrDecimal(value);
  } else if (key == "DB_BITFIELD_IS_DIGIT") {
    // Any yes word or a nonzero leading number sets it: "2" gives true, and "no" or "0" give
    // false.
    g_dbBitfieldIsDigit = IsYes(value) || Decimal(value) != 0;
  } else if (key == "FORM_TITLE") {
    cfg.formTitle = value;
  } else if (key == "TITLE1") {
    cfg.title1 = value;
  } else if (key == "TITLE2") {
    cfg.title2 = value;
  } else if (key == "TITLE3") {
    cfg.title3 = value;
  } else if (key == "LOG_FILE") {
    cfg.logFile = value;
  } else if (key == "SOUND_DEVICE") {
    cfg.soundDevice = value;
  } else if (key == "CODE_PAGE") {
    cfg.codePage = value;
  } else if (key == "VIR_LINES_NUM") {
    // A value with no digits parses as 0, and only values above the limit are reduced.
    cfg.virLinesNum = ClampLines(key, Decimal(value));
  } else if (key == "TOTAL_LINES_NUM") {
    cfg.totalLinesNum = ClampLines(key, Decimal(value));

  } else if (key == "MAX_MSG_NUM") {
    // MAX_MSG_NUM is stored without bounds, both in the record and in the atomic that the message
    // queues read.
    cfg.maxMsgNum = Decimal(value);
    g_sysMaxMsgNum = cfg.maxMsgNum;
  } else if (key == "LINE_MEM_LIMIT") {
    cfg.lineMemLimit = Clamped(key, Decimal(value), 0, kMaxLineMemLimitMiB);
    g_lineMemLimitMiB = cfg.lineMemLimit;
  } else if (key == "RAW_LOG_SIZE") {
    cfg.rawLogSize = Clamped(key, Decimal(value), 0, 1 << 20);
    // RAW_LOG_SIZE and LOG_FILES_KEPT each pass both current values, so the log layer ends up with
    // both whichever key comes later; shifting by 20 turns MiB into bytes in 64 bits, so 20 gives
    // 20971520.
    SetLogFileBounds(uint64_t(cfg.rawLogSize) << 20, cfg.logFilesKept);
  } else if (key == "LOG_FILES_KEPT") {
    cfg.logFilesKept = Clamped(key, Decimal(value), 1, 1000);
    SetLogFileBounds(uint64_t(cfg.rawLogSize) << 20, cfg.logFilesKept);
  } else if (key == "STDOUT_SIZE") {
    cfg.stdoutSize = Clamped(key, Decimal(value), 0, 1 << 20);
    SetPrintOutputBound(uint64_t(cfg.stdoutSize) << 20);
  } else if (key == "DB_MAX_CONN") {
    g_dbMaxConn = Decimal(value);
  } else if (key == "COL_GROUP_NUM") {
    int n = Decimal(value);
    // Out-of-range values are ignored and the previous value is kept, unlike the keys that clamp.
    if (n >= 1 && n <= 10) cfg.colGroupNum = n;
  } else if (key == "MONITOR_PORT") {
    int n = Decimal(value);
    if (n > 0 && n <= 65535) cfg.monitorPort = n;  // a TCP port cannot be larger
  } else if (key == "MONITOR_ALLOW") {
    cfg.monitorAllow = value;
  } else if (key == "MONITOR_MAX_CONN") {
    int n = Decimal(value);
    // Only the upper end is checked: 0 or a negative count is stored as given, which the record
    // documents as no monitor server.
    if (n <= 10) cfg.monitorMaxConn = n;
  } else if (key == "LOG_SIZE") {
    int mib = Decimal(value);
    mib = mib < 2 ? 2 : mib > 80 ? 80 : mib;
    // The value is clamped to 2..80 MiB and stored in bytes: 5 gives 5242880, and 100 gives
    // 83886080.
    cfg.logSize = uint32_t(mib) * 1048576u;
  } else if (key == "LOAD_DELAY") {
    int n = Decimal(value);
    // Only a lower bound applies here: 3 becomes 5, and large values stay as they are.
    cfg.loadDelay = n < 5 ? 5 : n;
  } else if (key == "DISP_DELAY") {
    int n = Decimal(value);
    cfg.dispDelay = n < 100 ? 100 : n > 15000 ? 15000 : n;
  } else if (key == "HTTP_MAX_BODY") {
    int mib = Decimal(value);
    cfg.httpMaxBody = mib < 1 ? 1 : mib > 1024 ? 1024 : mib;
  }
}

}  // namespace

const std::vector<std::string> &RunCfgKeyNames() {
  // Every key ApplySetting reads; an unknown key is warned about with the nearest of these.
  static const std::vector<std::string> names = {"IS_DISP_SENTE",
                                                 "IS_SHOW_FORM",
                                                 "LANGUAGE_TYPE",
                                                 "IS_WRITE_LOG",
                                                 "IS_IMMEDIATE_LOG",
                                                 "IS_DISP_TALKTIME",
                                                 "DB_BITFIELD_IS_DIGIT",
                                                 "FORM_TITLE",
                                                 "TITLE1",
                                                 "TITLE2",
                                                 "TITLE3",
                                                 "LOG_FILE",
                                                 "SOUND_DEVICE",
                                                 "CODE_PAGE",
                                                 "VIR_LINES_NUM",
                                                 "TOTAL_LINES_NUM",
                                                 "MAX_MSG_NUM",
                                                 "LINE_MEM_LIMIT",
                                                 "RAW_LOG_SIZE",
                                                 "LOG_FILES_KEPT",
                                                 "STDOUT_SIZE",
                                                 "DB_MAX_CONN",
                                                 "COL_GROUP_NUM",
                                                 "MONITOR_PORT",
                                                 "MONITOR_MAX_CONN",
                                                 "MONITOR_ALLOW",
                                                 "LOG_SIZE",
                                                 "LOAD_DELAY",
                                                 "DISP_DELAY",
                                                 "HTTP_MAX_BODY"};
  return names;
}

namespace {

// A key whose first character is a digit is a line assignment, not a setting.
bool IsAssignmentKey(const std::string &key) {
  return !key.empty() && key[0] >= '0' && key[0] <= '9';
}

}  // namespace

TagRunCfg &GetRunCfg() {
  // As a function-local static, it is built on the first call, initialized thread-safely under
  // C++11, and shared by every caller.
  static TagRunCfg instance;
  return instance;
}

// These are plain atomic loads and stores; a setter's value holds until the next file read sets
// the key again.
int GetDbMaxConn() { return g_dbMaxConn; }
bool GetDbBitfieldIsDigit() { return g_dbBitfieldIsDigit; }
int GetSysMaxMsgNum() { return g_sysMaxMsgNum; }
int GetLineMemLimitMiB() { return g_lineMemLimitMiB; }
void SetDbMaxConn(int value) { g_dbMaxConn = value; }
void SetDbBitfieldIsDigit(bool value) { g_dbBitfieldIsDigit = value; }
void SetSysMaxMsgNum(int value) { g_sysMaxMsgNum = value; }

int ReadRunCfgFile(const char *fileName, TagRunCfg *cfg) {
  if (!cfg) return -1;
  std::string why;
  FILE *f = fileName ? OpenRegularFile(fileName, &why) : nullptr;
  if (!f) {
    WriteRawLog("ReadCfgFile Err");
    // A null fileName or the reason "not found" gives -2, and any other open failure gives -4;
    // both write the same RawLog line.
    return why == "not found" || !fileName ? -2 : -4;
  }
  // Only the assignment summary is reset; settings absent from this file keep their earlier
  // values.
  cfg->maxAssignedLine = 0;
  cfg->scripts.clear();
  // Holds every line number assigned so far in this file, so that an overlap can be detected.
  std::unordered_set<int> assigned;
  std::string raw, key, value;
  bool tooLong = false;
  int lineNo = 0;
  while (ReadTextLine(f, raw, tooLong)) {
    ++lineNo;
    if (tooLong) {
      // A too-long line is still counted in lineNo, so later warnings name the right line.
      WarnLongLine(fileName, lineNo);
      continue;
    }
    if (!SplitCfgLine(raw.c_str(), key, value)) continue;
    if (IsAssignmentKey(key)) {
      for (int line : ParseLineList(key)) {
        if (line > cfg->maxAssignedLine) cfg->maxAssignedLine = line;
        // A line named twice ends the read with -3, after the file is closed; settings before this
        // line have already been applied and those after it never are.
        if (!assigned.insert(line).second) {
          std::fclose(f);
          return -3;
        }
      }
      // Scripts are stored upper-cased in file order, while ReadLineAssignments keeps their case.
      cfg->scripts.push_back(UpperAscii(value));
      continue;
    }
    // Keys are matched upper-cased, so "is_write_log" works; values keep their case unless
    // ApplySetting upper-cases them.
    ApplySetting(UpperAscii(key), value, *cfg);
  }
  std::fclose(f);
  return 0;
}

std::string RunCfgPath() { return ConfigPath(kRunCfgName); }

std::string RunCfgOpenError(const char *fileName, int result) {
  std::string name = fileName ? fileName : kRunCfgName;
  // -3 has a fixed text; for -4 the file is opened again only to obtain the reason, and "cannot be
  // read" is used when that reason is empty.
  if (result == -3) return kLinesOverlapText;
  if (result == -4) {
    std::string why;
    if (FILE *f = OpenRegularFile(name, &why)) std::fclose(f);
    return "\"" + name + "\" " + (why.empty() ? "cannot be read" : why) + ".";
  }
  // -2 and every other result fall back to the generic open error.
  return "\"" + name + "\" File Open Error.";
}

int ReadLineAssignments(const char *fileName, std::vector<LineAssignment> &out) {
  out.clear();
  FILE *f = fileName ? OpenRegularFile(fileName) : nullptr;
  if (!f) return -2;
  std::string raw, key, value;
  bool tooLong = false;
  while (ReadTextLine(f, raw, tooLong)) {
    // Overlong lines and setting lines are skipped silently, and no overlap check is done here,
    // unlike ReadRunCfgFile.
    if (tooLong || !SplitCfgLine(raw.c_str(), key, value) || !IsAssignmentKey(key)) continue;
    out.push_back(LineAssignment{ParseLineList(key), value});
  }
  std::fclose(f);
  return 0;
}

const std::vector<CfgValueRule> &RunCfgValueRules() {
  static const std::vector<CfgValueRule> rules = {
      {"LANGUAGE_TYPE", {"English", "Chinese", "EN", "ZH"}, "read as Chinese"},
      {"SOUND_DEVICE", {"default", "null", "file:"}, "the default device is used"},
  };
  return rules;
}

int LanguageOfLocale() {
  // LC_ALL, LC_MESSAGES and LANG are checked in that order, and the first one that is set and
  // non-empty decides: en_US.UTF-8 gives 1, while zh_CN.UTF-8 and C.UTF-8 give 0.
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = std::getenv(name);
    if (!v || !*v) continue;
    const std::string locale = v;
    // C and POSIX choose no language: the built-in Chinese stays.
    if (locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0 ||
        locale.rfind("zh", 0) == 0)
      return 0;
    return 1;
  }
  // When none of the variables is set, the result is 0.
  return 0;
}
