// SIP lines of the real headless platform under bad input from sipp on loopback (malformed
// requests, requests of no dialog, floods past the line count and the request rate), and the
// transports and mid-call changes a plain call does not touch: TCP, IPv6, a re-INVITE; and a
// platform out of file descriptors with TCP callers waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/sip/SipPeers.h"
#include "tests/support/ProcStat.h"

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

// The descriptors a process holds, and the highest of them.
int OpenDescriptors(pid_t pid, int *highest = nullptr) {
  int n = 0, top = 0;
  for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
    top = std::max(top, std::atoi(e.path().filename().c_str()));
  }
  if (highest) *highest = top;
  return n;
}

// A TCP connection to the platform on loopback (-1 when none), its connect and receive bounded.
int TcpTo(int port, int timeoutMs = 3000) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Options(const char *transport, int localPort, int n) {
  const std::string at = "127.0.0.1:" + std::to_string(localPort);
  return std::string("OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/") + transport + " " + at +
         ";branch=z9hG4bK-fd" + std::to_string(n) + "\r\nFrom: <sip:probe@" + at +
         ">;tag=fd\r\nTo: <sip:127.0.0.1>\r\nCall-ID: fd-" + std::to_string(n) +
         "@test\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Whether an OPTIONS over fd (connected or, for UDP, sent to the platform) is answered 200.
bool AnsweredOk(int fd, const std::string &request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return false;
  std::string got;
  char buf[2048];
  for (ssize_t n;
       got.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    got.append(buf, size_t(n));
  return got.rfind("SIP/2.0 200", 0) == 0;
}

int LocalPortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

struct SipServe : SipPlatform {
  std::string target;
  void StartServing(int lines, const std::string &sipCfgExtra = "",
                    const std::string &runCfgExtra = "") {
    Configure(0, "LANGUAGE_TYPE = English\n" + runCfgExtra,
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

// At its descriptor limit the platform cannot take a waiting TCP connection; it must not spin on
// the listening socket. UDP and the control socket keep answering, and TCP callers are served
// again once descriptors are free.
TEST_F(SipServe, OutOfDescriptorsTcpWaitsWithoutSpinningAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check needs descriptors of its own to look at memory, and reports a false
  // invalid object once the process has none left; the ThreadSanitizer build runs this test.
  GTEST_SKIP() << "needs a build without the undefined-behaviour sanitizer";
#endif
  StartServing(1, "", "IS_WRITE_LOG = 1\nIS_IMMEDIATE_LOG = 1\n");
  int highest = 0;
  OpenDescriptors(pid, &highest);
  rlimit lim{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &lim), 0);
  const int limit = highest + 1 + 4;
  rlimit low{rlim_t(limit), lim.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

  // Connections until the platform has no descriptor left, then two that must wait.
  std::vector<int> held;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (OpenDescriptors(pid) >= limit) return true;
        held.push_back(TcpTo(sipPort));
        return false;
      },
      std::chrono::seconds(60)))
      << OpenDescriptors(pid) << " of " << limit << " descriptors taken";
  for (int i = 0; i < 2; ++i) held.push_back(TcpTo(sipPort));
  const long before = CpuTicks(pid);
  usleep(1000 * 1000);  // a window to measure the platform's CPU time over
  const long used = CpuTicks(pid) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks in 1 s";

  EXPECT_EQ(RunZadiz({"--ctl", "status", "--dir", dir.Path()}, "status"), 0)
      << TempRunFolder::ReadFile("status.out") << TempRunFolder::ReadFile("status.err");
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval tv{3, 0};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(sipPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  EXPECT_TRUE(AnsweredOk(udp, Options("UDP", LocalPortOf(udp), 0)));
  close(udp);

  for (int fd : held)
    if (fd >= 0) close(fd);
  int n = 1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        int fd = TcpTo(sipPort);
        const bool ok = fd >= 0 && AnsweredOk(fd, Options("TCP", LocalPortOf(fd), n++));
        if (fd >= 0) close(fd);
        return ok;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(Quit(), 0);
  const std::string log = MainLogText();
  const std::string note = "SIP over TCP: out of file descriptors";
  EXPECT_NE(log.find(note), std::string::npos) << log;
  EXPECT_EQ(log.find(note), log.rfind(note)) << log;
}
