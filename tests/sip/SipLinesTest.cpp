// SIP lines of the real headless platform against sipp on loopback: an incoming call answered,
// played a prompt and its keys collected (SIP INFO and RFC 4733), and outgoing calls to a party
// that answers and to one that is busy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"
#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

// One second of a 440 Hz tone as an A-law WAV file.
void WritePrompt(const std::string &path) {
  std::vector<int16_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  ASSERT_TRUE(WriteWavSamples(path, 16, kEncAlaw, pcm.data(), pcm.size()));
}

void SendGarbage(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string junk[] = {
      std::string("\0\0\0\0", 4),
      "INVITE\r\n\r\n",
      "INVITE sip:x SIP/2.0\r\nVia: \r\nContent-Length: 99999999\r\n\r\n",
      "SIP/2.0 200\r\nCSeq: x\r\n\r\n",
      std::string(3000, 'A'),
      "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: 1\r\nFrom: <sip:a@b>\r\nTo: <sip:a@b\r\n\r\n",
  };
  for (const std::string &j : junk)
    sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
}

}  // namespace

TEST_F(SipPlatform, IncomingCallIsAnsweredPlayedAndItsKeysCollected) {
  WritePrompt(dir.File("prompt.wav"));
  Configure(1, "LANGUAGE_TYPE = English\n", "0 = answer.zs\n");
  WriteSipCfg(2, "REGISTRAR = 127.0.0.1:9\nSIP_USER = 2001\nSIP_PASSWORD = pw-not-in-logs\n");
  TempRunFolder::WriteFile("answer.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" + R"(
Print("ready|")
r = WaitRing(1)
caller = ""
callee = ""
GetCallerId(caller)
GetCalleeId(callee)
Print("ring " + r + " " + caller + " " + callee + "|")
r = Play("prompt.wav")
Print("play " + r + "|")
keys = ""
r = GetKeys(keys, 10, 10)
Print("keys " + r + " " + keys + "|")
a = 0
b = 0
SipGetRtpCount(a, b)
if (a >= 50 && b > 0)
{
  Print("rtp|")
}
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  std::string list = TempRunFolder::ReadFile("LinesList.txt");
  EXPECT_NE(list.find("     0  SIP   SipLine0#"), std::string::npos) << list;
  EXPECT_NE(list.find("0-1 = SIP  (2)"), std::string::npos) << list;
  EXPECT_NE(list.find("2-2 = VIR  (1)"), std::string::npos) << list;

  // Malformed requests first: the platform goes on answering.
  SendGarbage(sipPort);
  pid_t sipp = Sipp({"-sf", kScenarios + "/call_keys.xml", "-s", "4321", "-p",
                     std::to_string(FreePort(SOCK_DGRAM)), "-mp",
                     std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
                    "sipp");
  EXPECT_EQ(WaitExit(sipp, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("sipp.out");
  EXPECT_EQ(OutputWhenEnds(0, "rtp|"), "ready|ring 1 5551000 4321|play 0|keys 5 1234|rtp|");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(MainLogText().find("pw-not-in-logs"), std::string::npos);
}

TEST_F(SipPlatform, OutgoingCallsReachAnAnsweringAndABusyParty) {
  WritePrompt(dir.File("prompt.wav"));
  int answerPort = FreePort(SOCK_DGRAM), busyPort = FreePort(SOCK_DGRAM);
  pid_t answering = Sipp({"-sf", kScenarios + "/answer.xml", "-p", std::to_string(answerPort),
                          "-mp", std::to_string(FreePort(SOCK_DGRAM))},
                         "answering");
  pid_t busy = Sipp({"-sf", kScenarios + "/busy.xml", "-p", std::to_string(busyPort)}, "busy");
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = dial.zs\n");
  WriteSipCfg(1);
  TempRunFolder::WriteFile(
      "dial.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" +
                     "SipSetDialRoute(\"\", \"127.0.0.1:" + std::to_string(answerPort) + "\")\n" +
                     "SipSetDialRoute(\"9\", \"127.0.0.1:" + std::to_string(busyPort) + "\")\n" +
                     R"(
r = OutCall("1000")
while (r == 2)
{
  Sleep(0.1)
  r = CheckDial()
}
Print("dial " + r + "|")
if (r == 1)
{
  d = ""
  SipGetDestAddr("", d)
  Print(d + "|")
  r = Play("prompt.wav")
  Print("play " + r + "|")
  Hangup()
}
r = OutCall("92000")
d = ""
SipGetDestAddr("", d)
Print("dest '" + d + "'|")
n = ""
code = GetCalleeId(n)
a = ""
b = ""
SipGetPeerMsg(a, b)
Print("busy " + r + " " + code + " " + a + " " + b + "|")
r = OutCall("sip:nobody@")
Print("bad " + r + "|")
Hangup()
Sleep(100)
)");
  Start();
  // Each call shows its own peer: the answering party's address, none yet for the next call.
  EXPECT_EQ(OutputWhenEnds(0, "bad -1|"), "dial 1|127.0.0.1:" + std::to_string(answerPort) +
                                              "|play 0|dest ''|busy -1 -4 486 Busy Here|bad -1|");
  EXPECT_EQ(WaitExit(answering, std::chrono::seconds(20)), 0)
      << TempRunFolder::ReadFile("answering.out");
  EXPECT_EQ(WaitExit(busy, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("busy.out");
  EXPECT_EQ(Quit(), 0);
}
