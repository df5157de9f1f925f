// CPU-bound scripts run by the ZaDiz interpreter and, side by side, the same programs by Lua 5.4.
// Usage: zadiz-engine-bench [SCRIPT_DIR] [LUA] [PROGRAM...]
//   (defaults: the scripts beside this source, lua5.4, every program)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "engine/CallIface.h"
#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"

namespace {

// CPU time of this thread: less disturbed by other processes on a shared machine than wall time.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs `lua script` and returns the child's user+system CPU seconds, or -1 when it failed.
double RunLua(const std::string &lua, const std::string &script) {
  pid_t pid = 0;
  char *argv[] = {const_cast<char *>(lua.c_str()), const_cast<char *>(script.c_str()), nullptr};
  if (posix_spawnp(&pid, lua.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : ZADIZ_BENCH_SCRIPTS;
  std::string lua = argc > 2 ? argv[2] : "lua5.4";
  std::vector<std::string> names = {"arith", "strings", "dict", "calls", "branches"};
  if (argc > 3) names.assign(argv + 3, argv + argc);
  std::printf("%-10s %12s %12s %8s   (CPU time, best of 5)\n", "program", "zadiz ms", "lua5.4 ms",
              "ratio");
  double worst = 0;
  for (const std::string &name : names) {
    const char *n = name.c_str();
    TagNoLineCall call;
    std::string zss = dir + "/" + n + ".zss";
    TagTelBasic prog(zss, 0, &call, true);
    if (prog.InitRet() != 0) {
      std::printf("%-10s does not compile (see errmsg0.txt)\n", n);
      return 1;
    }
    // Best of five runs each, in CPU time.
    double zs = 1e9, ls = 1e9;
    int32_t r = 0;
    bool luaOk = true;
    for (int k = 0; k < 5; ++k) {
      double t0 = ThreadCpu();
      r = prog.RunLoop();
      zs = std::min(zs, ThreadCpu() - t0);
      double l = RunLua(lua, dir + "/" + n + ".lua");
      if (l < 0)
        luaOk = false;
      else
        ls = std::min(ls, l);
    }
    if (!luaOk) {
      std::printf("%-10s %12.1f %12s %8s  (result %d; %s failed)\n", n, zs * 1000, "-", "-", r,
                  lua.c_str());
      continue;
    }
    double ratio = zs / ls;
    if (ratio > worst) worst = ratio;
    std::printf("%-10s %12.1f %12.1f %8.2f\n", n, zs * 1000, ls * 1000, ratio);
  }
  std::printf("worst ratio (zadiz / lua5.4): %.2f\n", worst);
  return 0;
}
