// SIP lines of the real headless platform against hostile peers on loopback: registration
// attempts behind made-up To-tags, a replayed digest answer, RTP key events from a stranger,
// control bytes in the caller's number, and an offer whose port is no port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/net/PyPeer.h"
#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

// A UDP socket bound to a loopback address of the test's choosing (the platform counts and
// latches per address).
int UdpFrom(const char *ip) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendTo(int fd, int port, const std::string &data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

// One RFC 4733 event packet (payload type 96, as the caller's offer names it).
std::string KeyEvent(int event, bool end, uint16_t seq, uint32_t ts) {
  unsigned char p[16] = {0x80,
                         uint8_t(end ? 96 : 0x80 | 96),
                         uint8_t(seq >> 8),
                         uint8_t(seq),
                         uint8_t(ts >> 24),
                         uint8_t(ts >> 16),
                         uint8_t(ts >> 8),
                         uint8_t(ts),
                         0x12,
                         0x34,
                         0x56,
                         0x78,
                         uint8_t(event),
                         uint8_t(end ? 0x8a : 0x0a),
                         0x03,
                         0x20};
  return std::string(reinterpret_cast<char *>(p), sizeof p);
}

// Registers 1001 (password pw-1001) from 127.0.0.4: the first answer to the challenge, the same
// Authorization again with another contact, and a fresh answer with the next nonce count.
// Prints the three final codes.
const char *kReplayPeer = R"py(
import hashlib, re, socket, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.4", 0)); s.settimeout(5)
lp = s.getsockname()[1]
uri = "sip:127.0.0.1:%d" % port
def req(n, contact, auth=""):
    m = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.4:%d;branch=z9hG4bK-replay%d\r\n"
         "From: <sip:1001@127.0.0.1>;tag=f%d\r\nTo: <sip:1001@127.0.0.1>\r\n"
         "Call-ID: replay-%d@test\r\nCSeq: %d REGISTER\r\nContact: <sip:1001@%s>\r\n"
         "Max-Forwards: 70\r\nExpires: 60\r\n%sContent-Length: 0\r\n\r\n"
         % (uri, lp, n, n, n, n, contact, auth))
    s.sendto(m.encode(), ("127.0.0.1", port))
    while True:
        d = s.recv(65535).decode(errors="replace")
        code = d.split(" ")[1]
        if code != "100": return code, d
def md5(t): return hashlib.md5(t.encode()).hexdigest()
def answer(realm, nonce, nc):
    ha1 = md5("1001:%s:pw-1001" % realm); ha2 = md5("REGISTER:" + uri)
    r = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, nonce, nc, ha2))
    return ('Authorization: Digest username="1001", realm="%s", nonce="%s", uri="%s", '
            'response="%s", algorithm=MD5, qop=auth, nc=%s, cnonce="c0ffee"\r\n'
            % (realm, nonce, uri, r, nc))
print("up")
code, d = req(1, "127.0.0.4:5070")
realm = re.search(r'realm="([^"]*)"', d).group(1); nonce = re.search(r'nonce="([^"]*)"', d).group(1)
first = answer(realm, nonce, "00000001")
c1, _ = req(2, "127.0.0.4:5070", first)
c2, _ = req(3, "127.0.0.4:5999", first)
c3, _ = req(4, "127.0.0.4:5070", answer(realm, nonce, "00000002"))
print(code, c1, c2, c3)
)py";

// Answers a call, waits while the test plays the stranger, then takes what keys came (a
// time-out without its voice, which would hang up).
const char *kKeysScript = R"(
SetTimeoutVoc("")
r = WaitRing(1)
caller = ""
GetCallerId(caller)
Print("talking|")
Sleep(2)
keys = ""
r = GetKeys(keys, 1, 1)
Print("keys " + keys + "|")
Hangup()
Print(caller + "|")
)";

}  // namespace

TEST_F(SipPlatform, HostilePeersGetNoFootholdOnTheLines) {
  Configure(0, "LANGUAGE_TYPE = English\nIS_WRITE_LOG = 1\n", "0 = keys.zs\n");
  zadiz_test::TempRunFolder::WriteFile("accounts.txt", "1001 pw-1001\n");
  WriteSipCfg(1, "SIP_MAX_RPS = 5\nSIP_ACCOUNTS = accounts.txt\nACCOUNT_EXPIRES = 1-3600\n");
  zadiz_test::TempRunFolder::WriteFile("keys.zs", kKeysScript);
  Start();
  const int rtpFirst = 30000 + (sipPort % 2000) * 10;

  // Registration attempts behind a made-up To-tag count against SIP_MAX_RPS like any other.
  {
    int fd = UdpFrom("127.0.0.3");
    ASSERT_GE(fd, 0);
    const int lp = LocalPort(fd);
    for (int i = 0; i < 20; ++i)
      SendTo(fd, sipPort,
             "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + std::to_string(lp) +
                 ";branch=z9hG4bK-guess" + std::to_string(i) +
                 "\r\nFrom: <sip:1001@127.0.0.1>;tag=g\r\nTo: <sip:1001@127.0.0.1>;tag=made-up\r\n"
                 "Call-ID: guess" +
                 std::to_string(i) +
                 "@test\r\nCSeq: 1 REGISTER\r\nContact: <sip:1001@127.0.0.3>\r\n"
                 "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    int finals = 0, limited = 0;
    WaitUntil([&] {
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf - 1, 0)) > 0;) {
        std::string reply(buf, size_t(n));
        if (reply.rfind("SIP/2.0 100", 0) == 0) continue;
        ++finals;
        if (reply.rfind("SIP/2.0 503", 0) == 0) ++limited;
      }
      return finals >= 20;
    });
    close(fd);
    EXPECT_EQ(finals, 20);
    EXPECT_GE(limited, 10);  // at most 5 a second get through
  }

  // A captured digest answer sent again is challenged afresh; the next nonce count is fine.
  {
    PyPeer phone(kReplayPeer, std::to_string(sipPort));
    ASSERT_EQ(phone.Ready(), "up");
    EXPECT_EQ(phone.NextLine(), "401 200 401 200");
  }

  // An offer whose audio port is out of range is refused.
  pid_t badPort =
      Sipp({"-sf", kScenarios + "/offer_bad_port.xml", "-s", "x", "-p",
            std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
           "badport");
  EXPECT_EQ(WaitExit(badPort, std::chrono::seconds(40)), 0)
      << zadiz_test::TempRunFolder::ReadFile("badport.out");

  // A caller whose number carries ESC and BEL; during the call a stranger (another address)
  // sends key events to every RTP port the platform may use.
  const std::string caller = "\x1b[31mred\x07";
  pid_t call = Sipp({"-sf", kScenarios + "/call_from.xml", "-s", "keys", "-set", "caller", caller,
                     "-p", std::to_string(FreePort(SOCK_DGRAM)), "-mp",
                     std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
                    "call");
  ASSERT_EQ(OutputWhenEnds(0, "talking|"), "talking|")
      << zadiz_test::TempRunFolder::ReadFile("call.out");
  RunZadiz({"--ctl", "status", "--dir", dir.Path()}, "status");
  {
    int stranger = UdpFrom("127.0.0.2");
    ASSERT_GE(stranger, 0);
    for (int round = 0; round < 3; ++round)
      for (int port = rtpFirst; port <= rtpFirst + 9; ++port) {
        SendTo(stranger, port, KeyEvent(5, false, uint16_t(round * 2), 1000u * uint32_t(round)));
        SendTo(stranger, port, KeyEvent(5, true, uint16_t(round * 2 + 1), 1000u * uint32_t(round)));
      }
    close(stranger);
  }
  EXPECT_EQ(WaitExit(call, std::chrono::seconds(40)), 0)
      << zadiz_test::TempRunFolder::ReadFile("call.out");
  EXPECT_EQ(OutputWhenEnds(0, "07|"), "talking|keys |\\x1b[31mred\\x07|");
  EXPECT_EQ(Quit(), 0);
  const std::string status = zadiz_test::TempRunFolder::ReadFile("status.out");
  const std::string log = MainLogText();
  for (const std::string *text : {&status, &log}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
  }
  EXPECT_NE(log.find("\\x1b[31mred\\x07"), std::string::npos) << log;
}
