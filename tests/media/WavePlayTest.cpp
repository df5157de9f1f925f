/*
 * Tests for playing prompt files through TagWavePlay and for the sound-device backends underneath
 * it. The fixture points the sound device at a temporary folder, so each line's output lands in a
 * file that Out reads back as samples. Prompts are made with sox and compared sample by sample
 * with what the line wrote. The tests cover real-time pacing, gapless looping, resuming at a byte
 * offset, refused and converted files, playing from a TagMemVocs cache entry, a device that hangs
 * in Write, backend selection and the timing of the null devices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "MediaTestUtil.h"
#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/WavFile.h"
#include "media/WavePlay.h"

namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Writes an 8 kHz mono frequency sweep of the given length with sox and returns its path. The
// encoding flags go straight to sox. A failed sox run is only an EXPECT, so the test carries on
// and fails later on the bad file.
std::string Prompt(const TempDir &dir, const std::string &name, const std::string &encoding,
                   double seconds) {
  std::string f = dir.File(name);
  EXPECT_TRUE(Sh("sox -D -n -r 8000 -c 1 " + encoding + " " + f + " synth " +
                 std::to_string(seconds) + " sine 300-1800 vol 0.6"));
  return f;
}

// Polls Ended every 5 ms until it turns true or ms milliseconds pass. It returns the last Ended
// value, so a play that ends right at the deadline still counts as ended.
bool WaitEnded(const TagWavePlay &p, int ms) {
  auto until = Clock::now() + Ms(ms);
  while (!p.Ended() && Clock::now() < until) std::this_thread::sleep_for(Ms(5));
  return p.Ended();
}

class WavePlayTest : public ::testing::Test {
protected:
  // Every test sends line output to files in its own temporary folder. A rejected device string
  // stops the test before its body runs.
  void SetUp() override { ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0); }
  // Reads back the samples the file device wrote for one line, using the file name the device
  // gives that line.
  std::vector<int16_t> Out(int line) { return PlatformSamples(AudioOutFileName(dir.path, line)); }
  TempDir dir;
};

}  // namespace

TEST_F(WavePlayTest, PlaysAPromptInRealTimeIntoTheLineFile) {
  std::string f = Prompt(dir, "hello.wav", "-e a-law", 0.4);
  auto t0 = Clock::now();
  // The fifth argument is the byte offset to start at (see StopAndResumeAtAByteOffset), and the
  // last is the line whose file Out(3) reads.
  TagWavePlay p(f, 100, -1, 0, 0, 3);
  ASSERT_EQ(p.Result(), 0);
  EXPECT_EQ(p.BlockSize(), 81920);
  EXPECT_FALSE(p.Ended());
  ASSERT_TRUE(WaitEnded(p, 3000));
  // A 0.4 s prompt must take at least 380 ms, which shows the device paces output in real time
  // instead of writing it all at once.
  EXPECT_GE(Clock::now() - t0, Ms(380));
  EXPECT_EQ(Out(3), PlatformSamples(f));
  // Sox must decode the line file to the same samples, so the file the device wrote is readable
  // WAV and not just raw samples.
  EXPECT_EQ(SoxSamples(AudioOutFileName(dir.path, 3)), Out(3));
  EXPECT_EQ(p.SetVolume(50), -1);  // closed
}

TEST_F(WavePlayTest, LoopsWithoutAGapUntilStopped) {
  std::string f = Prompt(dir, "loop.wav", "-e u-law", 0.25);
  std::vector<int16_t> prompt = PlatformSamples(f);
  {
    // The third field, 1 here, is the only one that differs from the non-looping option sets in
    // the other tests. The fifth field is the line.
    TagWavePlay p(f, WavePlayOptions{100, 0, 1, 0, 1, nullptr});
    ASSERT_EQ(p.Result(), 0);
    EXPECT_EQ(p.BlockSize(), 2048);
    // After 700 ms a 0.25 s prompt has run almost three times, so Ended still being false means
    // playback restarted. Stop ends the play before it returns.
    std::this_thread::sleep_for(Ms(700));
    EXPECT_FALSE(p.Ended());
    EXPECT_EQ(p.SetVolume(70), 0);
    p.Stop();
    EXPECT_TRUE(p.Ended());
  }
  std::vector<int16_t> out = Out(1);
  // Output must hold more than two passes, and every sample must match the prompt at the same
  // position modulo its length. For example, with a 2000-sample prompt, sample 2500 must equal
  // prompt[500]. A gap or a repeated block at a restart breaks that alignment.
  EXPECT_GT(out.size(), 2 * prompt.size());
  EXPECT_LT(out.size(),
            8 * prompt.size());  // bounded by the time that passed, even on a busy machine
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], prompt[i % prompt.size()]) << i;
}

// A play stopped part way and resumed at the byte it reached leaves the whole prompt, once.
TEST_F(WavePlayTest, StopAndResumeAtAByteOffset) {
  std::string f = Prompt(dir, "long.wav", "-e signed -b 16", 2.0);
  std::vector<int16_t> prompt = PlatformSamples(f);
  {
    TagWavePlay p(f, 100, -1, 0, 0, 2);
    ASSERT_EQ(p.Result(), 0);
    std::this_thread::sleep_for(Ms(300));
    auto t0 = Clock::now();
    p.Stop();
    // Stop must return within a second even though about 1.7 s of the prompt remain.
    EXPECT_LT(Clock::now() - t0, Ms(1000));
  }
  size_t played = Out(2).size();
  ASSERT_GT(played, 1000u);
  ASSERT_LT(played, prompt.size());
  // The prompt is 16-bit, so the byte offset is twice the samples already played: 2400 samples
  // resume at byte 4800. Out(2) must then be the whole prompt, so the second play's output follows
  // the first with no overlap or gap.
  TagWavePlay rest(f, 100, -1, 0, static_cast<int>(played * 2), 2);
  ASSERT_EQ(rest.Result(), 0);
  ASSERT_TRUE(WaitEnded(rest, 5000));
  EXPECT_EQ(Out(2), prompt);
}

TEST_F(WavePlayTest, RefusedFiles) {
  std::vector<uint8_t> small(150, 0);
  BuildWavHeader(small.data(), 16, kEncAlaw, 106);
  WriteBytes(dir.File("small.wav"), small);
  std::vector<uint8_t> wide(1000, 0);
  BuildWavHeader(wide.data(), 16, kEncAlaw, 956);
  wide[25] = 0x7D;  // 32,000 Hz
  WriteBytes(dir.File("wide.wav"), wide);
  // A headerless file of 800 identical bytes.
  WriteBytes(dir.File("raw.alaw"), std::vector<uint8_t>(800, 0xD5));
  struct Case {
    const char *file;
    int result;
  } cases[] = {{"missing.wav", -1},
               {"small.wav", -2},
               {"wide.wav", -2},
               {"missing.VOX", -1},
               {"raw.alaw", 0}};
  for (const Case &c : cases) {
    TagWavePlay p(dir.File(c.file), 100, 0, 0, 0, 4);
    EXPECT_EQ(p.Result(), c.result) << c.file;
    // Only plays that opened are waited on.
    EXPECT_TRUE(p.Result() != 0 || WaitEnded(p, 2000));
  }
  // Headerless data is played one byte per sample, so 800 bytes give 800 samples.
  EXPECT_EQ(Out(4).size(), 800u);  // the raw file played as A-law
}

TEST_F(WavePlayTest, VoxIsConvertedBesideItAndPlayed) {
  std::vector<uint8_t> vox(600);
  for (size_t i = 0; i < vox.size(); ++i) vox[i] = static_cast<uint8_t>(i * 13);
  WriteBytes(dir.File("greeting.VOX"), vox);
  TagWavePlay p(dir.File("greeting.VOX"), 100, 0, 0, 0, 5);
  ASSERT_EQ(p.Result(), 0);
  ASSERT_TRUE(WaitEnded(p, 3000));
  // Playing a .VOX file leaves a converted copy named by appending .wav, and the line plays that
  // copy. The 600 bytes become 1200 samples, two per byte.
  EXPECT_TRUE(std::filesystem::exists(dir.File("greeting.VOX.wav")));
  EXPECT_EQ(Out(5), PlatformSamples(dir.File("greeting.VOX.wav")));
  EXPECT_EQ(Out(5).size(), 1200u);
}

TEST_F(WavePlayTest, CachedEntryOutlivesAnUnloadDuringPlay) {
  std::string f = Prompt(dir, "cached.wav", "-e a-law", 0.3);
  TagMemVocs cache;
  ASSERT_GT(cache.Load(f), 0);
  TagWavePlay p(cache.Find(f), WavePlayOptions{100, 0, 0, 0, 6, nullptr});
  ASSERT_EQ(p.Result(), 0);
  // Unloading the cache with "*" while the play runs must not cut the play short: the output still
  // equals the whole prompt.
  cache.Unload("*");
  ASSERT_TRUE(WaitEnded(p, 3000));
  EXPECT_EQ(Out(6), PlatformSamples(f));
}

namespace {
// A device that ignores aborts and holds its first write for a long time.
class HungOutput : public AudioOutput {
public:
  explicit HungOutput(std::atomic<bool> &released) : released_(released) {}
  // Blocks for 6.5 s, longer than Stop is willing to wait, and ignores Abort. It then reports
  // failure.
  bool Write(const int16_t *, size_t) override {
    auto until = Clock::now() + Ms(6500);
    while (Clock::now() < until) std::this_thread::sleep_for(Ms(10));
    return false;
  }
  void Drain() override {}
  void Abort() override {}
  // A device that refuses volume makes TagWavePlay::SetVolume return -1, as the test checks.
  int SetVolume(int) override { return -2; }
  // Sets the shared flag only when the player finally destroys the device, so the test can tell
  // the abandoned thread let go of it.
  ~HungOutput() override { released_ = true; }

private:
  std::atomic<bool> &released_;
};
}  // namespace

TEST_F(WavePlayTest, StopGivesUpOnAHungDeviceAfterFiveSeconds) {
  std::string f = Prompt(dir, "hung.wav", "-e a-law", 0.3);
  std::atomic<bool> released{false};
  {
    TagWavePlay p(f, WavePlayOptions{100, -1, 0, 0, 7, std::make_unique<HungOutput>(released)});
    ASSERT_EQ(p.Result(), 0);
    EXPECT_EQ(p.SetVolume(10), -1);        // the device refused a volume: locked
    std::this_thread::sleep_for(Ms(100));  // let the thread reach the device
    auto t0 = Clock::now();
    p.Stop();
    auto waited = Clock::now() - t0;
    // Stop waits about five seconds for the thread and then returns while Write is still blocked,
    // leaving Ended false.
    EXPECT_GE(waited, Ms(4900));
    EXPECT_LT(waited, Ms(6000));
    EXPECT_FALSE(p.Ended());
  }
  // The abandoned thread still finishes and frees the device on its own.
  auto until = Clock::now() + Ms(3000);
  while (!released && Clock::now() < until) std::this_thread::sleep_for(Ms(20));
  EXPECT_TRUE(released);
}

TEST(SoundDevice, BackendSelection) {
  // "bogus" is rejected with -1, while "NULL" is accepted and described as "null".
  EXPECT_EQ(SetSoundDevice("bogus"), -1);
  EXPECT_EQ(SetSoundDevice("NULL"), 0);
  EXPECT_EQ(SoundDeviceDescription(), "null");
  // This machine may or may not have a sound card; either way "default" resolves to something.
  EXPECT_EQ(SetSoundDevice("default"), 0);
  std::string d = SoundDeviceDescription();
  EXPECT_TRUE(d == "default" || d == "null") << d;
  int err = 0;
  auto out = OpenAudioOutput(1, -1, err);
  ASSERT_NE(out, nullptr);
  // A file device is described by the whole string given, folder included.
  EXPECT_EQ(SetSoundDevice("file:/tmp/x"), 0);
  EXPECT_EQ(SoundDeviceDescription(), "file:/tmp/x");
}

TEST(SoundDevice, NullDevicesTakeRealTime) {
  auto out = MakeNullOutput();
  std::vector<int16_t> s(2400);  // 300 ms
  auto t0 = Clock::now();
  // 2400 samples at 8000 per second are 300 ms. Write plus Drain must take at least 290 ms.
  ASSERT_TRUE(out->Write(s.data(), s.size()));
  out->Drain();
  EXPECT_GE(Clock::now() - t0, Ms(290));
  auto in = MakeNullInput();
  std::vector<int16_t> r(1600, 5);
  t0 = Clock::now();
  // Reading 1600 samples (200 ms) takes at least 190 ms and replaces the buffer's pre-filled 5s
  // with silence.
  ASSERT_TRUE(in->Read(r.data(), r.size()));
  EXPECT_GE(Clock::now() - t0, Ms(190));
  EXPECT_EQ(r, std::vector<int16_t>(1600, 0));
  // An abort from another thread releases a long write at once.
  std::thread t([&] {
    std::this_thread::sleep_for(Ms(50));
    out->Abort();
  });
  std::vector<int16_t> longer(80000);
  t0 = Clock::now();
  // 80,000 samples would be 10 s of audio. The Abort after 50 ms must make Write return false
  // within a second.
  EXPECT_FALSE(out->Write(longer.data(), longer.size()));
  EXPECT_LT(Clock::now() - t0, Ms(1000));
  t.join();
}
