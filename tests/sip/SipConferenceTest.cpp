// Conference rooms, recording beside the call and transfer on SIP lines of the real platform,
// against baresip agents and sipp on loopback. Rooms are checked by tones: each caller sends its
// own frequency, so what a caller hears (or a recording holds) shows whose voice is in it.
#include <cmath>
#include <map>

#include "tests/sip/SipAudio.h"

using namespace zadiz_test;

namespace {

std::vector<int16_t> Tone(double seconds, double freq, double amp) {
  std::vector<int16_t> pcm(size_t(seconds * 8000));
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(amp * std::sin(2 * M_PI * freq * double(i) / 8000));
  return pcm;
}

// Mean amplitude of freq (a multiple of 20 Hz) over 50 ms blocks: a dropped or repeated frame
// breaks a tone's phase, so each block is measured on its own.
double Level(const std::vector<int16_t> &pcm, double freq) {
  const size_t block = 400;
  double total = 0;
  size_t blocks = 0;
  for (size_t at = 0; at + block <= pcm.size(); at += block, ++blocks) {
    double re = 0, im = 0;
    for (size_t i = 0; i < block; ++i) {
      double w = 2 * M_PI * freq * double(i) / 8000;
      re += pcm[at + i] * std::cos(w);
      im -= pcm[at + i] * std::sin(w);
    }
    total += 2 * std::sqrt(re * re + im * im) / double(block);
  }
  return blocks ? total / double(blocks) : 0;
}

std::string Levels(const std::vector<int16_t> &pcm, const std::vector<double> &freqs) {
  std::string s;
  for (double f : freqs)
    s += std::to_string(int(f)) + " Hz: " + std::to_string(Level(pcm, f)) + "  ";
  return s;
}

// Samples a WAV recording of the platform holds, -1 when its header does not describe the file.
long WavSamples(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  FileByteSource src(f);
  WavInfo info;
  bool ok = ParseWavHeader(src, info) == WavStatus::Ok && info.riff && info.encoding == kEncPcm16 &&
            info.dataStart + info.dataLength == src.Size();
  std::fclose(f);
  return ok ? long(info.dataLength / 2) : -1;
}

}  // namespace

// Three callers in one room: each hears the two others and not itself, the room recording holds
// all three, a member's recording only that member, a file played into the room reaches every
// member, and the room closes with its last member.
TEST_F(SipPlatform, ConferenceRoomMixesEachCallerToTheOthers) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  const std::vector<double> freqs{400, 1000, 2200};
  const double beep = 3000;
  for (size_t k = 0; k < freqs.size(); ++k) {
    std::vector<int16_t> t = Tone(12, freqs[k], 6000);
    ASSERT_TRUE(WriteWavSamples(dir.File("tone" + std::to_string(k) + ".wav"), 16, kEncPcm16,
                                t.data(), t.size()));
  }
  std::vector<int16_t> b = Tone(0.8, beep, 6000);
  ASSERT_TRUE(WriteWavSamples(dir.File("beep.wav"), 16, kEncAlaw, b.data(), b.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = host.zs\n1 = member1.zs\n2 = member2.zs\n");
  WriteSipCfg(3);
  TempRunFolder::WriteFile("host.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" + R"(
Print("ready|")
r = WaitRing(1)
n = JoinConf("room", 0)
c = GetConfNum("room", 0)
while (c < 3)
{
  Sleep(0.05)
  c = GetConfNum("room", 0)
}
r1 = RecConf("room", "room.wav")
r2 = RecConfCh("room", 0, "host.wav")
r3 = RecConfCh("room", 0, "again.wav")
if (r1 > 0 && r2 == 0 && r3 >= 0)
{
  Print("rec|")
}
Sleep(2)
r = PlayConf("room", "beep.wav", 1)
if (r > 0)
{
  Print("played|")
}
SetShareMem(-1, "done", 1)
c = GetConfNum("room", 0)
while (c > 1)
{
  Sleep(0.05)
  c = GetConfNum("room", 0)
}
s = ExitConf()
ok = 0
if (s > 0)
{
  ok = 1
}
last = 0
GetSysInfoVal("IsLastExitConf", last)
c = GetConfNum("room", 0)
Print("exit " + ok + " " + last + " " + c + "|")
Hangup()
Sleep(100)
)");
  for (const char *line : {"1", "2"})
    TempRunFolder::WriteFile(std::string("member") + line + ".zs", std::string(R"(Print("ready|")
r = WaitRing(1)
n = JoinConf("room", 0)
t = 0
x = -1
while (x < 0)
{
  Sleep(0.05)
  x = GetShareMem(-1, "done", t)
}
room = ""
flag = 0
was = IsInConf()") + line + R"(, room, flag)
s = ExitConf()
now = IsInConf()" + line + R"(, room, flag)
ok = 0
if (s > 0)
{
  ok = 1
}
Print("exit " + ok + " " + was + now + "|")
Sleep(100)
)");
  Start();
  for (int line = 0; line < 3; ++line)
    ASSERT_EQ(OutputWhenEnds(line, "ready|"), "ready|") << Errors(line);
  std::string uri = "sip:100@127.0.0.1:" + std::to_string(sipPort);
  std::vector<pid_t> phones;
  for (size_t k = 0; k < freqs.size(); ++k)
    phones.push_back(Baresip(dir.Path(), "tone" + std::to_string(k) + ".wav", uri, 14,
                             "phone" + std::to_string(k)));
  EXPECT_EQ(OutputWhenEnds(0, "exit 1 1 0|", 40000), "ready|rec|played|exit 1 1 0|") << Errors(0);
  for (int line = 1; line < 3; ++line)
    EXPECT_EQ(OutputWhenEnds(line, "|exit 1 10|", 5000), "ready|exit 1 10|") << Errors(line);
  for (pid_t p : phones) Stop(p);

  for (size_t k = 0; k < freqs.size(); ++k) {
    std::vector<int16_t> heard =
        LoadPcm(FirstMatch(dir.Path() + "/phone" + std::to_string(k) + "/dump-*-dec.wav"));
    const std::string levels = Levels(heard, {400, 1000, 2200, beep});
    std::printf("phone %zu heard %s\n", k, levels.c_str());
    SCOPED_TRACE("phone " + std::to_string(k) + " heard " + levels);
    ASSERT_GT(heard.size(), 16000u);
    for (size_t j = 0; j < freqs.size(); ++j)
      if (j == k)
        EXPECT_LT(Level(heard, freqs[j]), 150);
      else
        EXPECT_GT(Level(heard, freqs[j]), 1000);
    EXPECT_GT(Level(heard, beep), 300);
  }
  std::vector<int16_t> room = LoadPcm(dir.File("room.wav"));
  EXPECT_GT(WavSamples(dir.File("room.wav")), 8000 * 5 / 2);  // 2 s of talk and the play
  for (double f : freqs) EXPECT_GT(Level(room, f), 1500) << Levels(room, freqs);
  EXPECT_GT(Level(room, beep), 300);
  // The host's own voice alone: one tone, whichever phone reached line 0.
  std::vector<int16_t> host = LoadPcm(dir.File("host.wav"));
  EXPECT_GT(WavSamples(dir.File("host.wav")), 8000 * 2);
  int loud = 0;
  for (double f : freqs) loud += Level(host, f) > 3000;
  EXPECT_EQ(loud, 1) << Levels(host, {400, 1000, 2200, beep});
  EXPECT_LT(Level(host, beep), 150);
  EXPECT_EQ(WavSamples(dir.File("again.wav")), -1) << "a second recording of one member";
  EXPECT_EQ(Quit(), 0);
}

// StartRecord records beside the script: for the seconds asked (exactly), appended when the
// record position is negative, until Stop or the hang-up; a file that cannot be written fails.
TEST_F(SipPlatform, StartRecordWritesTheCallersAudioWhileTheScriptGoesOn) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> phone = Chirp(12, 300, 3000, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = rec.zs\n");
  WriteSipCfg(1);
  TempRunFolder::WriteFile("rec.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" + R"(
r0 = StartRecord("idle.wav", 1)
Print("ready|")
r = WaitRing(1)
r1 = StartRecord("sr.wav", 2)
Sleep(2.5)
SetRecPos(-1)
r2 = StartRecord("sr.wav", 1)
Sleep(1.5)
SetRecPos(0)
r3 = StartRecord("stop.wav", 0)
Sleep(0.5)
Stop()
r4 = StartRecord("/no/such/folder/x.wav", 1)
r5 = StartRecord("hang.wav", 0)
Sleep(0.5)
Print("" + r0 + " " + r1 + " " + r2 + " " + r3 + " " + r4 + " " + r5 + "|")
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 12);
  EXPECT_EQ(OutputWhenEnds(0, "0|", 30000), "ready|-1 0 0 0 -1 0|");
  Stop(bs);
  EXPECT_EQ(Quit(), 0);  // the hang-up's recording is complete by now at the latest

  EXPECT_EQ(WavSamples(dir.File("sr.wav")), 3 * 8000);
  std::vector<int16_t> sr = LoadPcm(dir.File("sr.wav"));
  Match m = Compare(phone, std::vector<int16_t>(sr.begin(), sr.begin() + 16000));
  EXPECT_GT(m.frames, 75u);
  EXPECT_GT(m.matched, 0.9);
  Report("StartRecord heard", m);
  for (const char *f : {"stop.wav", "hang.wav"}) {
    long n = WavSamples(dir.File(f));
    EXPECT_GT(n, 2400) << f;
    EXPECT_LT(n, 8000) << f;
  }
  EXPECT_EQ(WavSamples(dir.File("idle.wav")), -1);
}

// TransferTo sends a REFER naming the target in Refer-To: 0 when the peer takes it, -2 (and its
// status in SipGetPeerMsg) when it refuses, -1 without a route or a call.
TEST_F(SipPlatform, TransferToRefersTheCallerToTheTarget) {
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = transfer.zs\n");
  WriteSipCfg(1);
  TempRunFolder::WriteFile("transfer.zs", R"(SipSetDialRoute("", "127.0.0.1:5999")
r0 = TransferTo("2000")
Print("ready|")
r = WaitRing(1)
r1 = TransferTo("2000")
Hangup()
r = WaitRing(1)
r2 = TransferTo("sip:2000@127.0.0.1:5999")
a = ""
b = ""
SipGetPeerMsg(a, b)
r3 = TransferTo("bad number")
Print("" + r0 + " " + r1 + " " + r2 + " " + a + " " + b + " " + r3 + "|")
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  const std::map<std::string, std::string> answers{{"taken", "202 Accepted"},
                                                   {"refused", "603 Declined"}};
  const std::string scenario = TempRunFolder::ReadFile(kScenarios + "/transfer.xml");
  for (const char *run : {"taken", "refused"}) {
    std::string s = scenario;
    s.replace(s.rfind("REFER_ANSWER"), 12, answers.at(run));
    TempRunFolder::WriteFile(std::string(run) + ".xml", s);
    pid_t sipp = Sipp(
        {"-sf", dir.File(std::string(run) + ".xml"), "-p", std::to_string(FreePort(SOCK_DGRAM)),
         "-mp", std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(sipPort)},
        run);
    EXPECT_EQ(WaitExit(sipp, std::chrono::seconds(40)), 0)
        << TempRunFolder::ReadFile(std::string(run) + ".out");
  }
  EXPECT_EQ(OutputWhenEnds(0, "|", 10000), "ready|-1 0 -2 603 Declined -1|");
  EXPECT_EQ(Quit(), 0);
}
