#include "log/Log.h"

#include <atomic>

namespace {
std::atomic<int> g_logLevel{0};
}

int GetLogLevel() { return g_logLevel.load(std::memory_order_relaxed); }
void SetLogLevel(int level) { g_logLevel.store(level, std::memory_order_relaxed); }

void WriteLog(const char *) {}
void WriteLogAlways(const char *) {}
void WriteRawLog(const char *) {}
