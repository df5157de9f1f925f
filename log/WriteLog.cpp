#include "log/WriteLog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <shared_mutex>

#include "log/LogTime.h"
#include "platform/Platform.h"

namespace {

std::atomic<uint64_t> g_nextSerial{1};

struct CachedRecord {
  uint64_t serial = 0;
  void *record = nullptr;
};
thread_local CachedRecord t_cached;

bool FileLargerThan(const std::string &name, uint32_t limit) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && uint64_t(st.st_size) > limit;
}

}  // namespace

TagWriteLog::TagWriteLog(const std::string &fileName, uint32_t sizeLimit, bool immediate,
                         bool fixedName)
    : sizeLimit_(sizeLimit),
      immediate_(immediate),
      fixedName_(fixedName),
      serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {
  SplitName(fileName);
  std::lock_guard<std::mutex> guard(lock_);
  if (OpenFile()) {
    std::fputs("\nSystem Start...\n", fp_);
    std::fflush(fp_);
  }
}

TagWriteLog::~TagWriteLog() {
  Flush();
  std::lock_guard<std::mutex> guard(lock_);
  if (fp_) {
    std::fputs("System Closed.\n", fp_);
    std::fclose(fp_);
    fp_ = nullptr;
  }
  records_.clear();
}

void TagWriteLog::SplitName(const std::string &name) {
  if (fixedName_) {
    baseName_ = name;
    extension_.clear();
    return;
  }
  if (name.empty()) return;
  for (size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '\\' || c == '/') break;
    if (c == '.') {
      baseName_ = name.substr(0, i);
      extension_ = name.substr(i);
      return;
    }
  }
  baseName_ = name;
  extension_.clear();
}

std::string TagWriteLog::TimestampedName() const {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string name = baseName_ + stamp + extension_;
  // A log that fills up within the second it was started in would get its own name again and be
  // recreated empty; a numbered name keeps what was written.
  for (int n = 1; sizeLimit_ != 0 && n < 1000 && FileLargerThan(name, sizeLimit_); ++n)
    name = baseName_ + stamp + "_" + std::to_string(n) + extension_;
  return name;
}

bool TagWriteLog::OpenFile() {
  if (fp_) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  fileName_ = fixedName_ ? baseName_ : TimestampedName();
  if (fileName_.empty()) return false;
  fp_ = std::fopen(fileName_.c_str(), "r+");
  bool tooBig = false;
  if (fp_) {
    std::fseek(fp_, 0, SEEK_END);
    long pos = std::ftell(fp_);
    tooBig = sizeLimit_ != 0 && (pos < 0 || uint64_t(pos) > sizeLimit_);
  }
  if (!fp_ || tooBig) {
    if (fp_) std::fclose(fp_);
    if (fixedName_ && tooBig) {
      std::string bak = baseName_ + ".bak";
      std::remove(bak.c_str());
      std::rename(fileName_.c_str(), bak.c_str());  // on failure the file is simply recreated
    }
    fp_ = std::fopen(fileName_.c_str(), "w");
  }
  return fp_ != nullptr;
}

TagWriteLog::ThreadLogRec *TagWriteLog::RecordForCaller() {
  if (t_cached.serial == serial_) return static_cast<ThreadLogRec *>(t_cached.record);
  int32_t tid = static_cast<int32_t>(CurrentThreadId());
  ThreadLogRec *rec;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto &slot = records_[tid];
    if (!slot) slot = std::make_unique<ThreadLogRec>();
    rec = slot.get();
  }
  t_cached.serial = serial_;
  t_cached.record = rec;
  return rec;
}

int TagWriteLog::Add(const char *text) {
  ThreadLogRec *rec = RecordForCaller();
  Slot *slot = &rec->slots[rec->writeIndex];
  if (slot->inUse.load(std::memory_order_acquire) != 0) {
    // All slots pending. Flush empties them while a file is open; without a file nobody reads
    // the slots (and a file never opens again), so the oldest entry may be overwritten.
    Flush();
    slot->inUse.store(0, std::memory_order_relaxed);
  }
  FormatLogPrefix(slot->prefix, sizeof slot->prefix);
  if (!text) text = "";
  size_t n = strnlen(text, kTextChars);
  std::memcpy(slot->text, text, n);
  slot->text[n] = '\0';
  slot->inUse.store(1, std::memory_order_release);
  rec->writeIndex = (rec->writeIndex + 1) % kSlots;
  if (immediate_) Flush();
  return 0;
}

int TagWriteLog::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!fp_) return -1;
  int written = 0;
  for (auto &entry : records_) {
    ThreadLogRec &rec = *entry.second;
    for (int k = 0; k < kSlots; ++k) {
      Slot &s = rec.slots[rec.readIndex];
      if (s.inUse.load(std::memory_order_acquire) == 0) break;
      std::fputs(s.prefix, fp_);
      std::fputs(s.text, fp_);
      std::fputs("]\n", fp_);
      s.inUse.store(0, std::memory_order_release);
      rec.readIndex = (rec.readIndex + 1) % kSlots;
      ++written;
    }
  }
  if (written > 0) {
    std::fflush(fp_);
    long pos = std::ftell(fp_);
    if (sizeLimit_ != 0 && pos >= 0 && uint64_t(pos) > sizeLimit_) {
      if (fixedName_)
        std::fseek(fp_, 0, SEEK_SET);
      else
        OpenFile();
    }
  }
  return written;
}

std::string TagWriteLog::FileName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fileName_;
}

bool TagWriteLog::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fp_ != nullptr;
}

namespace {

// Writer-preferring: with many threads logging all the time, a reader-preferring lock would never
// let the owner replace or delete the log.
class LogFpLock {
public:
  LogFpLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~LogFpLock() { pthread_rwlock_destroy(&lock_); }
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
  pthread_rwlock_t lock_;
};

LogFpLock g_logFpLock;
TagWriteLog *g_logFp = nullptr;

}  // namespace

void SetLogFp(std::unique_ptr<TagWriteLog> log) {
  TagWriteLog *old;
  {
    std::unique_lock<LogFpLock> guard(g_logFpLock);
    old = g_logFp;
    g_logFp = log.release();
  }
  delete old;
}

void DeleteLogFp() { SetLogFp(nullptr); }

bool HasLogFp() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp != nullptr;
}

int AddToLogFp(const char *text) {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp ? g_logFp->Add(text) : -1;
}

int FlushLogFp() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp ? g_logFp->Flush() : -1;
}

std::string LogFpFileName() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp ? g_logFp->FileName() : std::string();
}
