/*
 * Reads and writes 8 kHz mono voice files. ByteSource gives ParseWavHeader one interface over a
 * FILE or a block of memory. ParseWavHeader classifies the source as raw A-law or a RIFF file and
 * finds its data range, and the readers and the converter rely on that result. Every writer builds
 * its header with BuildWavHeader. ConvertVoiceFile writes a placeholder header first and rewrites
 * it once the sample count is known.
 */
#include "media/WavFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "log/Log.h"
#include "media/G711.h"

namespace {

uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t *p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}
void Put16(uint8_t *p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}

// Files with more chunks between "fmt " and "data" than this are refused rather than scanned.
constexpr int kMaxSkippedChunks = 16;

}  // namespace

// The size is measured once, by seeking to the end and then back to where the stream was, and it
// stays 0 when the end cannot be found. Later growth of the file is not seen.
FileByteSource::FileByteSource(FILE *f) : f_(f) {
  if (!f_) return;
  long here = std::ftell(f_);
  if (std::fseek(f_, 0, SEEK_END) == 0) {
    long end = std::ftell(f_);
    if (end > 0) size_ = static_cast<uint64_t>(end);
  }
  std::fseek(f_, here < 0 ? 0 : here, SEEK_SET);
}

size_t FileByteSource::Read(void *buf, size_t n) { return f_ ? std::fread(buf, 1, n, f_) : 0; }
bool FileByteSource::Seek(uint64_t pos) {
  // Positions above this bound are refused before the cast to long.
  return f_ && pos <= 0x7FFFFFFFFFFFull && std::fseek(f_, static_cast<long>(pos), SEEK_SET) == 0;
}
uint64_t FileByteSource::Tell() const {
  long p = f_ ? std::ftell(f_) : -1;
  return p < 0 ? 0 : static_cast<uint64_t>(p);
}

size_t MemoryByteSource::Read(void *buf, size_t n) {
  // Reads stop at size_, so pos_ never passes the end.
  size_t k = std::min(n, size_ - pos_);
  if (k) std::memcpy(buf, data_ + pos_, k);
  pos_ += k;
  return k;
}

// Seeking past the end leaves the position at the end and returns false.
bool MemoryByteSource::Seek(uint64_t pos) {
  pos_ = static_cast<size_t>(std::min<uint64_t>(pos, size_));
  return pos <= size_;
}

WavStatus ParseWavHeader(ByteSource &src, WavInfo &info) {
  info = WavInfo{};
  uint8_t h[20];
  size_t got = src.Read(h, sizeof h);
  // Anything that does not start with "RIFF", including a source under 4 bytes, is taken whole as
  // headerless A-law from offset 0.
  if (got < 4 || std::memcmp(h, "RIFF", 4) != 0) {
    src.Seek(0);
    info.encoding = kEncAlaw;
    info.dataLength = src.Size();
    return WavStatus::Ok;
  }
  info.riff = true;
  // The fmt chunk must follow the 12-byte RIFF/WAVE header directly.
  if (got < 20 || std::memcmp(h + 12, "fmt ", 4) != 0) return WavStatus::BadHeader;
  uint32_t fmtLen = Le32(h + 16);
  if (fmtLen < 16) return WavStatus::BadHeader;
  info.fmtLength = fmtLen;
  uint8_t f[20] = {};
  // At most 20 bytes of the fmt body are read, because only the tag, the rate and the bit count
  // are used. Any extra fmt bytes are skipped when pos is computed below.
  size_t want = std::min<uint32_t>(fmtLen, 20);
  if (src.Read(f, want) != want) return WavStatus::BadHeader;
  uint16_t tag = Le16(f);
  uint32_t rate = Le32(f + 4);
  uint16_t bits = Le16(f + 14);
  if (rate != 8000) {
    return WavStatus::BadRate;
  }
  if (tag == 6 || tag == 7) {
    if (bits != 8) return WavStatus::BadBits8;
    info.encoding = tag == 6 ? kEncAlaw : kEncUlaw;
  } else if (tag == 1) {
    if (bits != 16) return WavStatus::BadPcmBits;
    info.encoding = kEncPcm16;
  } else {
    return WavStatus::BadHeader;
  }
  // For example, fmtLen 18 puts the first chunk header at 38, and a "data" chunk there gives a
  // dataStart of 46.
  uint64_t pos = 20 + static_cast<uint64_t>(fmtLen);
  // At most kMaxSkippedChunks + 1 chunk headers are examined.
  for (int i = 0; i <= kMaxSkippedChunks; ++i) {
    uint8_t c[8];
    if (!src.Seek(pos) || src.Read(c, 8) != 8) return WavStatus::BadHeader;
    uint32_t len = Le32(c + 4);
    if (std::memcmp(c, "data", 4) == 0) {
      info.dataStart = pos + 8;
      info.dataLength = len;
      return WavStatus::Ok;
    }
    // RIFF chunks are word aligned: an odd-sized chunk is followed by a pad byte.
    pos += 8 + static_cast<uint64_t>(len) + (len & 1);
    // Stops when the next chunk header would start at or beyond the end of the source.
    if (pos >= src.Size()) return WavStatus::BadHeader;
  }
  return WavStatus::BadHeader;
}

size_t ReadVoiceData(ByteSource &src, uint8_t *buf, size_t capacity, int &encoding) {
  WavInfo info;
  WavStatus st = ParseWavHeader(src, info);
  // The encoding is reported even when the header is refused.
  encoding = info.encoding;
  switch (st) {
    case WavStatus::Ok: break;
    case WavStatus::BadRate: WriteLog("采样率不是8000"); return 0;
    case WavStatus::BadBits8: WriteLog("数据位不是8Bit"); return 0;
    case WavStatus::BadPcmBits: WriteLog("PCM数据位不是16Bit"); return 0;
    case WavStatus::BadHeader: return 0;
  }
  // Raw data is only logged here; it is still read.
  if (!info.riff) WriteLog("不是Wave文件");
  size_t total = static_cast<size_t>(std::min<uint64_t>(info.dataLength, capacity));
  size_t done = 0;
  // Reads in pieces of 16000 bytes and stops at the first short read.
  while (done < total) {
    size_t piece = std::min<size_t>(total - done, 16000);
    size_t n = src.Read(buf + done, piece);
    done += n;
    if (n < piece) break;
  }
  return done;
}

size_t ReadVoiceData(FILE *f, uint8_t *buf, size_t capacity, int &encoding) {
  encoding = kEncAlaw;
  if (!f) {
    WriteLog("File not open!");
    return 0;
  }
  FileByteSource src(f);
  // Reading always starts from the beginning of the stream, whatever its current position.
  src.Seek(0);
  return ReadVoiceData(src, buf, capacity, encoding);
}

// Any fmt length other than 18 or 20 becomes 16. For example, 18 with A-law and 8000 data bytes
// gives a 46-byte header with RIFF length 8038, "data" at 38 and its length at 42.
size_t BuildWavHeader(uint8_t *out, uint32_t fmtLength, int encoding, uint32_t dataBytes) {
  if (fmtLength != 18 && fmtLength != 20) fmtLength = 16;
  uint16_t bps = static_cast<uint16_t>(BytesPerSample(encoding));
  size_t size = 28 + fmtLength;
  std::memset(out, 0, size);
  std::memcpy(out, "RIFF", 4);
  Put32(out + 4, static_cast<uint32_t>(size - 8 + dataBytes));
  std::memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, fmtLength);
  // The format tag is 1 for PCM, 7 for µ-law, and 6 for anything else.
  Put16(out + 20, encoding == kEncPcm16 ? 1 : (encoding == kEncUlaw ? 7 : 6));
  Put16(out + 22, 1);
  Put32(out + 24, 8000);
  // The byte rate is 8000 times the bytes per sample, and the block align is the bytes per sample.
  Put32(out + 28, 8000u * bps);
  Put16(out + 32, bps);
  Put16(out + 34, static_cast<uint16_t>(8 * bps));
  // Bytes 36.. of an 18- or 20-byte fmt chunk (extension size and padding) stay zero.
  std::memcpy(out + 20 + fmtLength, "data", 4);
  Put32(out + 24 + fmtLength, dataBytes);
  return size;
}

bool WriteWavFile(const std::string &path, uint32_t fmtLength, int encoding, const uint8_t *data,
                  size_t bytes) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  uint8_t h[kMaxWavHeader];
  // The header stores the byte count as 32 bits.
  size_t hs = BuildWavHeader(h, fmtLength, encoding, static_cast<uint32_t>(bytes));
  if (std::fwrite(h, 1, hs, f.get()) != hs) return false;
  if (bytes && std::fwrite(data, 1, bytes, f.get()) != bytes) return false;
  // The result of fclose is checked, so a failure when buffered data is flushed is still reported.
  return std::fclose(f.release()) == 0;
}

bool WriteWavSamples(const std::string &path, uint32_t fmtLength, int encoding,
                     const int16_t *samples, size_t n) {
  // The output buffer holds n samples at the bytes per sample of the target encoding.
  std::vector<uint8_t> bytes(n * BytesPerSample(encoding));
  EncodeVoice(encoding, samples, n, bytes.data());
  return WriteWavFile(path, fmtLength, encoding, bytes.data(), bytes.size());
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out) {
  out.clear();
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  // One read of the known size; the loop below only runs when the file grows meanwhile or has
  // no size (a pipe).
  FileByteSource src(f.get());
  out.resize(static_cast<size_t>(src.Size()));
  // The vector is sized by the source, and the read result then trims it to the bytes actually
  // read.
  size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f.get());
  out.resize(got);
  uint8_t piece[16000];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f.get())) > 0)
    out.insert(out.end(), piece, piece + n);
  return !std::ferror(f.get());
}

long ConvertVoiceFile(const std::string &inPath, const std::string &outPath, int toEncoding,
                      uint32_t fmtLength) {
  using File = std::unique_ptr<FILE, int (*)(FILE *)>;
  File in(std::fopen(inPath.c_str(), "rb"), &std::fclose);
  if (!in) return -1;
  FileByteSource src(in.get());
  WavInfo info;
  if (ParseWavHeader(src, info) != WavStatus::Ok) return -1;
  File out(std::fopen(outPath.c_str(), "wb"), &std::fclose);
  if (!out) return -2;
  uint8_t h[kMaxWavHeader];
  // The header is written with data length 0 and rewritten after the loop, once the sample count
  // is known.
  size_t hs = BuildWavHeader(h, fmtLength, toEncoding, 0);
  if (std::fwrite(h, 1, hs, out.get()) != hs) return -2;
  // Blocks small enough to stay in cache; whole-file buffers cost more in page faults than
  // the conversion itself.
  constexpr size_t kSamples = 8192;
  uint8_t inBuf[kSamples * 2];
  int16_t pcm[kSamples];
  uint8_t outBuf[kSamples * 2];
  const size_t inBps = BytesPerSample(info.encoding);
  // The header's data length is capped at the bytes present after dataStart.
  uint64_t left = std::min<uint64_t>(info.dataLength,
                                     src.Size() > info.dataStart ? src.Size() - info.dataStart : 0);
  uint64_t total = 0;
  while (left >= inBps) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kSamples * inBps));
    // Only whole samples are requested and kept, so a trailing partial sample is dropped.
    want -= want % inBps;
    size_t got = src.Read(inBuf, want);
    got -= got % inBps;
    if (!got) break;
    left -= got;
    size_t n;
    const uint8_t *bytes;
    size_t outBytes;
    // When the encodings match, the bytes are copied without decoding.
    if (info.encoding == toEncoding) {
      bytes = inBuf;
      outBytes = got;
      n = got / inBps;
    } else {
      n = DecodeVoice(info.encoding, inBuf, got, pcm);
      outBytes = EncodeVoice(toEncoding, pcm, n, outBuf);
      bytes = outBuf;
    }
    if (std::fwrite(bytes, 1, outBytes, out.get()) != outBytes) return -2;
    total += n;
  }
  // The data length comes from the samples written, not from the input's byte count.
  uint64_t dataBytes = total * BytesPerSample(toEncoding);
  if (dataBytes > 0xFFFFFF00u) return -2;
  BuildWavHeader(h, fmtLength, toEncoding, static_cast<uint32_t>(dataBytes));
  if (std::fseek(out.get(), 0, SEEK_SET) != 0 || std::fwrite(h, 1, hs, out.get()) != hs) return -2;
  if (std::fclose(out.release()) != 0) return -2;
  // Returns the number of samples written, not bytes.
  return static_cast<long>(total);
}
