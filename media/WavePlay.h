#pragma once
// Plays one voice file (WAV, headerless A-law, or .VOX converted on first use) on the sound
// card from a thread of its own, optionally looping, with a stop that waits for the device.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "media/AudioDevice.h"

struct TagMemVoc;

struct WavePlayOptions {
  int volume = 100;     // 0..100
  int device = -1;      // -1: the default device
  int loop = 0;         // non-zero: rewind to the start of the sound data at its end
  int startOffset = 0;  // bytes into the sound data
  int line = 0;         // the line whose audio this is (file backend)
  std::unique_ptr<AudioOutput> output;  // null: open the configured device
};

class TagWavePlay {
public:
  TagWavePlay(const std::string &file, int volume, int device = -1, int loop = 0,
              int startOffset = 0, int line = 0);
  TagWavePlay(const std::string &file, WavePlayOptions opt);
  // Plays a cached voice file; the entry stays alive while it plays.
  TagWavePlay(std::shared_ptr<const TagMemVoc> mem, WavePlayOptions opt);
  ~TagWavePlay();
  TagWavePlay(const TagWavePlay &) = delete;
  TagWavePlay &operator=(const TagWavePlay &) = delete;

  // 0 playing, -1 file not found, -2 file too short or unreadable, -3 device or thread failure.
  int Result() const { return result_; }
  // Stops and waits at most 5 s for the device to let go.
  void Stop();
  bool Ended() const;
  // 0; -1 when locked or closed; -2 when the device refuses.
  int SetVolume(int percent);
  void SetLoopAtEnd(bool loop);
  int BlockSize() const { return blockSize_; }

  struct State;

private:
  void Start(WavePlayOptions &opt);

  std::shared_ptr<State> st_;
  std::thread thread_;
  int blockSize_;
  int result_ = -3;
  std::atomic<bool> stopping_{false};  // re-entry guard of Stop()
  bool volumeLocked_ = false;
};
