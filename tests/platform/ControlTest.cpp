#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/Signals.h"
#include "tests/platform/TestTempDir.h"

namespace {

struct Recorder {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string &s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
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
    h.onStatus = [this] { return Answer("status") + "\nrow 0\nrow 1"; };
    h.onKeys = [this](int line, const std::string &text) {
      return Answer("keys " + std::to_string(line) + "|" + text);
    };
    h.onHangup = [this](int line) {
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
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace

TEST(ControlServer, CommandsRepliesAndHandlers) {
  TestTempDir dir;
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
  for (const Case &c : cases) {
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
  EXPECT_NE(lstat(kControlSocketName, &st), 0) << "socket file must be removed";
  EXPECT_EQ(SendControlCommand(kControlSocketName, "show"), -1);
}

TEST(ControlServer, SilentClientDoesNotBlockTheNextOne) {
  TestTempDir dir;
  Recorder rec;
  ControlServer server;
  ASSERT_EQ(server.Start(kControlSocketName, rec.Handlers()), 0);
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, kControlSocketName);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  uint32_t start = GetTickCount32();
  EXPECT_EQ(SendControlCommand(kControlSocketName, "show", nullptr, 5000), 0);
  EXPECT_LT(GetTickCount32() - start, 3000u);
  close(silent);
}

TEST(ControlServer, StaleSocketIsReplacedLiveOneIsNot) {
  TestTempDir dir;
  MakeStaleSocket(kControlSocketName);
  Recorder rec;
  ControlServer first;
  ASSERT_EQ(first.Start(kControlSocketName, rec.Handlers()), 0);
  ControlServer second;
  std::string error;
  EXPECT_EQ(second.Start(kControlSocketName, rec.Handlers(), &error), -2) << error;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "show"), 0);
  ControlServer partial;
  first.Stop();
  ControlHandlers onlyShow;
  onlyShow.onShow = [] { return std::string("OK"); };
  ASSERT_EQ(partial.Start(kControlSocketName, onlyShow), 0);
  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "reload", &reply), 1);
  EXPECT_EQ(reply, "ERR unsupported");
}

TEST(InstanceLock, OneHolderPerFolder) {
  TestTempDir dir;
  InstanceLock a, b;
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
  EXPECT_EQ(second.Start([] {}, [] {}), -1);
  raise(SIGTERM);
  raise(SIGINT);
  raise(SIGHUP);
  for (int i = 0; i < 200 && (quits < 2 || reloads < 1); ++i) SleepMs(5);
  w.Stop();
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(reloads, 1);
}

TEST(ControlServer, LongAnswerArrivesWhole) {
  TestTempDir dir;
  const std::string grid = "OK 5000 lines\n" + std::string(300000, 'x');
  ControlHandlers h;
  h.onStatus = [&] { return grid; };
  ControlServer server;
  ASSERT_EQ(server.Start(kControlSocketName, h), 0);
  std::string reply;
  EXPECT_EQ(SendControlCommand(kControlSocketName, "status", &reply), 0);
  EXPECT_EQ(reply, grid);
}
