/*
 * Plays a voice file, or a voice held in memory, on an AudioOutput from a background thread. The
 * constructors open the source and call Start. Start parses the header, sets the byte range, opens
 * the output and launches Run. Stop raises stopRequest, aborts the output and waits for the thread
 * to set ended. The destructor joins the thread if it has ended and otherwise detaches it; the
 * shared State stays alive for the detached thread.
 */
#include "media/WavePlay.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "log/Log.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/VoxAdpcm.h"
#include "media/WavFile.h"

// Everything the playback thread touches. Shared with the thread so that a device which never
// returns from a stop cannot leave the thread with freed memory.
struct TagWavePlay::State {
  // Run sets this as its last step, and Stop and the destructor use it to decide whether the
  // thread can be joined.
  std::atomic<bool> ended{false};
  std::atomic<bool> stopRequest{false};
  std::atomic<bool> loop{false};
  std::unique_ptr<AudioOutput> out;
  FILE *file = nullptr;
  std::shared_ptr<const TagMemVoc> mem;
  std::unique_ptr<ByteSource> src;
  uint64_t dataStart = 90;
  uint64_t dataEnd = 0;
  uint64_t pos = 0;
  int encoding = kEncAlaw;
  std::vector<uint8_t> block;
  std::vector<int16_t> pcm;

  ~State() {
    if (file) std::fclose(file);
  }

  // Reads whole-sample blocks from pos up to dataEnd, decodes them and writes them to the output.
  // At the end, if loop is set and the range is not empty, it rewinds to dataStart; otherwise it
  // stops.
  void Run() {
    const uint64_t bps = BytesPerSample(encoding);
    while (!stopRequest.load(std::memory_order_acquire)) {
      uint64_t want = std::min<uint64_t>(block.size(), dataEnd > pos ? dataEnd - pos : 0);
      want -= want % bps;
      size_t got = want ? src->Read(block.data(), static_cast<size_t>(want)) : 0;
      got -= got % bps;
      if (got == 0) {
        // A file shorter than its header says ends where its bytes end.
        if (want) dataEnd = pos;
        if (loop.load(std::memory_order_acquire) && dataEnd > dataStart) {
          pos = dataStart;
          if (!src->Seek(pos)) break;
          continue;
        }
        break;
      }
      size_t n = DecodeVoice(encoding, block.data(), got, pcm.data());
      pos += got;
      if (!out->Write(pcm.data(), n)) break;
    }
    // The output is drained only when playback ended on its own; after a stop request the
    // remaining audio is dropped.
    if (!stopRequest.load(std::memory_order_acquire)) out->Drain();
    ended.store(true, std::memory_order_release);
  }
};

TagWavePlay::TagWavePlay(const std::string &file, int volume, int device, int loop, int startOffset,
                         int line)
    : TagWavePlay(file, WavePlayOptions{volume, device, loop, startOffset, line, nullptr}) {}

TagWavePlay::TagWavePlay(const std::string &file, WavePlayOptions opt)
    : st_(std::make_shared<State>()), blockSize_(opt.device == -1 ? 81920 : 2048) {
  std::string path = file;
  // A .VOX name is swapped for its WAV conversion before the file is opened.
  if (IsVoxName(file) && !PrepareVoxPlayback(file, path)) {
    // A missing .VOX is "not found"; one that exists but cannot be converted is unreadable.
    FILE *probe = std::fopen(file.c_str(), "rb");
    result_ = probe ? -2 : -1;
    if (probe) std::fclose(probe);
    return;
  }
  st_->file = std::fopen(path.c_str(), "rb");
  if (!st_->file) {
    result_ = -1;
    return;
  }
  st_->src = std::make_unique<FileByteSource>(st_->file);
  Start(opt);
}

TagWavePlay::TagWavePlay(std::shared_ptr<const TagMemVoc> mem, WavePlayOptions opt)
    : st_(std::make_shared<State>()), blockSize_(opt.device == -1 ? 81920 : 2048) {
  if (!mem) {
    result_ = -1;
    return;
  }
  st_->mem = std::move(mem);
  st_->src = std::make_unique<MemoryByteSource>(st_->mem->bytes.data(), st_->mem->bytes.size());
  Start(opt);
}

void TagWavePlay::Start(WavePlayOptions &opt) {
  State &s = *st_;
  // Sources shorter than 190 bytes are refused before the header is parsed.
  if (s.src->Size() < 190) {  // less than 100 bytes beyond a 90-byte header
    result_ = -2;
    return;
  }
  WavInfo info;
  s.src->Seek(0);
  if (ParseWavHeader(*s.src, info) != WavStatus::Ok) {
    result_ = -2;
    return;
  }
  s.encoding = info.encoding;
  s.dataStart = info.dataStart;
  s.dataEnd = std::min<uint64_t>(info.dataStart + info.dataLength, s.src->Size());
  // startOffset is a byte offset from dataStart, rounded down to a whole sample; negative values
  // count as 0. For example, 1001 with 2-byte samples starts at dataStart + 1000.
  uint64_t offset = opt.startOffset > 0 ? static_cast<uint64_t>(opt.startOffset) : 0;
  offset -= offset % BytesPerSample(s.encoding);
  s.pos = s.dataStart + offset;
  s.src->Seek(s.pos);
  s.loop.store(opt.loop != 0);
  s.block.resize(blockSize_);
  s.pcm.resize(blockSize_);
  s.out = std::move(opt.output);
  if (!s.out) {
    int err = 0;
    s.out = OpenAudioOutput(opt.line, opt.device, err);
    if (!s.out) {
      char line[100];
      std::snprintf(line, sizeof line, "waveOutOpen Err. [%d], id=%d", err, opt.device);
      WriteLog(line);
      result_ = -3;
      return;
    }
  }
  // If the first volume call fails, volume is locked, and every later SetVolume returns -1.
  if (s.out->SetVolume(opt.volume) != 0) volumeLocked_ = true;
  try {
    // The thread holds its own shared_ptr to State, so it can outlive this player.
    thread_ = std::thread([st = st_] { st->Run(); });
  } catch (...) {
    result_ = -3;
    return;
  }
  result_ = 0;
}

TagWavePlay::~TagWavePlay() {
  Stop();
  if (thread_.joinable()) {
    if (st_->ended.load(std::memory_order_acquire))
      thread_.join();
    else
      thread_.detach();  // a hung device: the thread keeps its own share of the state
  }
}

// Polls every 50 ms for up to 5000 ms. If the thread has still not ended, it is left joinable and
// the destructor detaches it.
void TagWavePlay::Stop() {
  // A player is stopped once; a second stop (or the destructor's) does not wait again.
  if (!thread_.joinable() || stopping_.exchange(true)) return;
  st_->stopRequest.store(true, std::memory_order_release);
  st_->out->Abort();
  for (int waited = 0; waited < 5000 && !st_->ended.load(std::memory_order_acquire); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (st_->ended.load(std::memory_order_acquire)) thread_.join();
}

bool TagWavePlay::Ended() const {
  // A player whose start failed counts as ended.
  return result_ != 0 || st_->ended.load(std::memory_order_acquire);
}

int TagWavePlay::SetVolume(int percent) {
  if (result_ != 0 || volumeLocked_ || Ended()) return -1;
  // The percentage is clamped to 0..100, and a nonzero result from the output becomes -2.
  return st_->out->SetVolume(percent < 0 ? 0 : (percent > 100 ? 100 : percent)) == 0 ? 0 : -2;
}

void TagWavePlay::SetLoopAtEnd(bool loop) { st_->loop.store(loop, std::memory_order_release); }
