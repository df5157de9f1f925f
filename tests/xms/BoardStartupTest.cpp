// Board start-up against servers that misbehave: every wait ends with a time-out or at the
// moment the connection breaks, the log says what happened, and quit during start-up is prompt.
#include "tests/support/Process.h"
#include "tests/xms/FakeBoardServer.h"
#include "xms/XmsCard.h"
#include "xms/XmsLogOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace zadiz_test;

namespace {

std::string Read(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The board card made in this process against a fake server, with the driver's log kept.
struct CardStart {
  TempRunFolder folder{TempRunFolder::kStay, "zadiz-startup"};
  TagXmsContext ctx;
  std::mutex lock;
  std::vector<std::string> log;

  explicit CardStart(const FakeBoardServer &server) {
    ctx.cfg.serverAddr = "127.0.0.1";
    ctx.cfg.serverPort = server.Port();
    ctx.cfg.userName = "zadiz";
    ctx.cfg.userPwd = "zadiz";
    ctx.evtLog.SetFolder(folder.Path() + "/Log");
    SetXmsMessageHandler([](const char *, const char *) {});
    SetXmsLogObserver([this](const char *l) {
      std::lock_guard<std::mutex> g(lock);
      log.push_back(l);
    });
  }
  ~CardStart() {
    SetXmsLogObserver(nullptr);
    SetXmsMessageHandler(nullptr);
  }
  // Index of the first log line holding text, -1 when none does.
  int Find(const std::string &text, int from = 0) {
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = size_t(from); i < log.size(); ++i)
      if (log[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
  int Count(const std::string &text) {
    int n = 0;
    for (int i = Find(text); i >= 0; i = Find(text, i + 1)) ++n;
    return n;
  }
};

}  // namespace

TEST(BoardStartup, EachStallEndsWithAClearMessage) {
  {
    // Discovery that never ends: the wait runs out and says how much was found.
    FakeBoardServer server(FakeBoardServer::kNoDiscovery);
    CardStart start(server);
    start.ctx.discoveryWaitMs = 500;
    TagXmsCard card(start.ctx);
    EXPECT_EQ(card.telCount, 0);
    EXPECT_GE(start.Find("Device discovery did not finish within 0 s; using the 0 line devices"),
              0);
    EXPECT_LT(start.Find("All Devices is Open OK."), 0);
  }
  {
    // The connection breaks during discovery: start-up stops waiting at once (the discovery
    // wait is left at its full minute) and keeps the lines reported so far.
    FakeBoardServer server(FakeBoardServer::kBreakDiscovery);
    CardStart start(server);
    const auto began = std::chrono::steady_clock::now();
    TagXmsCard card(start.ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(card.telCount, 1);
    EXPECT_GE(start.Find("Board server connection lost during start-up"), 0);
    EXPECT_LT(start.Find("All Devices is Open OK."), 0);
  }
  {
    // Board devices that never open are waited for together, not one DSP after the other.
    FakeBoardServer server(FakeBoardServer::kNoOpens, 3);
    CardStart start(server);
    start.ctx.boardOpenWaitMs = 300;
    TagXmsCard card(start.ctx);
    EXPECT_EQ(card.telCount, 3);
    EXPECT_EQ(start.Count("bord->Open()."), 3);
    EXPECT_EQ(start.Count("did not open within 0 s."), 3);
    int firstTimeout = start.Find("did not open within");
    for (int i = start.Find("bord->Open()."); i >= 0; i = start.Find("bord->Open().", i + 1))
      EXPECT_LT(i, firstTimeout);
    EXPECT_GE(start.Find("Line device 'INTCH.CAS.3.0.0' did not open within 2 s."), 0);
    EXPECT_LT(start.Find("All Devices is Open OK."), 0);
  }
}

// quit while the platform waits for the board server ends start-up at once, whether the server
// has not answered the login yet or has not finished its discovery (a minute's wait).
TEST(BoardStartup, QuitDuringStartUpIsPrompt) {
  for (FakeBoardServer::Mode mode : {FakeBoardServer::kSilent, FakeBoardServer::kNoDiscovery}) {
    SCOPED_TRACE(mode);
    FakeBoardServer server(mode);
    TempRunFolder folder(TempRunFolder::kStay, "zadiz-startup");
    const std::string dir = folder.Path();
    std::ofstream(dir + "/ZaDizRun.cfg") << "VIR_LINES_NUM = 1\nIS_WRITE_LOG = 1\n"
                                            "IS_IMMEDIATE_LOG = 1\nSOUND_DEVICE = null\n";
    std::ofstream(dir + "/XMS.cfg") << "SERVER_ADDR = 127.0.0.1\nSERVER_PORT = " << server.Port()
                                    << "\nUSER_NAME = zadiz\nUSER_PWD = zadiz\n";
    pid_t pid = Spawn({"--headless", "--dir", dir}, dir + "/zadiz");
    // Signalled once it is waiting on the server: connected, or asked for the device list.
    ASSERT_TRUE(WaitUntil([&] {
      return mode == FakeBoardServer::kSilent ? server.Connected() : server.AskedForDevices();
    })) << Read(dir + "/zadiz.err");
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(20)), 0) << Read(dir + "/zadiz.err");
    std::string log;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("msg_log", 0) == 0 && !e.is_symlink())
        log += Read(e.path());  // msg_log.txt may be the link to the current dated file
    EXPECT_NE(log.find("Board start-up stopped: quit requested."), std::string::npos) << log;
    // The login and the discovery were given up, not waited out.
    EXPECT_EQ(log.find("FAIL. ret="), std::string::npos) << log;
    EXPECT_EQ(log.find("Device discovery did not finish"), std::string::npos) << log;
  }
}
