#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char *kRunCfgName = "ZaDizRun.cfg";
// ZaDizRun.cfg in the configuration folder (the run folder unless --config names another).
std::string RunCfgPath();
inline constexpr const char *kLinesOverlapText = "Error : ZaDizRun.Cfg : lines overlap";

// The run settings read from ZaDizRun.cfg. Fields in declared order; comments give the key.
struct TagRunCfg {
  int isDispSente = 1;                       // IS_DISP_SENTE: 0 none, 1 statement, 2 "//" note only
  int virLinesNum = 2;                       // VIR_LINES_NUM
  int totalLinesNum = 0;                     // TOTAL_LINES_NUM (> 0: use at most this many lines)
  std::string title1 = "用户消息1";          // TITLE1
  std::string title2 = "用户消息2";          // TITLE2
  std::string title3 = "用户消息3";          // TITLE3
  std::string formTitle;                     // FORM_TITLE (empty: built-in title)
  uint8_t languageType = 0;                  // LANGUAGE_TYPE: 0 Chinese, 1 English
  uint8_t isShowForm = 1;                    // IS_SHOW_FORM
  int colGroupNum = 1;                       // COL_GROUP_NUM (1..10)
  int monitorPort = 2004;                    // MONITOR_PORT
  int monitorMaxConn = 0;                    // MONITOR_MAX_CONN (<= 0: no monitor server)
  std::string monitorAllow = "127.0.0.0/8";  // MONITOR_ALLOW: addresses that may monitor
  int maxAssignedLine = 0;                   // highest line number of the assignment lines
  int isWriteLog = 0;                        // IS_WRITE_LOG (also the process-wide log level)
  int isImmediateLog = 1;                    // IS_IMMEDIATE_LOG
  int isDispTalkTime = 0;                    // IS_DISP_TALKTIME
  int loadDelay = 125;                       // LOAD_DELAY ms (>= 5)
  int dispDelay = 500;                       // DISP_DELAY ms (100..15000)
  std::vector<std::string> scripts;     // script of each assignment line, upper-cased, file order
  std::string logFile = "msg_log.txt";  // LOG_FILE
  uint32_t logSize = 2100000;           // LOG_SIZE, given in MiB (2..80), stored in bytes
  int maxMsgNum = 2048;                 // MAX_MSG_NUM (0: no limit)
  int lineMemLimit = 512;               // LINE_MEM_LIMIT MiB a line's thread may hold (0: none)
  int rawLogSize = 20;                  // RAW_LOG_SIZE MiB of RawLog.txt before it turns (0: none)
  int logFilesKept = 10;                // LOG_FILES_KEPT earlier RawLog / timestamped main logs
  int stdoutSize = 16;                  // STDOUT_SIZE MiB of one print output file (0: none)
  int httpMaxBody = 4;                  // HTTP_MAX_BODY MiB of an HTTP body a script receives
  std::string soundDevice = "default";  // SOUND_DEVICE: default | null | file:DIR
  std::string codePage = "UTF-8";       // CODE_PAGE: system code page of scripts (UTF-8, GBK)
};

// The process-wide run configuration. Every reader sees the values of the latest read; reads
// happen while no line runs (start-up and line-manager construction).
TagRunCfg &GetRunCfg();

// Reads fileName over cfg (absent keys keep their values; the assignment summary is reset).
//  0 ok; -1 cfg is null; -2 the file cannot be opened ("ReadCfgFile Err" to RawLog.txt);
// -3 two assignment lines name the same line (keys after that line are not read); -4 the path
// is not a regular file (a directory, a FIFO, a device). The caller reports the result once,
// with RunCfgOpenError's text.
int ReadRunCfgFile(const char *fileName, TagRunCfg *cfg);
std::string RunCfgOpenError(const char *fileName, int result);

// The setting keys ReadRunCfgFile knows (upper case), for the unknown-key warnings.
const std::vector<std::string> &RunCfgKeyNames();
// LANGUAGE_TYPE when ZaDizRun.cfg does not set it: 1 (English) under a locale of another language
// than Chinese, 0 under a Chinese one and under C or POSIX.
int LanguageOfLocale();
// The keys of ZaDizRun.cfg whose values are words, with the words they take.
const std::vector<struct CfgValueRule> &RunCfgValueRules();

// Settings that live outside the record; set by ReadRunCfgFile.
int GetDbMaxConn();           // DB_MAX_CONN (> 0: pooled database connections, default 0)
bool GetDbBitfieldIsDigit();  // DB_BITFIELD_IS_DIGIT (default false)
int GetSysMaxMsgNum();        // copy of MAX_MSG_NUM for every message queue (default 2048)
int GetLineMemLimitMiB();     // copy of LINE_MEM_LIMIT for the line threads (default 512)
void SetDbMaxConn(int value);
void SetDbBitfieldIsDigit(bool value);
void SetSysMaxMsgNum(int value);

// One assignment line as the line manager uses it: the lines and the script name, case kept.
struct LineAssignment {
  std::vector<int> lines;
  std::string script;
};
// Reads the assignment lines of fileName in file order. 0, or -2 when it cannot be opened.
int ReadLineAssignments(const char *fileName, std::vector<LineAssignment> &out);
