/*
 * Writes the board event log: each Write stamps the text with local time to the millisecond and
 * the calling thread's id, and appends it as one flushed line to a file named from the time it was
 * opened. All writes, closing and path reads share lock_. The file is opened lazily by the first
 * entry, and again after Close or once the current file passes the rollover size.
 */
#include "xms/XmsEventLog.h"

#include "platform/Platform.h"
#include "platform/RunFolder.h"

#include <cstdarg>
#include <ctime>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Runs only from Write, which already holds lock_. Any failure of mkdir, including an existing
// folder, is ignored; the fopen result decides success.
bool TagXmsEventLog::OpenNew() {
  const std::string folder = LogPath(folder_);  // in the log folder (--log-dir) when relative
  ::mkdir(folder.c_str(), 0777);
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char name[64];
  std::snprintf(name, sizeof name, "Evt%d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string path = folder + "/" + name + ".log";
  // Two switches within one second would otherwise reopen (and empty) the file just closed.
  for (int n = 1; access(path.c_str(), F_OK) == 0 && n < 1000; ++n)
    path = folder + "/" + name + "_" + std::to_string(n) + ".log";
  // "w+" truncates, so the loop above is what keeps a file from being emptied.
  file_ = std::fopen(path.c_str(), "w+");
  if (!file_) return false;
  path_ = path;
  std::fputs("Start...\n", file_);
  return true;
}

void TagXmsEventLog::Write(const char *text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  std::lock_guard<std::mutex> g(lock_);
  if (discard_) return;
  // The limit is checked before writing, so one entry may pass it. With a rollover of 100 and a
  // file at 101 bytes, that file is closed and the entry starts a new one.
  if (file_ && uint64_t(ftell(file_)) > rollover_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // If no file can be opened, the entry is lost, and the next Write tries again.
  if (!file_ && !OpenNew()) return;
  // The time is taken before the lock, so it is the call time and not the time the lock was won.
  std::fprintf(file_, "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [%s]\n", t.tm_year + 1900,
               t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000),
               CurrentThreadId(), text);
  // Flushed per entry so the file is complete up to the last line even if the process dies.
  std::fflush(file_);
}

void TagXmsEventLog::Writef(const char *fmt, ...) {
  // Longer text is cut at 2047 characters by vsnprintf.
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Write(buf);
}

void TagXmsEventLog::Close() {
  std::lock_guard<std::mutex> g(lock_);
  // A later Write opens a new file, because file_ is null.
  if (!file_) return;
  std::fputs("End.\n", file_);
  std::fclose(file_);
  file_ = nullptr;
}

std::string TagXmsEventLog::CurrentPath() {
  // Empty until the first file opens; after Close it still names the last file.
  std::lock_guard<std::mutex> g(lock_);
  return path_;
}
