// SIP lines of the real headless platform against sipp on loopback: an incoming call answered,
// played a prompt and its keys collected (SIP INFO and RFC 4733), and outgoing calls to a party
// that answers and to one that is busy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"
#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

// One second of a 440 Hz tone as an A-law WAV file.
void WritePrompt(const std::string &path) {
  // One second of samples at 8 kHz, at an amplitude of 8000 out of 32767.
  std::vector<int16_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  // An ASSERT failure inside this void helper returns only from the helper, so the calling test
  // goes on without a prompt file.
  ASSERT_TRUE(WriteWavSamples(path, 16, kEncAlaw, pcm.data(), pcm.size()));
}

// Sends the datagrams from a throwaway socket to the SIP port on loopback and never reads a reply.
void SendGarbage(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The datagrams are four zero bytes, a request line with no version, an empty Via with a
  // Content-Length far past the datagram, a response with a non-numeric CSeq, 3000 bytes with no
  // line end, and an unclosed To bracket.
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
  // The registrar points at loopback port 9. The password is used here only to check, at the end,
  // that the main log never contains it.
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
  // LinesList.txt is read only after the script prints ready, by which time the platform has
  // written it.
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  std::string list = TempRunFolder::ReadFile("LinesList.txt");
  EXPECT_NE(list.find("     0  SIP   SipLine0#"), std::string::npos) << list;
  EXPECT_NE(list.find("0-1 = SIP  (2)"), std::string::npos) << list;
  EXPECT_NE(list.find("2-2 = VIR  (1)"), std::string::npos) << list;

  // Malformed requests first: the platform goes on answering.
  SendGarbage(sipPort);
  // "-s 4321" is the number sipp calls, so the script sees it as the callee id. sipp's signalling
  // port and media port are each a separate free UDP port.
  pid_t sipp = Sipp({"-sf", kScenarios + "/call_keys.xml", "-s", "4321", "-p",
                     std::to_string(FreePort(SOCK_DGRAM)), "-mp",
                     std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
                    "sipp");
  EXPECT_EQ(WaitExit(sipp, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("sipp.out");
  // "rtp|" appears only when SipGetRtpCount reported at least 50 in its first counter and more
  // than 0 in its second.
  EXPECT_EQ(OutputWhenEnds(0, "rtp|"), "ready|ring 1 5551000 4321|play 0|keys 5 1234|rtp|");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(MainLogText().find("pw-not-in-logs"), std::string::npos);
}

TEST_F(SipPlatform, OutgoingCallsReachAnAnsweringAndABusyParty) {
  WritePrompt(dir.File("prompt.wav"));
  // Both sipp peers are started before the platform, so they are listening when the script dials.
  int answerPort = FreePort(SOCK_DGRAM), busyPort = FreePort(SOCK_DGRAM);
  pid_t answering = Sipp({"-sf", kScenarios + "/answer.xml", "-p", std::to_string(answerPort),
                          "-mp", std::to_string(FreePort(SOCK_DGRAM))},
                         "answering");
  pid_t busy = Sipp({"-sf", kScenarios + "/busy.xml", "-p", std::to_string(busyPort)}, "busy");
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = dial.zs\n");
  WriteSipCfg(1);
  // The empty prefix routes "1000" to the answering peer, and the "9" prefix routes "92000" to the
  // busy one. In the script, OutCall returns 2 while the call is pending, and CheckDial is polled
  // until it settles; 1 means the call was answered.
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
  // A zero exit means each sipp scenario ran to its end.
  EXPECT_EQ(WaitExit(answering, std::chrono::seconds(20)), 0)
      << TempRunFolder::ReadFile("answering.out");
  EXPECT_EQ(WaitExit(busy, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("busy.out");
  EXPECT_EQ(Quit(), 0);
}

// A SIP.cfg that is there but cannot be read gives no SIP lines, and the operator is told so on
// stderr and in the main log; a missing SIP.cfg stays quiet.
TEST_F(SipPlatform, UnreadableSipCfgIsReported) {
  // "what" is the reason the message must name; the null case leaves SIP.cfg missing.
  struct Case {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"is a directory", [] { mkdir("SIP.cfg", 0755); }},
      {"is not a regular file", [] { mkfifo("SIP.cfg", 0644); }},
      {"is too large",
       [] {
         // A valid first line followed by a mebibyte of '#' must be refused for its size alone.
         zadiz_test::TempRunFolder::WriteFile("SIP.cfg",
                                              "SIP_LINES_NUM = 1\n" + std::string(1 << 20, '#'));
       }},
      {nullptr, [] {}},
  };
  Configure(1, "LANGUAGE_TYPE = English\n", "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what ? c.what : "missing");
    // remove_all also clears the directory or FIFO left by the previous case.
    std::filesystem::remove_all("SIP.cfg");
    std::remove("run.out");  // so that the last run's start-up lines are not taken for this one's
    c.make();
    LinesPlatform::Start();
    EXPECT_EQ(Quit(), 0);
    const std::string err = zadiz_test::TempRunFolder::ReadFile("run.err"), log = MainLogText();
    if (c.what) {
      // The same wording must reach both stderr and the main log.
      const std::string said = std::string("\"SIP.cfg\" cannot be read (") + c.what + ")";
      EXPECT_NE(err.find(said), std::string::npos) << err;
      EXPECT_NE(log.find(said), std::string::npos) << log;
    } else {
      // When SIP.cfg is missing, stderr must not mention SIP.cfg at all.
      EXPECT_EQ(err.find("SIP.cfg"), std::string::npos) << err;
    }
  }
}

// Recordings on a disk that fills up (a small tmpfs each): Record( and StartRecord( end at the
// failure with a negative result, their files hold whole samples under a header that matches,
// and the main log says which recording failed.
TEST_F(SipPlatform, RecordingsOnAFullDiskEndWithACorrectFile) {
  // Each recording gets its own 32 KiB tmpfs, so each fills its own disk. Mounting needs
  // privileges, and without them the test is skipped after detaching whatever was mounted.
  for (const char *sub : {"full1", "full2"}) {
    mkdir(sub, 0755);
    if (mount("tmpfs", dir.File(sub).c_str(), "tmpfs", 0, "size=32k") != 0) {
      umount2(dir.File("full1").c_str(), MNT_DETACH);
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
  }
  // The destructor detaches both mounts when the test leaves scope, including after a failed
  // ASSERT.
  struct Unmount {
    std::string a, b;
    ~Unmount() {
      umount2(a.c_str(), MNT_DETACH);
      umount2(b.c_str(), MNT_DETACH);
    }
  } unmount{dir.File("full1"), dir.File("full2")};
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = rec.zs\n");
  WriteSipCfg(1);
  // Record holds the script for 3 s into full1. StartRecord writes into full2 in the background
  // until Stop, and Stop reports how that recording ended.
  zadiz_test::TempRunFolder::WriteFile("rec.zs",
                                       "r = WaitRing(1)\na = Record(\"" + dir.File("full1/a.wav") +
                                           "\", 3)\nb = StartRecord(\"" + dir.File("full2/b.wav") +
                                           "\", 0)\nSleep(3)\nc = Stop()\n"
                                           "Print(\"rec \" + a + \" \" + b + \" \" + c + \"|\")\n"
                                           "Hangup()\nSleep(100)\n");
  Start();
  pid_t call = Sipp({"-sf", kScenarios + "/call_from.xml", "-s", "rec", "-set", "caller", "rec",
                     "-p", std::to_string(FreePort(SOCK_DGRAM)), "-mp",
                     std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
                    "call");
  // Expected "-2 0 -2": Record fails on the full disk, StartRecord starts (0), and Stop then
  // returns the background recording's failure.
  EXPECT_EQ(OutputWhenEnds(0, "|", 30000), "rec -2 0 -2|");
  EXPECT_EQ(WaitExit(call, std::chrono::seconds(40)), 0)
      << zadiz_test::TempRunFolder::ReadFile("call.out");
  EXPECT_EQ(Quit(), 0);
  const std::string log = MainLogText();
  for (const char *file : {"full1/a.wav", "full2/b.wav"}) {
    SCOPED_TRACE(file);
    const std::string wav = zadiz_test::TempRunFolder::ReadFile(file);
    ASSERT_GT(wav.size(), 44u);
    // Reads a little-endian 32-bit field of the WAV header at the given byte offset.
    auto le32 = [&](size_t at) {
      const auto *p = reinterpret_cast<const unsigned char *>(wav.data() + at);
      return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    };
    // RIFF size = file size − 8 and data size = file size − 44 (a 44-byte header with data right
    // after it). An even file size means no half sample was written.
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le32(40), wav.size() - 44);
    EXPECT_EQ(wav.size() % 2, 0u);
    // The log must name the path of the recording whose write failed.
    EXPECT_NE(log.find("Writing the recording " + dir.File(file) + " failed ("), std::string::npos)
        << log;
  }
}
