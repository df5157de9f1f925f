#include "log/Log.h"

#include <cerrno>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "log/LogTime.h"
#include "log/WriteHealth.h"
#include "log/WriteLog.h"
#include "platform/RunFolder.h"

namespace {

std::atomic<int> g_logLevel{0};
std::atomic<uint64_t> g_rawBound{uint64_t(20) << 20};
std::atomic<int> g_filesKept{10};
std::mutex g_rawTurnLock;

// Past its bound RawLog.txt becomes RawLog.1.txt (the older files moving up one, the oldest
// dropped) and a fresh RawLog.txt begins. Threads that append at the same time may still add an
// entry to the file just moved; nothing is lost.
void TurnRawLog() {
  std::lock_guard<std::mutex> guard(g_rawTurnLock);
  const std::string raw = LogPath(kRawLogName);
  FILE *f = std::fopen(raw.c_str(), "r");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  if (size < 0 || uint64_t(size) <= g_rawBound.load()) return;  // another thread turned it
  const int kept = g_filesKept.load();
  std::remove(RawLogOlderName(kept).c_str());
  for (int n = kept - 1; n >= 1; --n)
    std::rename(RawLogOlderName(n).c_str(), RawLogOlderName(n + 1).c_str());
  std::rename(raw.c_str(), RawLogOlderName(1).c_str());
}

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
  FILE *f = std::fopen(LogPath(kRawLogName).c_str(), "a");
  if (!f) {
    NoteWriteFailed(kRawLogName, errno);
    return;
  }
  char prefix[64];
  FormatLogPrefix(prefix, sizeof prefix);
  std::fprintf(f, "%s%s]\n", prefix, text ? text : "");
  bool ok = std::fflush(f) == 0;
  int err = errno;
  long size = std::ftell(f);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    NoteWriteFailed(kRawLogName, err);
    return;
  }
  if (AnyWriteFailing()) NoteWriteOk(kRawLogName);
  uint64_t bound = g_rawBound.load(std::memory_order_relaxed);
  if (bound != 0 && size > 0 && uint64_t(size) > bound) TurnRawLog();
}

void SetLogFileBounds(uint64_t rawBytes, int kept) {
  g_rawBound.store(rawBytes);
  g_filesKept.store(kept < 1 ? 1 : kept);
}
uint64_t RawLogBound() { return g_rawBound.load(); }
int LogFilesKept() { return g_filesKept.load(); }

std::string RawLogOlderName(int n) { return LogPath("RawLog." + std::to_string(n) + ".txt"); }
