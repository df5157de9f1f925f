#pragma once
// The audio bridge of a virtual line: sound-card input goes to an external media channel and
// what the channel delivers goes to the sound-card output, in 40 ms buffers of A-law.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/AudioDevice.h"

// An external media channel (for example an RTP stream). Construction is "create", destruction
// "destroy"; the other four operations follow.
class MediaChannel {
public:
  virtual ~MediaChannel() = default;
  virtual int Start(int payloadType) = 0;
  virtual int Send(const uint8_t *alaw, size_t n) = 0;
  // Up to `max` bytes of A-law; fewer than a full buffer is heard as silence.
  virtual int Receive(uint8_t *alaw, size_t max) = 0;
  virtual int Stop() = 0;
};

// No media channel exists in ZaDiz yet: this one takes everything and delivers nothing, so the
// bridge carries silence.
class NullMediaChannel final : public MediaChannel {
public:
  int Start(int) override { return 0; }
  int Send(const uint8_t *, size_t) override { return 0; }
  int Receive(uint8_t *, size_t) override { return 0; }
  int Stop() override { return 0; }
};

class AudioBridge {
public:
  static constexpr size_t kBuffer = 320;  // bytes of A-law: 40 ms
  static constexpr int kPayloadAlaw = 8;

  // `input`/`output` null: open the configured devices of `line` in Start().
  AudioBridge(int line, std::unique_ptr<MediaChannel> channel,
              std::unique_ptr<AudioInput> input = nullptr,
              std::unique_ptr<AudioOutput> output = nullptr);
  ~AudioBridge();
  AudioBridge(const AudioBridge &) = delete;
  AudioBridge &operator=(const AudioBridge &) = delete;

  // 0; -1 when the input cannot be opened; -2 when the output cannot be opened.
  int Start();
  // Stops both directions, closes the devices and stops the channel. Always 0.
  int End();
  bool Active() const { return active_.load(std::memory_order_acquire); }

private:
  void InputLoop();
  void OutputLoop();

  int line_;
  std::unique_ptr<MediaChannel> channel_;
  std::unique_ptr<AudioInput> in_;
  std::unique_ptr<AudioOutput> out_;
  std::thread inThread_, outThread_;
  std::atomic<bool> active_{false};
  bool started_ = false;
};
