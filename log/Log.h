#pragma once
// Process-wide log entry points. Callers format their text first.
//   WriteLog       - main log when the log level is above 0
//   WriteLogAlways - main log whatever the level
//   WriteRawLog    - RawLog.txt when the log level is at least 2
// From level 3 on, every main-log entry is also copied, uncut, to RawLog.txt.
// Before a main log exists (see log/WriteLog.h) main-log entries are dropped.

#include <cstdint>
#include <string>

inline constexpr const char *kRawLogName = "RawLog.txt";

void WriteLog(const char *text);
void WriteLogAlways(const char *text);
void WriteRawLog(const char *text);

int GetLogLevel();
void SetLogLevel(int level);

// Bounds of the log files: RawLog.txt starts again past rawBytes (0: no bound), its earlier
// contents moving to RawLog.1.txt (RawLog.1.txt to RawLog.2.txt, ...), and `kept` such older
// files stay; a timestamped main log keeps `kept` earlier files besides the one being written.
// Defaults: 20 MiB, 10 files.
void SetLogFileBounds(uint64_t rawBytes, int kept);
uint64_t RawLogBound();
int LogFilesKept();
// The name of RawLog.txt's n-th older file (n >= 1): "RawLog.<n>.txt".
std::string RawLogOlderName(int n);
