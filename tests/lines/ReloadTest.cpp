// A reload on the running platform applies ZaDizRun.cfg: changed assignments, lines added to and
// removed from the count, lines stopped at their memory bound, settings that apply at restart,
// and a broken configuration that leaves the running one; a script with a quit handler gets its
// new version and quits promptly afterwards.
#include <chrono>
#include <string>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

struct Reply {
  int status;
  std::string text;  // stdout, or stderr for a refusal
};

Reply Reload(const std::string &dir) {
  int status = RunZadiz({"--ctl", "reload", "--dir", dir}, "ctl");
  return {status, status == 0 ? zadiz_test::TempRunFolder::ReadFile("ctl.out")
                              : zadiz_test::TempRunFolder::ReadFile("ctl.err")};
}

// Prints `text|` once and sleeps long: a reload must not wait for the sleep.
std::string PrintThenSleep(const std::string &text) {
  return "Print(\"" + text + "|\")\nwhile (1)\n{\nSleep(30)\n}\n";
}

}  // namespace

TEST_F(LinesPlatform, ReloadAppliesAssignmentsLineCountAndBringsStoppedLinesBack) {
  Configure(2, "LINE_MEM_LIMIT = 8\n", "0 = a.zs\n1 = oom.zs\n");
  zadiz_test::TempRunFolder::WriteFile("a.zs", PrintThenSleep("a"));
  zadiz_test::TempRunFolder::WriteFile(
      "oom.zs", "s = \"\"\nRepeatstr(s, \"x\", 20000000)\nPrint(\"survived|\")\n");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "a|"), "a|") << Errors(0);
  ASSERT_TRUE(WaitUntil([] { return MainLogText().find("Line 1 stopped") != std::string::npos; }))
      << MainLogText();

  // Line 0 gets another script, line 1 (stopped) comes back with a script that fits, two lines
  // are added, and a setting that cannot change live is named.
  Configure(4, "LINE_MEM_LIMIT = 8\nMONITOR_PORT = 2999\n", "0 = b.zs\n1-3 = c.zs\n");
  zadiz_test::TempRunFolder::WriteFile("b.zs", PrintThenSleep("b"));
  zadiz_test::TempRunFolder::WriteFile("c.zs", PrintThenSleep("c"));
  const auto start = std::chrono::steady_clock::now();
  Reply r = Reload(dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "OK reloading 4 lines, 2 lines added; applies at restart: MONITOR_PORT\n");
  for (int line = 1; line < 4; ++line) EXPECT_EQ(OutputWhenEnds(line, "c|"), "c|") << line;
  EXPECT_EQ(OutputWhenEnds(0, "b|"), "b|");
  // Well within the sleep of the old script.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(MainLogText().find("applies at restart: MONITOR_PORT"), std::string::npos);

  // A broken configuration is refused and the lines go on with the running one.
  Configure(4, "", "0-1 = b.zs\n1 = c.zs\n");
  r = Reload(dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.text.find("the running configuration stays: Error : ZaDizRun.Cfg : lines overlap"),
            std::string::npos)
      << r.text;

  // Lines removed from the count stop; the others are reloaded.
  Configure(2, "", "0 = b.zs\n1-3 = c.zs\n");
  r = Reload(dir.Path());
  EXPECT_EQ(r.text, "OK reloading 2 lines, 2 lines removed after their call\n");
  EXPECT_TRUE(WaitUntil([] { return MainLogText().find("3: stopped") != std::string::npos; }))
      << MainLogText();
  EXPECT_EQ(Quit(), 0);
}

TEST_F(LinesPlatform, AScriptWithAQuitHandlerRunsItsNewVersionAfterReloadAndQuitsPromptly) {
  auto clock = [](const char *tick, const char *bye) {
    return std::string("while (1)\n{\nPrint(\"") + tick + "\")\nSleep(2)\n}\nOnSysQuit()\n" +
           "Print(\"" + bye + "\")\n";
  };
  Configure(1, "", "0 = clock.zs\n");
  zadiz_test::TempRunFolder::WriteFile("clock.zs", clock("1", "q1|"));
  Start();
  ASSERT_TRUE(WaitUntil(
      [] { return zadiz_test::TempRunFolder::ReadFile("_stdout0.txt").rfind("1", 0) == 0; }));
  zadiz_test::TempRunFolder::WriteFile("clock.zs", clock("2", "q2|"));
  EXPECT_EQ(Reload(dir.Path()).status, 0);
  // The new program runs (its output file starts afresh).
  ASSERT_TRUE(WaitUntil([] {
    return zadiz_test::TempRunFolder::ReadFile("_stdout0.txt").rfind("2", 0) == 0;
  })) << zadiz_test::TempRunFolder::ReadFile("_stdout0.txt");
  // From the answer to the exit: the handler runs once and the line stops, where a spent
  // handler used to leave the old program spinning until the 35 s bound.
  ASSERT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(40)), 0);
  pid = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const std::string out = zadiz_test::TempRunFolder::ReadFile("_stdout0.txt");
  EXPECT_EQ(out.substr(out.size() - 3), "q2|");
  EXPECT_LT(out.size(), 100u);
}
