// The real platform running scripts on virtual lines: print output, LinesList.txt, start-up and
// shutdown logs, reload, Exit statuses and quitting while a script sleeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

// String, number and date builtins printed one after the other, each result followed by '|'.
const char *kBuiltinsScript = R"(// builtins at work
s = "Hello, ZaDiz"
n = 0
r = ""
Strlen(s, n)
Print(n)
Print("|")
Substr(s, 7, 5, r)
Print(r)
Print("|")
Strstr(s, "ZaDiz", n)
Print(n)
Print("|")
u = s
Upper(u)
Print(u)
Print("|")
Lower(u)
Print(u)
Print("|")
t = "   pad  "
Trim(t)
Print(t)
Print("|")
Repeatstr(r, "ab", 3)
Print(r)
Print("|")
Hex(255, 4, r)
Print(r)
Print("|")
Asc("A", 0, n)
Print(n)
Print("|")
Chr(66, r)
Print(r)
Print("|")
Int("42", n)
Print(n + 1)
Print("|")
f = 0.0
Float("2.5", f)
Print(f * 2)
Print("|")
Str(7, 4, 0, r)
Print(r)
Print("|")
AfterDaysDate(20240228, 2, r)
Print(r)
Print("|")
n = Strcmp("abc", "ABC", 0, 1)
Print(n)
Print("|")
items = 0
AnlyStr("a,b,c", ",", items)
Print(items[1])
Print("|")
Len(items, n)
Print(n)
Print("|")
Replstr(s, 0, 5, "Howdy")
Print(s)
Print("|")
Print(items)
Sleep(0)
)";

// Each piece traces one call of the script above. Strlen of "Hello, ZaDiz" is 12. Substr from 7
// for 5 gives "ZaDiz", so Substr counts from 0, while Strstr reports 8 for the same text, so it
// counts from 1. Hex pads 255 to four digits, giving 00ff. Float 2.5 times 2 prints as "5.". Str
// pads 7 to width 4. Two days after 20240228 is 20240301 because 2024 has a 29 February. The array
// prints in braces with CRLF line ends, and no '|' follows it.
const char *kBuiltinsOutput =
    "12|ZaDiz|8|HELLO, ZADIZ|hello, zadiz|pad|ababab|00ff|65|B|43|5.|   7|20240301|0|b|3|Howdy, "
    "ZaDiz|"
    "{\r\n0:\"a\",\r\n1:\"b\",\r\n2:\"c\"\r\n}";

// Returns the first entry, in directory order, whose name starts with msg_log. This may be a dated
// file or a fixed msg_log.txt. Returns an empty string when there is none.
std::string MainLogText() {
  for (auto &e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("msg_log", 0) == 0)
      return TempRunFolder::ReadFile(e.path().string());
  return {};
}

// Every text in order, each after the previous one; the first one missing is reported.
std::string MissingInOrder(const std::string &log, const std::vector<std::string> &texts) {
  // Each text is searched for in square brackets, starting at or after the previous match. For
  // "[a][b]" with texts {"b", "a"}, "[b]" is found at 3 and pos becomes 4, so "a" is not found
  // after it and "a" is returned. An empty result means all were found, which is why callers
  // compare with "".
  size_t pos = 0;
  for (const std::string &t : texts) {
    size_t at = log.find("[" + t + "]", pos);
    if (at == std::string::npos) return t;
    pos = at + t.size();
  }
  return {};
}

struct PlatformRun : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  // pid stays -1 until Start runs, so TearDown leaves alone a test that never started a process.
  pid_t pid = -1;
  void Start() {
    // An ASSERT in this void helper ends only the helper, not the test calling it.
    pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
    ASSERT_TRUE(WaitUntil([] { return ShowsMainLog(TempRunFolder::ReadFile("run.out")); }))
        << TempRunFolder::ReadFile("run.err");
  }
  void TearDown() override {
    // WNOHANG makes waitpid return 0 only while the child still runs. A process already reaped by
    // WaitExit gives -1 and is not killed again.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST_F(PlatformRun, RunsScriptsReloadsAndQuitsWhileASleepWaits) {
  TempRunFolder::WriteFile(
      "ZaDizRun.cfg",
      "VIR_LINES_NUM = 2\nSOUND_DEVICE = null\nIS_WRITE_LOG = 2\nLANGUAGE_TYPE = English\n"
      "LOAD_DELAY = 5\nDISP_DELAY = 100\n0 = builtins.zs\n1 = scripts\\loop.zs\n");
  fs::create_directory("scripts");
  TempRunFolder::WriteFile("builtins.zs", kBuiltinsScript);
  TempRunFolder::WriteFile("scripts/loop.zs", "Print(\"v1 \")\nSleep(0.05)\n");
  Start();
  // The start-up summary on stdout counts the two lines as virtual.
  EXPECT_NE(TempRunFolder::ReadFile("run.out").find("Lines:2: Ex:0, In:0, Vir:2, Ip:0"),
            std::string::npos);
  // Line N prints into _stdoutN.txt and reports errors in errmsgN.txt. The output must match
  // exactly: nothing before, after or between the pieces.
  ASSERT_TRUE(WaitUntil([] { return TempRunFolder::ReadFile("_stdout0.txt") == kBuiltinsOutput; }))
      << TempRunFolder::ReadFile("_stdout0.txt") << TempRunFolder::ReadFile("errmsg0.txt");
  // loop.zs has no loop of its own, so "v1 v1 " shows the line running the script again after it
  // ends.
  ASSERT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("_stdout1.txt").rfind("v1 v1 ", 0) == 0;
  })) << TempRunFolder::ReadFile("errmsg1.txt");
  EXPECT_EQ(TempRunFolder::ReadFile("LinesList.txt"),
            "linesCount: 2\n"
            "Line  Type  Name\n"
            "------------------------------------\n"
            "     0  VIR   VirtualLine0#\n"
            "     1  VIR   VirtualLine1#\n"
            "==============================================\n"
            "Lines by type:\n"
            "0-1 = VIR  (2)\n"
            "==============================================\n");

  // The new text must appear at the start of the file, so after the reload the line's output file
  // starts over rather than growing from the v1 output.
  TempRunFolder::WriteFile("scripts/loop.zs", "Print(\"v2 \")\nSleep(0.05)\n");
  EXPECT_EQ(RunZadiz({"--ctl", "reload", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("_stdout1.txt").rfind("v2 ", 0) == 0;
  })) << TempRunFolder::ReadFile("_stdout1.txt");

  // Line 0 waits in Sleep(0): quitting halts it at once.
  uint32_t start = GetTickCount32();
  // The quit command's own status is 0 once the request is handed over; the shutdown itself is
  // checked through the log below.
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  // Timed to the platform's last log line: the process's exit after it belongs to the sanitizer's
  // leak scan, which a loaded machine can stretch by seconds.
  EXPECT_TRUE(WaitUntil([] { return MainLogText().find("System Closed.\n") != std::string::npos; },
                        std::chrono::seconds(36)));
  // The tick counts are unsigned, so their difference stays right across a wrap of the counter
  // before the cast to int.
  EXPECT_LT(int(GetTickCount32() - start), 5000);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(36)), 0) << TempRunFolder::ReadFile("run.err");

  std::string mainLog = MainLogText();
  // The start-up steps and the run thread's steps interleave, so each chain is checked in order on
  // its own rather than as one sequence.
  EXPECT_EQ(MissingInOrder(
                mainLog, {"ZaDiz 0.1.0-DjXms", "Driver OK.", "TagMonitor()...", "TagMonitor() OK.",
                          "DispMonitor().", "Create : MainRunThread..", "ZaDiz shutting down."}),
            "")
      << mainLog;
  EXPECT_EQ(MissingInOrder(mainLog, {"Driver OK.", "MainRunThread()...", "Run Start ...",
                                     "Run End.", "ZaDiz shutting down."}),
            "")
      << mainLog;
  EXPECT_NE(mainLog.find("System Closed.\n"), std::string::npos);
  // RawLog.txt is a second log with finer steps, including each stage of closing the lines and
  // cards.
  std::string raw = TempRunFolder::ReadFile("RawLog.txt");
  EXPECT_EQ(MissingInOrder(raw, {"ZaDiz 0.1.0-DjXms", "MakeCardDrive() ...", "MakeCardDrive() OK.",
                                 "Init Lines ...", "Driver OK.", "InitSystem() OK."}),
            "")
      << raw;
  // MainRunThread starts before the start-up step logs InitSystem: its lines follow Driver OK.
  EXPECT_EQ(MissingInOrder(raw, {"Driver OK.",
                                 "CloseAllTelLine()...",
                                 "CloseAllTelLine().",
                                 "Run Start ...",
                                 "1:0, 'builtins.zs'",
                                 "0 Loading...",
                                 "Run End.",
                                 "isCloseing = true;",
                                 "delete pTelDrive;",
                                 "Driver Close...",
                                 "CloseAllTelLine()...",
                                 "CloseAllTelLine(): 1",
                                 "CloseAllTelLine(): 2",
                                 "CloseAllTelLine(): 3",
                                 "\tCloseAllTelLine()3: 1",
                                 "CloseAllTelLine(): 4",
                                 "CloseAllTelLine() OK.",
                                 "pPhyCard->FreeLine() OK.",
                                 "pSipCard->FreeLine() OK.",
                                 "pVirCard->FreeLine() OK.",
                                 "delete pVirCard OK.",
                                 "delete pSipCard OK.",
                                 "delete pPhyCard OK.",
                                 "Driver Closed.",
                                 "delete pMonitor;",
                                 "delete _logFp ...",
                                 "Close Ok."}),
            "")
      << raw;
}

TEST_F(PlatformRun, ExitArgumentGivesTheExitStatus) {
  struct Case {
    const char *script;
    int status;
  } cases[] = {{"Exit(0)\nSleep(0)\n", 0}, {"Exit(1)\nSleep(0)\n", 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    // Each case rewrites the same files in the same folder, and the previous process has already
    // exited.
    TempRunFolder::WriteFile(
        "ZaDizRun.cfg", "VIR_LINES_NUM = 1\nSOUND_DEVICE = null\nLOAD_DELAY = 5\n0 = exit.zs\n");
    TempRunFolder::WriteFile("exit.zs", std::string("Print(\"bye\")\n") + c.script);
    Start();
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(20)), c.status)
        << TempRunFolder::ReadFile("run.err");
    // Only "bye" is expected, so the first run's output does not carry over into the second.
    EXPECT_EQ(TempRunFolder::ReadFile("_stdout0.txt"), "bye");
  }
}
