#pragma once
// Speech segments of a voice file: runs of loud 20-sample frames, used to cut silence.
#include <cstdint>
#include <string>
#include <vector>

struct TagVocUnit {
  int energySum = 0;   // sum of the loud frames' mean absolute amplitudes
  int frameCount = 0;  // 20-sample frames from the first to the last loud one
  int startSample = 0;
  int endSample = 0;              // startSample + 20 * frameCount
  std::vector<uint32_t> posSums;  // positive amplitude sum per group of 8 loud frames
  std::vector<uint32_t> negSums;  // negative amplitude sum (as magnitude) per group
};

class TagWaveUnits {
public:
  explicit TagWaveUnits(std::string fileName) : fileName_(std::move(fileName)) {}

  // Reads and segments the file; false (after logging) when it cannot be opened, is smaller
  // than 160 bytes or holds no readable voice data.
  bool Analyse();
  // Segments voice bytes already read (encoding as VoiceEncoding).
  void AnalyseData(const uint8_t *data, size_t bytes, int encoding);

  const std::vector<TagVocUnit> &Units() const { return units_; }
  // The voice data and encoding read by Analyse().
  const std::vector<uint8_t> &Data() const { return data_; }
  int Encoding() const { return encoding_; }
  uint64_t FileSize() const { return fileSize_; }

  int startOffset = 0;
  int sensitive = 0;  // 1: threshold 350 and 5 quiet frames tolerated inside a segment

private:
  std::string fileName_;
  std::vector<TagVocUnit> units_;
  std::vector<uint8_t> data_;
  int encoding_ = 0;
  uint64_t fileSize_ = 0;
};
