/*
 * Turns GB2312 text into pinyin syllable names and joins each syllable's recording from a loaded
 * library into one file. The constructor fills the polyphone and pause tables from UTF-8 literals.
 * LoadFile checks a library file and swaps it in under mu_. Syllables normalizes the text, maps
 * digits, letters, signs and punctuation by rule, and hands each Chinese character to
 * CharSyllable. CharSyllable tries the polyphone words before the library's pronunciation table.
 * SpeakToFile copies each syllable's samples, writing a WAV header with zero length first and the
 * real one after.
 */
#include "media/SyllableTts.h"

#include <cstdio>
#include <cstring>

#include "media/GbText.h"
#include "media/WavFile.h"

namespace {

// Reads a little-endian 32-bit value. The top byte is widened before shifting so bit 31 is not
// shifted into a signed int.
uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

struct Polyphone {
  const char *word;  // UTF-8
  const char *syllable;
  int first;
};
// In each entry, first is 1 when the polyphone is the word's first character and 0 when it is the
// second; CharSyllable checks only the side given.
constexpr Polyphone kPolyphones[] = {
    {"重庆", "CHONG2", 1}, {"重新", "CHONG2", 1}, {"银行", "HANG2", 0}, {"阿胶", "E1", 1},
    {"你好", "NI2", 1},    {"大厦", "SHA4", 0},   {"商厦", "SHA4", 0},  {"广厦", "SHA4", 0},
    {"空调", "TIAO2", 0},  {"家长", "ZHANG3", 0},
};

}  // namespace

TagSyllableLib &TagSyllableLib::Instance() {
  static TagSyllableLib lib;
  return lib;
}

TagSyllableLib::TagSyllableLib() {
  for (const Polyphone &p : kPolyphones)
    polyphones_[ToGb2312(p.word, "UTF-8")] = {p.syllable, p.first};
  for (const char *p : {"，", "：", "；", "。", "？", "！", "．"})
    pauses_.push_back(ToGb2312(p, "UTF-8"));
}

int TagSyllableLib::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

int TagSyllableLib::Load(const std::string &dir) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A loaded library is kept. While the state is -1, each call tries the file again.
    if (state_ == 0) return 0;
  }
  std::string path = dir;
  for (char &c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.back() != '/') path += '/';
  return LoadFile(path + kVocLibName);
}

int TagSyllableLib::LoadFile(const std::string &path) {
  std::vector<uint8_t> file;
  std::map<std::string, Span> entries;
  bool ok = ReadWholeFile(path, file) && file.size() >= 12;
  uint32_t n = 0, base = 0, start = 0;
  if (ok) {
    n = Get32(&file[0]);
    base = Get32(&file[4]);
    start = base + Get32(&file[8]);
    // The entry table must fit after the 12-byte header, and the data region must start after that
    // table and within the file. For example, n = 3 needs start >= 60. The subtraction cannot wrap
    // because size >= 12 was checked.
    ok = n <= (file.size() - 12) / 16 && start >= 12 + size_t(n) * 16 && start <= file.size();
  }
  for (uint32_t i = 0; ok && i < n; ++i) {
    const uint8_t *e = &file[12 + size_t(i) * 16];
    std::string name;
    for (int k = 0; k < 8; ++k) {
      // The subtraction undoes kVocLibNameOffset modulo 256. A name ends at a zero byte or after 8
      // bytes.
      char c = static_cast<char>(uint8_t(e[k] - kVocLibNameOffset));
      if (c == '\0') break;
      name += c;
    }
    const uint64_t at = uint64_t(Get32(e + 8)) + base;
    const uint32_t length = Get32(e + 12);
    // An entry outside the data region is dropped, not trusted.
    if (at < start || at + length > file.size()) continue;
    // Offsets are stored relative to data_, which holds only the bytes from start onward. A
    // repeated name keeps its last entry.
    entries[name] = {static_cast<uint32_t>(at - start), length};
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A failed load leaves any loaded library in place and returns the current state.
  if (!ok) return state_;
  data_.assign(file.begin() + start, file.end());
  entries_ = std::move(entries);
  state_ = 0;
  return 0;
}

void TagSyllableLib::CharSyllable(std::string_view text, size_t i,
                                  std::vector<std::string> &out) const {
  // The word with the character before, then the one with the character after.
  if (i >= 2) {
    // Starting two bytes back pairs the previous character with this one; i >= 2 keeps the 4-byte
    // slice inside the text.
    auto it = polyphones_.find(std::string(text.substr(i - 2, 4)));
    if (it != polyphones_.end() && it->second.second == 0) {
      out.push_back(it->second.first);
      return;
    }
  }
  if (i + 4 <= text.size()) {
    auto it = polyphones_.find(std::string(text.substr(i, 4)));
    if (it != polyphones_.end() && it->second.second == 1) {
      out.push_back(it->second.first);
      return;
    }
  }
  // Only the rows of Chinese characters have records; beyond them lie the samples.
  const uint8_t b1 = uint8_t(text[i]), b2 = uint8_t(text[i + 1]);
  if (b1 < 0xB0 || b1 > 0xF7 || b2 < 0xA1 || b2 > 0xFE) return;
  // Records run 94 per row from 0xB0A1. For example, bytes B1 A3 give (1 * 94 + 2) * 10 = 960.
  const size_t at = (size_t(b1 - 0xB0) * 94 + (b2 - 0xA1)) * kVocLibPronRecord;
  if (at + 8 > data_.size()) return;
  std::string name;
  for (size_t k = 0; k < 8; ++k) {
    const char c = static_cast<char>(data_[at + k]);
    if (c == '\0') break;
    // Spaces pad the name and are dropped. An all-space or empty record adds nothing.
    if (c != ' ') name += c;
  }
  if (!name.empty()) out.push_back(name);
}

std::vector<std::string> TagSyllableLib::Syllables(std::string_view text) const {
  // A cut through a two-byte character leaves its lead byte last. Since byte() returns 0 past the
  // end, that byte is then read as a one-byte character.
  if (text.size() > kMaxSpeechText) text = text.substr(0, kMaxSpeechText);
  std::vector<std::string> out;
  auto byte = [&](size_t i) -> uint8_t { return i < text.size() ? uint8_t(text[i]) : 0; };
  // Single-byte forms of the bracketed digits (⑴ to ⑼) and the full-width digits and letters;
  // the other bytes stay.
  std::string norm;
  // One flag per byte of norm. It tells a converted or ASCII byte apart from half of a two-byte
  // character.
  std::vector<bool> single;  // norm[k] came from a one-byte character
  for (size_t i = 0; i < text.size();) {
    const uint8_t b1 = byte(i), b2 = byte(i + 1);
    // The nine codes from 0xA2C5 map to '1' to '9'; for example, A2 C7 gives '3'.
    if (b1 == 0xA2 && b2 >= 0xC5 && b2 <= 0xCD) {
      norm += char('1' + (b2 - 0xC5));
    } else if (b1 == 0xA3 && ((b2 >= 0xB0 && b2 <= 0xB9) || (b2 >= 0xC1 && b2 <= 0xDA) ||
                              (b2 >= 0xE1 && b2 <= 0xFA))) {
      // The full-width code minus 0x80 is its ASCII form: A3 B5 gives '5' (0x35). Lowercase
      // letters are then raised to capitals.
      char c = char(b2 - 0x80);
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      norm += c;
    } else if (b1 >= 0x80 && b2 != 0) {
      norm += char(b1);
      norm += char(b2);
      single.push_back(false);
      single.push_back(false);
      i += 2;
      continue;
    } else {
      norm += char(b1);
      i += 1;
      single.push_back(true);
      continue;
    }
    single.push_back(true);
    i += 2;
  }
  // The lock covers only the reads below; polyphones_ and pauses_ are filled once, in the
  // constructor.
  std::lock_guard<std::mutex> lock(mu_);
  auto at = [&](size_t k) -> uint8_t { return k < norm.size() ? uint8_t(norm[k]) : 0; };
  for (size_t k = 0; k < norm.size();) {
    const uint8_t c = at(k);
    if (single[k]) {
      // '+' and '-' read as signs (ZHENG4, FU4) when a digit follows and none precedes, and as
      // operators otherwise. For example, "-5" gives FU4 and "3-5" gives JIAN3.
      const bool prevDigit = k > 0 && single[k - 1] && IsDigit(at(k - 1));
      const bool nextDigit = k + 1 < norm.size() && single[k + 1] && IsDigit(at(k + 1));
      if (IsDigit(c) || (c >= 'A' && c <= 'Z'))
        out.emplace_back(1, char(c));
      else if (c >= 'a' && c <= 'z')
        out.emplace_back(1, char(c - 'a' + 'A'));
      else if (c == '+')
        out.push_back(!prevDigit && nextDigit ? "ZHENG4" : "JIA1");
      else if (c == '-')
        out.push_back(!prevDigit && nextDigit ? "FU4" : "JIAN3");
      else if (c == '.') {
        // A dot between digits is DIAN3. Elsewhere a run of dots makes one pause, because a dot
        // followed by another dot adds nothing.
        if (prevDigit && nextDigit)
          out.push_back("DIAN3");
        else if (at(k + 1) != '.')
          out.push_back("mute");
      } else if (c == ',' || c == ':' || c == ';')
        out.push_back("mute");
      else if (c == '!' || c == '?')
        out.insert(out.end(), 2, "mute");
      ++k;
      continue;
    }
    const std::string_view two(norm.data() + k, 2);
    bool pause = false;
    // A two-byte code that is not a pause and is below 0xB0, outside the character rows, adds
    // nothing.
    for (const std::string &p : pauses_) pause = pause || two == p;
    if (pause)
      out.push_back("mute");
    else if (c >= 0xB0)
      CharSyllable(norm, k, out);
    k += 2;
  }
  return out;
}

int TagSyllableLib::SpeakToFile(std::string_view gbText, const std::string &path) const {
  const std::vector<std::string> syllables = Syllables(gbText);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "Create '%s' failed!\n", path.c_str());
    return -1;
  }
  // Only a ".wav" or ".WAV" suffix gets a header; other names get the bare samples.
  const bool wav = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".wav") == 0 ||
                                        path.compare(path.size() - 4, 4, ".WAV") == 0);
  uint8_t header[kMaxWavHeader];
  // The header is written first with a zero data length, since the length is known only after the
  // copying.
  size_t headerSize = wav ? BuildWavHeader(header, 18, 0, 0) : 0;
  bool ok = std::fwrite(header, 1, headerSize, f) == headerSize;
  int written = 0;
  uint32_t dataBytes = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string &s : syllables) {
      auto it = entries_.find(s);
      if (it == entries_.end()) continue;
      // Each recording is cut to kMaxSyllableBytes. Syllables with no library entry, such as
      // "mute" when it has none, are skipped and not counted.
      const uint32_t n = std::min<uint32_t>(it->second.length, kMaxSyllableBytes);
      ok = ok && std::fwrite(&data_[it->second.offset], 1, n, f) == n;
      dataBytes += n;
      ++written;
    }
  }
  if (wav) {
    BuildWavHeader(header, 18, 0, dataBytes);  // RIFF length = data + 38
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 &&
         std::fwrite(header, 1, headerSize, f) == headerSize;
  }
  // The file is closed even after a failed write, and any failure gives -2.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "Open '%s' Error.\n", path.c_str());
    return -2;
  }
  return written;
}
