#include "sip/SipRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "log/Log.h"
#include "log/WriteHealth.h"
#include "media/G711.h"
#include "media/WavFile.h"

namespace {

// Two seconds: the writer empties the ring every 50 ms, so only a stalled disk loses samples.
constexpr size_t kRingSamples = 16000;
constexpr size_t kWavHeader = 44;  // 16-bit PCM with the 16-byte format chunk

bool WriteHeader(FILE *f, uint32_t dataBytes) {
  uint8_t h[kMaxWavHeader];
  size_t n = BuildWavHeader(h, 16, kEncPcm16, dataBytes);
  return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, n, f) == n && std::fflush(f) == 0;
}

// Appends n samples at the end of a recording that holds dataBytes sample bytes. On failure the
// file is cut back to those bytes (a part of the samples may have reached the disk) and errno
// of the failure is returned; 0 when written.
int AppendSamples(FILE *f, uint32_t dataBytes, const int16_t *pcm, size_t n) {
  // WAV samples are little-endian, as the machine's are.
  if (std::fwrite(pcm, 2, n, f) == n && std::fflush(f) == 0) return 0;
  int err = errno ? errno : EIO;
  std::clearerr(f);
  (void)!ftruncate(fileno(f), off_t(kWavHeader) + off_t(dataBytes));
  std::fseek(f, 0, SEEK_END);
  return err;
}

void NoteRecordingFailed(const std::string &path, int err) {
  NoteWriteFailed("the recording " + path, err);
}

// An existing 16-bit WAV file whose samples run to its end can be continued; its sample bytes,
// or -1 when the file is anything else.
long ContinuableBytes(FILE *f) {
  FileByteSource src(f);
  WavInfo info;
  if (ParseWavHeader(src, info) != WavStatus::Ok || !info.riff || info.encoding != kEncPcm16 ||
      info.dataStart != kWavHeader || info.dataStart + info.dataLength != src.Size())
    return -1;
  return long(info.dataLength);
}

}  // namespace

void SipRecording::Feed(const int16_t *pcm, size_t n) {
  if (ended_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(mu_);
  if (limit_ && fed_ + n >= limit_) {
    n = size_t(limit_ - fed_);
    ended_.store(true, std::memory_order_release);
  }
  fed_ += n;
  for (size_t i = 0; i < n; ++i) {
    if (count_ == ring_.size()) {
      ++dropped_;
      continue;
    }
    ring_[(head_ + count_) % ring_.size()] = pcm[i];
    ++count_;
  }
}

bool WriteSipRecording(const std::string &path, const int16_t *samples, size_t n) {
  FILE *f = std::fopen(path.c_str(), "w+b");
  if (!f) return false;
  int err = WriteHeader(f, 0) ? 0 : (errno ? errno : EIO);
  uint32_t written = 0;
  constexpr size_t kPiece = 8000;  // a second at a time: a failure keeps the seconds before it
  for (size_t at = 0; !err && at < n; at += kPiece) {
    const size_t k = std::min(kPiece, n - at);
    err = AppendSamples(f, written, samples + at, k);
    if (!err) written += uint32_t(k * 2);
  }
  if (!WriteHeader(f, written) && !err) err = errno ? errno : EIO;
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (err) NoteRecordingFailed(path, err);
  return err == 0;
}

SipRecorder::SipRecorder() : thread_([this] { Loop(); }) {}

SipRecorder::~SipRecorder() {
  {
    std::lock_guard<std::mutex> g(mu_);
    quit_ = true;
    for (auto &r : active_) r->ended_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

std::shared_ptr<SipRecording> SipRecorder::Open(const std::string &path, int seconds, bool append,
                                                std::string *why) {
  auto r = std::make_shared<SipRecording>();
  r->path_ = path;
  r->limit_ = seconds > 0 ? uint64_t(seconds) * 8000 : 0;
  r->ring_.assign(kRingSamples, 0);
  long have = -1;
  if (append) {
    if (FILE *f = std::fopen(path.c_str(), "r+b")) {
      have = ContinuableBytes(f);
      if (have >= 0 && std::fseek(f, 0, SEEK_END) == 0)
        r->file_ = f;
      else
        std::fclose(f);
    }
  }
  if (r->file_) {
    r->dataBytes_ = uint32_t(have);
  } else {
    r->file_ = std::fopen(path.c_str(), "w+b");
    if (!r->file_ || !WriteHeader(r->file_, 0)) {
      if (r->file_) std::fclose(r->file_);
      if (why) *why = "cannot write " + path;
      return nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    active_.push_back(r);
  }
  return r;
}

void SipRecorder::Stop(const std::shared_ptr<SipRecording> &rec) {
  if (!rec) return;
  rec->ended_.store(true, std::memory_order_release);
  wake_.notify_all();
  std::unique_lock<std::mutex> lk(mu_);
  done_.wait_for(lk, std::chrono::seconds(3), [&] { return rec->Finished(); });
}

bool SipRecorder::Drain(SipRecording &r, std::vector<int16_t> &scratch) {
  // Ended is read before the ring: whatever was fed before it was set is in this drain.
  const bool ended = r.Ended();
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(r.mu_);
    for (; n < r.count_; ++n) scratch[n] = r.ring_[(r.head_ + n) % r.ring_.size()];
    r.head_ = (r.head_ + n) % r.ring_.size();
    r.count_ = 0;
  }
  if (n && r.file_ && !r.WriteError()) {
    int err = AppendSamples(r.file_, r.dataBytes_, scratch.data(), n);
    if (err) {
      // The recording ends here; the header is completed over what the file holds.
      r.writeError_.store(err, std::memory_order_release);
      r.ended_.store(true, std::memory_order_release);
      NoteRecordingFailed(r.path_, err);
      Finish(r);
      return true;
    }
    r.dataBytes_ += uint32_t(n * 2);
  }
  if (!ended) return false;
  Finish(r);
  return true;
}

void SipRecorder::Finish(SipRecording &r) {
  if (r.file_) {
    if (!WriteHeader(r.file_, r.dataBytes_))
      WriteLog(("Record: cannot complete " + r.path_).c_str());
    std::fclose(r.file_);
    r.file_ = nullptr;
  }
  uint64_t dropped;
  {
    std::lock_guard<std::mutex> g(r.mu_);
    dropped = r.dropped_;
  }
  if (dropped)
    WriteLog(("Record " + r.path_ + ": " + std::to_string(dropped) + " samples lost").c_str());
  r.finished_.store(true, std::memory_order_release);
}

void SipRecorder::Loop() {
  std::vector<int16_t> scratch(kRingSamples);
  std::vector<std::shared_ptr<SipRecording>> work;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    wake_.wait_for(lk, std::chrono::milliseconds(50));
    work = active_;
    const bool quit = quit_;
    lk.unlock();
    std::vector<SipRecording *> done;
    for (auto &r : work)
      if (Drain(*r, scratch)) done.push_back(r.get());
    lk.lock();
    if (!done.empty()) {
      std::erase_if(active_, [&](const std::shared_ptr<SipRecording> &r) {
        return std::find(done.begin(), done.end(), r.get()) != done.end();
      });
      done_.notify_all();
    }
    work.clear();
    if (quit && active_.empty()) return;
  }
}
