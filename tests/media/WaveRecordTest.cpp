/*
 * Tests for recording a line's input into a WAV file with TagWaveRecord and RecordWithLimits. When
 * the sound device is a folder, each line reads its input from a file that sox fills beforehand,
 * so a recording can be checked sample by sample against its source. The null device supplies
 * silence in real time. The tests check the header on disk before and after recording, capture
 * across a block boundary, and how RecordWithLimits ends on time, on keys and on a missing folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "MediaTestUtil.h"
#include "media/AudioDevice.h"
#include "media/WaveRecord.h"
#include "tests/support/WaitUntil.h"

namespace {
using Ms = std::chrono::milliseconds;
}

// Longer than one 20,480-byte block, so the recording crosses a block boundary.
TEST(WaveRecord, RecordsTheInputFileWithoutGapsAndFinishesTheHeader) {
  TempDir dir;
  ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e a-law " + AudioInFileName(dir.path, 4) +
                 " synth 3 sine 200-2000 vol 0.7"));
  std::vector<int16_t> input = PlatformSamples(AudioInFileName(dir.path, 4));
  std::string out = dir.File("rec.wav");
  {
    TagWaveRecord r(out, -1, 4);
    ASSERT_EQ(r.Result(), 0);
    EXPECT_EQ(r.BlockSize(), 20480);
    std::vector<uint8_t> h = FileBytes(out);
    ASSERT_EQ(h.size(), 48u);
    EXPECT_EQ(Le32At(h, 4), 0u);
    EXPECT_EQ(Le32At(h, 44), 0u);
    // Start, called after construction, begins the capture.
    ASSERT_EQ(r.Start(), 0);
    std::this_thread::sleep_for(Ms(1500));
    EXPECT_FALSE(r.Ended());
    // Stop ends the recording at once, and the size fields are filled in by the time the object is
    // gone.
    r.Stop();
    EXPECT_TRUE(r.Ended());
  }
  std::vector<uint8_t> b = FileBytes(out);
  ASSERT_GT(b.size(), 48u);
  // The field at offset 4 must be the data size plus 40 and the one at offset 44 the data size
  // itself. For example, 24,000 data bytes give 24,040 and 24,000.
  uint32_t bytes = static_cast<uint32_t>(b.size() - 48);
  EXPECT_EQ(Le32At(b, 16), 20u);
  EXPECT_EQ(Le32At(b, 4), bytes + 40);
  EXPECT_EQ(Le32At(b, 44), bytes);
  std::vector<int16_t> rec = PlatformSamples(out);
  EXPECT_GE(rec.size(), 11200u);  // 1.4 s
  EXPECT_LE(rec.size(), 20000u);  // 2.5 s: a busy machine may oversleep
  EXPECT_EQ(SoxSamples(out), rec);
  // The recording must be a prefix of the input, so no sample was lost at the block boundary.
  ASSERT_LE(rec.size(), input.size());
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), input.begin()));
}

TEST(WaveRecord, NullDeviceRecordsSilenceAndMissingFolderFails) {
  TempDir dir;
  ASSERT_EQ(SetSoundDevice("null"), 0);
  std::string out = dir.File("n.wav");
  {
    TagWaveRecord r(out, 0, 1);
    EXPECT_EQ(r.BlockSize(), 4096);
    ASSERT_EQ(r.Start(), 0);
    // The null device keeps real time: wait for 300 ms of it rather than sleep and hope.
    EXPECT_TRUE(zadiz_test::WaitUntil([&] { return r.BytesRecorded() >= 4800; }));
  }
  // The wait above of 4800 recorded bytes matches the 2400 samples required here, and all of them
  // must be silence.
  std::vector<int16_t> rec = PlatformSamples(out);
  EXPECT_GE(rec.size(), 2400u);
  EXPECT_EQ(rec, std::vector<int16_t>(rec.size(), 0));

  // A path in a folder that does not exist fails with -1 at construction, and Start then refuses
  // with -1 as well.
  TagWaveRecord bad(dir.File("no/such/dir/x.wav"));
  EXPECT_EQ(bad.Result(), -1);
  EXPECT_EQ(bad.Start(), -1);
}

TEST(WaveRecord, RecordWithLimitsStopsOnTimeAndOnKeys) {
  TempDir dir;
  ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e signed -b 16 " + AudioInFileName(dir.path, 9) +
                 " synth 3 sine 400 vol 0.5"));
  std::vector<int16_t> input = PlatformSamples(AudioInFileName(dir.path, 9));
  std::atomic<int> keys{0};
  auto t0 = std::chrono::steady_clock::now();
  // With a 1 s limit and a key callback still reporting 0, recording stops at exactly 8000
  // samples, the first second of the input.
  EXPECT_EQ(RecordWithLimits(
                dir.File("r1.wav"), 1, true, 9, [] { return false; }, [&] { return keys.load(); }),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(2500));
  std::vector<int16_t> rec = PlatformSamples(dir.File("r1.wav"));
  ASSERT_EQ(rec.size(), 8000u);  // exactly the second asked for
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), input.begin()));

  // A key reported after 300 ms must end the 5 s recording early.
  std::thread op([&] {
    std::this_thread::sleep_for(Ms(300));
    keys = 1;
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RecordWithLimits(
                dir.File("r2.wav"), 5, true, 9, [] { return false; }, [&] { return keys.load(); }),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(3000));
  op.join();
  size_t n = PlatformSamples(dir.File("r2.wav")).size();
  EXPECT_GT(n, 1600u);
  EXPECT_LT(n, 24000u);  // well before the 5 s limit
  // An unwritable path makes RecordWithLimits return -2.
  EXPECT_EQ(RecordWithLimits(
                dir.File("no/dir/r.wav"), 1, false, 9, [] { return false; }, [] { return 0; }),
            -2);
}
