/*
 * Keeps one append stream per path in a map guarded by a single mutex, and gives each stream its
 * own mutex for the write. Append first drops records that have been idle for kIdleMs, except the
 * one for the requested path. It then opens the path on first use and writes and flushes under the
 * record's own lock. Close removes a record so that its destructor closes the stream. The clock is
 * a replaceable function, so tests can move time forward.
 */
#include "builtins/TxtAppend.h"

#include <sys/stat.h>

#include <vector>

#include "platform/Platform.h"

struct TTxtAppend::TTxtRec {
  std::mutex lock;
  std::FILE *fp = nullptr;
  int64_t lastWrite = 0;  // guarded by the map's lock
  ~TTxtRec() {
    if (fp) std::fclose(fp);
  }
};

// Function-local static, so the one cache is built on first use and shared by every caller in the
// process.
TTxtAppend &TTxtAppend::Instance() {
  static TTxtAppend cache;
  return cache;
}

TTxtAppend::TTxtAppend() {
  // Milliseconds from a monotonic clock, so changes to wall time cannot close files early or late;
  // e.g. 5 s and 250000000 ns give 5250.
  clock_ = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
}

TTxtAppend::~TTxtAppend() = default;

int TTxtAppend::Append(const std::string &path, std::string_view bytes) {
  std::shared_ptr<TTxtRec> rec;
  std::vector<std::shared_ptr<TTxtRec>> idle;  // closed once the map's lock is released
  {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t now = clock_();
    for (auto it = files_.begin(); it != files_.end();) {
      // The requested path is never pruned here, even when idle, so its open stream is reused
      // rather than closed and reopened.
      if (it->first != path && now - it->second->lastWrite >= kIdleMs) {
        idle.push_back(std::move(it->second));
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
    // operator[] inserts an empty slot for a new path; on failure it is erased again so neither
    // OpenCount nor Close sees a record without a stream.
    auto &slot = files_[path];
    if (!slot) {
      std::FILE *fp = std::fopen(path.c_str(), "ab");
      struct stat st {};
      // A path that opens but names a directory is refused like one that cannot be opened.
      if (fp && (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(fp);
        fp = nullptr;
      }
      if (!fp) {
        files_.erase(path);
        return -1;
      }
      slot = std::make_shared<TTxtRec>();
      slot->fp = fp;
    }
    slot->lastWrite = now;
    // The shared_ptr keeps the record alive after the map lock is released, even if another call
    // prunes or closes it meanwhile; writes to different files then proceed in parallel.
    rec = slot;
  }
  std::lock_guard<std::mutex> g(rec->lock);
  std::fwrite(bytes.data(), 1, bytes.size(), rec->fp);
  std::fflush(rec->fp);
  return 0;
}

int TTxtAppend::Close(const std::string &path) {
  std::shared_ptr<TTxtRec> rec;
  std::lock_guard<std::mutex> g(lock_);
  auto it = files_.find(path);
  if (it == files_.end()) return -1;
  // rec is destroyed after the guard declared below it, so the stream is closed only after the map
  // lock is released.
  rec = std::move(it->second);
  files_.erase(it);
  return 0;
}

size_t TTxtAppend::OpenCount() {
  std::lock_guard<std::mutex> g(lock_);
  return files_.size();
}
