// CPU-bound scripts run by the ZaDiz interpreter two ways, in-process and on a virtual line of a
// real `zadiz --headless`, and side by side the same programs by Lua 5.4.
// Usage: zadiz-engine-bench [--zadiz BINARY] [--runs N] [--display] [SCRIPT_DIR] [LUA] [PROGRAM...]
//   (defaults: the zadiz built beside this benchmark, 5 runs, statement display off, the scripts
//   beside this source, lua5.4, every program). --display runs the line with IS_DISP_SENTE = YES.
//
// Every figure is CPU time, the best of the runs. On a line the script brackets the program with
// GetTick (printed, wall time) and the benchmark reads the CPU time the line's run thread spent
// between the two marks, so the platform's start-up and the script's compilation are left out.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtins/StringFamily.h"
#include "engine/CallIface.h"
#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"

namespace fs = std::filesystem;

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

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CPU nanoseconds of every thread of a process (first field of each thread's schedstat).
std::map<long, long long> ThreadTimes(pid_t pid) {
  std::map<long, long long> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    long long ns = 0;
    if (in >> ns) out[std::atol(e->d_name)] = ns;
  }
  closedir(d);
  return out;
}

bool WaitForText(const std::string &path, const std::string &needle, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The program between two marks: "S", a pause in which the benchmark reads the line thread's
// CPU time, the timed program (its final return left out), the GetTick figure, "E", and a sleep
// until the platform quits.
std::string LineScript(const std::string &program) {
  std::string body = program;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  size_t cut = body.rfind('\n');
  if (cut != std::string::npos && body.compare(cut + 1, 7, "return(") == 0) body.resize(cut);
  return "Print(\"S\")\nSleep(0.3)\nbench_t0 = 0\nbench_t1 = 0\nGetTick(bench_t0)\n" + body +
         "\nGetTick(bench_t1)\nPrint(\" \")\nPrint(bench_t1 - bench_t0)\nPrint(\" E\")\nSleep(0)\n";
}

struct LineFigure {
  double cpu = -1;   // seconds of the line's run thread
  double tick = -1;  // GetTick difference inside the script, seconds
};

LineFigure RunOnLine(const std::string &zadiz, const std::string &program, bool display) {
  LineFigure fig;
  char tmpl[] = "/tmp/zadiz-engine-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return fig;
  const std::string dir = tmpl;
  {
    std::ofstream cfg(dir + "/ZaDizRun.cfg");
    cfg << "VIR_LINES_NUM = 1\nLOAD_DELAY = 5\nSOUND_DEVICE = null\nIS_WRITE_LOG = 1\n"
        << "IS_DISP_SENTE = " << (display ? "YES" : "NO") << "\n0 = bench.zss\n";
    std::ofstream zss(dir + "/bench.zss");
    zss << LineScript(program);
  }
  const std::string out = dir + "/_stdout0.txt";
  // The child would otherwise write out what this process has buffered when it reopens stdout
  // (the table appeared many times over when the output went to a file).
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    freopen((dir + "/zadiz.out").c_str(), "w", stdout);
    freopen((dir + "/zadiz.err").c_str(), "w", stderr);
    execl(zadiz.c_str(), zadiz.c_str(), "--headless", "--dir", dir.c_str(), (char *)nullptr);
    _exit(127);
  }
  if (pid > 0 && WaitForText(out, "S", 60000)) {
    // The line sleeps now: its thread's time is steady.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto before = ThreadTimes(pid);
    if (WaitForText(out, " E", 600000)) {
      auto after = ThreadTimes(pid);
      long long best = 0;
      for (auto &[tid, ns] : after) {
        auto it = before.find(tid);
        best = std::max(best, ns - (it == before.end() ? 0 : it->second));
      }
      fig.cpu = double(best) * 1e-9;
      std::string text = ReadFile(out);
      size_t p = text.find("S ");
      if (p != std::string::npos) fig.tick = std::atof(text.c_str() + p + 2) * 1e-3;
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return fig;
}

}  // namespace

int main(int argc, char **argv) {
  std::string zadiz = ZADIZ_BENCH_ZADIZ;
  int runs = 5;
  bool display = false;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--zadiz" && i + 1 < argc)
      zadiz = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--display")
      display = true;
    else
      pos.push_back(a);
  }
  std::string dir = pos.size() > 0 ? pos[0] : ZADIZ_BENCH_SCRIPTS;
  std::string lua = pos.size() > 1 ? pos[1] : "lua5.4";
  // The *_for programs are the same work as arith, branches and calls written the way a user
  // writes a counted loop (a three-part for here, a numeric for in Lua).
  std::vector<std::string> names = {"arith",     "strings",     "dict",      "calls",
                                    "branches",  "strfmt",      "outparams", "arith_for",
                                    "calls_for", "branches_for"};
  if (pos.size() > 2) names.assign(pos.begin() + 2, pos.end());
  zadiz::builtins::RegisterStringFamily();

  std::printf("CPU time, best of %d; line: %s, statement display %s\n", runs, zadiz.c_str(),
              display ? "on" : "off");
  std::printf("%-12s %9s %9s %9s %8s %8s %8s %9s\n", "program", "in-proc", "line", "lua5.4",
              "in/lua", "line/lua", "line/in", "tick ms");
  double worstIn = 0, worstLine = 0, worstOver = 0;
  for (const std::string &name : names) {
    const char *n = name.c_str();
    TagNoLineCall call;
    std::string zss = dir + "/" + n + ".zss";
    TagTelBasic prog(zss, 0, &call, true);
    if (prog.InitRet() != 0) {
      std::printf("%-12s does not compile (see errmsg0.txt)\n", n);
      return 1;
    }
    const std::string program = ReadFile(zss);
    double zs = 1e9, ls = 1e9, lineCpu = 1e9, tick = 1e9;
    bool luaOk = true, lineOk = true;
    for (int k = 0; k < runs; ++k) {
      double t0 = ThreadCpu();
      prog.RunLoop();
      zs = std::min(zs, ThreadCpu() - t0);
      double l = RunLua(lua, dir + "/" + n + ".lua");
      if (l < 0)
        luaOk = false;
      else
        ls = std::min(ls, l);
      LineFigure f = RunOnLine(zadiz, program, display);
      if (f.cpu < 0) {
        lineOk = false;
      } else {
        lineCpu = std::min(lineCpu, f.cpu);
        tick = std::min(tick, f.tick);
      }
    }
    if (!luaOk || !lineOk) {
      std::printf("%-12s %9.1f  (%s failed)\n", n, zs * 1000, !luaOk ? lua.c_str() : "line run");
      continue;
    }
    worstIn = std::max(worstIn, zs / ls);
    worstLine = std::max(worstLine, lineCpu / ls);
    worstOver = std::max(worstOver, lineCpu / zs);
    std::printf("%-12s %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f %9.0f\n", n, zs * 1000, lineCpu * 1000,
                ls * 1000, zs / ls, lineCpu / ls, lineCpu / zs, tick * 1000);
  }
  std::printf("worst: in-process / lua5.4 %.2f, line / lua5.4 %.2f, line / in-process %.2f\n",
              worstIn, worstLine, worstOver);
  return 0;
}
