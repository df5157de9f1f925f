#include "log/Log.h"

#include <atomic>
#include <cstdio>

#include "log/LogTime.h"
#include "log/WriteLog.h"

namespace {

std::atomic<int> g_logLevel{0};

void HandToMainLog(const char *text) {
  AddToLogFp(text);
  if (GetLogLevel() > 2) WriteRawLog(text);
}

}  // namespace

int GetLogLevel() { return g_logLevel.load(std::memory_order_relaxed); }
void SetLogLevel(int level) { g_logLevel.store(level, std::memory_order_relaxed); }

void WriteLog(const char *text) {
  if (GetLogLevel() > 0) HandToMainLog(text);
}

void WriteLogAlways(const char *text) { HandToMainLog(text); }

void WriteRawLog(const char *text) {
  if (GetLogLevel() < 2) return;
  // Opened and closed per entry so the file is complete even if the process dies right after.
  FILE *f = std::fopen(kRawLogName, "a");
  if (!f) return;
  char prefix[64];
  FormatLogPrefix(prefix, sizeof prefix);
  std::fprintf(f, "%s%s]\n", prefix, text ? text : "");
  std::fclose(f);
}
