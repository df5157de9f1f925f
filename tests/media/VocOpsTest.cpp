/*
 * Tests the voice-file operations on tones that sox generates: loading with fixed or automatic
 * gain, mixing two files at an offset, trimming silence, finding speech units and appending files.
 * Expected samples come from the platform's own decoder and are cross-checked with sox's
 * independent one. Each test works in its own temporary folder, removed afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "MediaTestUtil.h"
#include "media/G711.h"
#include "media/VocFile.h"
#include "media/VocOps.h"
#include "media/WavFile.h"
#include "media/WaveUnits.h"

namespace {

// A tone made by sox: `seconds` long, with optional silence before and after.
std::string SoxTone(const TempDir &dir, const std::string &name, const std::string &encoding,
                    double seconds, int freq, double vol = 0.5, double padBefore = 0,
                    double padAfter = 0) {
  std::string f = dir.File(name);
  char cmd[512];
  // -D turns off sox's dither, so the same command always writes the same samples and exact
  // comparisons hold; pad adds the given seconds of silence before and after the tone.
  std::snprintf(cmd, sizeof cmd,
                "sox -D -n -r 8000 -c 1 %s %s synth %.3f sine %d vol %.3f pad %.3f %.3f",
                encoding.c_str(), f.c_str(), seconds, freq, vol, padBefore, padAfter);
  // EXPECT rather than ASSERT because the helper returns a value; a failed command is still
  // reported and the test goes on.
  EXPECT_TRUE(Sh(cmd)) << cmd;
  return f;
}

const std::string kAlaw = "-e a-law";
const std::string kPcm = "-e signed -b 16";

// The value an A-law output holds for a linear value v: clamped to 16 bits, encoded and decoded
// again.
int16_t AlawRound(int v) { return AlawToLinear(LinearToAlaw(ClampVoice(v))); }

}  // namespace

TEST(VocFile, RefusesMissingTinyAndBadFiles) {
  TempDir dir;
  WriteBytes(dir.File("tiny.wav"), std::vector<uint8_t>(159, 0xD5));
  std::vector<uint8_t> bad(400, 0);
  BuildWavHeader(bad.data(), 16, kEncAlaw, 300);
  bad[24] = 0x44;  // 16,452 Hz
  WriteBytes(dir.File("rate.wav"), bad);
  // A missing file, a file too short to load and a header whose sample rate is not 8 kHz each
  // leave Status at -1.
  for (const char *name : {"missing.wav", "tiny.wav", "rate.wav"}) {
    TagVocFile v(dir.File(name), 1.0);
    EXPECT_EQ(v.Status(), -1) << name;
  }
  WriteBytes(dir.File("raw.pcm"), std::vector<uint8_t>(160, 0xD5));
  TagVocFile raw(dir.File("raw.pcm"), 1.0);
  EXPECT_EQ(raw.Status(), 0);
  // A headerless file of 160 bytes loads as 160 samples, one byte per sample.
  EXPECT_EQ(raw.SampleCount(), 160);
}

TEST(VocFile, FixedGainSaturatesAndPcmIsLeftAlone) {
  TempDir dir;
  std::string a = SoxTone(dir, "a.wav", kAlaw, 0.2, 440, 0.9);
  std::string p = SoxTone(dir, "p.wav", kPcm, 0.2, 440, 0.9);
  std::vector<int16_t> base = PlatformSamples(a);
  // A gain of 3.0 triples each decoded A-law sample and saturates; a sample of 20,000 would become
  // 32,767, not 60,000.
  TagVocFile loud(a, 3.0);
  ASSERT_EQ(loud.Status(), 0);
  ASSERT_EQ(loud.Samples().size(), base.size());
  for (size_t i = 0; i < base.size(); ++i) {
    int want = std::clamp(base[i] * 3, -32768, 32767);
    ASSERT_EQ(loud.Samples()[i], want) << i;
  }
  // The same gain on a 16-bit PCM file leaves its samples as decoded.
  TagVocFile pcm(p, 3.0);
  EXPECT_EQ(pcm.Samples(), PlatformSamples(p));
}

// A quiet stretch of speech whose loudest 20 ms frame averages 1,000 is raised six times.
TEST(VocFile, AutomaticGainRaisesAQuietSegment) {
  // Three seconds: a silent second, then a square wave of ±1,000 flipping every 8 samples from
  // sample 8,000 to 16,000, then another silent second.
  std::vector<int16_t> pcm(8000 * 3, 0);
  for (int i = 8000; i < 16000; ++i) pcm[i] = (i / 8) % 2 ? 1000 : -1000;  // mean amplitude 1,000
  std::vector<uint8_t> alaw(pcm.size());
  AlawEncode(pcm.data(), pcm.size(), alaw.data());
  TempDir dir;
  ASSERT_TRUE(WriteWavFile(dir.File("q.wav"), 16, kEncAlaw, alaw.data(), alaw.size()));
  std::vector<int16_t> base = PlatformSamples(dir.File("q.wav"));
  ASSERT_EQ(std::abs(base[8000]) / 100, 10);  // still about 1,000 after A-law
  // A gain of 0.0 asks for automatic gain, which is applied here to one segment.
  TagVocFile v(dir.File("q.wav"), 0.0);
  ASSERT_EQ(v.Status(), 0);
  EXPECT_EQ(v.AutoGainCount(), 1);
  // Every sample of the segment is exactly six times its decoded value, so about 6,000.
  for (int i = 8000; i < 16000; ++i) ASSERT_EQ(v.Samples()[i], base[i] * 6) << i;
  EXPECT_EQ(v.Samples()[4000], base[4000]);    // before the segment
  EXPECT_EQ(v.Samples()[23999], base[23999]);  // well after it
}

struct MixCase {
  const char *what;
  double firstSec, secondSec;
  int offsetMs;
  std::string firstEnc, secondEnc;
  // Length of the mix, which is the length of the longer input.
  size_t outSamples;
  int mixFrom, mixTo;  // output samples [mixFrom, mixTo) hold first + second
  int outEncoding;
};

TEST(MixVocFile, MixesRealFiles) {
  // At 8 samples per millisecond, 500 ms is sample 4,000, so a 1 s second file in a 2 s first one
  // mixes samples 4,000 to 12,000. A longer second file becomes the base and is mixed from 0. With
  // equal 12 s files only 90,000 of 96,000 samples are mixed. At 1,500 ms the second file is cut
  // at the first file's end.
  const MixCase cases[] = {
      {"short second at 500 ms", 2, 1, 500, kAlaw, kAlaw, 16000, 4000, 12000, kEncAlaw},
      {"long second ignores the offset", 1, 2, 500, kAlaw, kAlaw, 16000, 0, 8000, kEncAlaw},
      {"12 s each: last 6,000 samples unmixed", 12, 12, 0, kAlaw, kAlaw, 96000, 0, 90000, kEncAlaw},
      {"second runs past the end of the first", 2, 1, 1500, kAlaw, kAlaw, 16000, 12000, 16000,
       kEncAlaw},
      {"16-bit result stays 16-bit", 2, 1, 250, kPcm, kAlaw, 16000, 2000, 10000, kEncPcm16},
  };
  TempDir dir;
  for (const MixCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string f1 = SoxTone(dir, "m1.wav", c.firstEnc, c.firstSec, 440, 0.4);
    std::string f2 = SoxTone(dir, "m2.wav", c.secondEnc, c.secondSec, 1000, 0.4);
    std::vector<int16_t> a = PlatformSamples(f1), b = PlatformSamples(f2);
    std::string out = dir.File("mix.wav");
    // MixVocFile returns 1 on success.
    ASSERT_EQ(MixVocFile(f1, 1.0, c.offsetMs, f2, 1.0, out), 1);
    int enc = -1;
    std::vector<int16_t> m = PlatformSamples(out, &enc);
    EXPECT_EQ(enc, c.outEncoding);
    // The mixed file is written with a 16-byte fmt chunk.
    EXPECT_EQ(Le32At(FileBytes(out), 16), 16u);
    ASSERT_EQ(m.size(), c.outSamples);
    EXPECT_EQ(SoxSamples(out), m);
    // With equal sizes the comparison is false, so b is the base and a is added from sample 0.
    const std::vector<int16_t> &base = a.size() > b.size() ? a : b;
    const std::vector<int16_t> &added = a.size() > b.size() ? b : a;
    for (int i = 0; i < static_cast<int>(m.size()); ++i) {
      bool mixed = i >= c.mixFrom && i < c.mixTo;
      // The added file is shifted by offsetMs * 8 samples only when the first file is the longer
      // one; at 500 ms output sample 5,000 adds sample 1,000.
      int v = mixed ? base[i] + added[i - (a.size() > b.size() ? c.offsetMs * 8 : 0)] : base[i];
      int want =
          c.outEncoding == kEncPcm16 ? ClampVoice(v) : (mixed ? AlawRound(v) : AlawRound(base[i]));
      ASSERT_EQ(m[i], want) << "sample " << i;
    }
  }
}

TEST(MixVocFile, Failures) {
  TempDir dir;
  std::string f1 = SoxTone(dir, "a.wav", kAlaw, 0.5, 440);
  // A missing second input gives -2, and an output that cannot be created gives -4.
  EXPECT_EQ(MixVocFile(f1, 1, 0, dir.File("missing.wav"), 1, dir.File("o.wav")), -2);
  EXPECT_EQ(MixVocFile(f1, 1, 0, f1, 1, dir.File("no/such/dir/o.wav")), -4);
  // The failed first call left no output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
}

TEST(TrimVocFile, CutsLeadingAndTrailingSilence) {
  TempDir dir;
  for (const std::string &enc : {kAlaw, kPcm}) {
    SCOPED_TRACE(enc);
    // silence 0.5 s, speech 0.4 s, pause 0.3 s, speech 0.3 s, silence 0.6 s
    std::string p1 = SoxTone(dir, "p1.wav", enc, 0.4, 440, 0.5, 0.5, 0.3);
    std::string p2 = SoxTone(dir, "p2.wav", enc, 0.3, 700, 0.5, 0, 0.6);
    std::string f = dir.File("t.wav");
    // sox joins the two parts into one file.
    ASSERT_TRUE(Sh("sox " + p1 + " " + p2 + " " + f));
    TagWaveUnits units(f);
    ASSERT_TRUE(units.Analyse());
    // The 0.3 s pause splits the speech into exactly two units.
    ASSERT_EQ(units.Units().size(), 2u);
    const size_t bps = BytesPerSample(units.Encoding());
    int start = units.Units().front().startSample, end = units.Units().back().endSample;
    EXPECT_NEAR(start, 4000, 40);
    EXPECT_NEAR(end, 12000, 40);
    std::vector<uint8_t> before = units.Data();

    EXPECT_EQ(TrimVocFile(f), 1);
    std::vector<uint8_t> after = FileBytes(f);
    // The trimmed file has an 18-byte fmt chunk, so its header is 12 + 26 + 8 = 46 bytes.
    EXPECT_EQ(Le32At(after, 16), 18u);
    ASSERT_EQ(after.size(), 46 + (end - start) * bps);
    // The kept bytes are copied from the source unchanged, starting at the first unit's start
    // sample.
    EXPECT_TRUE(std::equal(after.begin() + 46, after.end(), before.begin() + start * bps));
    EXPECT_EQ(SoxSamples(f).size(), static_cast<size_t>(end - start));
    // The temporary output next to the file is gone after a successful trim.
    EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
  }
}

TEST(TrimVocFile, FailuresLeaveTheFileUntouched) {
  TempDir dir;
  // Volume 0 makes a file with no speech in it.
  std::string silent = SoxTone(dir, "s.wav", kAlaw, 1.0, 440, 0.0);
  std::string small = dir.File("small.wav");
  std::vector<uint8_t> tiny(900, 0xAA);  // loud, but under 1,000 bytes
  WriteBytes(small, tiny);
  std::string blocked = SoxTone(dir, "b.wav", kAlaw, 0.5, 440, 0.5, 0.2, 0.2);
  std::filesystem::create_directory(blocked + ".tmp");  // the output cannot be created
  struct Case {
    std::string file;
    int result;
  } cases[] = {{silent, -2}, {small, -2}, {dir.File("missing.wav"), -2}, {blocked, -4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> before = FileBytes(c.file);
    EXPECT_EQ(TrimVocFile(c.file), c.result);
    // Each failure leaves the original file byte for byte as it was.
    EXPECT_EQ(FileBytes(c.file), before);
  }
}

TEST(WaveUnits, ShortBurstsAreNotSpeech) {
  // 40 ms bursts (two 20-sample frames short of a unit) separated by silence.
  std::vector<int16_t> pcm(8000, 0);
  for (int b = 0; b < 5; ++b)
    for (int i = 0; i < 320; ++i) pcm[1000 + b * 1200 + i] = i % 2 ? 3000 : -3000;
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  TagWaveUnits u("mem");
  u.AnalyseData(bytes.data(), bytes.size(), kEncPcm16);
  EXPECT_TRUE(u.Units().empty());
  for (int i = 0; i < 440; ++i) pcm[7000 + i] = i % 2 ? 3000 : -3000;  // 55 ms: one unit
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  u.AnalyseData(bytes.data(), bytes.size(), kEncPcm16);
  ASSERT_EQ(u.Units().size(), 1u);
  EXPECT_EQ(u.Units()[0].startSample, 7000);
  // 440 samples in 22 frames means 20 samples to a frame.
  EXPECT_EQ(u.Units()[0].frameCount, 22);
  EXPECT_EQ(u.Units()[0].posSums.size(), 2u);
  // 8 frames with 10 positive samples of 3,000 each: 240,000.
  EXPECT_EQ(u.Units()[0].posSums[0], 8u * 10 * 3000);
}

TEST(AppendVoiceData, BuildsAPlayableFileFromSeveralVoiceFiles) {
  TempDir dir;
  std::string a = SoxTone(dir, "one.wav", kAlaw, 0.3, 440);
  std::string b = SoxTone(dir, "two.wav", kAlaw, 0.2, 880);
  std::string raw = dir.File("three.alaw");
  WriteBytes(raw, std::vector<uint8_t>(800, 0xD5));
  std::string t = dir.File("t5.wav");
  // The target starts empty; the first append writes the WAV header.
  WriteBytes(t, {});
  EXPECT_EQ(AppendVoiceData(t, a), 0);
  EXPECT_EQ(AppendVoiceData(t, b), 0);
  EXPECT_EQ(AppendVoiceData(t, raw), 0);
  std::vector<uint8_t> bytes = FileBytes(t);
  EXPECT_EQ(Le32At(bytes, 16), 18u);
  // The RIFF size at byte 4 counts the whole file minus its first 8 bytes.
  EXPECT_EQ(Le32At(bytes, 4), bytes.size() - 8);
  // The data length at byte 42 is 0.3 s (2,400) plus 0.2 s (1,600) plus the 800 raw bytes.
  EXPECT_EQ(Le32At(bytes, 42), 2400u + 1600 + 800);
  std::vector<int16_t> want = PlatformSamples(a), second = PlatformSamples(b);
  want.insert(want.end(), second.begin(), second.end());
  // The headerless file's bytes are appended as A-law samples.
  want.insert(want.end(), 800, AlawToLinear(0xD5));
  EXPECT_EQ(PlatformSamples(t), want);
  EXPECT_EQ(SoxSamples(t), want);

  // A target that does not exist gives -1.
  EXPECT_EQ(AppendVoiceData(dir.File("not-created.wav"), a), -1);
  EXPECT_EQ(AppendVoiceData(t, dir.File("missing.wav")), -2);
  // A failed append leaves the target unchanged.
  EXPECT_EQ(FileBytes(t), bytes);
}
