/*
 * Runs a line's two audio directions on their own threads. Start opens the channel and any device
 * not supplied. One thread then reads input, A-law encodes it and sends it; the other receives
 * channel bytes, decodes them and plays them. active_ is their shared stop flag. End clears it,
 * aborts each device, joins its thread, frees the device and stops the channel last.
 */
#include "media/AudioBridge.h"

#include <cstdio>
#include <cstring>

#include "log/Log.h"
#include "media/G711.h"

namespace {
void LogLine(int line, const char *text) {
  char buf[300];
  std::snprintf(buf, sizeof buf, "lcnt=%d, %s", line, text);
  WriteLog(buf);
}
}  // namespace

AudioBridge::AudioBridge(int line, std::unique_ptr<MediaChannel> channel,
                         std::unique_ptr<AudioInput> input, std::unique_ptr<AudioOutput> output)
    : line_(line), channel_(std::move(channel)), in_(std::move(input)), out_(std::move(output)) {
  // With the null channel in place, the loops and End never test channel_ for null.
  if (!channel_) channel_ = std::make_unique<NullMediaChannel>();
}

AudioBridge::~AudioBridge() { End(); }

int AudioBridge::Start() {
  // Ending a running bridge first joins its old threads, since assigning over a joinable
  // std::thread would terminate the process.
  if (started_) End();
  active_.store(false);
  char text[200];
  std::snprintf(text, sizeof text,
                "TagVirCall::StartRtp::ms_external_channel_create : mChannel=%d, ret=%d", line_, 0);
  WriteLog(text);
  int r = channel_->Start(kPayloadAlaw);
  std::snprintf(text, sizeof text,
                "TagVirCall::StartRtp::ms_external_channel_start : mChannel=%d, ret=%d", line_, r);
  WriteLog(text);
  int err = 0;
  if (!in_) in_ = OpenAudioInput(line_, -1, err);
  if (!in_) {
    std::snprintf(text, sizeof text, "waveInOpen Err. [%d]", err);
    LogLine(line_, text);
    return -1;
  }
  if (!out_) out_ = OpenAudioOutput(line_, -1, err);
  if (!out_) {
    std::snprintf(text, sizeof text, "waveOutOpen Err. [%d]", err);
    LogLine(line_, text);
    // A failed Start releases the input it opened, so it leaves no device open and started_ false.
    in_.reset();
    return -2;
  }
  started_ = true;
  active_.store(true, std::memory_order_release);
  inThread_ = std::thread([this] { InputLoop(); });
  outThread_ = std::thread([this] { OutputLoop(); });
  WriteLog("wave in=1, out=1");
  return 0;
}

void AudioBridge::InputLoop() {
  int16_t pcm[kBuffer];
  uint8_t alaw[kBuffer];
  while (active_.load(std::memory_order_acquire)) {
    if (!in_->Read(pcm, kBuffer)) break;
    AlawEncode(pcm, kBuffer, alaw);
    channel_->Send(alaw, kBuffer);
  }
}

void AudioBridge::OutputLoop() {
  uint8_t alaw[kBuffer];
  int16_t pcm[kBuffer];
  // Start with silence queued so the device never waits on the channel's first packet.
  std::fill(pcm, pcm + kBuffer, AlawToLinear(0xD5));
  // Four buffers queue 160 ms of silence ahead of the first received packet.
  for (int i = 0; i < 4 && active_.load(std::memory_order_acquire); ++i)
    if (!out_->Write(pcm, kBuffer)) return;
  while (active_.load(std::memory_order_acquire)) {
    int n = channel_->Receive(alaw, kBuffer);
    // A short packet is dropped whole: receiving 100 bytes still plays 320 bytes of silence.
    if (n < static_cast<int>(kBuffer)) std::memset(alaw, 0xD5, kBuffer);
    AlawDecode(alaw, kBuffer, pcm);
    if (!out_->Write(pcm, kBuffer)) break;
  }
}

int AudioBridge::End() {
  if (!started_) return 0;
  active_.store(false, std::memory_order_release);
  WriteLog("EndRtp()1...");
  // Abort makes a blocked Read return so the join can finish; the device is freed only after its
  // thread has stopped using it.
  in_->Abort();
  if (inThread_.joinable()) inThread_.join();
  in_.reset();
  WriteLog("EndRtp()2...");
  out_->Abort();
  if (outThread_.joinable()) outThread_.join();
  out_.reset();
  channel_->Stop();
  WriteLog("EndRtp().");
  started_ = false;
  return 0;
}
