#pragma once
// Text files to fax documents: every text line is drawn with the 16-dot bitmap fonts into raster
// rows 1,728 dots wide, each row is coded with the one-dimensional fax run-length codes of
// "huffman.cod", and the rows are stored as a little-endian TIFF fax file (compression 3, fine
// resolution, pages of at most kFaxPageRows rows).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int kFaxRowDots = 1728;
constexpr int kFaxRowBytes = kFaxRowDots / 8;
constexpr int kFaxLineChars = kFaxRowBytes;  // one byte of text is 8 dots wide
constexpr int kFaxGlyphRows = 16;
constexpr int kFaxPageRows = 2156;  // an A4 page at 196 lines per inch

// The run-length codes of one colour: terminating codes for runs 0-63 and make-up codes for
// 64, 128, ..., 1728. A code is its bits, most significant first, and its length.
struct TagFaxCode {
  uint32_t bits = 0;
  uint8_t length = 0;
};

class TagCvtFax {
public:
  // Reads "huffman.cod"; false when the file is missing or a code is missing or malformed.
  bool LoadCodes(const std::string &path);
  // Codes one row (kFaxRowBytes bytes, a set bit is black) after an end-of-line code that ends
  // on a byte boundary.
  void EncodeRow(const uint8_t *row);
  std::vector<uint8_t> TakeData();

private:
  void PutBits(uint32_t bits, int length);
  void PutRun(int run, bool black);

  TagFaxCode term_[2][64];
  TagFaxCode makeup_[2][27];
  TagFaxCode eol_;
  std::vector<uint8_t> data_;
  uint32_t acc_ = 0;  // bits not yet stored, right-aligned
  int accBits_ = 0;
};

// The 16-dot fonts of a font directory.
class TagFaxFonts {
public:
  // Reads "asc16", "hzk16", "hzk16f", "ascfont.24", "zdn24s.fon" and "zdn24t.fon" from dir
  // (which ends in a separator); false when one is missing or too short.
  bool Load(const std::string &dir);
  // Draws one line of GB2312 text (at most kFaxLineChars bytes) into kFaxGlyphRows rows of
  // kFaxRowBytes bytes each.
  void Render(std::string_view line, uint8_t rows[kFaxGlyphRows][kFaxRowBytes]) const;

private:
  std::vector<uint8_t> asc16_, hzk16_;
};

// The text line as it is drawn: five blanks in front, tabs as four blanks, cut at
// kFaxLineChars bytes (never inside a double-byte character).
std::string FaxLineText(std::string_view line);

// Txt2FaxFile: 0; -1 "huffman.cod" missing or broken; -2 a font missing; -3 the text file
// cannot be read or the fax file cannot be written. The text is in charset (iconv name).
int TextFileToFax(const std::string &textFile, const std::string &faxFile,
                  const std::string &fontDir, const std::string &charset);
