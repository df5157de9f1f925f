#pragma once
// Voice file layout: 8 kHz mono WAV (A-law, µ-law, 16-bit PCM) and headerless A-law files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A readable, seekable run of bytes: a file or a block of memory.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual size_t Read(void *buf, size_t n) = 0;
  virtual bool Seek(uint64_t pos) = 0;
  virtual uint64_t Tell() const = 0;
  virtual uint64_t Size() const = 0;
};

class FileByteSource final : public ByteSource {
public:
  explicit FileByteSource(FILE *f);
  size_t Read(void *buf, size_t n) override;
  bool Seek(uint64_t pos) override;
  uint64_t Tell() const override;
  uint64_t Size() const override { return size_; }

private:
  FILE *f_;
  uint64_t size_ = 0;
};

class MemoryByteSource final : public ByteSource {
public:
  MemoryByteSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t Read(void *buf, size_t n) override;
  bool Seek(uint64_t pos) override;
  uint64_t Tell() const override { return pos_; }
  uint64_t Size() const override { return size_; }

private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class WavStatus {
  Ok,
  BadRate,     // sample rate other than 8000
  BadBits8,    // A-law / µ-law with other than 8 bits
  BadPcmBits,  // PCM with other than 16 bits
  BadHeader,   // RIFF file whose chunks are broken, truncated or of an unknown format
};

struct WavInfo {
  bool riff = false;        // false: the whole source is headerless A-law
  int encoding = 0;         // VoiceEncoding
  uint64_t dataStart = 0;   // offset of the first sample byte
  uint64_t dataLength = 0;  // data length as declared by the header (the whole source when raw)
  uint32_t fmtLength = 0;
};

// Reads the header at the start of `src` and leaves `src` positioned at the first data byte.
WavStatus ParseWavHeader(ByteSource &src, WavInfo &info);

// Reads up to `capacity` bytes of voice data; returns the count read (0 on a refused header,
// after logging why) and the encoding. The stream form logs "File not open!" for a null stream.
size_t ReadVoiceData(ByteSource &src, uint8_t *buf, size_t capacity, int &encoding);
size_t ReadVoiceData(FILE *f, uint8_t *buf, size_t capacity, int &encoding);

// WAV header with fmt chunk length 16, 18 or 20; returns its size (28 + fmtLength).
size_t BuildWavHeader(uint8_t *out, uint32_t fmtLength, int encoding, uint32_t dataBytes);
constexpr size_t kMaxWavHeader = 48;

// Writes a complete WAV file; false when the file cannot be created or written.
bool WriteWavFile(const std::string &path, uint32_t fmtLength, int encoding, const uint8_t *data,
                  size_t bytes);
// Encodes samples and writes them as a WAV file of the given encoding.
bool WriteWavSamples(const std::string &path, uint32_t fmtLength, int encoding,
                     const int16_t *samples, size_t n);

// Rewrites a voice file (any layout read above) as a WAV file of `toEncoding`, streaming in
// blocks. Samples written, or -1 when the input cannot be read or its header is refused, -2 when
// the output cannot be written.
long ConvertVoiceFile(const std::string &inPath, const std::string &outPath, int toEncoding,
                      uint32_t fmtLength = 16);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out);
