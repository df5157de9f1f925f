/*
 * Helpers shared by the media tests. They run shell commands, read and write whole files, and read
 * a 32-bit little-endian value with a bounds check. They also turn an audio file into 16-bit
 * samples in two independent ways: through sox, or through the platform's own voice reader and
 * decoder. Together these let a test check the platform's output against a reference tool.
 */
#include "MediaTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "media/G711.h"
#include "media/WavFile.h"

// stderr is thrown away, and only exit status 0 counts as success.
bool Sh(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

std::vector<uint8_t> FileBytes(const std::string &file) {
  std::vector<uint8_t> b;
  ReadWholeFile(file, b);
  return b;
}

void WriteBytes(const std::string &file, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// sox turns the file into headerless 16-bit signed mono samples at 8 kHz. The bytes are read back
// as little-endian, an odd last byte is ignored, and the temporary file is removed.
std::vector<int16_t> SoxSamples(const std::string &file) {
  std::string raw = file + ".sox.raw";
  std::vector<int16_t> out;
  if (!Sh("sox -D '" + file + "' -t raw -e signed -b 16 -c 1 -r 8000 '" + raw + "'")) {
    ADD_FAILURE() << "sox could not read " << file;
    return out;
  }
  std::vector<uint8_t> b = FileBytes(raw);
  out.resize(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  std::remove(raw.c_str());
  return out;
}

// The data buffer is as large as the whole file, which bounds any payload in it. PCM16 gives two
// bytes per sample; other encodings are taken as one byte per sample. encoding may be null.
std::vector<int16_t> PlatformSamples(const std::string &file, int *encoding) {
  std::vector<uint8_t> b = FileBytes(file);
  std::vector<uint8_t> data(b.size());
  MemoryByteSource src(b.data(), b.size());
  int enc = 0;
  size_t n = ReadVoiceData(src, data.data(), data.size(), enc);
  std::vector<int16_t> out(enc == kEncPcm16 ? n / 2 : n);
  DecodeVoice(enc, data.data(), n, out.data());
  if (encoding) *encoding = enc;
  return out;
}

// Returns 0 when fewer than four bytes remain. The top byte is widened before << 24 so the shift
// cannot push a set high bit into int's sign.
uint32_t Le32At(const std::vector<uint8_t> &b, size_t at) {
  return at + 4 <= b.size() ? (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                               (static_cast<uint32_t>(b[at + 3]) << 24))
                            : 0;
}
