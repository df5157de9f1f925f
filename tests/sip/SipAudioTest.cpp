// Audio through SIP lines against baresip on loopback (its file source and its recording of what
// it hears): what the platform records is what baresip sent, and what baresip heard is the
// prompt the platform played, compared sample by sample after G.711.
#include <glob.h>

#include <cmath>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"
#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

std::vector<int16_t> LoadPcm(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  MemoryByteSource src(bytes.data(), bytes.size());
  std::vector<uint8_t> data(bytes.size());
  int encoding = kEncAlaw;
  size_t n = ReadVoiceData(src, data.data(), data.size(), encoding);
  std::vector<int16_t> pcm(n);
  pcm.resize(DecodeVoice(encoding, data.data(), n, pcm.data()));
  return pcm;
}

std::string FirstMatch(const std::string &pattern) {
  glob_t g{};
  std::string found;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

struct Match {
  size_t frames = 0;       // 20 ms frames of heard audio compared
  double matched = 0;      // share of them found in the sent audio, sample for sample after G.711
  double correlation = 0;  // of the heard audio with the sent audio at the matched places
};

// Finds each 20 ms frame of `got` (heard audio, quiet edges left out) in `sent` quantised to
// A-law. A jitter buffer may drop or repeat a frame, which shifts what follows: each frame is
// looked for near where the previous one was found, the first one anywhere.
Match Compare(const std::vector<int16_t> &sentRaw, std::vector<int16_t> got) {
  Match m;
  std::vector<int16_t> sent(sentRaw.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = AlawToLinear(LinearToAlaw(sentRaw[i]));
  size_t first = 0;
  while (first < got.size() && std::abs(got[first]) < 64) ++first;
  size_t last = got.size();
  while (last > first && std::abs(got[last - 1]) < 64) --last;
  const size_t frame = 160;
  long expect = -1;  // where the next frame should start in sent
  double dot = 0, a = 0, b = 0;
  size_t found = 0;
  for (size_t k = first; k + frame <= last; k += frame) {
    const int16_t *f = got.data() + k;
    long lo = expect < 0 ? 0 : std::max(0L, expect - 800);
    long hi = expect < 0 ? long(sent.size()) - long(frame)
                         : std::min(long(sent.size()) - long(frame), expect + 800);
    long bestAt = -1;
    size_t bestEq = 0;
    for (long j = lo; j <= hi; ++j) {
      size_t eq = 0;
      for (size_t i = 0; i < frame; ++i) eq += sent[size_t(j) + i] == f[i];
      if (eq > bestEq) {
        bestEq = eq;
        bestAt = j;
        if (eq == frame) break;
      }
    }
    ++m.frames;
    if (bestAt >= 0 && bestEq >= frame * 95 / 100) {
      ++found;
      for (size_t i = 0; i < frame; ++i) {
        dot += double(sent[size_t(bestAt) + i]) * f[i];
        a += double(sent[size_t(bestAt) + i]) * sent[size_t(bestAt) + i];
        b += double(f[i]) * f[i];
      }
      expect = bestAt + long(frame);
    } else if (expect >= 0) {
      expect += long(frame);
    }
  }
  m.matched = m.frames ? double(found) / double(m.frames) : 0;
  m.correlation = dot / (std::sqrt(a * b) + 1e-9);
  return m;
}

// Ends a peer that has done its part; baresip finishes its recordings on SIGTERM.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  WaitExit(pid, std::chrono::seconds(10));
}

void Report(const char *what, const Match &m) {
  std::printf("%s: %zu frames, %.1f %% found sample for sample, correlation %.4f\n", what, m.frames,
              m.matched * 100, m.correlation);
}

// A rising tone: every stretch of it differs from every other, so an offset is unambiguous.
std::vector<int16_t> Chirp(double seconds, double f0, double f1, double amp) {
  std::vector<int16_t> pcm(size_t(seconds * 8000));
  double phase = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    double f = f0 + (f1 - f0) * double(i) / double(pcm.size());
    phase += 2 * M_PI * f / 8000;
    pcm[i] = int16_t(amp * std::sin(phase));
  }
  return pcm;
}

}  // namespace

TEST_F(SipPlatform, AudioBothWaysMatchesWhatEachSideSent) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> prompt = Chirp(1.5, 500, 2500, 9000);
  std::vector<int16_t> phone = Chirp(10, 300, 3000, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("prompt.wav"), 16, kEncAlaw, prompt.data(), prompt.size()));
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = answer.zs\n");
  WriteSipCfg(1);
  TestTempDir::Write("answer.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" + R"(
Print("ready|")
r = WaitRing(1)
r = Play("prompt.wav")
r = Record("heard.wav", 2)
Print("rec " + r + "|")
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 9);
  EXPECT_EQ(OutputWhenEnds(0, "rec 0|", 30000), "ready|rec 0|");
  Stop(bs);

  Match up = Compare(phone, LoadPcm(dir.File("heard.wav")));
  EXPECT_GT(up.frames, 75u);
  EXPECT_GT(up.matched, 0.9);
  std::string dump = FirstMatch(dir.Path() + "/baresip/dump-*-dec.wav");
  ASSERT_FALSE(dump.empty()) << TestTempDir::Read("baresip.out");
  Match down = Compare(prompt, LoadPcm(dump));
  EXPECT_GT(down.frames, 50u);
  EXPECT_GT(down.matched, 0.9);
  Report("platform heard", up);
  Report("baresip heard", down);
  EXPECT_EQ(Quit(), 0);
}

// Two SIP lines linked by LinkTo( let two callers hear each other.
TEST_F(SipPlatform, LinkedSipLinesCarryEachCallersAudioToTheOther) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> a = Chirp(10, 300, 1500, 7000), b = Chirp(10, 3200, 1700, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("a.wav"), 16, kEncPcm16, a.data(), a.size()));
  ASSERT_TRUE(WriteWavSamples(dir.File("b.wav"), 16, kEncPcm16, b.data(), b.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = first.zs\n1 = second.zs\n");
  WriteSipCfg(2);
  TestTempDir::Write("first.zs", R"(Print("ready|")
r = WaitRing(1)
t = ""
x = -1
while (x < 0)
{
  Sleep(0.05)
  x = GetShareMem(-1, "second", t)
}
r = LinkTo(1, 0)
Print("link " + r + "|")
Sleep(2.5)
r = UnlinkTo(1, 0)
Print("unlink " + r + "|")
Hangup()
Sleep(100)
)");
  TestTempDir::Write("second.zs", R"(Print("ready|")
r = WaitRing(1)
SetShareMem(-1, "second", "up")
Sleep(4)
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  ASSERT_EQ(OutputWhenEnds(1, "ready|"), "ready|") << Errors(1);
  std::string uri = "sip:100@127.0.0.1:" + std::to_string(sipPort);
  pid_t first = Baresip(dir.Path(), "a.wav", uri, 9, "phoneA");
  pid_t second = Baresip(dir.Path(), "b.wav", uri, 9, "phoneB");
  EXPECT_EQ(OutputWhenEnds(0, "unlink 0|", 30000), "ready|link 0|unlink 0|");
  Stop(first);
  Stop(second);
  // Which phone reached which line does not matter: each must hear the other's audio.
  Match ab = Compare(a, LoadPcm(FirstMatch(dir.Path() + "/phoneB/dump-*-dec.wav")));
  Match ba = Compare(b, LoadPcm(FirstMatch(dir.Path() + "/phoneA/dump-*-dec.wav")));
  EXPECT_GT(ab.frames, 75u);
  EXPECT_GT(ab.matched, 0.9);
  EXPECT_GT(ba.frames, 75u);
  EXPECT_GT(ba.matched, 0.9);
  Report("A to B", ab);
  Report("B to A", ba);
  EXPECT_EQ(Quit(), 0);
}

// A virtual line linked to a SIP line bridges its sound device (the file device here) and the
// SIP call both ways.
TEST_F(SipPlatform, VirtualLineLinkedToSipLineCarriesAudioBothWays) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> phone = Chirp(10, 300, 1500, 7000), desk = Chirp(10, 3200, 1700, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  mkdir(dir.File("snd").c_str(), 0755);
  ASSERT_TRUE(
      WriteWavSamples(dir.File("snd/line1-in.wav"), 16, kEncPcm16, desk.data(), desk.size()));
  Configure(1, "LANGUAGE_TYPE = English\nSOUND_DEVICE = file:" + dir.File("snd") + "\n",
            "0 = sip.zs\n1 = desk.zs\n");
  WriteSipCfg(1);
  TestTempDir::Write("sip.zs", R"(Print("ready|")
r = WaitRing(1)
SetShareMem(-1, "up", 1)
Sleep(4)
Hangup()
Sleep(100)
)");
  TestTempDir::Write("desk.zs", R"(t = 0
x = -1
while (x < 0)
{
  Sleep(0.05)
  x = GetShareMem(-1, "up", t)
}
r = LinkTo(0, 0)
Print("link " + r + "|")
Sleep(2.5)
r = UnlinkTo(0, 0)
Print("unlink " + r + "|")
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 9);
  EXPECT_EQ(OutputWhenEnds(1, "unlink 0|", 30000), "link 0|unlink 0|");
  Stop(bs);
  Match toPhone = Compare(desk, LoadPcm(FirstMatch(dir.Path() + "/baresip/dump-*-dec.wav")));
  Match toDesk = Compare(phone, LoadPcm(dir.File("snd/line1-out.wav")));
  EXPECT_GT(toPhone.frames, 75u);
  EXPECT_GT(toPhone.matched, 0.9);
  EXPECT_GT(toDesk.frames, 75u);
  EXPECT_GT(toDesk.matched, 0.9);
  Report("desk to phone", toPhone);
  Report("phone to desk", toDesk);
  EXPECT_EQ(Quit(), 0);
}
