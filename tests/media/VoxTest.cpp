#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "MediaTestUtil.h"
#include "media/VoxAdpcm.h"
#include "media/WavFile.h"

// Worked through by hand from the ADPCM rules: predictor 0, step index 16 (step 73).
//  7: diff 9+73+36+18=136 -> 136, index 24 (157)   7: 19+157+78+39=293 -> 429, index 32 (337)
//  F: 42+337+168+84=631 -> -202, index 40 (724)     0: 90 -> -112, index 39 (658)
//  8: 82 -> -194, index 38 (598)                    4: 74+598=672 -> 478, index 40 (724)
TEST(Vox, DecodesAKnownSequence) {
  const uint8_t vox[] = {0x77, 0xF0, 0x84};
  int16_t out[6];
  VoxDecoder dec;
  dec.DecodeBytes(vox, 3, out);
  const int16_t want[6] = {1360, 4290, -2020, -1120, -1940, 4780};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(Vox, PredictorAndStepIndexSaturate) {
  VoxDecoder dec;
  int v = 0;
  for (int i = 0; i < 40; ++i) v = dec.Decode(0x7);
  EXPECT_EQ(v, 2047);
  for (int i = 0; i < 40; ++i) v = dec.Decode(0xF);
  EXPECT_EQ(v, -2048);
  // At the top step (1552) a zero code moves by 1552 / 8 = 194 and steps the index down.
  EXPECT_EQ(dec.Decode(0x0), -2048 + 194);
  EXPECT_EQ(dec.Decode(0x0), -2048 + 194 + 1411 / 8);
}

TEST(Vox, ConvertsOnFirstPlayAndWhenNewer) {
  TempDir dir;
  std::string vox = dir.File("greeting.VOX");
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  WriteBytes(vox, bytes);
  std::string wav;
  ASSERT_TRUE(PrepareVoxPlayback(vox, wav));
  EXPECT_EQ(wav, vox + ".wav");
  std::vector<uint8_t> w = FileBytes(wav);
  ASSERT_EQ(w.size(), 46 + 4 * bytes.size());
  EXPECT_EQ(Le32At(w, 16), 18u);
  EXPECT_EQ(Le32At(w, 42), 4000u);
  std::vector<int16_t> want(2000);
  VoxDecoder().DecodeBytes(bytes.data(), bytes.size(), want.data());
  EXPECT_EQ(PlatformSamples(wav), want);
  EXPECT_EQ(SoxSamples(wav), want);

  // An up-to-date conversion is reused as it is...
  WriteBytes(wav, std::vector<uint8_t>(300, 1));
  ASSERT_TRUE(PrepareVoxPlayback(vox, wav));
  EXPECT_EQ(FileBytes(wav).size(), 300u);
  // ...and redone once the .VOX file is newer.
  auto t = std::filesystem::last_write_time(wav);
  std::filesystem::last_write_time(vox, t + std::chrono::seconds(5));
  ASSERT_TRUE(PrepareVoxPlayback(vox, wav));
  EXPECT_EQ(FileBytes(wav).size(), 46 + 4 * bytes.size());

  EXPECT_FALSE(PrepareVoxPlayback(dir.File("missing.vox"), wav));
  EXPECT_TRUE(IsVoxName("a.vox"));
  EXPECT_TRUE(IsVoxName("A.VoX"));
  EXPECT_FALSE(IsVoxName("a.wav"));
}
