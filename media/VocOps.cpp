/*
 * Carries out the voice-file builtins, each as a free function. Loading and unloading go to the
 * shared TagMemVocs cache. Trimming uses the speech units that TagWaveUnits finds and rewrites the
 * file through a temporary copy. Mixing decodes both inputs with TagVocFile and adds the shorter
 * file into the longer one. Appending copies raw voice bytes onto an existing output file and then
 * patches that file's RIFF and data lengths.
 */
#include "media/VocOps.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "log/Log.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/VocFile.h"
#include "media/WavFile.h"
#include "media/WaveUnits.h"

// An empty path is refused here, so the cache never sees one.
int LoadVocFile(TagMemVocs &cache, const std::string &path) {
  if (path.empty()) return -1;
  return cache.Load(path);
}

int UnloadVocFile(TagMemVocs &cache, const std::string &path) { return cache.Unload(path); }

// Only the span from the first unit's start sample to the last unit's end sample is kept,
// converted to bytes. For example, with 2 bytes per sample and units spanning samples 800..40800,
// start is 1600 and length is 80000.
int TrimVocFile(const std::string &path) {
  TagWaveUnits units(path);
  bool ok = units.Analyse();
  if (!ok || units.FileSize() < 1000 || units.Units().empty()) return -2;
  const size_t bps = BytesPerSample(units.Encoding());
  const int64_t start = static_cast<int64_t>(units.Units().front().startSample) * bps;
  const int64_t length =
      (static_cast<int64_t>(units.Units().back().endSample) - units.Units().front().startSample) *
      bps;
  const auto &data = units.Data();
  // Units may end beyond the data actually held, so the byte range is checked before slicing. A
  // zero or negative span is refused as well.
  if (static_cast<int64_t>(data.size()) < start + length || length <= 0) return -3;
  std::string tmp = path + ".tmp";
  // The kept bytes are written with an 18-byte fmt chunk and the source's encoding.
  if (!WriteWavFile(tmp, 18, units.Encoding(), data.data() + start, static_cast<size_t>(length))) {
    std::remove(tmp.c_str());
    return -4;
  }
  // rename() replaces the source in one step, so no failure leaves the name without a file.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return -4;
  }
  // A successful trim returns one less than the number of units found, so a file with a single
  // unit returns 0.
  return static_cast<int>(units.Units().size()) - 1;
}

// The longer decoded file is the base, and the shorter one is added into it sample by sample with
// ClampVoice. Only the base is written out.
int MixVocFile(const std::string &first, double gain1, int offsetMs, const std::string &second,
               double gain2, const std::string &output) {
  std::string line = "Mix:" + first + " - " + second;
  WriteLog(line.c_str());
  TagVocFile a(first, gain1);
  WriteLog("Mix 1.");
  TagVocFile b(second, gain2);
  WriteLog("Mix 2.");
  if (a.Status() != 0 || b.Status() != 0) {
    WriteLog("Mix: 至少有一个文件不正确.");
    return -2;
  }
  TagVocFile *result;
  if (b.SampleCount() < a.SampleCount()) {
    int n = b.SampleCount();
    // Inputs longer than 80000 samples have their last 6000 samples left unmixed. For example, a
    // 100000-sample input contributes only its first 94000.
    if (n > 80000) n -= 6000;
    auto &out = a.Samples();
    const auto &in = b.Samples();
    // Eight samples per millisecond, so 250 ms places the second file at sample 2000. The loop
    // below also stops at the end of the base.
    const int64_t base = static_cast<int64_t>(offsetMs) * 8;
    for (int i = 0; i < n && base + i < a.SampleCount(); ++i) {
      // A negative offset starts the second file before the first: its head is left out.
      if (base + i < 0) continue;
      out[base + i] = ClampVoice(out[base + i] + in[i]);
    }
    result = &a;
  } else {
    int n = a.SampleCount();
    if (n > 80000) n -= 6000;
    auto &out = b.Samples();
    const auto &in = a.Samples();
    for (int j = 0; j < n; ++j) out[j] = ClampVoice(in[j] + out[j]);
    result = &b;
  }
  // The output is 16-bit PCM only when the base was PCM; every other base is written as A-law.
  int enc = result->Encoding() == kEncPcm16 ? kEncPcm16 : kEncAlaw;
  if (!WriteWavSamples(output, 16, enc, result->Samples().data(), result->Samples().size())) {
    line = "'" + output + "' 无法创建!";
    WriteLog(line.c_str());
    return -4;
  }
  WriteLog("Mix 3.");
  return 1;
}

namespace {

// Only the exact ".wav" and ".WAV" endings match; mixed case does not.
bool EndsWithWav(const std::string &p) {
  if (p.size() < 4) return false;
  std::string ext = p.substr(p.size() - 4);
  return ext == ".wav" || ext == ".WAV";
}

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The output is opened with "r+b", so it must already exist. It is then extended at its end.
int AppendVoiceData(const std::string &outPath, const std::string &voicePath) {
  using File = std::unique_ptr<FILE, int (*)(FILE *)>;
  File out(std::fopen(outPath.c_str(), "r+b"), &std::fclose);
  if (!out) return -1;
  File in(std::fopen(voicePath.c_str(), "rb"), &std::fclose);
  auto fail = [&] {
    std::string line = "Open file error: " + voicePath;
    WriteLog(line.c_str());
    return -2;
  };
  if (!in) return fail();
  FileByteSource src(in.get());
  uint64_t start = 0, length = src.Size();
  uint8_t fmt[16] = {};
  bool wav = false;
  // A ".wav" name whose content is not RIFF keeps start 0 and the full size, so it is appended
  // whole.
  if (EndsWithWav(voicePath)) {
    WavInfo info;
    src.Seek(0);
    WavStatus st = ParseWavHeader(src, info);
    if (info.riff) {
      if (st != WavStatus::Ok) return fail();
      wav = true;
      start = info.dataStart;
      // The declared data length is capped at the bytes actually present after dataStart.
      length = std::min<uint64_t>(info.dataLength, src.Size() > start ? src.Size() - start : 0);
      // Bytes 20..35 are the first 16 bytes of the source's fmt body, which the new header reuses.
      src.Seek(20);
      src.Read(fmt, sizeof fmt);
    }
  }
  FileByteSource dst(out.get());
  uint64_t outSize = dst.Size();
  // Layout of the 46-byte header: RIFF/WAVE (12 bytes), the fmt header (8), an 18-byte fmt body
  // (16 copied bytes and 2 zero bytes), and the data header (8). The "xxxx" and the zero data
  // length are filled in by the patch below.
  if (outSize == 0 && wav) {
    uint8_t h[46] = {};
    std::memcpy(h, "RIFFxxxxWAVEfmt ", 16);
    Put32(h + 16, 18);
    std::memcpy(h + 20, fmt, 16);
    std::memcpy(h + 38, "data", 4);
    if (std::fwrite(h, 1, sizeof h, out.get()) != sizeof h) return -1;
    outSize = sizeof h;
  }
  if (std::fseek(out.get(), 0, SEEK_END) != 0 || !src.Seek(start)) return -1;
  uint8_t piece[2000];
  uint64_t copied = 0;
  // Copies in pieces of up to 2000 bytes. A short read ends the copy, and only the bytes written
  // are counted.
  while (copied < length) {
    size_t n =
        src.Read(piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, length - copied)));
    if (n == 0) break;
    if (std::fwrite(piece, 1, n, out.get()) != n) return -1;
    copied += n;
  }
  // Keep the output's header true when it is one of ours.
  uint8_t h[46];
  // Only an output laid out like the 46-byte header above, with "data" at offset 38, is patched.
  // Other outputs keep their bytes unchanged.
  if (std::fseek(out.get(), 0, SEEK_SET) == 0 &&
      std::fread(h, 1, sizeof h, out.get()) == sizeof h && std::memcmp(h, "RIFF", 4) == 0 &&
      std::memcmp(h + 38, "data", 4) == 0) {
    uint32_t data = static_cast<uint32_t>(h[42] | (h[43] << 8) | (h[44] << 16) |
                                          (static_cast<uint32_t>(h[45]) << 24));
    // The data length grows by the bytes copied, and the RIFF length becomes the new file size
    // minus 8. For example, a fresh 46-byte header plus 8000 bytes gives data 8000 and RIFF 8038.
    Put32(h + 42, data + static_cast<uint32_t>(copied));
    Put32(h + 4, static_cast<uint32_t>(outSize + copied - 8));
    if (std::fseek(out.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(h, 1, sizeof h, out.get()) != sizeof h)
      return -1;
  }
  return 0;
}
