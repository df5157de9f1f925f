#pragma once
// Recordings that run on their own while a script goes on: a line's StartRecord, a conference
// room's mix and one member's voice. The endpoint thread hands each one its samples, frame by
// frame, into a fixed ring (no file work and no allocation on the frame clock); the recorder's
// own thread moves them into the file and completes the WAV header when the recording stops or
// reaches its length.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SipRecording {
public:
  // Takes n samples; what comes after the length asked for, or while the writer lags more than
  // the ring holds, is left out.
  void Feed(const int16_t *pcm, size_t n);
  // Ends the recording without waiting for its file (the frame clock's way; scripts use Stop).
  void End() { ended_.store(true, std::memory_order_release); }
  // The recording has its full length or was stopped: it takes nothing more.
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  // The file is complete and closed.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  const std::string &Path() const { return path_; }
  // The errno of a failed write (a full disk: the recording ended there, its file holding what
  // was written whole under a correct header), or 0.
  int WriteError() const { return writeError_.load(std::memory_order_acquire); }

private:
  friend class SipRecorder;
  std::string path_;
  FILE *file_ = nullptr;
  uint32_t dataBytes_ = 0;  // sample bytes in the file so far
  uint64_t limit_ = 0;      // samples to record, 0 for no limit

  std::mutex mu_;  // the ring and the counts below
  std::vector<int16_t> ring_;
  size_t head_ = 0, count_ = 0;
  uint64_t fed_ = 0;
  uint64_t dropped_ = 0;

  std::atomic<bool> ended_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> writeError_{0};
};

// Writes samples as a 16-bit 8 kHz WAV file. On a failed write (a full disk) the file keeps what
// was written whole under a correct header, "Writing the recording PATH failed (...)" is
// logged, and false is returned.
bool WriteSipRecording(const std::string &path, const int16_t *samples, size_t n);

class SipRecorder {
public:
  SipRecorder();
  ~SipRecorder();  // completes every recording still running
  SipRecorder(const SipRecorder &) = delete;
  SipRecorder &operator=(const SipRecorder &) = delete;

  // Creates path as a 16-bit 8 kHz WAV file (append: continues such a file when path already
  // is one) recording at most seconds (0: until stopped). Null, with why, when the file cannot
  // be written.
  std::shared_ptr<SipRecording> Open(const std::string &path, int seconds, bool append,
                                     std::string *why);
  // Ends a recording and waits (up to 3 s) until its file is complete.
  void Stop(const std::shared_ptr<SipRecording> &rec);

private:
  void Loop();
  // Moves what the ring holds into the file; true when the recording is over and its file done.
  bool Drain(SipRecording &r, std::vector<int16_t> &scratch);
  static void Finish(SipRecording &r);

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<std::shared_ptr<SipRecording>> active_;
  bool quit_ = false;
  std::thread thread_;
};
