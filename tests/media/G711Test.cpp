#include <gtest/gtest.h>

#include <cstdlib>

#include "media/G711.h"

TEST(G711, EveryCodeSurvivesDecodeThenEncode) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(LinearToAlaw(AlawToLinear(static_cast<uint8_t>(c))), c) << "A-law code " << c;
    // µ-law has two codes for zero; the encoder writes the positive one.
    if (c != 0x7F) {
      EXPECT_EQ(LinearToUlaw(UlawToLinear(static_cast<uint8_t>(c))), c) << "µ-law code " << c;
    }
  }
}

TEST(G711, QuantisationErrorStaysWithinTheSegmentStep) {
  for (int s = -32768; s <= 32767; ++s) {
    int a = AlawToLinear(LinearToAlaw(static_cast<int16_t>(s)));
    int u = UlawToLinear(LinearToUlaw(static_cast<int16_t>(s)));
    int mag = std::abs(s);
    // Half a step of the sample's segment, plus the clipping region at full scale.
    int aStep = mag < 512 ? 16 : (mag >> 4) + 16;
    int uStep = mag < 256 ? 16 : (mag >> 3) + 16;
    if (mag < 32256) {
      ASSERT_LE(std::abs(a - s), aStep) << s;
    }
    if (mag < 32000) {
      ASSERT_LE(std::abs(u - s), uStep) << s;
    }
    ASSERT_EQ(a < 0, s < 0) << "A-law sign of " << s;
  }
}

TEST(G711, KnownCodes) {
  EXPECT_EQ(LinearToAlaw(0), 0xD5);       // A-law silence
  EXPECT_EQ(LinearToAlaw(32767), 0xAA);   // overflow: 0x7F magnitude, positive mask
  EXPECT_EQ(LinearToAlaw(-32768), 0x2A);  // overflow: 0x7F magnitude, negative mask
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
}
