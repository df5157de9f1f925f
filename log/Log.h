#pragma once
// Process-wide log entry points. Callers format their text first.
//   WriteLog       - main log when the log level is above 0
//   WriteLogAlways - main log whatever the level
//   WriteRawLog    - RawLog.txt when the log level is at least 2
// From level 3 on, every main-log entry is also copied, uncut, to RawLog.txt.
// Before a main log exists (see log/WriteLog.h) main-log entries are dropped.

inline constexpr const char *kRawLogName = "RawLog.txt";

void WriteLog(const char *text);
void WriteLogAlways(const char *text);
void WriteRawLog(const char *text);

int GetLogLevel();
void SetLogLevel(int level);
