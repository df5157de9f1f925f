// What a service manager and an operator see of the real zadiz: a start that cannot run any line
// fails, readiness and liveness reach systemd's notification socket, and the main log can be
// followed under one name and says in words what happened.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempRunFolder.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

// Plain substring test, shared by the checks on stderr, the log and notification messages.
bool Has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// Status 3 is the refusal to start for every case here. In each case stderr must say why, and must
// show neither a fallback to defaults nor a generic open error.
TEST(ServiceHealth, StartThatCannotRunAnyLineExitsWithStatusThreeAndSaysWhy) {
  struct Case {
    const char *what;
    const char *cfg;  // nullptr: no ZaDizRun.cfg
    const char *says;
  } cases[] = {
      {"no run configuration", nullptr, "ZaDizRun.cfg not found in "},
      {"a folder named like it", "", "\"ZaDizRun.cfg\" is a directory."},
      {"no lines at all", "VIR_LINES_NUM = 0\n", "no lines: no board lines, no SIP lines"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
    // cfg is null for no file, empty for a folder named ZaDizRun.cfg, and otherwise holds the
    // file's text.
    if (c.cfg && *c.cfg)
      zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg", c.cfg);
    else if (c.cfg)
      fs::create_directory("ZaDizRun.cfg");
    EXPECT_EQ(RunZadiz({"--headless", "--dir", dir.Path()}, "run"), 3);
    const std::string err = zadiz_test::TempRunFolder::ReadFile("run.err");
    EXPECT_TRUE(Has(err, c.says)) << err;
    EXPECT_TRUE(Has(err, "Not started.")) << err;
    EXPECT_FALSE(Has(err, "running with defaults")) << err;
    EXPECT_FALSE(Has(err, "File Open Error")) << err;
    // A refused start leaves no sign of having started and no control socket behind.
    EXPECT_FALSE(ShowsMainLog(zadiz_test::TempRunFolder::ReadFile("run.out")));
    EXPECT_FALSE(fs::exists("ZaDiz.ctl"));
  }
}

// A datagram socket standing in for systemd's notification socket.
class NotifyListener {
public:
  // The path is cut to one byte short of sun_path, so the zero-filled address stays
  // NUL-terminated. Bound() is false when either socket or bind fails.
  explicit NotifyListener(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  }
  // Unlinking removes the socket file that bind created, so the path can be bound again.
  ~NotifyListener() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool Bound() const { return bound_; }
  // Every message received so far, oldest first.
  const std::vector<std::string> &Messages() {
    // Drains without blocking and keeps every datagram across calls. Each datagram is one message,
    // and any part longer than 4096 bytes is dropped by recv.
    char buf[4096];
    for (ssize_t n; (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      messages_.emplace_back(buf, size_t(n));
    return messages_;
  }
  // Counts messages containing the text, at most once per message, over everything received so
  // far.
  int Count(const std::string &what) {
    int n = 0;
    for (const std::string &m : Messages()) n += Has(m, what);
    return n;
  }

private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  // Keeps growing for the listener's life, so counts never go down between polls.
  std::vector<std::string> messages_;
};

TEST(ServiceHealth, TellsTheServiceManagerReadyStatusWatchdogAndStopping) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "LANGUAGE_TYPE = English\nVIR_LINES_NUM = 2\nDISP_DELAY = "
                                       "5000\nSOUND_DEVICE = null\n0-1 = idle.zs\n");
  zadiz_test::TempRunFolder::WriteFile("idle.zs", "while (1)\n{\n  Sleep(1)\n}\n");
  NotifyListener listener(dir.File("notify.sock"));
  ASSERT_TRUE(listener.Bound());
  // The variables are set only around Spawn, so later runs in the same test process do not see
  // them.
  setenv("NOTIFY_SOCKET", dir.File("notify.sock").c_str(), 1);
  setenv("WATCHDOG_USEC", "400000", 1);  // pinged every 200 ms, well inside DISP_DELAY
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");

  // Exactly one READY=1: readiness is announced once, not repeated.
  ASSERT_TRUE(WaitUntil([&] { return listener.Count("READY=1") == 1; }))
      << zadiz_test::TempRunFolder::ReadFile("run.err");
  EXPECT_GE(listener.Count("STATUS=Lines:2: Ex:0, In:0, Vir:2, Ip:0"), 1);
  // At least five pings at 200 ms apiece shows the watchdog keeps firing over time.
  EXPECT_TRUE(WaitUntil([&] { return listener.Count("WATCHDOG=1") >= 5; }));
  // STOPPING=1 must be absent before quit and sent exactly once after it.
  EXPECT_EQ(listener.Count("STOPPING=1"), 0);
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(listener.Count("STOPPING=1"), 1);
}

TEST(ServiceHealth, MainLogLinkFollowsTheDatedFileAndTheLogSaysWhatFailed) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  zadiz_test::TempRunFolder::WriteFile(
      "ZaDizRun.cfg", "IS_WRITE_LOG = 1\nVIR_LINES_NUM = 1\nSOUND_DEVICE = null\n0 = bad.zs\n");
  // A syntax error: the platform keeps running, and the log names the line, the script, the return
  // code and the error file.
  zadiz_test::TempRunFolder::WriteFile("bad.zs", "x = = 1\n");
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] {
    return ShowsStarted(zadiz_test::TempRunFolder::ReadFile("run.out"));
  })) << zadiz_test::TempRunFolder::ReadFile("run.err");
  ASSERT_TRUE(WaitUntil([] { return fs::is_symlink("msg_log.txt"); }));
  const std::string target = fs::read_symlink("msg_log.txt").string();
  EXPECT_EQ(target.rfind("msg_log2", 0), 0u) << target;  // msg_logYYYYMMDD_hhmmss.txt
  EXPECT_TRUE(WaitUntil([] {
    return Has(zadiz_test::TempRunFolder::ReadFile("msg_log.txt"),
               "0: bad.zs failed to load (ret=-2), the line does not run: errors in errmsg0.txt");
  })) << zadiz_test::TempRunFolder::ReadFile("msg_log.txt");
  // The failed load must not also be reported as a success.
  EXPECT_FALSE(Has(zadiz_test::TempRunFolder::ReadFile("msg_log.txt"), "OK. ret="));
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid), 0);

  // A fixed-name log next: it takes the name back as a file of its own, the dated one untouched.
  const std::string dated = zadiz_test::TempRunFolder::ReadFile(target);
  // With IS_WRITE_LOG 0, msg_log.txt becomes a regular file, replacing the link made by the first
  // run.
  zadiz_test::TempRunFolder::WriteFile(
      "ZaDizRun.cfg", "IS_WRITE_LOG = 0\nVIR_LINES_NUM = 1\nSOUND_DEVICE = null\n");
  pid = Spawn({"--headless", "--dir", dir.Path()}, "run2");
  ASSERT_TRUE(WaitUntil([] {
    return ShowsStarted(zadiz_test::TempRunFolder::ReadFile("run2.out"));
  })) << zadiz_test::TempRunFolder::ReadFile("run2.err");
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(fs::is_symlink("msg_log.txt"));
  EXPECT_TRUE(Has(zadiz_test::TempRunFolder::ReadFile("msg_log.txt"), "System Closed."));
  EXPECT_EQ(zadiz_test::TempRunFolder::ReadFile(target), dated);
}

}  // namespace
