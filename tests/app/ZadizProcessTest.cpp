// Runs the real zadiz binary in a temporary run folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

// lstat does not follow links, so only a socket named ZaDiz.ctl itself counts.
bool SocketReady() {
  struct stat st {};
  return lstat("ZaDiz.ctl", &st) == 0 && S_ISSOCK(st.st_mode);
}

// The main log of a run with IS_WRITE_LOG 0 keeps its fixed name.
std::string MainLog() { return TempRunFolder::ReadFile("msg_log.txt"); }

// The size check comes first so that s.size() - tail.size() cannot wrap for a short s.
bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct ZadizProcess : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  pid_t first = -1;
  // Numbers each start so that output tags run first1, first2 and so on.
  int starts = 0;
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kZadiz)) << kZadiz;
    // Every test starts from this configuration unless it rewrites the file. IS_WRITE_LOG 0 keeps
    // the main log at msg_log.txt.
    TempRunFolder::WriteFile("ZaDizRun.cfg", "IS_WRITE_LOG = 0\nDISP_DELAY = 100\n");
  }
  void StartFirst(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"--headless", "--dir", dir.Path()};
    // Extra arguments go after --dir.
    args.insert(args.end(), extra.begin(), extra.end());
    // Each start writes its own output files, so an earlier run's output cannot look like readiness.
    std::string tag = "first" + std::to_string(++starts);
    first = Spawn(args, tag);
    ASSERT_TRUE(WaitUntil([&] { return ShowsMainLog(TempRunFolder::ReadFile(tag + ".out")); }))
        << TempRunFolder::ReadFile(tag + ".err");
  }
  // Same cleanup as in the other fixtures: only a still-running child is killed and reaped.
  void TearDown() override {
    if (first > 0 && waitpid(first, nullptr, WNOHANG) == 0) {
      kill(first, SIGKILL);
      waitpid(first, nullptr, 0);
    }
  }
};

}  // namespace

TEST_F(ZadizProcess, SecondCopyExitsWithOneAndShowsTheFirst) {
  StartFirst();
  // Status 1 and the fixed message on stderr come from the second copy, and the first copy then
  // logs "ZaDiz Show".
  EXPECT_EQ(RunZadiz({"--headless", "--dir", dir.Path()}, "second"), 1);
  EXPECT_NE(TempRunFolder::ReadFile("second.err").find("程序已经启动！"), std::string::npos);
  EXPECT_TRUE(WaitUntil([] { return MainLog().find("ZaDiz Show") != std::string::npos; }))
      << MainLog();
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(ZadizProcess, QuitCommandAndSignalsEndWithStatusZero) {
  struct Case {
    const char *name;
    std::function<void(pid_t)> stop;
  } cases[] = {
      {"--ctl quit",
       [this](pid_t) {
         EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
       }},
      {"SIGTERM", [](pid_t pid) { kill(pid, SIGTERM); }},
      {"SIGINT", [](pid_t pid) { kill(pid, SIGINT); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log makes the start and end checks below see this case's run only.
    fs::remove("msg_log.txt");
    StartFirst();
    c.stop(first);
    EXPECT_EQ(WaitExit(first), 0) << TempRunFolder::ReadFile("first" + std::to_string(starts) +
                                                             ".err");
    std::string log = MainLog();
    // The log must begin exactly with this text, newline first, and end with System Closed.
    EXPECT_EQ(log.rfind("\nSystem Start...\n", 0), 0u) << log;
    EXPECT_TRUE(EndsWith(log, "System Closed.\n")) << log;
    // A clean exit removes the control socket file.
    EXPECT_FALSE(fs::exists("ZaDiz.ctl"));
  }
}

TEST_F(ZadizProcess, DeferredLogIsFlushedByTheRefreshTimer) {
  // IS_IMMEDIATE_LOG 0 defers writing, so the Show line reaches run.log only on a later flush,
  // which must come within 3 s.
  TempRunFolder::WriteFile(
      "ZaDizRun.cfg",
      "IS_WRITE_LOG = 1\nIS_IMMEDIATE_LOG = 0\nDISP_DELAY = 100\nLOG_FILE = run.log\n");
  StartFirst();
  auto logText = [] {
    // Finds the log by its "run" prefix, since the name on disk may differ from LOG_FILE. No other
    // file here starts with "run", because output tags are first*, ctl and so on.
    for (auto &e : fs::directory_iterator("."))
      if (e.path().filename().string().rfind("run", 0) == 0)
        return TempRunFolder::ReadFile(e.path().string());
    return std::string();
  };
  EXPECT_EQ(RunZadiz({"--ctl", "show", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_TRUE(WaitUntil([&] { return logText().find("ZaDiz Show") != std::string::npos; },
                        std::chrono::seconds(3)))
      << logText();
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(ZadizProcess, RestartsAfterACrashedRunAndReportsMissingCopies) {
  // Before any run, --ctl show finds no copy and ends with 1.
  EXPECT_EQ(RunZadiz({"--ctl", "show", "--dir", dir.Path()}, "ctl"), 1);
  StartFirst();
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  // SIGKILL gives no chance to clean up, so the socket file is left behind. The second start must
  // succeed despite it.
  ASSERT_TRUE(SocketReady()) << "a killed run leaves its socket file";
  StartFirst();
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(ZadizProcess, VersionHelpAndUsageErrors) {
  EXPECT_EQ(RunZadiz({"--version"}, "v"), 0);
  EXPECT_EQ(TempRunFolder::ReadFile("v.out").rfind("zadiz ", 0), 0u);
  EXPECT_EQ(RunZadiz({"--help"}, "h"), 0);
  // Status 2 for an unknown option, with usage on stderr. Status 1 for a run folder that does not
  // exist.
  EXPECT_EQ(RunZadiz({"--bogus"}, "b"), 2);
  EXPECT_NE(TempRunFolder::ReadFile("b.err").find("usage:"), std::string::npos);
  EXPECT_EQ(RunZadiz({"--dir", "/no/such/folder"}, "d"), 1);
}

// The installed layout: configuration in one folder (/etc/zadiz), logs in another
// (/var/log/zadiz), scripts, lock and control socket in the run folder (/var/lib/zadiz).
TEST_F(ZadizProcess, ReadsConfigurationAndWritesLogsInTheirOwnFolders) {
  // These two folders are not entered; only dir is the current folder.
  TempRunFolder conf, logs;
  // The platform names its folders by their real paths.
  const std::string confPath = fs::canonical(conf.Path()), logsPath = fs::canonical(logs.Path());
  fs::remove("ZaDizRun.cfg");  // only the configuration folder has one
  conf.Write("ZaDizRun.cfg",
             "IS_WRITE_LOG = 2\nDISP_DELAY = 100\nVIR_LINES_NUM = 2\nLANGUAGE_TYPE = English\n"
             "0 = scripts\\idle.zs\n1 = scripts\\idle.zs\n");
  // NOT_A_SIP_KEY is unknown; the warning about it shows which SIP.cfg was read.
  conf.Write("SIP.cfg", "SIP_LINES_NUM = 0\nNOT_A_SIP_KEY = 1\n");
  fs::create_directory("scripts");
  TempRunFolder::WriteFile("scripts/idle.zs", "while (1)\n{\n  Sleep(1)\n}\n");

  first =
      Spawn({"--headless", "--dir", dir.Path(), "--config", conf.Path(), "--log-dir", logs.Path()},
            "run");
  ASSERT_TRUE(WaitUntil([] { return ShowsMainLog(TempRunFolder::ReadFile("run.out")); }))
      << TempRunFolder::ReadFile("run.err");
  EXPECT_NE(TempRunFolder::ReadFile("run.out").find("Main log: " + logsPath + "/msg_log"),
            std::string::npos)
      << TempRunFolder::ReadFile("run.out");
  // SIP.cfg was read where ZaDizRun.cfg was: its unknown key is reported under its full name.
  const std::string err = TempRunFolder::ReadFile("run.err");
  EXPECT_NE(err.find(confPath + "/SIP.cfg"), std::string::npos) << err;
  EXPECT_NE(err.find("NOT_A_SIP_KEY"), std::string::npos) << err;

  std::string status;
  // Each poll runs --ctl status again, overwriting status.out, until both lines report Running.
  EXPECT_TRUE(WaitUntil([&] {
    RunZadiz({"--ctl", "status", "--dir", dir.Path()}, "status");
    status = TempRunFolder::ReadFile("status.out");
    return status.rfind("OK 2 lines", 0) == 0 && status.find("Running") != std::string::npos;
  })) << status;
  // Upper-casing lets the check find the script whatever case the status uses for it.
  std::string upper = status;
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(upper.find("SCRIPTS\\IDLE.ZS"), std::string::npos) << status;
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_EQ(WaitExit(first), 0);

  // With IS_WRITE_LOG 2, msg_log.txt in the log folder is a link.
  EXPECT_TRUE(fs::is_symlink(logs.File("msg_log.txt")));
  EXPECT_NE(logs.Read("msg_log.txt").find("Configuration folder " + confPath), std::string::npos)
      << logs.Read("msg_log.txt");
  EXPECT_TRUE(fs::exists(logs.File("RawLog.txt")));
  // No log may be written into the run folder.
  for (auto &e : fs::directory_iterator("."))
    EXPECT_TRUE(e.path().filename().string().rfind("msg_log", 0) != 0 &&
                e.path().filename() != "RawLog.txt")
        << e.path() << " written in the run folder";

  // A configuration folder that does not exist is refused with status 1, and stderr names it.
  EXPECT_EQ(RunZadiz({"--headless", "--dir", dir.Path(), "--config", "/no/such/folder"}, "bad"), 1);
  EXPECT_NE(TempRunFolder::ReadFile("bad.err").find("configuration folder /no/such/folder"),
            std::string::npos);
}
