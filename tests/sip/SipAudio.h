#pragma once
// Audio checks of the SIP tests: reading what a side recorded, finding sent audio in it sample
// by sample after G.711, and the test signals.
#include <glob.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"
#include "tests/sip/SipPeers.h"

namespace zadiz_test {

inline std::vector<int16_t> LoadPcm(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  MemoryByteSource src(bytes.data(), bytes.size());
  std::vector<uint8_t> data(bytes.size());
  int encoding = kEncAlaw;
  size_t n = ReadVoiceData(src, data.data(), data.size(), encoding);
  std::vector<int16_t> pcm(n);
  pcm.resize(DecodeVoice(encoding, data.data(), n, pcm.data()));
  return pcm;
}

inline std::string FirstMatch(const std::string &pattern) {
  glob_t g{};
  std::string found;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

struct Match {
  size_t frames = 0;       // 20 ms frames of heard audio compared
  double matched = 0;      // share of them found in the sent audio, sample for sample after G.711
  double correlation = 0;  // of the heard audio with the sent audio at the matched places
};

// Finds each 20 ms frame of `got` (heard audio, quiet edges left out) in `sent` quantised to
// A-law. A jitter buffer may drop or repeat a frame, which shifts what follows: each frame is
// looked for near where the previous one was found, the first one anywhere.
inline Match Compare(const std::vector<int16_t> &sentRaw, std::vector<int16_t> got) {
  Match m;
  std::vector<int16_t> sent(sentRaw.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = AlawToLinear(LinearToAlaw(sentRaw[i]));
  size_t first = 0;
  while (first < got.size() && std::abs(got[first]) < 64) ++first;
  size_t last = got.size();
  while (last > first && std::abs(got[last - 1]) < 64) --last;
  const size_t frame = 160;
  long expect = -1;  // where the next frame should start in sent
  double dot = 0, a = 0, b = 0;
  size_t found = 0;
  for (size_t k = first; k + frame <= last; k += frame) {
    const int16_t *f = got.data() + k;
    long lo = expect < 0 ? 0 : std::max(0L, expect - 800);
    long hi = expect < 0 ? long(sent.size()) - long(frame)
                         : std::min(long(sent.size()) - long(frame), expect + 800);
    long bestAt = -1;
    size_t bestEq = 0;
    for (long j = lo; j <= hi; ++j) {
      size_t eq = 0;
      for (size_t i = 0; i < frame; ++i) eq += sent[size_t(j) + i] == f[i];
      if (eq > bestEq) {
        bestEq = eq;
        bestAt = j;
        if (eq == frame) break;
      }
    }
    ++m.frames;
    if (bestAt >= 0 && bestEq >= frame * 95 / 100) {
      ++found;
      for (size_t i = 0; i < frame; ++i) {
        dot += double(sent[size_t(bestAt) + i]) * f[i];
        a += double(sent[size_t(bestAt) + i]) * sent[size_t(bestAt) + i];
        b += double(f[i]) * f[i];
      }
      expect = bestAt + long(frame);
    } else if (expect >= 0) {
      expect += long(frame);
    }
  }
  m.matched = m.frames ? double(found) / double(m.frames) : 0;
  m.correlation = dot / (std::sqrt(a * b) + 1e-9);
  return m;
}

// Ends a peer that has done its part; baresip finishes its recordings on SIGTERM.
inline void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  WaitExit(pid, std::chrono::seconds(10));
}

inline void Report(const char *what, const Match &m) {
  std::printf("%s: %zu frames, %.1f %% found sample for sample, correlation %.4f\n", what, m.frames,
              m.matched * 100, m.correlation);
}

// A rising tone: every stretch of it differs from every other, so an offset is unambiguous.
inline std::vector<int16_t> Chirp(double seconds, double f0, double f1, double amp) {
  std::vector<int16_t> pcm(size_t(seconds * 8000));
  double phase = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    double f = f0 + (f1 - f0) * double(i) / double(pcm.size());
    phase += 2 * M_PI * f / 8000;
    pcm[i] = int16_t(amp * std::sin(phase));
  }
  return pcm;
}

}  // namespace zadiz_test
