#pragma once
// 4-bit ADPCM (.VOX) decoding and conversion of a .VOX file to a 16-bit PCM WAV file.
#include <cstddef>
#include <cstdint>
#include <string>

class VoxDecoder {
public:
  explicit VoxDecoder(int stepIndex = 16, int predictor = 0)
      : index_(stepIndex), predictor_(predictor) {}
  // Decodes one 4-bit code to a 12-bit sample (-2048..2047).
  int Decode(uint8_t code);
  // Decodes bytes (high nibble first) into 2 * n samples, each scaled by `scale`.
  void DecodeBytes(const uint8_t *in, size_t n, int16_t *out, int scale = 10);

private:
  int index_;
  int predictor_;
};

// Converts `voxPath` into `wavPath` (fmt chunk 18, 16-bit PCM, 8,000 Hz, data length four times
// the input size). false when the input cannot be read or the output cannot be written.
bool ConvertVoxToWav(const std::string &voxPath, const std::string &wavPath);

// True when `path` ends with ".VOX" in any case.
bool IsVoxName(const std::string &path);
// For a .VOX name: the name of its WAV conversion (path + ".wav"), converting first when that
// file is missing or older than the .VOX file. Returns false when the conversion failed, or
// when neither file exists.
bool PrepareVoxPlayback(const std::string &voxPath, std::string &wavPath);
