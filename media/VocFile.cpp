/*
 * Reads a voice file from disk or memory and lets ReadVoiceData find its encoding and data.
 * DecodeVoice then turns the data into 16-bit samples. For encodings other than 16-bit PCM,
 * loudness is changed: by a fixed gain, or per speech segment when the gain given is near zero.
 * status_ is set to 0 only at the end of a successful decode; each failure is logged and returns
 * before that.
 */
#include "media/VocFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log/Log.h"
#include "media/G711.h"
#include "media/WavFile.h"

namespace {

void LogF(const char *fmt, const std::string &s) {
  char line[1200];
  std::snprintf(line, sizeof line, fmt, s.c_str());
  WriteLog(line);
}

void LogF(const char *fmt, int a, int b = 0) {
  char line[200];
  std::snprintf(line, sizeof line, fmt, a, b);
  WriteLog(line);
}

constexpr int kFrame = 160;  // 20 ms

}  // namespace

TagVocFile::TagVocFile(const std::string &name, double gain) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) {
    LogF("'%s' open err", name);
    return;
  }
  Decode(bytes.data(), bytes.size(), name, gain);
}

TagVocFile::TagVocFile(const uint8_t *data, size_t size, const std::string &name, double gain) {
  Decode(data, size, name, gain);
}

void TagVocFile::Decode(const uint8_t *data, size_t size, const std::string &name, double gain) {
  // Any gain below 0.0001, including zero and negative values, selects the automatic gain.
  bool autoGain = gain < 0.0001;
  if (autoGain) gain = 1.0;
  LogF("fLen=%d", static_cast<int>(size));
  if (size <= 159) {
    LogF("'%s' 太小!", name);
    return;
  }
  std::vector<uint8_t> buf(size);
  MemoryByteSource src(data, size);
  int enc = 0;
  size_t len = ReadVoiceData(src, buf.data(), buf.size(), enc);
  LogF("len=%d, vType=%d", static_cast<int>(len), enc);
  if (len == 0) {
    LogF("'%s' 文件头不正确!", name);
    return;
  }
  encoding_ = enc;
  // 16-bit PCM gives one sample per two bytes; the other encodings give one sample per byte.
  samples_.resize(enc == kEncPcm16 ? len / 2 : len);
  WriteLog("new OK.");
  DecodeVoice(enc, buf.data(), len, samples_.data());
  if (enc != kEncPcm16) {
    if (autoGain) {
      AutoGain(name);
    } else if (gain != 1.0) {
      // Saturate rather than wrap: a loud file under a large gain must clip, not turn to noise.
      for (int16_t &s : samples_) {
        double v = s * gain;
        s = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int>(v)));
      }
    }
  }
  WriteLog("delete buff1");
  status_ = 0;
}

void TagVocFile::AutoGain(const std::string &name) {
  const size_t n = samples_.size();
  int64_t quietSum = 0;
  int64_t quietFrames = 0;
  int threshold = 65535;
  bool open = false;
  size_t segStart = 0, segEnd = 0;
  int peak = 0;
  int quiet = 0;
  for (size_t f = 0; f + kFrame <= n; f += kFrame) {
    int energy = 0;
    // Energy is the sum of absolute sample values over 160 samples, at most 160 * 32768, which
    // fits in an int.
    for (int i = 0; i < kFrame; ++i) energy += std::abs(static_cast<int>(samples_[f + i]));
    // The noise floor is learned from the quiet frames of the first ten seconds.
    if (f < 80000 && energy <= 65535) {
      quietSum += energy;
      ++quietFrames;
      int64_t t = 3 * (quietSum / quietFrames);
      threshold = static_cast<int>(t < 200 ? 200 : (t > 65535 ? 65535 : t));
    }
    if (energy > threshold) {
      quiet = 0;
      if (!open) {
        open = true;
        segStart = f;
      }
      segEnd = f + kFrame;
      if (energy > peak) peak = energy;
      continue;
    }
    if (!open) continue;
    segEnd = f + kFrame;
    ++quiet;
    // A segment closes after 27 quiet frames in a row, and those trailing quiet frames are scaled
    // with it.
    if (quiet > 26 && peak > 0) {
      // m is the mean absolute sample of the loudest frame. Above 9829, the segment is cut to two
      // thirds. From 1 to 3276, it is multiplied by 6553 / m, at most 10; for example, m = 1000
      // gives 6. Other values leave it unchanged.
      int m = peak / kFrame;
      int factor;
      if (m > 9829)
        factor = -2;
      else if (m <= 0 || m > 3276)
        factor = 1;
      else
        factor = std::min(6553 / m, 10);
      if (factor != 1) {
        for (size_t i = segStart; i < segEnd; ++i) {
          int v = factor == -2 ? samples_[i] * 2 / 3 : samples_[i] * factor;
          samples_[i] = ClampVoice(v);
        }
        ++autoGainCount_;
      }
      open = false;
      peak = 0;
      quiet = 0;
    }
  }
  if (autoGainCount_) {
    char line[1200];
    std::snprintf(line, sizeof line, "AutoGainCount=%d: %s", autoGainCount_, name.c_str());
    WriteLog(line);
  }
}
