/*
 * Splits a voice file into speech segments. Analyse() reads the whole file, puts its voice data
 * into data_ and passes it with encoding_ to AnalyseData(). AnalyseData() walks the samples in
 * 20-sample frames, joins runs of frames whose mean absolute amplitude reaches the threshold into
 * TagVocUnit segments, and keeps those longer than kMinUnitFrames frames.
 */
#include "media/WaveUnits.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "log/Log.h"
#include "media/G711.h"
#include "media/WavFile.h"

namespace {
constexpr int kUnitFrame = 20;
constexpr int kMinUnitFrames = 20;  // a segment must be longer than 50 ms
}  // namespace

bool TagWaveUnits::Analyse() {
  std::vector<uint8_t> file;
  char line[1200];
  if (!ReadWholeFile(fileName_, file)) {
    std::snprintf(line, sizeof line, "Open '%s' Error!", fileName_.c_str());
    WriteLog(line);
    return false;
  }
  fileSize_ = file.size();
  if (file.size() < 160) {
    std::snprintf(line, sizeof line, "'%s' 太小!", fileName_.c_str());
    WriteLog(line);
    return false;
  }
  // The buffer is sized to the whole file first, then cut to the byte count that ReadVoiceData
  // reports.
  data_.resize(file.size());
  MemoryByteSource src(file.data(), file.size());
  size_t n = ReadVoiceData(src, data_.data(), data_.size(), encoding_);
  data_.resize(n);
  if (n == 0) return false;
  AnalyseData(data_.data(), data_.size(), encoding_);
  return true;
}

void TagWaveUnits::AnalyseData(const uint8_t *data, size_t bytes, int encoding) {
  units_.clear();
  const int threshold = sensitive ? 350 : 450;
  const int tolerated = sensitive ? 5 : 0;
  const size_t bps = BytesPerSample(encoding);
  const size_t samples = bytes / bps;
  // startOffset counts samples, not bytes, because each frame starts at data + s * bps.
  size_t first = startOffset > 0 ? static_cast<size_t>(startOffset) : 0;

  TagVocUnit cur;
  bool open = false;
  int quietRun = 0;
  int loudInGroup = 0;
  uint32_t groupPos = 0, groupNeg = 0;
  auto close = [&]() {
    // A segment of exactly 20 frames is dropped. One of 21 frames is kept, with endSample =
    // startSample + 420.
    if (open && cur.frameCount > kMinUnitFrames) {
      cur.endSample = cur.startSample + kUnitFrame * cur.frameCount;
      units_.push_back(cur);
    }
    cur = TagVocUnit{};
    open = false;
    quietRun = 0;
    loudInGroup = 0;
    groupPos = groupNeg = 0;
  };

  int16_t frame[kUnitFrame];
  // A tail shorter than one frame is never examined.
  for (size_t s = first; s + kUnitFrame <= samples; s += kUnitFrame) {
    DecodeVoice(encoding, data + s * bps, kUnitFrame * bps, frame);
    int sum = 0;
    uint32_t pos = 0, neg = 0;
    for (int16_t v : frame) {
      sum += std::abs(static_cast<int>(v));
      if (v > 0)
        pos += static_cast<uint32_t>(v);
      else
        neg += static_cast<uint32_t>(-static_cast<int>(v));
    }
    int level = sum / kUnitFrame;
    if (level >= threshold) {
      if (!open) {
        open = true;
        cur.startSample = static_cast<int>(s);
      }
      // Quiet frames tolerated inside a segment belong to it once speech resumes.
      cur.frameCount += 1 + quietRun;
      quietRun = 0;
      // Saturates: a loud recording of many minutes would overflow the sum.
      cur.energySum = level > INT32_MAX - cur.energySum ? INT32_MAX : cur.energySum + level;
      groupPos += pos;
      groupNeg += neg;
      // Sums are kept per 8 loud frames. A group still part-full when the segment closes is
      // discarded by close().
      if (++loudInGroup == 8) {
        cur.posSums.push_back(groupPos);
        cur.negSums.push_back(groupNeg);
        loudInGroup = 0;
        groupPos = groupNeg = 0;
      }
    } else if (open) {
      // Quiet frames after the last loud one are never added to frameCount, so endSample stops at
      // the last loud frame.
      if (++quietRun > tolerated) close();
    }
  }
  close();
}
