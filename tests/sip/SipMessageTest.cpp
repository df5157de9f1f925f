// Instant messages on SIP lines, against sipp on loopback: messages a phone sends are taken,
// read and answered by a script (and refused), messages a script sends reach a party that takes
// them and one that refuses them, and message handles are checked. Also requests the platform
// leaves to its scripts: forwarded, answered directly, and keep-alives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

// The script polls ImTest and takes the first message with ImRecv: handle 1, with 0 left. An
// unknown field returns the given default. A first answer gives 0 and a second -3. The first free
// gives 0, and after it the handle gives -1 or the default, as do 777 and "abc". The third message
// is refused: a Via line or code 99 gives -2, a 403 gives 0, and ImRecv then finds nothing.
TEST_F(SipPlatform, ReceivedMessagesAreReadAnsweredAndFreedByHandle) {
  Configure(0, "LANGUAGE_TYPE = English\nIS_WRITE_LOG = 1\n", "0 = im.zs\n");
  WriteSipCfg(1);
  TempRunFolder::WriteFile("im.zs", R"(
Print("ready|")
n = ImTest()
while (n == 0)
{
  Sleep(0.05)
  n = ImTest()
}
text = ""
left = -1
h = ImRecv(text, left)
Print("recv " + h + " " + left + "|")
f1 = ImMsgGetField(h, "FromUser", "")
f2 = ImMsgGetField(h, "FromName", "")
f3 = ImMsgGetField(h, "ToUser", "")
f4 = ImMsgGetField(h, "x-order", "")
f5 = ImMsgGetField(h, "Content-Type", "")
f6 = ImMsgGetField(h, "Missing", "dflt")
f7 = ImMsgGetField(h, "Method", "")
Print(f1 + " " + f2 + " " + f3 + " " + f4 + " " + f5 + " " + f6 + " " + f7 + "|")
r1 = ImMakeAns(h, 200, "", "text/plain", "pong", "X-Reply: yes")
r2 = ImMakeAns(h, 200, "", "", "", "")
r3 = ImMsgFree(h)
r4 = ImMsgFree(h)
gone = ImMsgGetField(h, "Body", "gone")
r5 = ImMakeAns(h, 200, "", "", "", "")
r6 = ImMsgFree(777)
r7 = ImMsgFree("abc")
Print("ans " + r1 + " " + r2 + " " + r3 + " " + r4 + " " + gone + " " + r5 + " " + r6 + " " + r7 + "|")
n = ImTest()
while (n == 0)
{
  Sleep(0.05)
  n = ImTest()
}
a = ""
b = ""
c = ""
d = ""
r = ImRead(a, b, c, d)
Print("read " + r + " " + c + "|")
n = ImTest()
while (n == 0)
{
  Sleep(0.05)
  n = ImTest()
}
h = ImRecv(text, left)
r1 = ImMakeAns(h, 403, "", "", "", "Via: SIP/2.0/UDP 10.0.0.1")
r2 = ImMakeAns(h, 99, "", "", "", "")
r3 = ImMakeAns(h, 403, "", "", "", "")
r4 = ImMsgFree(h)
r5 = ImRecv(text, left)
Print("refuse " + r1 + " " + r2 + " " + r3 + " " + r4 + " " + r5 + "|")
Sleep(100)
)");
  Start();
  // ready is printed just before polling starts, so sipp sends only when the script waits.
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  // Service 4321 becomes the ToUser the script reads. sipp binds a fresh UDP port and sends to the
  // platform's SIP port.
  pid_t sipp = Sipp({"-sf", kScenarios + "/im_send.xml", "-s", "4321", "-p",
                     std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
                    "sipp");
  // sipp.out is shown when sipp has not exited with 0 within 20 seconds.
  EXPECT_EQ(WaitExit(sipp, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("sipp.out");
  // Waits for the script's last print, so the whole output is compared.
  std::string out = OutputWhenEnds(0, "refuse -2 -2 0 0 0|");
  EXPECT_EQ(out,
            "ready|recv 1 0|alice Alice 4321 42 text/plain dflt MESSAGE|"
            "ans 0 -3 0 -1 gone -1 -1 -1|read 1 text/plain|refuse -2 -2 0 0 0|")
      << Errors(0);
  EXPECT_EQ(Quit(), 0);
  // The log names the messages but shows no more than the start of a body.
  std::string log = MainLogText();
  // Only the start of the body is logged, ending in ..., so its tail never appears.
  EXPECT_NE(log.find("ping three and a private..."), std::string::npos) << log;
  EXPECT_EQ(log.find("private tail"), std::string::npos);
}

// Both sipp parties listen before the platform starts. The dial route sends ImSend to the
// accepting party, which gives 200. ImMakeReq to the refusing party gives -403, the refusal
// negated, and still fills id. Among the bad calls, 9 as second argument gives -2 and an
// unparsable address gives -1. A Via extra line, the type "no type" or the name a@b gives -2.
TEST_F(SipPlatform, SentMessagesReachATakingAndARefusingParty) {
  int acceptPort = FreePort(SOCK_DGRAM), refusePort = FreePort(SOCK_DGRAM);
  pid_t accepting =
      Sipp({"-sf", kScenarios + "/im_accept.xml", "-p", std::to_string(acceptPort)}, "accepting");
  pid_t refusing =
      Sipp({"-sf", kScenarios + "/im_refuse.xml", "-p", std::to_string(refusePort)}, "refusing");
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = send.zs\n");
  WriteSipCfg(1);
  // A 100-digit destination, which ImSend refuses with -100.
  const std::string longTo(100, '1');
  TempRunFolder::WriteFile(
      "send.zs",
      "SipSetDialRoute(\"\", \"127.0.0.1:" + std::to_string(acceptPort) + "\")\n" + R"(
SetCallerId("7788")
r1 = ImSend("1000", 0, "hello there")
id = ""
r2 = ImMakeReq("sip:2000@127.0.0.1:)" +
          std::to_string(refusePort) +
          R"(", "robot", "application/json", "[1,2]", "X-Tag: 7", "Greeting", "Bot", "", id)
made = 0
if (id != "")
{
  made = 1
}
Print("sent " + r1 + " " + r2 + " " + made + "|")
r1 = ImSend("1000", 9, "x")
r2 = ImSend("sip:nobody@", 0, "x")
r3 = ImSend(")" +
          longTo + R"(", 0, "x")
x = ""
r4 = ImMakeReq("1000", "", "", "x", "Via: SIP/2.0/UDP 10.0.0.1", "", "", "", x)
r5 = ImMakeReq("1000", "", "no type", "x", "", "", "", "", x)
r6 = ImMakeReq("1000", "a@b", "", "x", "", "", "", "", x)
Print("bad " + r1 + " " + r2 + " " + r3 + " " + r4 + " " + r5 + " " + r6 + "|")
)");
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "|bad -2 -1 -100 -2 -2 -2|"),
            "sent 200 -403 1|bad -2 -1 -100 -2 -2 -2|")
      << Errors(0);
  // Each party runs one call (-m 1), so exit 0 means that call ran as its scenario expects.
  EXPECT_EQ(WaitExit(accepting, std::chrono::seconds(20)), 0)
      << TempRunFolder::ReadFile("accepting.out");
  EXPECT_EQ(WaitExit(refusing, std::chrono::seconds(20)), 0)
      << TempRunFolder::ReadFile("refusing.out");
  EXPECT_EQ(Quit(), 0);
}

// A PUBLISH is edited and forwarded by the script, and a SUBSCRIBE is answered directly.
// Keep-alives go to a UDP socket owned by the test.
TEST_F(SipPlatform, RequestsLeftToTheScriptAreForwardedOrAnsweredAndKeptAlive) {
  int targetPort = FreePort(SOCK_DGRAM);
  // Where keep-alives go: a socket of the test's own.
  int ka = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in kaAddr{};
  kaAddr.sin_family = AF_INET;
  kaAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets the kernel choose one, and getsockname reads it back for kaDest.
  ASSERT_EQ(bind(ka, reinterpret_cast<sockaddr *>(&kaAddr), sizeof kaAddr), 0);
  socklen_t len = sizeof kaAddr;
  getsockname(ka, reinterpret_cast<sockaddr *>(&kaAddr), &len);
  const std::string kaDest = "127.0.0.1:" + std::to_string(ntohs(kaAddr.sin_port));

  pid_t target =
      Sipp({"-sf", kScenarios + "/proxy_target.xml", "-p", std::to_string(targetPort)}, "target");
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = proxy.zs\n");
  WriteSipCfg(1);
  // On the PUBLISH, adding gives 0 and removing X-Secret gives 1. Removing Call-ID, adding Via or
  // a value holding CRLF gives -2. Forwarding returns the target's 200, after which answering or
  // adding gives -1. On the SUBSCRIBE, code 99 gives -2, a 403 with a reason gives 0, and a second
  // answer -1. Keep-alives to kaDest give 0, while a bad host or count "x" gives -1.
  TempRunFolder::WriteFile("proxy.zs", R"(
m = ""
u = ""
n = 0
src = ""
h = SipProxyRecv(m, u, n, src)
Print("ready|")
while (h == 0)
{
  Sleep(0.05)
  h = SipProxyRecv(m, u, n, src)
}
ev = SipProxyGetField(h, "event", "")
Print("recv " + m + " " + ev + "|")
r1 = SipProxyAddField(h, "X-Proxied", "zadiz", 0)
r2 = SipProxyRemoveField(h, "X-Secret")
r3 = SipProxyRemoveField(h, "Call-ID")
r4 = SipProxyAddField(h, "Via", "SIP/2.0/UDP 10.0.0.1", 0)
r5 = SipProxyAddField(h, "X-Bad", "a\r\nVia: x", 0)
r6 = SipProxySendEx(h, "127.0.0.1:)" + std::to_string(targetPort) +
                                           R"(", 1)
r7 = SipProxyDirAns(h, 200, "")
r8 = SipProxyAddField(h, "X-A", "1", 0)
Print("fwd " + r1 + " " + r2 + " " + r3 + " " + r4 + " " + r5 + " " + r6 + " " + r7 + " " + r8 + "|")
h = SipProxyRecv(m, u, n, src)
while (h == 0)
{
  Sleep(0.05)
  h = SipProxyRecv(m, u, n, src)
}
r1 = SipProxyDirAns(h, 99, "")
r2 = SipProxyDirAns(h, 403, "Go Away")
r3 = SipProxyDirAns(h, 403, "")
k1 = SipProxySendKeepAlives(")" + kaDest +
                                           R"(", "1")
k2 = SipProxySendKeepAlives("bad host!", "1")
k3 = SipProxySendKeepAlives(")" + kaDest +
                                           R"(", "x")
Print("ans " + m + " " + r1 + " " + r2 + " " + r3 + " " + k1 + " " + k2 + " " + k3 + "|")
Sleep(100)
)");
  Start();
  // ready follows the first SipProxyRecv, so the client starts only once the script is receiving.
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t client =
      Sipp({"-sf", kScenarios + "/proxy_client.xml", "-s", "4321", "-p",
            std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
           "client");
  EXPECT_EQ(WaitExit(client, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("client.out");
  EXPECT_EQ(WaitExit(target, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("target.out");
  EXPECT_EQ(OutputWhenEnds(0, "|ans SUBSCRIBE -2 0 -1 0 -1 -1|"),
            "ready|recv PUBLISH presence|fwd 0 1 -2 -2 -2 200 -1 -1|"
            "ans SUBSCRIBE -2 0 -1 0 -1 -1|")
      << Errors(0);
  // One keep-alive datagram of two CRLF pairs must arrive within 5 seconds.
  pollfd p{ka, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[16] = {};
  EXPECT_EQ(recv(ka, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf), "\r\n\r\n");
  close(ka);
  EXPECT_EQ(Quit(), 0);
}
