// Text files to TIFF fax documents, checked by decoding them with libtiff and with its tiffcp.
#include "media/FaxDoc.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/GbText.h"
#include "tests/support/TempRunFolder.h"

namespace {

// Folder holding the fonts and the code table. The trailing slash is part of the string; another
// test shows the path also works without it.
const std::string kFonts = std::string(ZADIZ_BINARY_DIR) + "/data/fax/";

// Collects libtiff errors and warnings. The tests expect this to stay empty.
std::string g_tiffErrors;
// Each message is formatted into 512 bytes, so longer ones are cut off.
void RecordTiffError(const char *module, const char *fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_tiffErrors += std::string(module ? module : "") + ": " + buf + "\n";
}

class FaxDocTest : public ::testing::Test {
protected:
  // libtiff's handlers are process-wide, so each test clears the record and installs them again.
  void SetUp() override {
    g_tiffErrors.clear();
    TIFFSetErrorHandler(RecordTiffError);
    TIFFSetWarningHandler(RecordTiffError);
  }
  std::string Text(const std::string &name, const std::string &text) {
    return dir.Write(name, text);
  }
  zadiz_test::TempRunFolder dir;
};

// Expected: 1728-pixel-wide rows with Group 3 compression. Each text line takes 17 rows, 16 of
// glyphs and one blank, so four lines give 68 rows. Every decoded row must equal what the fonts
// draw for the same line after GB2312 conversion and FaxLineText. The 300-character line is
// therefore checked against its cut form.
TEST_F(FaxDocTest, ChineseAndAsciiLinesDecodeToTheRenderedRaster) {
  const std::string lines[] = {"Fax from ZaDiz 2026-12-13", "中文传真：银行空调 OK", "\tTab",
                               std::string(300, 'x')};
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  const std::string tif = dir.File("doc.tif");
  ASSERT_EQ(TextFileToFax(Text("doc.txt", text), tif, kFonts, "UTF-8"), 0);

  TagFaxFonts fonts;
  ASSERT_TRUE(fonts.Load(kFonts));
  TIFF *t = TIFFOpen(tif.c_str(), "r");
  ASSERT_NE(t, nullptr) << g_tiffErrors;
  uint32_t width = 0, length = 0;
  uint16_t compression = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(width, 1728u);
  EXPECT_EQ(length, 4u * 17);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
  // Every decoded row is the row drawn: 16 rows of glyphs, then a blank one, per text line.
  uint8_t row[kFaxRowBytes];
  uint8_t drawn[kFaxGlyphRows][kFaxRowBytes];
  int black = 0;
  for (uint32_t y = 0; y < length; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, row, y, 0), 1) << "row " << y << ": " << g_tiffErrors;
    const uint32_t inLine = y % 17;
    // At the first row of each 17-row block, the line y / 17 is drawn afresh.
    if (inLine == 0) fonts.Render(FaxLineText(ToGb2312(lines[y / 17], "UTF-8")), drawn);
    static const uint8_t kBlank[kFaxRowBytes] = {};
    const uint8_t *want = inLine < 16 ? drawn[inLine] : kBlank;
    ASSERT_EQ(std::memcmp(row, want, kFaxRowBytes), 0) << "row " << y;
    // Counting set bits counts black pixels across the page.
    for (uint8_t b : row) black += __builtin_popcount(b);
  }
  TIFFClose(t);
  EXPECT_GT(black, 2000);  // the glyphs are there, not blank rows
  EXPECT_EQ(g_tiffErrors, "");

  // libtiff's own copy tool decodes it without a word.
  const std::string cmd = "tiffcp -c none '" + tif + "' '" + dir.File("plain.tif") + "' 2>'" +
                          dir.File("err.txt") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.File("err.txt")), 0u);
}

// Two hundred lines fill two pages (TIFF directories). An empty text still produces a file libtiff
// can open.
TEST_F(FaxDocTest, LongTextsSpanPagesAndEmptyTextsMakeOne) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string tif = dir.File("long.tif");
  ASSERT_EQ(TextFileToFax(Text("long.txt", text), tif, kFonts, "UTF-8"), 0);
  TIFF *t = TIFFOpen(tif.c_str(), "r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  TIFFClose(t);
  ASSERT_EQ(TextFileToFax(Text("empty.txt", ""), dir.File("empty.tif"), kFonts, "UTF-8"), 0);
  t = TIFFOpen(dir.File("empty.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  TIFFClose(t);
  EXPECT_EQ(g_tiffErrors, "");
}

// A missing code table gives -1 and missing fonts give -2. A text file that cannot be read, or an
// output that cannot be written, gives -3.
TEST_F(FaxDocTest, MissingPiecesGiveTheirResults) {
  const std::string txt = Text("a.txt", "a\n");
  const std::string partial = dir.Path() + "/partial/";
  std::filesystem::create_directory(partial);
  EXPECT_EQ(TextFileToFax(txt, dir.File("x.tif"), partial, "UTF-8"), -1);  // no code table
  std::filesystem::copy_file(kFonts + "huffman.cod", partial + "huffman.cod");
  EXPECT_EQ(TextFileToFax(txt, dir.File("x.tif"), partial, "UTF-8"), -2);  // no fonts
  // A font directory without its separator works; a missing text file does not.
  EXPECT_EQ(TextFileToFax(dir.File("none.txt"), dir.File("x.tif"),
                          kFonts.substr(0, kFonts.size() - 1), "UTF-8"),
            -3);
  EXPECT_EQ(TextFileToFax(txt, dir.Path() + "/no/such/dir/x.tif", kFonts, "UTF-8"), -3);
}

TEST(FaxLineText, BlanksTabsAndTheRightEdge) {
  // Each line gets a 5-blank margin. Here the tab becomes four blanks and the \r is dropped. A
  // line is cut to 216 bytes: 5 blanks plus 211 characters.
  EXPECT_EQ(FaxLineText("a\tb\r"), "     a    b");
  EXPECT_EQ(FaxLineText(std::string(300, 'x')), std::string(5, ' ') + std::string(211, 'x'));
  // A double-byte character that would straddle the edge is left out whole.
  std::string gb = ToGb2312("中", "UTF-8");
  // 5 + 210 + 2 = 217 bytes passes the 216-byte edge, so the two-byte character is dropped rather
  // than split.
  std::string line = std::string(210, 'x') + gb;  // 5 + 210 + 2 bytes
  EXPECT_EQ(FaxLineText(line), std::string(5, ' ') + std::string(210, 'x'));
  // Characters GB2312 cannot encode become '?'.
  EXPECT_EQ(ToGb2312("A中€", "UTF-8"), "A" + gb + "?");
}

}  // namespace
