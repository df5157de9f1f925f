// The fuzz build needs no main log.
#include "log/Log.h"
void WriteLog(const char *) {}
void WriteLogAlways(const char *) {}
void WriteRawLog(const char *) {}
int GetLogLevel() { return 0; }
void SetLogLevel(int) {}
