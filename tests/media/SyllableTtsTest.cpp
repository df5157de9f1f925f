// The built-in syllable engine on the library that tools/voicegen builds at build time.
#include "media/SyllableTts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/GbText.h"
#include "media/WavFile.h"
#include "tests/support/TempRunFolder.h"

namespace {

const std::string kDataDir = std::string(ZADIZ_BINARY_DIR) + "/data";

std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

std::string Read(const char *utf8) {
  return Join(TagSyllableLib::Instance().Syllables(ToGb2312(utf8, "UTF-8")));
}

class SyllableTtsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TagSyllableLib &lib = TagSyllableLib::Instance();
    // A folder without the library leaves the engine unloaded.
    EXPECT_EQ(lib.Load("/nonexistent/dir"), -1);
    EXPECT_EQ(lib.State(), -1);
    ASSERT_EQ(lib.Load(kDataDir), 0);
  }
};

TEST_F(SyllableTtsTest, PolyphoneWordsTakeTheirOwnReading) {
  // Alone, 行 and 调 keep their usual readings; in the listed words they change.
  EXPECT_EQ(Read("行"), "XING2");
  EXPECT_EQ(Read("调"), "DIAO4");
  EXPECT_EQ(Read("银行"), "YIN2 HANG2");
  EXPECT_EQ(Read("空调"), "KONG1 TIAO2");
  EXPECT_EQ(Read("重庆的银行"), "CHONG2 QING4 DE5 YIN2 HANG2");
  EXPECT_EQ(Read("重要"), "ZHONG4 YAO4");
}

TEST_F(SyllableTtsTest, DigitsLettersSignsAndPauses) {
  struct {
    const char *text, *syllables;
  } cases[] = {
      {"ab9", "A B 9"},
      {"1+2", "1 JIA1 2"},
      {"+5 -5", "ZHENG4 5 FU4 5"},
      {"3-1", "3 JIAN3 1"},
      {"3.5", "3 DIAN3 5"},
      {"a..b", "A mute B"},
      {"x,y!", "X mute Y mute mute"},
      {"⑴２ｂ", "1 2 B"},  // bracketed, full-width digit, full-width letter
      {"好。", "HAO3 mute"},
      {"#&", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Read(c.text), c.syllables) << c.text;
  // Double-byte codes past the rows of Chinese characters name no syllable (their records would
  // lie among the samples).
  EXPECT_EQ(Join(TagSyllableLib::Instance().Syllables("\xF8\xA1\xFE\xFE\xA1\xA1")), "");
}

TEST_F(SyllableTtsTest, SpeaksIntoAnALawWavFile) {
  zadiz_test::TempRunFolder dir;
  const std::string wav = dir.File("t.wav");
  EXPECT_EQ(TagSyllableLib::Instance().SpeakToFile(ToGb2312("银行空调", "UTF-8"), wav), 4);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(wav, bytes));
  MemoryByteSource src(bytes.data(), bytes.size());
  WavInfo info;
  ASSERT_EQ(ParseWavHeader(src, info), WavStatus::Ok);
  EXPECT_EQ(info.encoding, 0);  // A-law
  EXPECT_EQ(info.fmtLength, 18u);
  EXPECT_EQ(info.dataStart + info.dataLength, bytes.size());
  // Four syllables of speech: between a quarter and two and a half seconds.
  EXPECT_GT(info.dataLength, 2000u);
  EXPECT_LT(info.dataLength, 20000u);
  // A headerless file and a file that cannot be created.
  EXPECT_EQ(TagSyllableLib::Instance().SpeakToFile("12", dir.File("t.vox")), 2);
  std::vector<uint8_t> raw;
  ASSERT_TRUE(ReadWholeFile(dir.File("t.vox"), raw));
  ASSERT_GT(raw.size(), 4u);
  EXPECT_NE(std::string(raw.begin(), raw.begin() + 4), "RIFF");
  EXPECT_EQ(TagSyllableLib::Instance().SpeakToFile("12", dir.Path() + "/no/t.wav"), -1);
}

}  // namespace
