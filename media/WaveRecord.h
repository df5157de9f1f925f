#pragma once
// Records 16-bit PCM from the sound card into a WAV file from a thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "media/AudioDevice.h"

class TagWaveRecord {
 public:
  // Creates `file` and writes its header; Result() is -1 when it cannot be created.
  // `input` null: open the configured device for `line` when recording starts.
  TagWaveRecord(const std::string &file, int device = -1, int line = 0, std::unique_ptr<AudioInput> input = nullptr);
  // Stops, writes the final lengths into the header and closes the file.
  ~TagWaveRecord();
  TagWaveRecord(const TagWaveRecord &) = delete;
  TagWaveRecord &operator=(const TagWaveRecord &) = delete;

  int Result() const { return result_; }
  // 0; -1 no file; -2 the thread cannot start; -3 the device cannot be opened.
  int Start();
  // Stops and waits at most 5 s for the device; everything captured so far is kept.
  void Stop();
  bool Ended() const;
  uint32_t BytesRecorded() const;
  int BlockSize() const { return blockSize_; }

  struct State;

 private:
  std::shared_ptr<State> st_;
  std::thread thread_;
  int device_;
  int line_;
  int blockSize_;
  int result_ = 0;
  std::atomic<bool> stopping_{false};
};
