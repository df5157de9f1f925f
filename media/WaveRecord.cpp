#include "media/WaveRecord.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/WriteHealth.h"
#include "media/G711.h"
#include "media/WavFile.h"

namespace {
constexpr uint32_t kRecFmtLength = 20;
constexpr long kRecHeaderSize = 28 + kRecFmtLength;
constexpr size_t kReadPiece = 160;  // 20 ms from the device at a time; blocks fill from these
}  // namespace

// Shared with the recording thread; whoever lets go last finishes the file, so a device that
// hangs in a stop still leaves a complete file behind.
struct TagWaveRecord::State {
  std::atomic<bool> ended{false};
  std::atomic<bool> stopRequest{false};
  std::atomic<uint32_t> total{0};
  uint64_t maxSamples = 0;  // written before the thread starts
  std::unique_ptr<AudioInput> in;
  FILE *file = nullptr;
  std::string path;
  std::vector<int16_t> block;

  ~State() {
    if (!file) return;
    uint32_t bytes = total.load();
    if (bytes) {
      uint8_t h[kMaxWavHeader];
      BuildWavHeader(h, kRecFmtLength, kEncPcm16, bytes);  // RIFF length = bytes + 40
      if (std::fseek(file, 0, SEEK_SET) == 0) std::fwrite(h, 1, kRecHeaderSize, file);
    }
    std::fclose(file);
  }

  bool Flush(size_t samples) {
    if (!samples) return true;
    if (std::fwrite(block.data(), 2, samples, file) != samples || std::fflush(file) != 0) {
      // A full disk: the recording ends with what was written whole, and says so once.
      int err = errno;
      std::clearerr(file);
      (void)!ftruncate(fileno(file), off_t(kRecHeaderSize) + off_t(total.load()));
      NoteWriteFailed("the recording " + path, err);
      return false;
    }
    if (AnyWriteFailing()) NoteWriteOk("the recording " + path);
    total.fetch_add(static_cast<uint32_t>(samples * 2));
    return true;
  }

  void Run() {
    size_t fill = 0;
    uint64_t taken = 0;
    while (!stopRequest.load(std::memory_order_acquire)) {
      size_t k = std::min(kReadPiece, block.size() - fill);
      if (maxSamples) {
        if (taken >= maxSamples) break;
        k = static_cast<size_t>(std::min<uint64_t>(k, maxSamples - taken));
      }
      if (!in->Read(block.data() + fill, k)) break;
      fill += k;
      taken += k;
      if (fill == block.size()) {
        if (!Flush(fill)) break;
        fill = 0;
      }
    }
    // The part-filled block is kept: a stop must not cut off the last second of a recording.
    Flush(fill);
    ended.store(true, std::memory_order_release);
  }
};

TagWaveRecord::TagWaveRecord(const std::string &file, int device, int line,
                             std::unique_ptr<AudioInput> input)
    : st_(std::make_shared<State>()),
      device_(device),
      line_(line),
      blockSize_(device == -1 ? 20480 : 4096) {
  st_->in = std::move(input);
  st_->path = file;
  st_->file = std::fopen(file.c_str(), "w+b");
  uint8_t h[kMaxWavHeader];
  BuildWavHeader(h, kRecFmtLength, kEncPcm16, 0);
  // Both lengths stay zero until the recording is finished.
  h[4] = h[5] = h[6] = h[7] = 0;
  if (!st_->file ||
      std::fwrite(h, 1, kRecHeaderSize, st_->file) != static_cast<size_t>(kRecHeaderSize) ||
      std::fflush(st_->file) != 0) {
    std::string text = "出错了Record(): 无法创建'" + file + "'";
    WriteLogAlways(text.c_str());
    if (st_->file) std::fclose(st_->file);
    st_->file = nullptr;
    result_ = -1;
  }
}

TagWaveRecord::~TagWaveRecord() {
  Stop();
  if (thread_.joinable()) {
    if (st_->ended.load(std::memory_order_acquire))
      thread_.join();
    else
      thread_.detach();
  }
}

int TagWaveRecord::Start() {
  if (!st_->file) {
    WriteLog("wavFp==NULL");
    return -1;
  }
  if (thread_.joinable()) return 0;
  if (!st_->in) {
    int err = 0;
    st_->in = OpenAudioInput(line_, device_, err);
    if (!st_->in) {
      char text[100];
      std::snprintf(text, sizeof text, "waveInOpen Err. devId=%d, mmRes=%d", device_, err);
      WriteLog(text);
      return -3;
    }
  }
  st_->block.resize(blockSize_ / 2);
  try {
    thread_ = std::thread([st = st_] { st->Run(); });
  } catch (...) {
    WriteLog("CreateThread() Err.");
    return -2;
  }
  WriteLog("Rec Start...");
  return 0;
}

void TagWaveRecord::Stop() {
  if (!thread_.joinable() || stopping_.exchange(true)) return;
  st_->stopRequest.store(true, std::memory_order_release);
  st_->in->Abort();
  for (int waited = 0; waited < 5000 && !st_->ended.load(std::memory_order_acquire); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (st_->ended.load(std::memory_order_acquire)) thread_.join();
}

bool TagWaveRecord::Ended() const {
  return !thread_.joinable() || st_->ended.load(std::memory_order_acquire);
}

uint32_t TagWaveRecord::BytesRecorded() const { return st_->total.load(); }

void TagWaveRecord::SetMaxBytes(uint32_t bytes) {
  if (!thread_.joinable()) st_->maxSamples = bytes / 2;
}

int RecordWithLimits(const std::string &file, int seconds, bool breakOnKey, int line,
                     const std::function<bool()> &aborted, const std::function<int()> &keysLen) {
  TagWaveRecord rec(file, -1, line);
  // The recording holds exactly the seconds asked for, not whatever the last poll let through.
  if (seconds > 0 && seconds < 100000) rec.SetMaxBytes(static_cast<uint32_t>(seconds) * 16000);
  if (rec.Result() != 0 || rec.Start() != 0) return -2;
  const auto start = std::chrono::steady_clock::now();
  while (!aborted() && !rec.Ended()) {
    if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
      WriteLog("Rec timeout...");
      break;
    }
    if (breakOnKey && keysLen() > 0) {
      WriteLog("Press key...");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  rec.Stop();
  return 0;
}
