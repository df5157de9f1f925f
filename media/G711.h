#pragma once
// G.711 sample conversions between 8-bit A-law / µ-law bytes and 16-bit linear samples.
// Table driven: decoding is one lookup per byte, encoding one shift and one lookup per sample.
#include <array>
#include <cstddef>
#include <cstdint>

// Voice encodings as stored in voice files: 0 A-law (also every headerless file), 1 µ-law,
// 2 16-bit signed little-endian PCM.
enum VoiceEncoding : int {
  kEncAlaw = 0,
  kEncUlaw = 1,
  kEncPcm16 = 2
};

inline int BytesPerSample(int encoding) { return encoding == kEncPcm16 ? 2 : 1; }

namespace g711 {
extern const std::array<int16_t, 256> kAlawDecode;
extern const std::array<int16_t, 256> kUlawDecode;
extern const std::array<uint8_t, 8192> kAlawEncode;   // indexed by (sample >> 3) + 4096
extern const std::array<uint8_t, 16384> kUlawEncode;  // indexed by (sample >> 2) + 8192
}  // namespace g711

inline int16_t AlawToLinear(uint8_t b) { return g711::kAlawDecode[b]; }
inline int16_t UlawToLinear(uint8_t b) { return g711::kUlawDecode[b]; }
inline uint8_t LinearToAlaw(int16_t s) { return g711::kAlawEncode[(s >> 3) + 4096]; }
inline uint8_t LinearToUlaw(int16_t s) { return g711::kUlawEncode[(s >> 2) + 8192]; }

void AlawDecode(const uint8_t *in, size_t n, int16_t *out);
void UlawDecode(const uint8_t *in, size_t n, int16_t *out);
void AlawEncode(const int16_t *in, size_t n, uint8_t *out);
void UlawEncode(const int16_t *in, size_t n, uint8_t *out);

// Decodes `bytes` bytes of voice data in `encoding` into `out` (room for bytes samples) and
// returns the sample count. A trailing odd byte of 16-bit data is ignored.
size_t DecodeVoice(int encoding, const uint8_t *data, size_t bytes, int16_t *out);
// Encodes n samples into `out` (room for n * BytesPerSample) and returns the byte count.
size_t EncodeVoice(int encoding, const int16_t *in, size_t n, uint8_t *out);

// Saturates to the limit the voice operations use for mixing and gain (±32,467).
inline int16_t ClampVoice(int v) {
  return static_cast<int16_t>(v > 32467 ? 32467 : (v < -32467 ? -32467 : v));
}
