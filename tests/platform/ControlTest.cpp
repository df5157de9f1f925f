/*
 * Tests the control socket, the instance lock and the signal watcher from outside, mostly through
 * the same calls a client would use. Each server test enters a temporary run folder, starts a
 * ControlServer on kControlSocketName with handlers, sends commands with SendControlCommand and
 * checks the result code, the reply text and which handlers ran. The result codes the tests rely
 * on are 0 for an accepted command, 1 for a refused one or an ERR reply, and -1 when nothing is
 * listening. Some tests fork a child so it can run as another user or exhaust descriptors without
 * affecting the test process.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/Signals.h"
#include "tests/support/ProcStat.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

using zadiz_test::CpuTicks;
using zadiz_test::TempRunFolder;

namespace {

// Collects the names of handler calls so each case can check exactly which handler ran, and with
// what arguments.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string &s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    // Hands back every call so far and leaves the list empty, so one case's calls never show up in
    // the next case.
    return std::exchange(calls, {});
  }
  // Each handler records its call and answers with it, as the platform answers with what it did.
  std::string Answer(const std::string &s) {
    Add(s);
    return "OK " + s;
  }
  ControlHandlers Handlers() {
    ControlHandlers h;
    h.onShow = [this] { return Answer("show"); };
    h.onQuit = [this] { return Answer("quit"); };
    h.onReload = [this] { return Answer("reload"); };
    // A reply of several lines, so the case table can check that newlines reach the client
    // unchanged.
    h.onStatus = [this] { return Answer("status") + "\nrow 0\nrow 1"; };
    h.onKeys = [this](int line, const std::string &text) {
      return Answer("keys " + std::to_string(line) + "|" + text);
    };
    h.onHangup = [this](int line) {
      // Records the call but answers without "OK"; the case table expects this to reach the client
      // as result 1 with the handler's own text as the reply.
      if (line == 7) {
        Add("hangup 7");
        return std::string("ERR no line 7");
      }
      return Answer("hangup " + std::to_string(line));
    };
    return h;
  }
};

// Leaves a socket file behind as a crashed run would.
void MakeStaleSocket(const char *path) {
  // Binding creates the socket file, and closing without unlinking leaves a file that nothing
  // listens on.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace

TEST(ControlServer, CommandsRepliesAndHandlers) {
  TempRunFolder dir{TempRunFolder::kEnter};
  Recorder rec;
  ControlServer server;
  ASSERT_EQ(server.Start(kControlSocketName, rec.Handlers()), 0);
  struct Case {
    std::string command;
    int result;
    std::string call;        // "" when no handler may run
    std::string reply = {};  // when given: the whole answer the client receives
  } cases[] = {
      {"show", 0, "show", "OK show"},
      {"quit", 0, "quit"},
      {"reload\r", 0, "reload"},
      {"status", 0, "status", "OK status\nrow 0\nrow 1"},
      {"status 3", 1, ""},
      {"hangup 2", 0, "hangup 2", "OK hangup 2"},
      {"hangup 7", 1, "hangup 7", "ERR no line 7"},
      {"hangup", 1, ""},
      {"hangup 2 now", 1, ""},
      {"hangup -2", 1, ""},
      {"keys 3 12#*", 0, "keys 3|12#*"},
      {"keys 0", 0, "keys 0|"},
      {"keys 5 a b", 0, "keys 5|a b"},
      {"keys x 1", 1, ""},
      {"keys -1 1", 1, ""},
      {"keys 99999999999 1", 1, ""},
      {"keys", 1, ""},
      {"show now", 1, ""},
      {"SHOW", 1, ""},
      {"bogus", 1, ""},
      {"", 1, ""},
      {std::string("sh\0ow", 5), 1, ""},
      {"\x01\x02\xff", 1, ""},
      {std::string(5000, 'k'), 1, ""},
  };
  // For each case, check the result code, then the whole reply when the case gives one, then that
  // exactly the expected handler ran, or none ran.
  for (const Case &c : cases) {
    // Cuts the trace to 40 characters so the 5000-byte command stays readable in failure output.
    SCOPED_TRACE(c.command.substr(0, 40));
    std::string reply;
    EXPECT_EQ(SendControlCommand(kControlSocketName, c.command, &reply), c.result) << reply;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply, c.reply);
    }
    auto calls = rec.Take();
    if (c.call.empty())
      EXPECT_TRUE(calls.empty());
    else
      EXPECT_EQ(calls, std::vector<std::string>{c.call});
  }
  server.Stop();
  struct stat st {};
  // Stop must unlink the socket file, so a later send finds no server and returns -1.
  EXPECT_NE(lstat(kControlSocketName, &st), 0) << "socket file must be removed";
  EXPECT_EQ(SendControlCommand(kControlSocketName, "show"), -1);
}

TEST(ControlServer, SilentClientsDoNotHoldUpOthers) {
  // More silent clients than the listen backlog of old and than the server keeps at once: a
  // command behind them is still answered at once, not after their timeouts one by one.
  TempRunFolder dir{TempRunFolder::kEnter};
  Recorder rec;
  ControlServer server;
  ASSERT_EQ(server.Start(kControlSocketName, rec.Handlers()), 0);
  std::vector<int> silent;
  // Opens 40 connections that never send anything; the command sent after them must not wait in
  // line behind their timeouts.
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kControlSocketName);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  uint32_t start = GetTickCount32();
  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "quit", &reply, 5000), 0) << reply;
  // Comparing the difference of two 32-bit tick counts still works if the counter wraps between
  // them.
  EXPECT_LT(GetTickCount32() - start, 900u);  // under one silent client's timeout
  EXPECT_EQ(rec.Take(), std::vector<std::string>{"quit"});
  for (int fd : silent) close(fd);
}

TEST(ControlServer, OwnerOnlyWhateverTheUmaskAndOtherUsersRefused) {
  TempRunFolder dir{TempRunFolder::kEnter};
  Recorder rec;
  ControlServer server;
  // With a umask of 0, a socket file created with default permissions would be open to all users,
  // so the check below shows that Start restricts the mode itself.
  mode_t old = umask(0);
  int started = server.Start(kControlSocketName, rec.Handlers());
  umask(old);
  ASSERT_EQ(started, 0);
  struct stat st {};
  ASSERT_EQ(lstat(kControlSocketName, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only root can switch to another user to test the peer check.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Even when the file is opened up by hand, a peer of another user is refused.
  ASSERT_EQ(chmod(kControlSocketName, 0666), 0);
  // Opens up both the socket file and its folder, so that only the server's own check of the peer
  // can refuse the other user.
  ASSERT_EQ(chmod(".", 0755), 0);
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipeFd[0]);
    // Drops to another group and user id; exit code 3 marks that the switch failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string reply;
    int rc = SendControlCommand(kControlSocketName, "quit", &reply, 3000);
    std::string out = std::to_string(rc) + " " + reply;
    // The child reports through the pipe because assertions made in a forked child never reach the
    // parent's test results.
    if (write(pipeFd[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(pipeFd[1]);
  char buf[128] = {};
  ssize_t n = read(pipeFd[0], buf, sizeof buf - 1);
  close(pipeFd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "1 ERR permission denied");
  EXPECT_TRUE(rec.Take().empty());
}

TEST(ControlServer, StaleSocketIsReplacedLiveOneIsNot) {
  TempRunFolder dir{TempRunFolder::kEnter};
  // A socket file is already there, yet the first Start must still succeed by replacing it.
  MakeStaleSocket(kControlSocketName);
  Recorder rec;
  ControlServer first;
  ASSERT_EQ(first.Start(kControlSocketName, rec.Handlers()), 0);
  ControlServer second;
  std::string error;
  // A second server on a socket that a live server still answers gets -2, and the first server
  // keeps working.
  EXPECT_EQ(second.Start(kControlSocketName, rec.Handlers(), &error), -2) << error;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "show"), 0);
  ControlServer partial;
  first.Stop();
  // Only onShow is set, so a command whose handler is missing gets "ERR unsupported" and result 1.
  ControlHandlers onlyShow;
  onlyShow.onShow = [] { return std::string("OK"); };
  ASSERT_EQ(partial.Start(kControlSocketName, onlyShow), 0);
  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "reload", &reply), 1);
  EXPECT_EQ(reply, "ERR unsupported");
}

TEST(InstanceLock, OneHolderPerFolder) {
  TempRunFolder dir{TempRunFolder::kEnter};
  InstanceLock a, b;
  // Acquire returns 0 when it takes the lock, 1 while another holder has it, and -1 when the lock
  // file cannot be created.
  EXPECT_EQ(a.Acquire(), 0);
  EXPECT_EQ(b.Acquire(), 1);
  a.Release();
  EXPECT_EQ(b.Acquire(), 0);
  InstanceLock c;
  EXPECT_EQ(c.Acquire("no/such/dir/ZaDiz.lock"), -1);
}

TEST(SignalWatcher, TermAndIntQuitHupReloads) {
  std::atomic<int> quits{0}, reloads{0};
  SignalWatcher w;
  ASSERT_EQ(w.Start([&] { ++quits; }, [&] { ++reloads; }), 0);
  SignalWatcher second;
  // Only one watcher may run at a time, so the second Start returns -1.
  EXPECT_EQ(second.Start([] {}, [] {}), -1);
  // SIGTERM and SIGINT each count as a quit and SIGHUP as a reload, giving 2 quits and 1 reload.
  raise(SIGTERM);
  raise(SIGINT);
  raise(SIGHUP);
  zadiz_test::WaitUntil([&] { return quits >= 2 && reloads >= 1; });
  w.Stop();
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(reloads, 1);
}

TEST(ControlServer, LongAnswerArrivesWhole) {
  TempRunFolder dir{TempRunFolder::kEnter};
  // About 300 KB, so the reply cannot arrive in a single read or write.
  const std::string grid = "OK 5000 lines\n" + std::string(300000, 'x');
  ControlHandlers h;
  h.onStatus = [&] { return grid; };
  ControlServer server;
  ASSERT_EQ(server.Start(kControlSocketName, h), 0);
  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "status", &reply), 0);
  EXPECT_EQ(reply, grid);
}

namespace {

// Returns a connected descriptor, or -1 after closing the socket when connect fails.
int ConnectUnix(const char *path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A server process that has run out of file descriptors still answers commands (with the
// descriptor it holds in reserve), and connections it cannot take do not make it spin.
TEST(ControlServer, OutOfDescriptorsItAnswersAndDoesNotSpin) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check needs descriptors of its own to look at memory, and reports a false
  // invalid object once the process has none left; the ThreadSanitizer build runs this test.
  GTEST_SKIP() << "needs a build without the undefined-behaviour sanitizer";
#endif
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    ControlServer server;
    ControlHandlers h;
    h.onStatus = [] { return std::string("OK status"); };
    if (server.Start(kControlSocketName, h) != 0) _exit(2);
    // Finds the highest open descriptor number and caps the limit 16 above it, so that filling the
    // table with /dev/null opens takes few calls.
    int highest = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    rlimit lim{rlim_t(highest + 16), rlim_t(highest + 16)};
    setrlimit(RLIMIT_NOFILE, &lim);
    while (open("/dev/null", O_RDONLY) >= 0) {}
    // Tells the parent only after every free descriptor is used up.
    if (write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // Kills and reaps the child on every way out of the test, including a failed ASSERT.
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};

  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "status", &reply, 5000), 0);
  EXPECT_EQ(reply, "OK status");

  // Two silent clients: one takes the reserve until it times out, the other waits unaccepted.
  int a = ConnectUnix(kControlSocketName), b = ConnectUnix(kControlSocketName);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const long before = CpuTicks(child);
  usleep(800 * 1000);  // a window to measure the server's CPU time over
  const long used = CpuTicks(child) - before;
  // Less than a quarter second of CPU time over 0.8 s shows the server waits for the connection it
  // cannot accept instead of polling in a tight loop.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks in 0.8 s";
  close(a);
  close(b);
  // Once the silent clients close, the server can accept again; WaitUntil retries until the
  // reserve descriptor is free.
  EXPECT_TRUE(zadiz_test::WaitUntil(
      [&] { return SendControlCommand(kControlSocketName, "status", &reply, 3000) == 0; }));
  EXPECT_EQ(reply, "OK status");
}
