// A-law encode and decode throughput of ZaDiz against sox, file to file, on the same
// 10-minute voice file. Prints both and their ratio.
//   bench_media_alaw [work-dir]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr double kSeconds = 600;

// Each run is timed and the fastest of kRuns runs is kept, which reduces noise from other load.
// Any failed run ends the process with status 1 rather than entering a meaningless time.
double Best(const std::function<bool()> &f) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// This returns true only when the shell command's status is 0.
bool Sh(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

// File to file with the platform's reader, tables and writer.
bool Convert(const std::string &in, const std::string &out, int toEncoding) {
  // A result greater than 0 from ConvertVoiceFile counts as success, and anything else makes Best
  // exit.
  return ConvertVoiceFile(in, out, toEncoding) > 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The default directory is named after the process id, so parallel runs do not collide. A
  // directory given on the command line is kept at the end, and only the default one is removed.
  std::string dir = argc > 1 ? argv[1] : "/tmp/zadiz-alaw-bench-" + std::to_string(getpid());
  Sh("mkdir -p '" + dir + "'");
  std::string pcm = dir + "/speech10min.wav", alaw = dir + "/speech10min-alaw.wav";
  std::string out = dir + "/out.wav";
  // A speech-like signal: a swept tone under varying loudness, with noise, ten minutes long.
  if (!Sh("sox -D -n -r 8000 -c 1 -e signed -b 16 '" + pcm +
          "' synth 600 sine 150-3400 synth 600 pinknoise amod 0.3 tremolo 2 80 vol 0.7 "
          "2>/dev/null") ||
      !Sh("sox -D '" + pcm + "' -e a-law '" + alaw + "'")) {
    std::fprintf(stderr, "sox is needed to make the test file\n");
    return 1;
  }
  // 600 s × 8000 samples/s = 4,800,000 samples. This count sets the codec buffers and every rate
  // printed.
  const double samples = kSeconds * 8000;

  double zEnc = Best([&] { return Convert(pcm, out, kEncAlaw); });
  double sEnc = Best([&] { return Sh("sox -D '" + pcm + "' -e a-law '" + out + "'"); });
  double zDec = Best([&] { return Convert(alaw, out, kEncPcm16); });
  double sDec = Best([&] { return Sh("sox -D '" + alaw + "' -e signed -b 16 '" + out + "'"); });

  // The codec alone, without file input and output.
  std::vector<int16_t> s(static_cast<size_t>(samples));
  std::vector<uint8_t> a(s.size());
  // Each sample is derived from its index so the encoder sees widely varying values without
  // reading a file.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
  double cEnc = Best([&] {
    AlawEncode(s.data(), s.size(), a.data());
    return true;
  });
  // cDec runs after cEnc, so the buffer a already holds encoded data. Decoding writes back into s,
  // which later runs do not read.
  double cDec = Best([&] {
    AlawDecode(a.data(), a.size(), s.data());
    return true;
  });

  // Each time is converted to millions of samples per second: for example, 4,800,000 samples in
  // 0.05 s gives 96.0.
  auto msps = [&](double t) { return samples / t / 1e6; };
  std::printf("10-minute 8 kHz file, %.0f samples, best of %d runs, file to file\n", samples,
              kRuns);
  // The ratio is sox time divided by ZaDiz time, so a value above 1 means ZaDiz was faster by that
  // factor.
  std::printf(
      "A-law encode: ZaDiz %8.1f Msamples/s (%6.1f ms)  sox %8.1f Msamples/s (%6.1f ms)  ratio "
      "%.1fx\n",
      msps(zEnc), zEnc * 1e3, msps(sEnc), sEnc * 1e3, sEnc / zEnc);
  std::printf(
      "A-law decode: ZaDiz %8.1f Msamples/s (%6.1f ms)  sox %8.1f Msamples/s (%6.1f ms)  ratio "
      "%.1fx\n",
      msps(zDec), zDec * 1e3, msps(sDec), sDec * 1e3, sDec / zDec);
  std::printf("codec alone:  encode %.0f Msamples/s, decode %.0f Msamples/s\n", msps(cEnc),
              msps(cDec));
  if (argc <= 1) Sh("rm -rf '" + dir + "'");
  return 0;
}
