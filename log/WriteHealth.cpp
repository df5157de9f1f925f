#include "log/WriteHealth.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "log/Log.h"

namespace {

std::mutex g_lock;
std::set<std::string> g_failing;
std::atomic<int> g_failingCount{0};  // lets every successful write skip the lock

void Say(const std::string &text, bool toMainLog) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // The main log cannot carry news of its own failure, and its writer notes its recovery in
  // the file itself (logging from inside its flush would take its locks again).
  if (toMainLog) WriteLogAlways(text.c_str());
}

bool IsMainLog(const std::string &what) { return what.rfind("the main log", 0) == 0; }

}  // namespace

void NoteWriteFailed(const std::string &what, int err) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_failing.insert(what).second) return;
    g_failingCount.store(int(g_failing.size()));
  }
  char reason[128];
  const char *r = strerror_r(err, reason, sizeof reason);
  Say("Writing " + what + " failed (" + r + "): its output is dropped until writing works again",
      !IsMainLog(what));
}

void NoteWriteOk(const std::string &what) {
  if (g_failingCount.load(std::memory_order_relaxed) == 0) return;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_failing.erase(what) == 0) return;
    g_failingCount.store(int(g_failing.size()));
  }
  Say("Writing " + what + " works again", !IsMainLog(what));
}

bool AnyWriteFailing() { return g_failingCount.load(std::memory_order_relaxed) != 0; }

bool IsWriteFailing(const std::string &what) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_failing.count(what) != 0;
}
