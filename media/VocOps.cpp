#include "media/VocOps.h"

#include <cstdio>
#include <vector>

#include "log/Log.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/VocFile.h"
#include "media/WavFile.h"
#include "media/WaveUnits.h"

int LoadVocFile(TagMemVocs &cache, const std::string &path) {
  if (path.empty()) return -1;
  return cache.Load(path);
}

int UnloadVocFile(TagMemVocs &cache, const std::string &path) { return cache.Unload(path); }

int TrimVocFile(const std::string &path) {
  TagWaveUnits units(path);
  bool ok = units.Analyse();
  if (!ok || units.FileSize() < 1000 || units.Units().empty()) return -2;
  const size_t bps = BytesPerSample(units.Encoding());
  const int64_t start = static_cast<int64_t>(units.Units().front().startSample) * bps;
  const int64_t length = (static_cast<int64_t>(units.Units().back().endSample) - units.Units().front().startSample) * bps;
  const auto &data = units.Data();
  if (static_cast<int64_t>(data.size()) < start + length || length <= 0) return -3;
  std::string tmp = path + ".tmp";
  if (!WriteWavFile(tmp, 18, units.Encoding(), data.data() + start, static_cast<size_t>(length))) {
    std::remove(tmp.c_str());
    return -4;
  }
  // rename() replaces the source in one step, so no failure leaves the name without a file.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return -4;
  }
  return static_cast<int>(units.Units().size()) - 1;
}

int MixVocFile(const std::string &first, double gain1, int offsetMs, const std::string &second, double gain2,
               const std::string &output) {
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
    if (n > 80000) n -= 6000;
    auto &out = a.Samples();
    const auto &in = b.Samples();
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
  int enc = result->Encoding() == kEncPcm16 ? kEncPcm16 : kEncAlaw;
  if (!WriteWavSamples(output, 16, enc, result->Samples().data(), result->Samples().size())) {
    line = "'" + output + "' 无法创建!";
    WriteLog(line.c_str());
    return -4;
  }
  WriteLog("Mix 3.");
  return 1;
}
