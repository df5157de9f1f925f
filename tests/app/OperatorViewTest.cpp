// What an operator of a headless platform sees: control commands that answer with what they did,
// the line grid, and warnings on stderr instead of silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/Process.h"

using namespace zadiz_test;

namespace {

// The control command's exit status and both streams it wrote.
struct Answer {
  int status;
  std::string out, err;
};

// Every call writes ctl.out and ctl.err again, so each Answer holds only its own command's output.
Answer Ctl(const std::string &dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--ctl");
  args.insert(args.end(), {"--dir", dir});
  int status = RunZadiz(args, "ctl");
  return {status, TempRunFolder::ReadFile("ctl.out"), TempRunFolder::ReadFile("ctl.err")};
}

TEST(OperatorView, CommandsAnswerWhatTheyDidAndWarningsReachStderr) {
  TempRunFolder dir{TempRunFolder::kEnter};
  // VIR_LINE_NUM is the misspelt key checked below; with it ignored, the platform has 2 virtual
  // lines.
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "VIR_LINES_NUM = 2\nSOUND_DEVICE = null\nLANGUAGE_TYPE = English\n"
                           "LOAD_DELAY = 5\nDISP_DELAY = 100\nTITLE1 = Caller\n"
                           "VIR_LINE_NUM = 5\n"  // misspelt
                           "0 = wait.zs\n1 = wait.zs\n");
  // A board server that is configured but not there; the previous start had 30 board lines.
  TempRunFolder::WriteFile("XMS.cfg",
                           "SERVER_ADDR = 127.0.0.1\nSERVER_PORT = 1\nUSER_NAME = zadiz\n");
  std::string list = "linesCount: 32\n线路号  类型  名称\n";
  for (int i = 0; i < 30; ++i) list += std::to_string(i) + "  DIG  line\n";
  list += "30  VIR  v0\n31  VIR  v1\n0-29 = DIG (30)\n30-31 = VIR (2)\n";
  TempRunFolder::WriteFile("LinesList.txt", list);
  TempRunFolder::WriteFile("wait.zs",
                           "WaitRing(1)\nPrint(\"up\")\nkeys = \"\"\nGetKeys(keys, 3, 30)\n"
                           "Print(keys)\nSleep(0)\n");
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] { return ShowsStarted(TempRunFolder::ReadFile("run.out")); }))
      << TempRunFolder::ReadFile("run.err");
  std::string err = TempRunFolder::ReadFile("run.err");
  EXPECT_NE(err.find("unknown key VIR_LINE_NUM (did you mean VIR_LINES_NUM?)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("the last start had 30 board lines"), std::string::npos) << err;
  EXPECT_NE(err.find("the virtual lines are now 0-1"), std::string::npos) << err;
  ASSERT_TRUE(WaitUntil([] { return TempRunFolder::ReadFile("_stdout1.txt") == "up"; }));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string answer;  // the start of the answer (stdout for OK, stderr for ERR)
  } cases[] = {
      {{"keys", "1", "42#"}, 0, "OK keys '42#' for line 1"},
      {{"keys", "7", "1"}, 1, "zadiz: ERR no line 7"},
      {{"hangup", "7"}, 1, "zadiz: ERR no line 7"},
      {{"hangup", "0"}, 0, "OK hung up line 0"},
      {{"show"}, 0, "OK no window"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Answer a = Ctl(dir.Path(), c.args);
    EXPECT_EQ(a.status, c.status);
    // OK answers go to stdout and ERR answers to stderr; each must start with the expected text.
    EXPECT_EQ((c.status == 0 ? a.out : a.err).rfind(c.answer, 0), 0u) << a.out << a.err;
  }
  EXPECT_TRUE(WaitUntil([] { return TempRunFolder::ReadFile("_stdout1.txt") == "up42"; }))
      << TempRunFolder::ReadFile("_stdout1.txt");

  Answer status = Ctl(dir.Path(), {"status"});
  EXPECT_EQ(status.status, 0);
  // The status answer starts with the line count and a header, followed by one row per line.
  EXPECT_EQ(status.out.rfind("OK 2 lines\nLINE  TYPE", 0), 0u) << status.out;
  EXPECT_NE(status.out.find("\n1     virtual  wait.zs"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(" on "), std::string::npos) << "colours in words: " << status.out;

  Answer reload = Ctl(dir.Path(), {"reload"});
  // The reload answer gives the number of lines it reloads.
  EXPECT_EQ(reload.out, "OK reloading 2 lines\n") << reload.err;
  EXPECT_EQ(Ctl(dir.Path(), {"quit"}).out, "OK quitting\n");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
}

}  // namespace
