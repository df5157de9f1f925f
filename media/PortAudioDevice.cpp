/*
 * Opens the sound card through PortAudio as mono 16-bit blocking streams at kAudioRate, and wraps
 * each started stream in an AudioOutput or AudioInput. EnsurePortAudio initializes the library
 * once, after muting the ALSA and JACK messages. OpenStream and CloseStream hold g_paLock for
 * every open, start, stop and close. PaOutput scales samples by its volume and writes them in
 * kPiece-sample pieces, and PaInput reads in the same pieces. Abort only sets a flag that is
 * checked before each piece, so a stop lands between pieces. Destroying either object aborts and
 * closes its stream.
 */
#include "media/PortAudioDevice.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace {

// ALSA reports every missing card on stderr while PortAudio enumerates devices; the platform
// reports what matters itself.
void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}
void QuietJack(const char *) {}

// PortAudio's JACK support prints to stderr when no JACK server runs. The JACK library comes
// with PortAudio, so its message hooks are looked up rather than linked.
void SilenceJack() {
  using Setter = void (*)(void (*)(const char *));
  // Each hook is set only when dlsym finds the symbol in the process. When the JACK library is not
  // loaded, both lookups return null and nothing is called.
  for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
    if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, name))) set(QuietJack);
}

std::mutex g_paLock;  // PortAudio's open and close calls are not thread-safe
// Set only by a successful Pa_Initialize. A failed start leaves it false, so the next call tries
// again.
bool g_paReady = false;

bool EnsurePortAudio() {
  std::lock_guard<std::mutex> g(g_paLock);
  if (!g_paReady) {
    snd_lib_error_set_handler(QuietAlsa);
    SilenceJack();
    g_paReady = Pa_Initialize() == paNoError;
  }
  return g_paReady;
}

// Blocking writes in pieces this size keep a stop prompt (40 ms) without starving the device.
constexpr size_t kPiece = 320;

// Returns a started stream, or null with error set: -1 when PortAudio cannot start,
// paInvalidDevice for a bad index, and otherwise PortAudio's own code. EnsurePortAudio takes
// g_paLock itself, so it must run before the lock below; std::mutex is not recursive.
PaStream *OpenStream(int device, bool output, int &error) {
  if (!EnsurePortAudio()) {
    error = -1;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_paLock);
  PaStreamParameters p{};
  p.device =
      device < 0 ? (output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice()) : device;
  // A negative device with no system default gives paNoDevice. An index past the device count is
  // refused before Pa_GetDeviceInfo sees it.
  if (p.device == paNoDevice || p.device >= Pa_GetDeviceCount()) {
    error = paInvalidDevice;
    return nullptr;
  }
  const PaDeviceInfo *info = Pa_GetDeviceInfo(p.device);
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  // The device's high default latency is used, or 0.2 s when no device info comes back.
  p.suggestedLatency =
      info ? (output ? info->defaultHighOutputLatency : info->defaultHighInputLatency) : 0.2;
  PaStream *s = nullptr;
  // Only one direction gets the parameters and the other gets null. There is no callback, so the
  // stream is driven by blocking reads and writes.
  PaError e = Pa_OpenStream(&s, output ? nullptr : &p, output ? &p : nullptr, kAudioRate,
                            paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
  if (e == paNoError) e = Pa_StartStream(s);
  if (e != paNoError) {
    // A stream that opened but failed to start is closed here rather than left open.
    if (s) Pa_CloseStream(s);
    error = e;
    return nullptr;
  }
  return s;
}

// With drain set, Pa_StopStream stops after the queued audio plays. Otherwise Pa_AbortStream drops
// the queued audio.
void CloseStream(PaStream *s, bool drain) {
  std::lock_guard<std::mutex> g(g_paLock);
  if (drain)
    Pa_StopStream(s);
  else
    Pa_AbortStream(s);
  Pa_CloseStream(s);
}

class PaOutput final : public AudioOutput {
public:
  explicit PaOutput(PaStream *s) : s_(s), buf_(kPiece) {}
  ~PaOutput() override { CloseStream(s_, false); }

  bool Write(const int16_t *samples, size_t n) override {
    while (n) {
      if (aborted_.load(std::memory_order_acquire)) return false;
      size_t k = std::min(n, kPiece);
      // PortAudio has no volume of its own: the level is applied to the samples.
      int vol = volume_.load(std::memory_order_relaxed);
      // For example, sample 1000 at volume 50 becomes 500. The product is at most 32768 * 100, so
      // it fits in an int before the division.
      for (size_t i = 0; i < k; ++i) buf_[i] = static_cast<int16_t>(samples[i] * vol / 100);
      PaError e = Pa_WriteStream(s_, buf_.data(), static_cast<unsigned long>(k));
      // An underflow only reports that the device ran dry before this write, so it is not treated
      // as an error.
      if (e != paNoError && e != paOutputUnderflowed) return false;
      samples += k;
      n -= k;
    }
    return true;
  }
  void Drain() override {
    // Once aborted, the queued audio is not waited for; the destructor aborts the stream instead.
    if (aborted_.load(std::memory_order_acquire)) return;
    Pa_StopStream(s_);
  }
  void Abort() override { aborted_.store(true, std::memory_order_release); }
  int SetVolume(int percent) override {
    volume_.store(std::clamp(percent, 0, 100), std::memory_order_relaxed);
    return 0;
  }

private:
  PaStream *s_;
  std::vector<int16_t> buf_;
  std::atomic<bool> aborted_{false};
  std::atomic<int> volume_{100};
};

class PaInput final : public AudioInput {
public:
  explicit PaInput(PaStream *s) : s_(s) {}
  ~PaInput() override { CloseStream(s_, false); }

  bool Read(int16_t *samples, size_t n) override {
    while (n) {
      if (aborted_.load(std::memory_order_acquire)) return false;
      size_t k = std::min(n, kPiece);
      PaError e = Pa_ReadStream(s_, samples, static_cast<unsigned long>(k));
      // An overflow reports input lost before this read; the samples delivered still count.
      if (e != paNoError && e != paInputOverflowed) return false;
      samples += k;
      n -= k;
    }
    return true;
  }
  void Abort() override { aborted_.store(true, std::memory_order_release); }

private:
  PaStream *s_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

// Opens and closes the default output only to test it. The error code is discarded.
bool PortAudioProbe() {
  int error = 0;
  PaStream *s = OpenStream(-1, true, error);
  if (!s) return false;
  CloseStream(s, false);
  return true;
}

std::unique_ptr<AudioOutput> OpenPortAudioOutput(int device, int &error) {
  PaStream *s = OpenStream(device, true, error);
  return s ? std::make_unique<PaOutput>(s) : nullptr;
}

std::unique_ptr<AudioInput> OpenPortAudioInput(int device, int &error) {
  PaStream *s = OpenStream(device, false, error);
  return s ? std::make_unique<PaInput>(s) : nullptr;
}
