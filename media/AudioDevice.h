#pragma once
// The sound card as the players and recorders see it: 16-bit mono PCM at 8,000 samples per
// second. The backend is chosen once per process by the run-configuration key SOUND_DEVICE:
//   "default"   the system's default sound device; falls back to "null" when none opens
//   "null"      no sound: playback takes real time, recording yields silence
//   "file:DIR"  line N's playback is appended to DIR/line<N>-out.wav, its recording reads
//               DIR/line<N>-in.wav; both in real time
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int kAudioRate = 8000;

class AudioOutput {
public:
  virtual ~AudioOutput() = default;
  // Plays n samples, returning once the device has taken them (so in real time over a long
  // stream). false when aborted or the device failed.
  virtual bool Write(const int16_t *samples, size_t n) = 0;
  // Waits until everything written has been heard, or until aborted.
  virtual void Drain() = 0;
  // Safe from any thread: makes the current and every later Write/Drain return at once.
  virtual void Abort() = 0;
  // 0..100; 0 when applied, -2 when the device refuses.
  virtual int SetVolume(int percent) = 0;
};

class AudioInput {
public:
  virtual ~AudioInput() = default;
  // Blocks until n samples have been captured; false when aborted or the device failed.
  virtual bool Read(int16_t *samples, size_t n) = 0;
  // Safe from any thread: makes the current and every later Read return false at once.
  virtual void Abort() = 0;
};

enum class SoundBackend {
  Default,
  Null,
  File
};

// Selects the backend from a SOUND_DEVICE value; -1 (and no change) for an unknown value.
int SetSoundDevice(const std::string &value);
// The backend in use: for "default", whether a device actually opened (PortAudio or null).
std::string SoundDeviceDescription();

// Opens line `line`'s output or input on `device` (-1: the default device). Null when the
// device cannot be opened; `error` then holds a backend error code.
std::unique_ptr<AudioOutput> OpenAudioOutput(int line, int device, int &error);
std::unique_ptr<AudioInput> OpenAudioInput(int line, int device, int &error);

// The file backend's file names for a line.
std::string AudioOutFileName(const std::string &dir, int line);
std::string AudioInFileName(const std::string &dir, int line);

// Devices that take real time without a sound card (the null and file backends).
std::unique_ptr<AudioOutput> MakeNullOutput();
std::unique_ptr<AudioInput> MakeNullInput();
std::unique_ptr<AudioOutput> MakeFileOutput(const std::string &path);
// Plays back the voice file at `path` (any voice layout) as captured sound, then silence.
std::unique_ptr<AudioInput> MakeFileInput(const std::string &path);
