/*
 * Reads voice and fax files and writes recordings for the simulator, treating all audio as 8 kHz
 * A-law. ReadAll loads a file in a single read. ReadVoiceFile cuts a WAV file down to its data
 * chunk, or keeps a raw file whole, and works out the play time; the two wrappers return one of
 * its two results each. TiffPageCount follows the IFD chain of a TIFF file. WriteRecording writes
 * either a 58-byte WAV header plus data, or raw bytes. MixAlaw decodes tracks to linear samples,
 * sums them and encodes the result again.
 */
#include "boardsim/SimMediaFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// One read of the whole file: a long prompt must not keep the server from answering.
std::vector<uint8_t> ReadAll(const std::string &path, bool &ok) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  ok = bool(f);
  if (!ok) return {};
  // The stream was opened at the end, so tellg gives the file size; a failed tellg (-1) leaves the
  // buffer empty.
  const std::streamoff size = f.tellg();
  std::vector<uint8_t> b(size > 0 ? size_t(size) : 0);
  f.seekg(0);
  // On a short read the buffer is cut to the bytes actually read, so a partial file is still
  // returned with ok set.
  if (!b.empty() && !f.read(reinterpret_cast<char *>(b.data()), std::streamsize(b.size())))
    b.resize(size_t(std::max<std::streamsize>(f.gcount(), 0)));
  return b;
}

// Decodes little-endian values, as used by WAV and by little-endian TIFF.
uint32_t Le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Only the RIFF id and the WAVE form type are checked; any other file is handled as raw A-law.
bool IsWav(const std::vector<uint8_t> &b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}

// Finds the data chunk and the byte rate of a WAV file.
bool WavData(const std::vector<uint8_t> &b, size_t &offset, size_t &size, uint32_t &byteRate) {
  byteRate = 0;
  // Chunks start after the 12-byte RIFF header; each one has a 4-byte id and a 4-byte
  // little-endian length.
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t len = Le32(&b[pos + 4]);
    // The byte rate sits 8 bytes into the fmt body. A fmt chunk placed after the data chunk is
    // never reached.
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && len >= 16 && pos + 8 + 16 <= b.size())
      byteRate = Le32(&b[pos + 16]);
    if (std::memcmp(&b[pos], "data", 4) == 0) {
      offset = pos + 8;
      // A length that runs past the end of the file is cut to the bytes that are present.
      size = std::min<size_t>(len, b.size() - offset);
      // If no fmt chunk came before the data chunk, byteRate is still 0 and the file counts as
      // broken.
      return byteRate > 0;
    }
    // Odd lengths carry a pad byte: a 17-byte chunk at 12 moves pos to 12 + 8 + 17 + 1 = 38.
    pos += 8 + size_t(len) + (len & 1);
  }
  return false;
}

}  // namespace

int64_t ReadVoiceFile(const std::string &path, std::vector<uint8_t> &audio) {
  bool ok;
  audio = ReadAll(path, ok);
  if (!ok) return -1;
  // Raw A-law is one byte per sample at 8 kHz, so 16000 bytes play for 2000 ms.
  if (!IsWav(audio)) return int64_t(audio.size()) / 8;  // 8000 bytes a second
  size_t off, size;
  uint32_t rate;
  if (!WavData(audio, off, size, rate)) {
    audio.clear();
    return -1;
  }
  // The tail is cut first so that off still points at the data when the head is cut.
  audio.erase(audio.begin() + long(off + size), audio.end());
  audio.erase(audio.begin(), audio.begin() + long(off));
  // 16000 data bytes at a byte rate of 8000 give 16000 * 1000 / 8000 = 2000 ms.
  return int64_t(size) * 1000 / rate;
}

int64_t VoiceFileMs(const std::string &path) {
  std::vector<uint8_t> audio;
  return ReadVoiceFile(path, audio);
}

std::vector<uint8_t> VoiceFileAudio(const std::string &path) {
  std::vector<uint8_t> audio;
  ReadVoiceFile(path, audio);
  return audio;
}

int TiffPageCount(const std::string &path) {
  bool ok;
  std::vector<uint8_t> b = ReadAll(path, ok);
  // Fewer than 8 bytes cannot hold the byte-order mark, the version and the first IFD offset.
  if (!ok || b.size() < 8) return 0;
  bool little = b[0] == 'I' && b[1] == 'I';
  bool big = b[0] == 'M' && b[1] == 'M';
  if (!little && !big) return 0;
  auto u16 = [&](size_t p) -> uint32_t {
    return little ? Le16(&b[p]) : uint32_t(b[p] << 8 | b[p + 1]);
  };
  auto u32 = [&](size_t p) -> uint32_t {
    return little ? Le32(&b[p])
                  : uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 |
                        b[p + 3];
  };
  // The TIFF header's version field must be 42, read in the file's own byte order.
  if (u16(2) != 42) return 0;
  std::set<uint32_t> seen;  // a loop in the IFD chain must not hang the server
  int pages = 0;
  // Both the seen set and the 10000-page cap bound the walk over a crafted chain.
  for (uint32_t ifd = u32(4); ifd != 0 && pages < 10000; ++pages) {
    // An IFD offset past the end of the file, or one already visited, ends the count without
    // counting that IFD.
    if (size_t(ifd) + 2 > b.size() || !seen.insert(ifd).second) return pages;
    // An IFD holds a 2-byte entry count, 12 bytes per entry, then a 4-byte next offset: with 10
    // entries at offset 8 the next offset is read at 130.
    size_t next = size_t(ifd) + 2 + size_t(u16(ifd)) * 12;
    // An IFD whose next-offset field is cut off still counts as a page, and the walk stops there.
    if (next + 4 > b.size()) return pages + 1;
    ifd = u32(next);
  }
  return pages;
}

bool WriteRecording(const std::string &path, const std::vector<uint8_t> &alaw, bool append) {
  // Only a lower-case or upper-case ".wav" ending selects the WAV form.
  bool wav = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".wav") == 0 ||
                                  path.compare(path.size() - 4, 4, ".WAV") == 0);
  // A WAV file is always rewritten from the start, so append only takes effect for raw files.
  FILE *f = std::fopen(path.c_str(), wav || !append ? "wb" : "ab");
  if (!f) return false;
  if (wav) {
    uint8_t h[58] = {};
    auto put32 = [&](size_t p, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[p + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t p, uint16_t v) {
      h[p] = uint8_t(v);
      h[p + 1] = uint8_t(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 50 header bytes plus the data.
    put32(4, uint32_t(50 + alaw.size()));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // The fmt body is 18 bytes: format, channels, sample rate, byte rate, block align, bits per
    // sample and a zero extension size.
    put32(16, 18);
    put16(20, 6);  // A-law
    put16(22, 1);
    put32(24, 8000);
    put32(28, 8000);
    put16(32, 1);
    put16(34, 8);
    put16(36, 0);
    // The fact chunk holds the sample count, which equals the byte count at one byte per sample.
    std::memcpy(h + 38, "fact", 4);
    put32(42, 4);
    put32(46, uint32_t(alaw.size()));
    std::memcpy(h + 50, "data", 4);
    put32(54, uint32_t(alaw.size()));
    std::fwrite(h, 1, sizeof h, f);
  }
  // Empty audio skips the write, which leaves a header-only or empty file; this is how a recording
  // path is tested up front.
  bool ok = alaw.empty() || std::fwrite(alaw.data(), 1, alaw.size(), f) == alaw.size();
  return std::fclose(f) == 0 && ok;
}

namespace {
// Undoes the inversion of alternate bits, then rebuilds the magnitude from the 3 segment bits and
// 4 mantissa bits; the silence code 0xD5 decodes to +8.
int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return int16_t((a & 0x80) ? t : -t);
}

// The sign picks the mask. Negative input is mirrored with -pcm - 1, so -1 encodes as the negative
// twin of 0.
uint8_t LinearToAlaw(int pcm) {
  uint8_t mask = 0xD5;
  if (pcm < 0) {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  static const int kEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
  int seg = 0;
  while (seg < 8 && pcm > kEnd[seg]) ++seg;
  // Magnitudes above 0x7FFF saturate to the top code of the chosen sign.
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  uint8_t a = uint8_t(seg << 4);
  // For example, pcm 300 falls in segment 1 with mantissa (300 >> 4) & 0x0F = 2, giving 0x12 ^
  // 0xD5 = 0xC7.
  a |= seg < 2 ? (pcm >> 4) & 0x0F : (pcm >> (seg + 3)) & 0x0F;
  return uint8_t(a ^ mask);
}
}  // namespace

std::vector<uint8_t> MixAlaw(const std::vector<std::vector<uint8_t>> &tracks) {
  // A single track is returned unchanged, not decoded and encoded again; no tracks at all gives n
  // = 0 and an empty result.
  if (tracks.size() == 1) return tracks[0];
  size_t n = 0;
  for (const auto &t : tracks) n = std::max(n, t.size());
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    int sum = 0;
    // A track shorter than the others adds nothing once it has ended.
    for (const auto &t : tracks)
      if (i < t.size()) sum += AlawToLinear(t[i]);
    out[i] = LinearToAlaw(std::clamp(sum, -32768, 32767));
  }
  return out;
}
