// SIP lines of the real headless platform under bad input from sipp on loopback (malformed
// requests, requests of no dialog, floods past the line count and the request rate), and the
// transports and mid-call changes a plain call does not touch: TCP, IPv6, a re-INVITE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

// Answers every call and prints the number called once it has hung up. A "hold" call lasts
// until the caller ends it; "move" reports where its audio goes after the caller had time to
// move it; "where" reports the caller's signalling and audio addresses. A "flood" call keeps its
// line a moment after the caller's hang-up (a line is woken at once by the BYE, so without it
// two lines could keep pace with the whole flood and never be found busy).
const char *kServe = R"(
r = WaitRing(1)
callee = ""
GetCalleeId(callee)
if (callee == "hold")
{
  Record("hold.wav", 30)
}
if (callee == "move")
{
  Sleep(1.5)
}
if (callee == "move" || callee == "where")
{
  a = ""
  SipGetDestAddr("", a)
  b = ""
  SipGetDestAddr("rtp", b)
  Print(a + " " + b + "|")
}
Sleep(0.2)
Hangup()
if (callee == "flood")
{
  Sleep(0.3)
}
Print(callee + "|")
)";

pid_t SippRun(std::vector<std::string> args, const std::string &tag) {
  args.insert(args.begin(), {"sipp", "-nostdin", "-timeout", "30s", "-trace_err"});
  return SpawnTool(args, tag);
}

std::string UdpPort() { return std::to_string(FreePort(SOCK_DGRAM)); }

// The text of the first file in the run folder whose name starts with prefix and ends with suffix.
std::string FileLike(const std::string &prefix, const std::string &suffix) {
  for (auto &e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return TempRunFolder::ReadFile(name);
  }
  return {};
}

struct SipServe : SipPlatform {
  std::string target;
  void StartServing(int lines, const std::string &sipCfgExtra = "") {
    Configure(0, "LANGUAGE_TYPE = English\n",
              lines == 1 ? "0 = serve.zs\n" : "0 = serve.zs\n1 = serve.zs\n");
    WriteSipCfg(lines, sipCfgExtra);
    TempRunFolder::WriteFile("serve.zs", kServe);
    target = "127.0.0.1:" + std::to_string(sipPort);
    Start();
  }
};

}  // namespace

TEST_F(SipServe, MalformedRequestsAndFloodsLeaveEveryLineAnswering) {
  StartServing(2, "SIP_MAX_RPS = 20\n");
  pid_t bad = SippRun({"-sf", kScenarios + "/malformed.xml", "-s", "nobody", "-i", "127.0.0.1",
                       "-p", UdpPort(), "-m", "1", "-set", "hugepad", std::string(40000, 'x'),
                       "-set", "longpad", std::string(6000, 'y'), target},
                      "malformed");
  pid_t tags = SippRun({"-sf", kScenarios + "/wrong_tags.xml", "-s", "hold", "-i", "127.0.0.1",
                        "-p", UdpPort(), "-mp", UdpPort(), "-m", "1", target},
                       "tags");
  EXPECT_EQ(WaitExit(bad, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("malformed.out");
  EXPECT_EQ(WaitExit(tags, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("tags.out");

  // More calls at once than lines, and more requests a second than allowed, from an address of
  // their own: the request rate counts per address, and the calls after it come from another.
  pid_t flood =
      SippRun({"-sf", kScenarios + "/flood.xml", "-s", "flood", "-i", "127.0.0.2", "-p", UdpPort(),
               "-mp", UdpPort(), "-m", "60", "-l", "60", "-r", "300", "-trace_logs", target},
              "flood");
  EXPECT_EQ(WaitExit(flood, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("flood.out");
  std::string floodLog = FileLike("flood_", "_logs.log");
  EXPECT_NE(floodLog.find("busy"), std::string::npos) << floodLog;
  EXPECT_NE(floodLog.find("limited"), std::string::npos) << floodLog;

  // No line is stuck: two calls at once are each answered, one on each line. The flood's last
  // calls end with the caller's BYE while their scripts still finish the round, so the two calls
  // come once both scripts wait for a call again.
  auto bothWaiting = [&] {
    RunZadiz({"--ctl", "status", "--dir", dir.Path()}, "status");
    const std::string s = TempRunFolder::ReadFile("status.out");
    int n = 0;
    for (size_t at = s.find("WaitRing("); at != std::string::npos; at = s.find("WaitRing(", at + 1))
      ++n;
    return n == 2;
  };
  ASSERT_TRUE(WaitUntil(bothWaiting)) << TempRunFolder::ReadFile("status.out");
  pid_t calls =
      SippRun({"-sf", kScenarios + "/call_answered.xml", "-s", "ok", "-i", "127.0.0.1", "-p",
               UdpPort(), "-mp", UdpPort(), "-m", "2", "-l", "2", "-r", "50", target},
              "calls");
  EXPECT_EQ(WaitExit(calls, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("calls.out");
  // (A flood call may still end after them.)
  for (const char *out : {"_stdout0.txt", "_stdout1.txt"})
    EXPECT_TRUE(WaitUntil([&] {
      return TempRunFolder::ReadFile(out).find("ok|") != std::string::npos;
    })) << out
        << ": " << TempRunFolder::ReadFile(out);
  std::string both =
      TempRunFolder::ReadFile("_stdout0.txt") + TempRunFolder::ReadFile("_stdout1.txt");
  EXPECT_NE(both.find("hold|"), std::string::npos) << both;
  EXPECT_EQ(Quit(), 0);
}

TEST_F(SipServe, CallOverTcpAndAReinviteThatMovesTheAudio) {
  // Listening on every address, as by default: loopback is one of them.
  StartServing(1, "SIP_LISTEN = 0.0.0.0:" + std::to_string(sipPort) + "\n");
  pid_t tcp =
      SippRun({"-sf", kScenarios + "/call_answered.xml", "-s", "ok", "-t", "t1", "-i", "127.0.0.1",
               "-p", std::to_string(FreePort(SOCK_STREAM)), "-mp", UdpPort(), "-m", "1", target},
              "tcp");
  EXPECT_EQ(WaitExit(tcp, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("tcp.out");
  EXPECT_EQ(OutputWhenEnds(0, "ok|"), "ok|");

  // The caller offers a new audio address mid-call: the platform's audio follows it there, and
  // stays G.711 A-law after a further offer without a codec in common was refused.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string newPort = std::to_string(ntohs(a.sin_port));
  std::string sippPort = UdpPort();
  pid_t move = SippRun({"-sf", kScenarios + "/reinvite.xml", "-s", "move", "-i", "127.0.0.1", "-p",
                        sippPort, "-mp", UdpPort(), "-m", "1", "-set", "newport", newPort, target},
                       "move");
  int packets = 0;
  EXPECT_TRUE(WaitUntil([&] {
    uint8_t buf[512];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      if (n >= 12 && (buf[1] & 0x7f) == 8) ++packets;
    return packets >= 40;
  })) << packets;
  close(fd);
  EXPECT_EQ(WaitExit(move, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("move.out");
  EXPECT_EQ(OutputWhenEnds(0, "move|"),
            "ok|127.0.0.1:" + sippPort + " 127.0.0.1:" + newPort + "|move|");
  EXPECT_EQ(Quit(), 0);
}

TEST_F(SipServe, CallOnIpv6Loopback) {
  int probe = socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 lo{};
  lo.sin6_family = AF_INET6;
  lo.sin6_addr = in6addr_loopback;
  const bool haveIpv6 =
      probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&lo), sizeof lo) == 0;
  if (probe >= 0) close(probe);
  if (!haveIpv6) GTEST_SKIP() << "no IPv6 loopback here";
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = serve.zs\n");
  int rtp = 30000 + (sipPort % 2000) * 10;
  TempRunFolder::WriteFile(
      "SIP.cfg", "SIP_LINES_NUM = 1\nSIP_LISTEN = [::1]:" + std::to_string(sipPort) +
                     "\nRTP_PORTS = " + std::to_string(rtp) + "-" + std::to_string(rtp + 9) + "\n");
  TempRunFolder::WriteFile("serve.zs", kServe);
  Start();
  std::string sippPort = UdpPort(), mediaPort = UdpPort();
  pid_t v6 = SippRun({"-sf", kScenarios + "/call_answered.xml", "-s", "where", "-i", "::1", "-p",
                      sippPort, "-mp", mediaPort, "-m", "1", "[::1]:" + std::to_string(sipPort)},
                     "v6");
  EXPECT_EQ(WaitExit(v6, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("v6.out");
  EXPECT_EQ(OutputWhenEnds(0, "where|"), "[::1]:" + sippPort + " [::1]:" + mediaPort + "|where|");
  EXPECT_EQ(Quit(), 0);
}
