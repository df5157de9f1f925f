#include "media/AudioDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/Log.h"
#include "media/G711.h"
#include "media/PortAudioDevice.h"
#include "media/WavFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a device that has no hardware clock in real time: sample k is due at start + k / 8 ms.
// Waits are cut short by Abort().
class RealTimeClock {
public:
  // Waits until `samples` samples have passed since the first call; false when aborted.
  bool WaitUntil(uint64_t samples) {
    std::unique_lock<std::mutex> g(m_);
    if (!started_) {
      started_ = true;
      start_ = Clock::now();
    }
    auto due = start_ + std::chrono::microseconds(samples * 1000000 / kAudioRate);
    cv_.wait_until(g, due, [&] { return aborted_; });
    return !aborted_;
  }
  void Abort() {
    std::lock_guard<std::mutex> g(m_);
    aborted_ = true;
    cv_.notify_all();
  }
  bool Aborted() {
    std::lock_guard<std::mutex> g(m_);
    return aborted_;
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false;
  bool aborted_ = false;
  Clock::time_point start_;
};

constexpr size_t kChunk = 160;  // 20 ms: the pacing step of the clockless devices

// Output that takes real time; Emit receives each 20 ms chunk as its time comes.
class PacedOutput : public AudioOutput {
public:
  bool Write(const int16_t *s, size_t n) override {
    while (n) {
      size_t k = std::min(n, kChunk);
      if (!clock_.WaitUntil(played_)) return false;
      if (!Emit(s, k)) return false;
      played_ += k;
      s += k;
      n -= k;
    }
    return true;
  }
  void Drain() override { clock_.WaitUntil(played_); }
  void Abort() override { clock_.Abort(); }
  int SetVolume(int) override { return 0; }

protected:
  virtual bool Emit(const int16_t *, size_t) { return true; }

private:
  RealTimeClock clock_;
  uint64_t played_ = 0;
};

class NullOutput final : public PacedOutput {};

// Several players of one process may append to the same file in turn; the lock keeps each
// append and its header update whole.
std::mutex g_fileOutLock;

class FileOutput final : public PacedOutput {
public:
  explicit FileOutput(FILE *f) : f_(f) {}
  ~FileOutput() override { std::fclose(f_); }

protected:
  bool Emit(const int16_t *s, size_t n) override {
    std::lock_guard<std::mutex> g(g_fileOutLock);
    if (std::fseek(f_, 0, SEEK_END) != 0) return false;
    if (std::fwrite(s, 2, n, f_) != n) return false;
    long size = std::ftell(f_);
    if (size < 44) return false;
    uint8_t h[44];
    BuildWavHeader(h, 16, kEncPcm16, static_cast<uint32_t>(size - 44));
    // Rewriting the lengths after every chunk keeps the file readable while the line runs.
    if (std::fseek(f_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, 44, f_) != 44) return false;
    return std::fflush(f_) == 0;
  }

private:
  FILE *f_;
};

class PacedInput : public AudioInput {
public:
  bool Read(int16_t *s, size_t n) override {
    if (!clock_.WaitUntil(captured_ + n)) return false;
    Fill(s, n);
    captured_ += n;
    return true;
  }
  void Abort() override { clock_.Abort(); }

protected:
  virtual void Fill(int16_t *s, size_t n) { std::fill(s, s + n, 0); }

private:
  RealTimeClock clock_;
  uint64_t captured_ = 0;
};

class NullInput final : public PacedInput {};

class FileInput final : public PacedInput {
public:
  explicit FileInput(std::vector<int16_t> samples) : samples_(std::move(samples)) {}

protected:
  void Fill(int16_t *s, size_t n) override {
    size_t k = std::min(n, samples_.size() - pos_);
    std::copy(samples_.begin() + pos_, samples_.begin() + pos_ + k, s);
    std::fill(s + k, s + n, 0);
    pos_ += k;
  }

private:
  std::vector<int16_t> samples_;
  size_t pos_ = 0;
};

struct Config {
  std::mutex m;
  SoundBackend backend = SoundBackend::Default;
  std::string dir;
  int resolved = -1;  // for Default: -1 not probed yet, 1 PortAudio opened, 0 no device
};

Config &Cfg() {
  static Config c;
  return c;
}

// Decides once whether "default" means a real device; the probe opens and closes one stream.
bool DefaultIsReal() {
  Config &c = Cfg();
  std::lock_guard<std::mutex> g(c.m);
  if (c.resolved < 0) {
    c.resolved = PortAudioProbe() ? 1 : 0;
    WriteLog(c.resolved ? "SOUND_DEVICE: default device"
                        : "SOUND_DEVICE: no sound device, using null");
  }
  return c.resolved == 1;
}

}  // namespace

int SetSoundDevice(const std::string &value) {
  std::string s = value;
  Config &c = Cfg();
  std::lock_guard<std::mutex> g(c.m);
  std::string lower = s;
  for (char &ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  if (lower.empty() || lower == "default") {
    c.backend = SoundBackend::Default;
  } else if (lower == "null") {
    c.backend = SoundBackend::Null;
  } else if (lower.rfind("file:", 0) == 0 && s.size() > 5) {
    c.backend = SoundBackend::File;
    c.dir = s.substr(5);
  } else {
    return -1;
  }
  return 0;
}

// The configured backend and file folder, read together under the configuration lock.
static std::pair<SoundBackend, std::string> BackendSnapshot() {
  Config &c = Cfg();
  std::lock_guard<std::mutex> g(c.m);
  return {c.backend, c.dir};
}

std::string SoundDeviceDescription() {
  const auto [b, dir] = BackendSnapshot();
  if (b == SoundBackend::Null) return "null";
  if (b == SoundBackend::File) return "file:" + dir;
  return DefaultIsReal() ? "default" : "null";
}

std::string AudioOutFileName(const std::string &dir, int line) {
  return dir + "/line" + std::to_string(line) + "-out.wav";
}
std::string AudioInFileName(const std::string &dir, int line) {
  return dir + "/line" + std::to_string(line) + "-in.wav";
}

std::unique_ptr<AudioOutput> MakeNullOutput() { return std::make_unique<NullOutput>(); }
std::unique_ptr<AudioInput> MakeNullInput() { return std::make_unique<NullInput>(); }

std::unique_ptr<AudioOutput> MakeFileOutput(const std::string &path) {
  std::lock_guard<std::mutex> g(g_fileOutLock);
  FILE *f = std::fopen(path.c_str(), "r+b");
  if (f) {
    // Append only to a file of our own layout; anything else is started afresh.
    WavInfo info;
    FileByteSource src(f);
    bool ours = src.Seek(0) && ParseWavHeader(src, info) == WavStatus::Ok && info.riff &&
                info.encoding == kEncPcm16 && info.dataStart == 44 && src.Size() >= 44;
    if (!ours) {
      std::fclose(f);
      f = nullptr;
    }
  }
  if (!f) {
    f = std::fopen(path.c_str(), "w+b");
    if (!f) return nullptr;
    uint8_t h[44];
    BuildWavHeader(h, 16, kEncPcm16, 0);
    if (std::fwrite(h, 1, 44, f) != 44 || std::fflush(f) != 0) {
      std::fclose(f);
      return nullptr;
    }
  }
  return std::make_unique<FileOutput>(f);
}

std::unique_ptr<AudioInput> MakeFileInput(const std::string &path) {
  std::vector<uint8_t> file;
  std::vector<int16_t> samples;
  if (ReadWholeFile(path, file)) {
    std::vector<uint8_t> data(file.size());
    MemoryByteSource src(file.data(), file.size());
    int enc = 0;
    size_t n = ReadVoiceData(src, data.data(), data.size(), enc);
    samples.resize(enc == kEncPcm16 ? n / 2 : n);
    DecodeVoice(enc, data.data(), n, samples.data());
  } else {
    std::string line = "Sound input file missing, recording silence: " + path;
    WriteLog(line.c_str());
  }
  return std::make_unique<FileInput>(std::move(samples));
}

std::unique_ptr<AudioOutput> OpenAudioOutput(int line, int device, int &error) {
  error = 0;
  const auto [b, dir] = BackendSnapshot();
  if (b == SoundBackend::File) {
    auto out = MakeFileOutput(AudioOutFileName(dir, line));
    if (!out) error = -1;
    return out;
  }
  if (b == SoundBackend::Default && DefaultIsReal()) return OpenPortAudioOutput(device, error);
  return MakeNullOutput();
}

std::unique_ptr<AudioInput> OpenAudioInput(int line, int device, int &error) {
  error = 0;
  const auto [b, dir] = BackendSnapshot();
  if (b == SoundBackend::File) return MakeFileInput(AudioInFileName(dir, line));
  if (b == SoundBackend::Default && DefaultIsReal()) return OpenPortAudioInput(device, error);
  return MakeNullInput();
}
