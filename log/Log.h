#pragma once
// Process-wide log entry points. Callers format their text first.
//   WriteLog       - main log when the log level is non-zero
//   WriteLogAlways - main log whatever the level
//   WriteRawLog    - RawLog.txt when the log level is at least 2

void WriteLog(const char *text);
void WriteLogAlways(const char *text);
void WriteRawLog(const char *text);

int GetLogLevel();
void SetLogLevel(int level);
