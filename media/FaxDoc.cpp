/*
 * Turns a text file into a TIFF fax. Each text line is converted to GB2312, laid out by
 * FaxLineText, drawn into 16 raster rows by TagFaxFonts and followed by one blank row. Every row
 * is then run-length coded by TagCvtFax into the current page's bytes. The coder keeps pending
 * bits between rows, so rows must come in page order, and TakeData closes each page. TiffWriter
 * then puts every page strip and its directory into one buffer, which is written to the fax file
 * at the end.
 */
#include "media/FaxDoc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "media/GbText.h"
#include "media/WavFile.h"

namespace {

// asc16 has 16 bytes, one per dot row, for each of the 256 byte values; hzk16 has 32 bytes, two
// per row, for each cell of a 94 by 94 grid.
constexpr size_t kAsc16Bytes = 256 * 16;
constexpr size_t kHzk16Bytes = 94 * 94 * 32;

}  // namespace

// ---- Codes -----------------------------------------------------------------------------------

bool TagCvtFax::LoadCodes(const std::string &path) {
  std::ifstream in(path);
  if (!in) return false;
  // Each colour needs 64 terminating codes and 27 make-up codes; the load fails unless all 182 of
  // them and the EOL code were given.
  bool seen[2][64 + 27] = {};
  bool eolSeen = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, bits;
    int run = -1;
    fields >> kind;
    if (kind == "EOL") {
      fields >> bits;
      run = 0;
    } else if (kind == "W" || kind == "B") {
      fields >> run >> bits;
    } else {
      continue;
    }
    if (bits.empty() || bits.size() > 16 || bits.find_first_not_of("01") != std::string::npos)
      return false;
    TagFaxCode code;
    for (char b : bits) code.bits = code.bits << 1 | uint32_t(b - '0');
    code.length = static_cast<uint8_t>(bits.size());
    if (kind == "EOL") {
      eol_ = code;
      eolSeen = true;
      continue;
    }
    const int c = kind == "B";
    if (run >= 0 && run < 64) {
      term_[c][run] = code;
      seen[c][run] = true;
    } else if (run >= 64 && run <= 1728 && run % 64 == 0) {
      // The make-up run of 64 times k goes to index k - 1, so 1728 lands at 26 and its seen flag
      // at 64 + 26.
      makeup_[c][run / 64 - 1] = code;
      seen[c][64 + run / 64 - 1] = true;
    } else {
      return false;
    }
  }
  for (const auto &colour : seen)
    for (bool s : colour)
      if (!s) return false;
  return eolSeen;
}

// Appends length bits to the right of the pending ones and stores each full byte from the left: 5
// pending plus 12 added gives 17 bits, so two bytes are stored and 1 bit is left. At most 7 bits
// stay pending, so codes of up to 16 bits fit the 32-bit accumulator.
void TagCvtFax::PutBits(uint32_t bits, int length) {
  acc_ = acc_ << length | bits;
  accBits_ += length;
  while (accBits_ >= 8) {
    accBits_ -= 8;
    data_.push_back(static_cast<uint8_t>(acc_ >> accBits_));
  }
  acc_ &= (1u << accBits_) - 1;
}

// A run of 200 becomes make-up 192 (index 2) and then terminating 8; a row has at most 1728 dots,
// so the make-up index stays within 26.
void TagCvtFax::PutRun(int run, bool black) {
  const int c = black ? 1 : 0;
  if (run >= 64) {
    const TagFaxCode &m = makeup_[c][run / 64 - 1];
    PutBits(m.bits, m.length);
    run %= 64;
  }
  PutBits(term_[c][run].bits, term_[c][run].length);
}

void TagCvtFax::EncodeRow(const uint8_t *row) {
  // Fill bits so that the end-of-line code ends on a byte boundary.
  const int pad = ((8 - (accBits_ + eol_.length) % 8) % 8);
  PutBits(0, pad);
  PutBits(eol_.bits, eol_.length);
  bool black = false;  // every row starts with a white run, perhaps of length 0
  int x = 0;
  while (x < kFaxRowDots) {
    int end = x;
    while (end < kFaxRowDots && ((row[end / 8] >> (7 - end % 8) & 1) != 0) == black) ++end;
    PutRun(end - x, black);
    x = end;
    black = !black;
  }
}

std::vector<uint8_t> TagCvtFax::TakeData() {
  if (accBits_ > 0) PutBits(0, 8 - accBits_);
  return std::move(data_);
}

// ---- Fonts -----------------------------------------------------------------------------------

bool TagFaxFonts::Load(const std::string &dir) {
  std::vector<uint8_t> other;
  for (const char *name : {"hzk16f", "ascfont.24", "zdn24s.fon", "zdn24t.fon"})
    if (!ReadWholeFile(dir + name, other) || other.empty()) return false;
  return ReadWholeFile(dir + "asc16", asc16_) && asc16_.size() >= kAsc16Bytes &&
         ReadWholeFile(dir + "hzk16", hzk16_) && hzk16_.size() >= kHzk16Bytes;
}

// Each text byte fills one 8-dot column. Two bytes both in 0xA1 to 0xFE draw one 16-dot glyph
// across two columns from hzk16 at ((b1 - 0xA1) * 94 + (b2 - 0xA1)) * 32, which is 45120 for 0xB0
// 0xA1. Any other byte is drawn from asc16 at b * 16.
void TagFaxFonts::Render(std::string_view line, uint8_t rows[kFaxGlyphRows][kFaxRowBytes]) const {
  std::memset(rows, 0, kFaxGlyphRows * kFaxRowBytes);
  size_t i = 0;
  while (i < line.size() && i < size_t(kFaxRowBytes)) {
    const auto b1 = static_cast<uint8_t>(line[i]);
    const auto b2 = i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 0;
    if (b1 >= 0xA1 && b1 <= 0xFE && b2 >= 0xA1 && b2 <= 0xFE && i + 1 < size_t(kFaxRowBytes)) {
      const uint8_t *g = &hzk16_[(size_t(b1 - 0xA1) * 94 + (b2 - 0xA1)) * 32];
      for (int y = 0; y < kFaxGlyphRows; ++y) {
        rows[y][i] = g[y * 2];
        rows[y][i + 1] = g[y * 2 + 1];
      }
      i += 2;
      continue;
    }
    const uint8_t *g = &asc16_[size_t(b1) * 16];
    for (int y = 0; y < kFaxGlyphRows; ++y) rows[y][i] = g[y];
    ++i;
  }
}

// ---- Document --------------------------------------------------------------------------------

std::string FaxLineText(std::string_view line) {
  std::string out(5, ' ');
  for (char c : line) {
    if (c == '\n' || c == '\r') break;
    if (c == '\t')
      out += "    ";
    else
      out += c;
    if (out.size() >= size_t(kFaxLineChars)) break;
  }
  if (out.size() > size_t(kFaxLineChars)) out.resize(kFaxLineChars);
  // A lead byte left without its second byte is dropped rather than drawn as half a character.
  for (size_t i = 0; i < out.size();) {
    // Any byte of 0x80 or more starts a pair and is skipped together with its follower; such a
    // byte left in the last position is cut off, which also ends the loop.
    if (static_cast<uint8_t>(out[i]) < 0x80) {
      ++i;
    } else if (i + 1 < out.size()) {
      i += 2;
    } else {
      out.resize(i);
    }
  }
  return out;
}

namespace {

// Each AddPage patches the link left by the call before it: the header's first-directory offset at
// byte 4 for page 0, and after that the previous directory's next link. The last link stays 0 and
// ends the chain.
class TiffWriter {
public:
  TiffWriter() {
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file_.assign(header, header + 8);
    nextIfdLink_ = 4;
  }

  void AddPage(const std::vector<uint8_t> &strip, uint32_t rows, uint16_t page, uint16_t pages) {
    const uint32_t stripOffset = static_cast<uint32_t>(file_.size());
    file_.insert(file_.end(), strip.begin(), strip.end());
    if (file_.size() % 2) file_.push_back(0);
    static const char kDescription[] = "BIT  FAX";
    static const char kSoftware[] = "ZaDiz";
    struct Entry {
      uint16_t tag, type;
      uint32_t count, value;
    };
    constexpr int kEntries = 20;
    const uint32_t ifd = static_cast<uint32_t>(file_.size());
    const uint32_t extra = ifd + 2 + kEntries * 12 + 4;  // data that does not fit an entry
    const uint32_t xres = extra, yres = extra + 8, desc = extra + 16;
    // sizeof counts the terminating zero (9 bytes) and one more zero follows it, so soft is desc +
    // 10 and stays even like the other offsets.
    const uint32_t soft = desc + sizeof kDescription + 1;
    const Entry entries[kEntries] = {
        {254, 4, 1, 2},                       // a page of a multi-page document
        {256, 4, 1, kFaxRowDots},             // width
        {257, 4, 1, rows},                    // length
        {258, 3, 1, 1},                       // one bit per dot
        {259, 3, 1, 3},                       // one-dimensional fax coding
        {262, 3, 1, 0},                       // 0 is white
        {266, 3, 1, 1},                       // most significant bit first
        {270, 2, sizeof kDescription, desc},  // description
        {273, 4, 1, stripOffset},             // the page is one strip
        {274, 3, 1, 1},                       // top left
        {277, 3, 1, 1},                       // one sample per dot
        {278, 4, 1, rows},                    // rows per strip
        {279, 4, 1, uint32_t(strip.size())},  // strip bytes
        {282, 5, 1, xres},                    // 204 dots per inch
        {283, 5, 1, yres},                    // 196 lines per inch
        {292, 4, 1, 4},                       // fill bits before end-of-line codes
        {296, 3, 1, 2},                       // inches
        {297, 3, 2, uint32_t(page) | uint32_t(pages) << 16},
        {305, 2, sizeof kSoftware, soft},  // software
        {327, 3, 1, 0},                    // clean data
    };
    Put32At(nextIfdLink_, ifd);
    Put16(kEntries);
    for (const Entry &e : entries) {
      Put16(e.tag);
      Put16(e.type);
      Put32(e.count);
      // A lone short sits in the low half, which little-endian order writes first; tag 297 packs
      // its two shorts the same way, page number first and then page count.
      if (e.type == 3 && e.count == 1)
        Put32(e.value & 0xFFFF);  // a short sits in the first two bytes
      else
        Put32(e.value);
    }
    nextIfdLink_ = static_cast<uint32_t>(file_.size());
    Put32(0);
    Put32(204);
    Put32(1);
    Put32(196);
    Put32(1);
    file_.insert(file_.end(), kDescription, kDescription + sizeof kDescription);
    file_.push_back(0);
    file_.insert(file_.end(), kSoftware, kSoftware + sizeof kSoftware);
    if (file_.size() % 2) file_.push_back(0);
  }

  const std::vector<uint8_t> &Bytes() const { return file_; }

private:
  void Put16(uint32_t v) {
    file_.push_back(uint8_t(v));
    file_.push_back(uint8_t(v >> 8));
  }
  void Put32(uint32_t v) {
    Put16(v & 0xFFFF);
    Put16(v >> 16);
  }
  void Put32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file_[at + i] = uint8_t(v >> (8 * i));
  }

  std::vector<uint8_t> file_;
  uint32_t nextIfdLink_;
};

std::string WithSeparator(std::string dir) {
  for (char &c : dir)
    if (c == '\\') c = '/';
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// The failures are checked in the order codes, fonts, text, so the result names the first one; the
// fax file is created only after all three succeed.
int TextFileToFax(const std::string &textFile, const std::string &faxFile,
                  const std::string &fontDir, const std::string &charset) {
  const std::string dir = WithSeparator(fontDir);
  TagCvtFax coder;
  if (!coder.LoadCodes(dir + "huffman.cod")) return -1;
  TagFaxFonts fonts;
  if (!fonts.Load(dir)) return -2;
  std::ifstream in(textFile, std::ios::binary);
  if (!in) return -3;
  FILE *out = std::fopen(faxFile.c_str(), "w+b");
  if (!out) return -3;

  // Pages are cut between text lines.
  struct Page {
    std::vector<uint8_t> data;
    uint32_t rows;
  };
  std::vector<Page> pages;
  uint32_t rows = 0;
  static const uint8_t kBlank[kFaxRowBytes] = {};
  uint8_t raster[kFaxGlyphRows][kFaxRowBytes];
  std::string line;
  auto endPage = [&] {
    pages.push_back({coder.TakeData(), rows});
    rows = 0;
  };
  while (std::getline(in, line)) {
    // A text line takes 17 rows; 126 lines fill 2142 rows, and the 127th starts a new page since
    // 2142 + 17 = 2159 is over 2156.
    if (rows + kFaxGlyphRows + 1 > uint32_t(kFaxPageRows)) endPage();
    fonts.Render(FaxLineText(ToGb2312(line, charset)), raster);
    for (const auto &row : raster) coder.EncodeRow(row);
    coder.EncodeRow(kBlank);
    rows += kFaxGlyphRows + 1;
  }
  if (rows == 0) {  // an empty text still makes a page
    coder.EncodeRow(kBlank);
    rows = 1;
  }
  endPage();

  TiffWriter tiff;
  for (size_t i = 0; i < pages.size(); ++i)
    tiff.AddPage(pages[i].data, pages[i].rows, uint16_t(i), uint16_t(pages.size()));
  const std::vector<uint8_t> &bytes = tiff.Bytes();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  return ok ? 0 : -3;
}
