// The call object's sound-card operations with the real player on the file sound backend:
// what the line hears is exactly the sound the operations played.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/WavFile.h"
#include "virline/PcPlayer.h"
#include "runtime/ZsCall.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/WaitUntil.h"

namespace {

using zadiz_test::WaitUntil;

constexpr int kLine = 9;

// Samples in a growing sound file of the file device (16-bit, after a 44-byte header).
size_t SamplesIn(const std::string &wav) {
  struct stat st {};
  if (stat(wav.c_str(), &st) != 0 || st.st_size < 44) return 0;
  return static_cast<size_t>(st.st_size - 44) / 2;
}

// The call's time is the sound the line has heard (8 samples a millisecond): the loop position
// that the call counts in time is then what was really played, however late a loaded machine
// runs the player.
class HeardClock : public ZsCallClock {
public:
  explicit HeardClock(std::string wav) : wav_(std::move(wav)) {}
  uint32_t Tick() override { return static_cast<uint32_t>(SamplesIn(wav_) / 8); }

private:
  std::string wav_;
};

class PcPlayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    InstallPcPlayer();
    ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
    call.lineNo = kLine;
  }
  void TearDown() override {
    TagMemVocs::Global().UnloadAll();
    SetSoundDevice("null");
  }
  std::vector<int16_t> Heard() {
    call.StopPlay();
    return PlatformSamples(OutFile());
  }
  std::string OutFile() const { return AudioOutFileName(dir.path, kLine); }
  size_t HeardCount() const { return SamplesIn(OutFile()); }
  // An A-law file (one byte per sample, so byte offsets are sample offsets).
  std::vector<int16_t> WriteAlaw(const std::string &path, size_t n, int step) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
      s[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 24000 - 12000);
    EXPECT_TRUE(WriteWavSamples(path, 16, kEncAlaw, s.data(), s.size()));
    return PlatformSamples(path);  // as the player decodes it
  }

  TempDir dir;
  HeardClock heardClock{AudioOutFileName(dir.path, kLine)};
  TagZsCall call;  // after the clock: stopping a play on destruction reads it
};

TEST_F(PcPlayerTest, LoopPlayStopAndResumeContinueWhereTheLoopWas) {
  std::string file = dir.File("loop.wav");
  std::vector<int16_t> loop = WriteAlaw(file, 8000, 3);  // 1 s
  call.clock = &heardClock;
  ASSERT_EQ(call.StartLoopPlay(file.c_str(), 0), 0);
  // Key checks restart the ended loop: wait until it has played once and is into round two.
  ASSERT_TRUE(WaitUntil([&] {
    call.KeysLen();
    return HeardCount() >= loop.size() + 800;
  }));
  call.StopPlay();
  EXPECT_EQ(call.IsPcPlayEnd(), 1);
  const size_t stoppedAt = HeardCount();
  int pos = call.ReLoopPlay();
  ASSERT_GT(pos, 0);
  ASSERT_LT(pos, static_cast<int>(loop.size()));
  EXPECT_EQ(call.ReLoopPlay(), -1);                                  // already playing
  ASSERT_TRUE(WaitUntil([&] { return HeardCount() > stoppedAt; }));  // the resumed part began
  EXPECT_EQ(call.IsPcPlayEnd(), 0);
  std::vector<int16_t> heard = Heard();

  ASSERT_GT(heard.size(), loop.size());
  ASSERT_TRUE(std::equal(loop.begin(), loop.end(), heard.begin()));
  // Round two up to the stop, then the resumed part from the remembered position on.
  // The stop point is what was heard of round two when the play stopped.
  const size_t x = stoppedAt - loop.size();
  EXPECT_NEAR(static_cast<double>(x), pos, 800.0);  // the position is counted in time
  ASSERT_GT(heard.size(), stoppedAt);               // the resumed part is not empty
  const size_t resumed = std::min(heard.size() - stoppedAt, loop.size() - size_t(pos));
  EXPECT_TRUE(std::equal(heard.begin() + stoppedAt, heard.begin() + stoppedAt + resumed,
                         loop.begin() + pos))
      << "the loop does not resume at " << pos;
}

TEST_F(PcPlayerTest, PcPlayLoopsByItselfAndPlaysCachedVoicesFromMemory) {
  std::string file = dir.File("short.wav");
  std::vector<int16_t> s = WriteAlaw(file, 1600, 17);  // 0.2 s
  ASSERT_GT(TagMemVocs::Global().Load(file), 0);
  std::remove(file.c_str());  // only the cached copy is left
  ASSERT_EQ(call.PcPlay(file.c_str(), 1, 0, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return HeardCount() > 2 * s.size(); }));
  EXPECT_EQ(call.IsPcPlayEnd(), 0);
  TagMemVocs::Global().UnloadAll();  // the playing entry stays alive
  const size_t beforeUnload = HeardCount();
  ASSERT_TRUE(WaitUntil([&] { return HeardCount() > beforeUnload + s.size(); }));
  std::vector<int16_t> heard = Heard();
  ASSERT_GT(heard.size(), 2 * s.size());
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], s[i % s.size()]) << i;
  // Not cached and not on disk: the player reports it and the operation fails.
  EXPECT_EQ(call.PcPlay(file.c_str(), 0, 1, 0), -2);
  EXPECT_EQ(call.IsPcPlayEnd(), 1);
}

}  // namespace
