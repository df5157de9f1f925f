// The real platform's monitor port watched by the zadiz-monitor console.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "MonitorClient.h"
#include "tests/support/Process.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/FreePort.h"

using namespace zadiz_test;

namespace {

// Runs the zadiz-monitor tool once against host:port and returns everything it printed. If popen
// fails, the result is empty.
std::string RunOnce(const std::string &target) {
  std::string cmd = std::string(ZADIZ_BINARY_DIR) + "/tools/zadiz-monitor " + target + " --once";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

TEST(MonitorPlatform, ConsoleSeesTheLineGrid) {
  TempRunFolder dir{TempRunFolder::kEnter};
  int port = FreePort();
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "VIR_LINES_NUM = 2\nSOUND_DEVICE = null\nLOAD_DELAY = 5\n"
                           "DISP_DELAY = 100\nLANGUAGE_TYPE = English\nMONITOR_PORT = " +
                               std::to_string(port) + "\nMONITOR_MAX_CONN = 2\n0 = info.zs\n");
  TempRunFolder::WriteFile("info.zs", "Sleep(0)\n");
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  // The platform announces its monitor server in run.out. On a timeout, its stderr is printed.
  ASSERT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("run.out").find("Monitor server on port") != std::string::npos;
  })) << TempRunFolder::ReadFile("run.err");

  zadiz_monitor::MonitorClient client;
  ASSERT_EQ(client.Connect("127.0.0.1:" + std::to_string(port)), "");
  ASSERT_TRUE(WaitUntil([&] {
    return client.Poll().empty() && client.Lines().size() == 2 &&
           client.Lines()[0].fields[2].text == "Running" &&
           client.Status().rfind("Connected:", 0) == 0;
  })) << client.Status();
  EXPECT_EQ(client.Lines()[1].fields[0].text, "1 : VirtualLine1#");
  EXPECT_EQ(client.Lines()[1].fields[2].text, "Unset");
  EXPECT_EQ(client.Lines()[1].fields[2].bg, 11);

  // The --once snapshot prints tab-separated rows and a Connected status line.
  std::string snapshot = RunOnce("127.0.0.1:" + std::to_string(port));
  EXPECT_NE(snapshot.find("\n0 : VirtualLine0#\t"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\tRunning\t"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\nConnected:"), std::string::npos) << snapshot;

  // A quit sent through --ctl must make the platform exit with status 0 within 36 seconds.
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(36)), 0);
}

}  // namespace
