/*
 * Buffers main-log entries per thread in fixed slots and writes them to a file that is either
 * fixed or named by timestamp. Add splits long text into slot-sized pieces, and AddOne copies each
 * piece with its prefix into the calling thread's ring of kSlots slots. Flush, under lock_, drains
 * every thread's ring into fp_, cuts the file back when a write fails and acts on the size limit.
 * Past the limit, a fixed-name log writes again from its beginning, while a timestamped one opens
 * a new file and deletes the oldest files beyond LogFilesKept. The process-wide instance sits
 * behind a writer-preferring rwlock: adding and flushing take it shared, and replacing it takes it
 * exclusively.
 */
#include "log/WriteLog.h"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <vector>

#include "log/Log.h"
#include "log/LogTime.h"
#include "log/WriteHealth.h"
#include "platform/Platform.h"

namespace {

// Each log gets a distinct serial, so a thread's cached record is never taken for another log's,
// even one built at the same address; 0 is never issued, so an empty cache never matches.
std::atomic<uint64_t> g_nextSerial{1};

struct CachedRecord {
  uint64_t serial = 0;
  void *record = nullptr;
};
// One cache per thread: a thread that writes to two logs in turn goes back to the map at each
// switch.
thread_local CachedRecord t_cached;

// "YYYYMMDD_hhmmss" or "YYYYMMDD_hhmmss_N" (N: the file's number within its second); the
// order key of a timestamped log file, or -1.
long long StampOrder(const std::string &middle) {
  // For "12345678_123456" the key is 12345678123456 and the order is 123456781234560000; "_7" adds
  // 7. At most four digits of N stay below the multiplier 10000, so files of one second sort by N,
  // after the unnumbered one.
  if (middle.size() < 15 || middle[8] != '_') return -1;
  long long key = 0;
  for (size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (middle[i] < '0' || middle[i] > '9') return -1;
    key = key * 10 + (middle[i] - '0');
  }
  long long n = 0;
  if (middle.size() > 15) {
    if (middle[15] != '_' || middle.size() == 16 || middle.size() > 20) return -1;
    for (size_t i = 16; i < middle.size(); ++i) {
      if (middle[i] < '0' || middle[i] > '9') return -1;
      n = n * 10 + (middle[i] - '0');
    }
  }
  return key * 10000 + n;
}

bool FileLargerThan(const std::string &name, uint32_t limit) {
  struct stat st {};
  // A file that cannot be stat'ed counts as not larger, so the name search stops there.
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
  // OpenFile sets fp_ and fileName_, which lock_ guards everywhere else.
  std::lock_guard<std::mutex> guard(lock_);
  if (OpenFile()) {
    std::fputs("\nSystem Start...\n", fp_);
    std::fflush(fp_);
  }
}

TagWriteLog::~TagWriteLog() {
  // Flush takes lock_ itself, so it runs before the guard, and pending entries land before "System
  // Closed.".
  Flush();
  std::lock_guard<std::mutex> guard(lock_);
  if (fp_) {
    std::fputs("System Closed.\n", fp_);
    std::fclose(fp_);
    fp_ = nullptr;
  }
  records_.clear();
}

// A fixed name is used whole. Otherwise the last '.' after the last separator splits the name:
// "logs/msg_log.txt" gives "logs/msg_log" and ".txt", while "logs.d/msg" gets no extension.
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
  // Base "msg_log" with ".txt" gives "msg_log<stamp>.txt"; the numbered names that follow insert
  // "_1", "_2" and so on before the extension.
  std::string name = baseName_ + stamp + extension_;
  // A log that fills up within the second it was started in would get its own name again and be
  // recreated empty; a numbered name keeps what was written.
  for (int n = 1; sizeLimit_ != 0 && n < 1000 && FileLargerThan(name, sizeLimit_); ++n)
    name = baseName_ + stamp + "_" + std::to_string(n) + extension_;
  // The name returned may already exist and be under the limit; OpenFile then continues it.
  return name;
}

void TagWriteLog::DropOldFiles() const {
  namespace fs = std::filesystem;
  fs::path base(baseName_);
  // A base without a folder lists the working directory.
  fs::path dir = base.parent_path().empty() ? fs::path(".") : base.parent_path();
  const std::string stem = base.filename().string();
  std::vector<std::pair<long long, fs::path>> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only names made of the stem, a middle part and the extension are considered; StampOrder
    // rejects every other middle, so unrelated files sharing the stem stay.
    if (name.size() <= stem.size() + extension_.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension_.size(), extension_.size(), extension_) != 0)
      continue;
    long long order =
        StampOrder(name.substr(stem.size(), name.size() - stem.size() - extension_.size()));
    if (order >= 0) files.emplace_back(order, it->path());
  }
  // With kept set to 10, up to 11 files stay: ten earlier files and the current one.
  const size_t keep = size_t(LogFilesKept()) + 1;  // the earlier files and the current one
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  // After sorting by order, the oldest files.size() - keep files are removed; the current file is
  // compared by name and kept even if it sorts among them.
  for (size_t i = 0; i + keep < files.size(); ++i)
    if (files[i].second.filename().string() != fs::path(fileName_).filename().string())
      fs::remove(files[i].second, ec);
}

bool TagWriteLog::OpenFile() {
  if (fp_) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  fileName_ = fixedName_ ? baseName_ : TimestampedName();
  if (fileName_.empty()) return false;
  // "r+" keeps an existing file's contents and fails when the file is missing, which falls through
  // to "w".
  fp_ = std::fopen(fileName_.c_str(), "r+");
  bool tooBig = false;
  if (fp_) {
    std::fseek(fp_, 0, SEEK_END);
    long pos = std::ftell(fp_);
    // A position that cannot be read counts as too big, so the file is started fresh.
    tooBig = sizeLimit_ != 0 && (pos < 0 || uint64_t(pos) > sizeLimit_);
  }
  if (!fp_ || tooBig) {
    if (fp_) std::fclose(fp_);
    // Only a fixed-name log keeps its oversized contents, as <base>.bak in place of an older one;
    // any other oversized file is truncated by "w".
    if (fixedName_ && tooBig) {
      std::string bak = baseName_ + ".bak";
      std::remove(bak.c_str());
      std::rename(fileName_.c_str(), bak.c_str());  // on failure the file is simply recreated
    }
    fp_ = std::fopen(fileName_.c_str(), "w");
  }
  // Old files are pruned on every open of a timestamped log, including the opens triggered by
  // Flush.
  if (fp_ && !fixedName_) DropOldFiles();
  return fp_ != nullptr;
}

TagWriteLog::ThreadLogRec *TagWriteLog::RecordForCaller() {
  // Fast path without lock_: the pointer stays valid because records_ holds each record by
  // unique_ptr until the log is destroyed.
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
  if (!text) text = "";
  // strnlen stops at kTextChars + 1, so a huge text is not scanned in full just to learn that it
  // does not fit.
  if (strnlen(text, kTextChars + 1) <= size_t(kTextChars)) return AddOne(text);
  // An entry longer than a slot goes on in the next slots, each cut at a blank where there is
  // one, so that no sentence just stops.
  std::string entry = text;
  while (entry.size() > size_t(kTextChars)) {
    // The cut moves back to a blank no further than half a slot; without one the piece is cut
    // hard. With a slot of 100 characters, a blank at 80 cuts at 80, while blanks only at 30 cut
    // at 100.
    size_t cut = kTextChars;
    while (cut > kTextChars / 2 && entry[cut] != ' ') --cut;
    if (entry[cut] != ' ') cut = kTextChars;
    AddOne(entry.substr(0, cut).c_str());
    while (cut < entry.size() && entry[cut] == ' ') ++cut;
    entry = "... " + entry.substr(cut);
  }
  return AddOne(entry.c_str());
}

int TagWriteLog::AddOne(const char *text) {
  ThreadLogRec *rec = RecordForCaller();
  Slot *slot = &rec->slots[rec->writeIndex];
  if (slot->inUse.load(std::memory_order_acquire) != 0) {
    // All slots pending. Flush empties them while a file is open; without a file nobody reads
    // the slots (and a file never opens again), so the oldest entry may be overwritten.
    Flush();
    // Each thread writes only its own ring, so clearing the slot here cannot race with another
    // writer.
    slot->inUse.store(0, std::memory_order_relaxed);
  }
  // The prefix and text are filled before the release store of inUse, and Flush reads inUse with
  // acquire, so Flush never prints a half-written slot.
  FormatLogPrefix(slot->prefix, sizeof slot->prefix);
  if (!text) text = "";
  // Text beyond kTextChars characters is cut.
  size_t n = strnlen(text, kTextChars);
  std::memcpy(slot->text, text, n);
  slot->text[n] = '\0';
  slot->inUse.store(1, std::memory_order_release);
  // writeIndex is touched only by the owning thread, so it needs no atomic.
  rec->writeIndex = (rec->writeIndex + 1) % kSlots;
  // With immediate_ each entry is written at once; otherwise entries wait for the next Flush.
  if (immediate_) Flush();
  return 0;
}

int TagWriteLog::Flush() {
  int written = 0;
  bool failedNow = false, recovered = false;
  int err = 0;
  std::string name;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!fp_) return -1;
    // start marks where this flush begins, so a failed write can be cut back to it.
    const long start = std::ftell(fp_);
    // Each thread's ring is drained in order, up to kSlots entries, stopping at its first free
    // slot; entries therefore come out grouped by thread, not by time.
    for (auto &entry : records_) {
      ThreadLogRec &rec = *entry.second;
      for (int k = 0; k < kSlots; ++k) {
        Slot &s = rec.slots[rec.readIndex];
        if (s.inUse.load(std::memory_order_acquire) == 0) break;
        std::fputs(s.prefix, fp_);
        std::fputs(s.text, fp_);
        std::fputs("]\n", fp_);
        // The release store hands the slot back to its writer only after the text has been copied
        // out.
        s.inUse.store(0, std::memory_order_release);
        rec.readIndex = (rec.readIndex + 1) % kSlots;
        ++written;
      }
    }
    if (written > 0) {
      if (std::fflush(fp_) != 0 || std::ferror(fp_)) {
        // A full disk: these entries are dropped, and the file ends where the last complete
        // entry ended instead of in the middle of one.
        err = errno;
        std::clearerr(fp_);
        if (start >= 0) {
          (void)!ftruncate(fileno(fp_), start);
          std::fseek(fp_, start, SEEK_SET);
        }
        // Only the first failure of a run is reported; later failures stay silent until a write
        // succeeds.
        failedNow = !failing_;
        failing_ = true;
        name = fileName_;
      } else if (failing_) {
        failing_ = false;
        recovered = true;
        // The recovery note goes into the file here, and NoteWriteOk is told only later, outside
        // the lock.
        char prefix[kPrefixBytes];
        FormatLogPrefix(prefix, sizeof prefix);
        std::fprintf(fp_, "%sWriting the main log works again; entries were dropped before]\n",
                     prefix);
        std::fflush(fp_);
      }
      name = fileName_;
      long pos = std::ftell(fp_);
      // The size is checked only after a successful write. A fixed-name log then writes over
      // itself from the start, while a timestamped one moves to a new file; the count returned
      // still covers the entries written before the switch.
      if (!failing_ && sizeLimit_ != 0 && pos >= 0 && uint64_t(pos) > sizeLimit_) {
        if (fixedName_)
          std::fseek(fp_, 0, SEEK_SET);
        else
          OpenFile();
      }
    }
  }
  // name was copied under the lock because OpenFile may change fileName_.
  return FinishFlush(written, failedNow, recovered, err, name);
}

// Outside the log's lock: the notes may log in turn.
int TagWriteLog::FinishFlush(int written, bool failedNow, bool recovered, int err,
                             const std::string &name) {
  if (failedNow) NoteWriteFailed("the main log " + name, err);
  if (recovered) NoteWriteOk("the main log " + name);
  return written;
}

std::string TagWriteLog::FileName() const {
  // The name is copied under the lock because Flush may switch files.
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
    // This glibc kind requires that a thread holding the read lock never take it again, or it
    // would deadlock behind a waiting writer.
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
    // A null log empties the slot, as DeleteLogFp does.
    g_logFp = log.release();
  }
  // The old log is deleted after the exclusive lock is released: nothing can reach it any more,
  // and the flush in its destructor no longer holds up adding threads.
  delete old;
}

void DeleteLogFp() { SetLogFp(nullptr); }

bool HasLogFp() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp != nullptr;
}

int AddToLogFp(const char *text) {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  // Without a log the entry is dropped and -1 returned; the shared lock keeps the log alive during
  // Add.
  return g_logFp ? g_logFp->Add(text) : -1;
}

int FlushLogFp() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  return g_logFp ? g_logFp->Flush() : -1;
}

std::string LogFpFileName() {
  std::shared_lock<LogFpLock> guard(g_logFpLock);
  // With no log this returns an empty string.
  return g_logFp ? g_logFp->FileName() : std::string();
}
