#pragma once
// Records 16-bit PCM from the sound card into a WAV file from a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "media/AudioDevice.h"

class TagWaveRecord {
public:
  // Creates `file` and writes its header; Result() is -1 when it cannot be created.
  // `input` null: open the configured device for `line` when recording starts.
  TagWaveRecord(const std::string &file, int device = -1, int line = 0,
                std::unique_ptr<AudioInput> input = nullptr);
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
  // Ends the recording by itself once this many bytes are in the file (0: no limit). Set
  // before Start().
  void SetMaxBytes(uint32_t bytes);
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

// Recording on a virtual line: records `file` on line `line`'s default input, polling every
// 30 ms, until `seconds` (when positive) have passed ("Rec timeout..."), a key is waiting
// (breakOnKey and keysLen() > 0: "Press key..."), `aborted()` or the recorder ends by itself.
// 0; -2 when the recorder cannot be created or started.
int RecordWithLimits(const std::string &file, int seconds, bool breakOnKey, int line,
                     const std::function<bool()> &aborted, const std::function<int()> &keysLen);
