// zadiz-voicegen: speaks a list of short words with the speech synthesizer into 8 kHz A-law
// files, the raw material of the number-reading word files and of the syllable library.
//
//   zadiz-voicegen LIST OUTDIR [raw]
//
// LIST has one word a line: NAME <tab> cmn|en <tab> TEXT, where TEXT may give phoneme names in
// [[ ]]. Each word becomes OUTDIR/NAME.WAV (A-law WAV), or OUTDIR/NAME.alaw (headerless) with
// "raw". Leading and trailing silence is cut so that joined words follow each other closely.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/G711.h"
#include "media/SpeechSynth.h"

namespace {

// Keeps 15 ms around the first and last sample louder than the threshold.
void TrimSilence(std::vector<int16_t> &s) {
  constexpr int kThreshold = 400;
  constexpr size_t kMargin = 120;
  size_t first = 0, last = s.size();
  while (first < s.size() && std::abs(s[first]) < kThreshold) ++first;
  while (last > first && std::abs(s[last - 1]) < kThreshold) --last;
  if (first >= last) {
    s.clear();
    return;
  }
  first = first > kMargin ? first - kMargin : 0;
  last = last + kMargin < s.size() ? last + kMargin : s.size();
  s = std::vector<int16_t>(s.begin() + static_cast<long>(first),
                           s.begin() + static_cast<long>(last));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIST OUTDIR [raw]\n", argv[0]);
    return 2;
  }
  const bool raw = argc > 3 && std::string(argv[3]) == "raw";
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const std::string outDir = argv[2];
  std::string line;
  int words = 0;
  while (std::getline(list, line)) {
    size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const std::string name = line.substr(0, t1);
    SpeechOptions opt;
    opt.language = line.compare(t1 + 1, t2 - t1 - 1, "en") == 0 ? SpeechLanguage::English
                                                                : SpeechLanguage::Chinese;
    opt.phonemeInput = true;
    std::vector<int16_t> samples;
    if (int r = SynthesizeSpeech(line.substr(t2 + 1), opt, samples); r != 0) {
      std::fprintf(stderr, "%s: speech failed (%d)\n", name.c_str(), r);
      return 1;
    }
    TrimSilence(samples);
    bool ok;
    if (raw) {
      std::vector<uint8_t> alaw(samples.size());
      AlawEncode(samples.data(), samples.size(), alaw.data());
      FILE *f = std::fopen((outDir + "/" + name + ".alaw").c_str(), "wb");
      ok = f && std::fwrite(alaw.data(), 1, alaw.size(), f) == alaw.size();
      if (f) ok = std::fclose(f) == 0 && ok;
    } else {
      ok = WriteSpeechFile(outDir + "/" + name + ".WAV", 1, samples);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: cannot write into %s\n", name.c_str(), outDir.c_str());
      return 1;
    }
    ++words;
  }
  std::printf("%d words\n", words);
  return 0;
}
