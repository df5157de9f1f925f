// The PortAudio backend against a sound "card" that ALSA emulates with files: the default PCM
// writes what is played to a file and reads what is recorded from one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "MediaTestUtil.h"
#include "tests/support/WaitUntil.h"
#include "media/AudioDevice.h"
#include "media/WavePlay.h"
#include "media/WaveRecord.h"

namespace {

std::vector<int16_t> Raw16(const std::string &f) {
  std::vector<uint8_t> b = FileBytes(f);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

}  // namespace

TEST(PortAudioDevice, PlaysAndRecordsThroughTheDefaultDevice) {
  TempDir home;
  std::string rc = "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" +
                   home.File("played.raw") + "\"\n infile \"" + home.File("captured.raw") +
                   "\"\n format \"raw\"\n}\n";
  WriteBytes(home.File(".asoundrc"), std::vector<uint8_t>(rc.begin(), rc.end()));
  // ALSA reads the user's configuration from $HOME when it first loads.
  setenv("HOME", home.path.c_str(), 1);
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e signed -b 16 -t raw " + home.File("captured.raw") +
                 " synth 2 sine 350 vol 0.5"));
  ASSERT_EQ(SetSoundDevice("default"), 0);
  if (SoundDeviceDescription() != "default")
    GTEST_SKIP() << "ALSA cannot open its file device here";

  std::string prompt = home.File("p.wav");
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e a-law " + prompt + " synth 0.5 sine 440 vol 0.5"));
  {
    TagWavePlay p(prompt, 50, -1, 0, 0, 1);
    ASSERT_EQ(p.Result(), 0);
    ASSERT_TRUE(zadiz_test::WaitUntil([&] { return p.Ended(); }, std::chrono::seconds(5)));
  }
  std::vector<int16_t> want = PlatformSamples(prompt);
  for (int16_t &s : want) s = static_cast<int16_t>(s * 50 / 100);  // volume 50
  EXPECT_EQ(Raw16(home.File("played.raw")), want);

  {
    TagWaveRecord r(home.File("rec.wav"), -1, 1);
    r.SetMaxBytes(8000);
    ASSERT_EQ(r.Start(), 0);
    zadiz_test::WaitUntil([&] { return r.Ended(); }, std::chrono::seconds(5));
  }
  std::vector<int16_t> rec = PlatformSamples(home.File("rec.wav"));
  std::vector<int16_t> in = Raw16(home.File("captured.raw"));
  ASSERT_EQ(rec.size(), 4000u);
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), in.begin()));
}
