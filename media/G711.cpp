/*
 * Converts between G.711 bytes and 16-bit samples through four tables that MakeTable fills from
 * the bit-level expand and compress functions. Encoding shifts the sample right and indexes a
 * table whose middle entry stands for 0. DecodeVoice and EncodeVoice choose by encoding: 16-bit
 * data is copied as it is, µ-law uses its own tables, and every other value is handled as A-law.
 */
#include "media/G711.h"

#include <cstring>

namespace g711 {
namespace {

// After XOR with 0x55 restores the even bits, bit 7 is the sign, bits 4-6 the segment and bits 0-3
// the mantissa: 0xD5 becomes 0x80, segment 0, mantissa 0, giving +8.
constexpr int16_t AlawExpand(uint8_t b) {
  int a = b ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// The byte is complemented first; the 0x84 bias is added before the segment shift and taken off
// after it, so 0xFF decodes to 0.
constexpr int16_t UlawExpand(uint8_t b) {
  int u = static_cast<uint8_t>(~b);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// pcm is the sample shifted right by 3 (13-bit range).
constexpr uint8_t AlawCompress(int pcm) {
  constexpr int segEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int mask = 0xD5;
  if (pcm < 0) {
    mask = 0x55;
    // A negative sample uses -pcm - 1, so -1 codes like 0 but with the other sign mask.
    pcm = -pcm - 1;
  }
  int seg = 0;
  while (seg < 8 && pcm > segEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int aval = seg << 4;
  aval |= (seg < 2) ? ((pcm >> 1) & 0x0F) : ((pcm >> seg) & 0x0F);
  return static_cast<uint8_t>(aval ^ mask);
}

// pcm is the sample shifted right by 2 (14-bit range).
constexpr uint8_t UlawCompress(int pcm) {
  constexpr int segEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int mask = 0xFF;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7F;
  }
  if (pcm > 8159) pcm = 8159;
  // The bias is added after clipping: sample 0 becomes 33, which is segment 0 and mantissa 0,
  // giving byte 0xFF, and that byte decodes back to 0.
  pcm += 0x84 >> 2;
  int seg = 0;
  while (seg < 8 && pcm > segEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(uval ^ mask);
}

template <size_t N, typename F>
constexpr auto MakeTable(F f, int bias) {
  std::array<decltype(f(0)), N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = f(static_cast<int>(i) - bias);
  return t;
}

}  // namespace

const std::array<int16_t, 256> kAlawDecode =
    MakeTable<256>([](int b) { return AlawExpand(static_cast<uint8_t>(b)); }, 0);
const std::array<int16_t, 256> kUlawDecode =
    MakeTable<256>([](int b) { return UlawExpand(static_cast<uint8_t>(b)); }, 0);
const std::array<uint8_t, 8192> kAlawEncode = MakeTable<8192>(AlawCompress, 4096);
const std::array<uint8_t, 16384> kUlawEncode = MakeTable<16384>(UlawCompress, 8192);

}  // namespace g711

void AlawDecode(const uint8_t *in, size_t n, int16_t *out) {
  const int16_t *t = g711::kAlawDecode.data();
  for (size_t i = 0; i < n; ++i) out[i] = t[in[i]];
}

void UlawDecode(const uint8_t *in, size_t n, int16_t *out) {
  const int16_t *t = g711::kUlawDecode.data();
  for (size_t i = 0; i < n; ++i) out[i] = t[in[i]];
}

void AlawEncode(const int16_t *in, size_t n, uint8_t *out) {
  // The pointer starts at the middle of the table, so the signed shifted sample indexes it
  // directly.
  const uint8_t *t = g711::kAlawEncode.data() + 4096;
  for (size_t i = 0; i < n; ++i) out[i] = t[in[i] >> 3];
}

void UlawEncode(const int16_t *in, size_t n, uint8_t *out) {
  const uint8_t *t = g711::kUlawEncode.data() + 8192;
  for (size_t i = 0; i < n; ++i) out[i] = t[in[i] >> 2];
}

size_t DecodeVoice(int encoding, const uint8_t *data, size_t bytes, int16_t *out) {
  if (encoding == kEncPcm16) {
    size_t n = bytes / 2;
    // Voice data is little-endian, as is every machine ZaDiz runs on.
    if (n) std::memcpy(out, data, n * 2);
    return n;
  }
  if (encoding == kEncUlaw)
    UlawDecode(data, bytes, out);
  else
    AlawDecode(data, bytes, out);
  return bytes;
}

size_t EncodeVoice(int encoding, const int16_t *in, size_t n, uint8_t *out) {
  if (encoding == kEncPcm16) {
    if (n) std::memcpy(out, in, n * 2);  // an empty recording may come with no buffer at all
    return n * 2;
  }
  if (encoding == kEncUlaw)
    UlawEncode(in, n, out);
  else
    AlawEncode(in, n, out);
  return n;
}
