// The real zadiz and zss-protect binaries fed what a careless operator gives them: run
// configurations that are folders, FIFOs or devices, overlapping or absurd settings, scripts that
// are FIFOs or protected, and keys for a line that does not exist.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ScriptSource.h"
#include "tests/support/Process.h"
#include "tests/support/TempRunFolder.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

// Restarting one byte after each match also counts overlapping matches.
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test runs inside a fresh folder. pid holds the running platform so TearDown can stop it if
// a test ends early.
struct Hardening : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  pid_t pid = -1;
  // Numbers the runs so each start writes its own run1.out, run2.err and so on.
  int runs = 0;
  // Starts the platform, waits until it is up, quits it; returns its stderr.
  std::string RunAndQuit(const std::vector<std::string> &ctl = {}) {
    std::string tag = "run" + std::to_string(++runs);
    pid = Spawn({"--headless", "--dir", dir.Path()}, tag);
    EXPECT_TRUE(WaitUntil([&] { return ShowsMainLog(TempRunFolder::ReadFile(tag + ".out")); }))
        << TempRunFolder::ReadFile(tag + ".err");
    // The optional control command is sent while the platform is up. Its answer is not checked,
    // since the tests read the log instead.
    if (!ctl.empty()) {
      std::vector<std::string> args{"--ctl"};
      args.insert(args.end(), ctl.begin(), ctl.end());
      args.insert(args.end(), {"--dir", dir.Path()});
      RunZadiz(args, "ctl");
    }
    EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    // Cleared once the process has been reaped, so TearDown sends no signal to a process that has
    // already exited.
    pid = -1;
    return TempRunFolder::ReadFile(tag + ".err");
  }
  void TearDown() override {
    // WNOHANG returns 0 while the child still runs. It is then killed and reaped, so the next test
    // does not meet a leftover platform.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST_F(Hardening, RunConfigurationThatIsNoFileGetsOneClearMessage) {
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *message;
  } cases[] = {
      {"folder", [] { fs::create_directory("ZaDizRun.cfg"); }, "\"ZaDizRun.cfg\" is a directory."},
      {"FIFO", [] { mkfifo("ZaDizRun.cfg", 0600); }, "\"ZaDizRun.cfg\" is not a regular file."},
      {"endless device", [] { fs::create_symlink("/dev/zero", "ZaDizRun.cfg"); },
       "\"ZaDizRun.cfg\" is not a regular file."},
      {"overlapping lines",
       [] {
         TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 2\n0-1 = a.zs\n1 = b.zs\n");
       },
       "lines overlap"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The error_code overload keeps a missing entry, or the folder left by the first case, from
    // throwing.
    fs::remove_all("ZaDizRun.cfg", ec);
    c.make();
    // No line can run: the platform says so once and does not stay up looking healthy.
    EXPECT_EQ(RunZadiz({"--headless", "--dir", dir.Path()}, "run"), 3);
    std::string err = zadiz_test::TempRunFolder::ReadFile("run.err");
    // The message must appear exactly once, not once per attempt or per line.
    EXPECT_EQ(Count(err, c.message), 1u) << err;
    EXPECT_EQ(err.find("File Open Error"), std::string::npos) << err;
  }
}

TEST_F(Hardening, AbsurdLineCountIsClampedAndMissingLineNamedInTheLog) {
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "IS_WRITE_LOG = 0\nVIR_LINES_NUM = 99999999999999999999\n");
  std::string err = RunAndQuit({"keys", "99999", "12"});
  std::string log = TempRunFolder::ReadFile("msg_log.txt");
  EXPECT_NE(log.find("VIR_LINES_NUM = 2147483647 is out of range 0..5120, using 5120"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_NE(log.find("Keys for line 99999 ignored: no such line (lines 0-5119)."),
            std::string::npos);
  // The clamp still leaves lines to run.
  EXPECT_EQ(log.find("no lines are loaded"), std::string::npos);
}

TEST_F(Hardening, CheckModeRefusesFifosAndReadsProtectedScriptsAsThePlatformDoes) {
  ASSERT_EQ(mkfifo("pipe.zs", 0600), 0);
  // The 5-second limit catches a check that blocks on opening a FIFO that has no writer.
  EXPECT_EQ(WaitExit(Spawn({"--check", "pipe.zs"}, "fifo"), std::chrono::seconds(5)),
            1);  // not -1: no hang
  TempRunFolder::WriteFile("plain.zs", "x = 1\nPrint(x)\n");
  // A protected copy of the same text must check as cleanly as the plain one.
  TempRunFolder::WriteFile("prot.zs", ProtectScriptText("x = 1\nPrint(x)\n", 0x00ABCDEF));
  EXPECT_EQ(RunZadiz({"--check", "plain.zs"}, "plain"), 0) << TempRunFolder::ReadFile("plain.out");
  EXPECT_EQ(RunZadiz({"--check", "prot.zs"}, "prot"), 0) << TempRunFolder::ReadFile("prot.out");
}
