#pragma once
// Running scripts on the real headless platform's virtual lines for the line-cooperation tests:
// one run folder, a configuration, scripts, and the platform stopped at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace zadiz_test {

// "function P(v)" prints v followed by '|'; scripts report their results with it.
inline const char *kPrintHelper = "function P(v)\n{\nPrint(v)\nPrint(\"|\")\n}\n";

// Statements "r = EXPR" each followed by P(r).
inline std::string Results(const std::vector<std::string> &exprs) {
  std::string s;
  for (const std::string &e : exprs) s += "r = " + e + "\nP(r)\n";
  return s;
}

struct LinesPlatform : ::testing::Test {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  pid_t pid = -1;

  // Writes ZaDizRun.cfg with `lines` virtual lines, the extra keys and the assignments.
  void Configure(int lines, const std::string &extra, const std::string &assignments) {
    zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                         "VIR_LINES_NUM = " + std::to_string(lines) +
                                             "\nSOUND_DEVICE = null\nLOAD_DELAY = 5\n"
                                             "DISP_DELAY = 100\n" +
                                             extra + assignments);
  }
  void Start() {
    pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
    ASSERT_TRUE(WaitUntil([] {
      return ShowsMainLog(zadiz_test::TempRunFolder::ReadFile("run.out"));
    })) << zadiz_test::TempRunFolder::ReadFile("run.err");
  }
  // Waits until line's print output ends with `end`; the output (or what there is).
  static std::string OutputWhenEnds(int line, const std::string &end, int timeoutMs = 20000) {
    std::string file = "_stdout" + std::to_string(line) + ".txt";
    WaitUntil(
        [&] {
          std::string t = zadiz_test::TempRunFolder::ReadFile(file);
          return t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0;
        },
        std::chrono::milliseconds(timeoutMs));
    return zadiz_test::TempRunFolder::ReadFile(file);
  }
  static std::string MainLogText() {
    for (auto &e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("msg_log", 0) == 0)
        return zadiz_test::TempRunFolder::ReadFile(e.path().string());
    return {};
  }
  static std::string Errors(int line) {
    return zadiz_test::TempRunFolder::ReadFile("errmsg" + std::to_string(line) + ".txt");
  }
  // Quits the platform; its exit status (-1 when it did not end).
  int Quit() {
    RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl");
    int status = WaitExit(pid, std::chrono::seconds(40));
    pid = -1;
    return status;
  }
  void TearDown() override {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace zadiz_test
