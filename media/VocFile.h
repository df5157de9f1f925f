#pragma once
// A voice file decoded to 16-bit samples, with a fixed gain or automatic gain, for mixing.
#include <cstdint>
#include <string>
#include <vector>

class TagVocFile {
public:
  // Loads `name`; a gain below 0.0001 selects automatic gain. Status() tells the outcome.
  TagVocFile(const std::string &name, double gain);
  // Loads from bytes already in memory (as a file would hold them); `name` is for messages.
  TagVocFile(const uint8_t *data, size_t size, const std::string &name, double gain);

  int Status() const { return status_; }  // 0 loaded, -1 not loaded
  std::vector<int16_t> &Samples() { return samples_; }
  const std::vector<int16_t> &Samples() const { return samples_; }
  int SampleCount() const { return static_cast<int>(samples_.size()); }
  int Encoding() const { return encoding_; }
  int AutoGainCount() const { return autoGainCount_; }

private:
  void Decode(const uint8_t *data, size_t size, const std::string &name, double gain);
  void AutoGain(const std::string &name);

  int status_ = -1;
  std::vector<int16_t> samples_;
  int encoding_ = 0;
  int autoGainCount_ = 0;
};
