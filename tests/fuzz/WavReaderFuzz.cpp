// libFuzzer target: voice-file bytes through the WAV reader and everything that decodes its
// output (sample decoding, automatic gain, speech segmentation).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/G711.h"
#include "media/VocFile.h"
#include "media/WavFile.h"
#include "media/WaveUnits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> buf(size);
  MemoryByteSource src(data, size);
  int enc = -1;
  size_t n = ReadVoiceData(src, buf.data(), buf.size(), enc);
  if (n > size || enc < 0 || enc > 2) __builtin_trap();

  if (size) {
    // The same bytes through the stdio path.
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f) {
      int enc2 = -1;
      if (ReadVoiceData(f, buf.data(), buf.size(), enc2) != n || (n && enc2 != enc))
        __builtin_trap();
      std::fclose(f);
    }
  }

  TagVocFile auto_(data, size, "fuzz", 0.0);
  TagVocFile fixed(data, size, "fuzz", 2.5);
  if (auto_.Status() != fixed.Status()) __builtin_trap();

  MemoryByteSource again(data, size);
  n = ReadVoiceData(again, buf.data(), buf.size(), enc);
  TagWaveUnits units("fuzz");
  units.AnalyseData(buf.data(), n, enc);
  units.sensitive = 1;
  units.AnalyseData(buf.data(), n, enc);
  return 0;
}
