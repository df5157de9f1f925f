#pragma once
// The board event log "Log/Evt<date>_<time>.log": one line per board event and per step the
// driver takes on it, started anew when it grows past 20 MiB.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class TagXmsEventLog {
public:
  static constexpr uint64_t kRollover = 20971520;

  TagXmsEventLog() = default;
  ~TagXmsEventLog() { Close(); }
  TagXmsEventLog(const TagXmsEventLog &) = delete;
  TagXmsEventLog &operator=(const TagXmsEventLog &) = delete;

  // Folder of the log files (default "Log" in the working directory); set before the first entry.
  void SetFolder(const std::string &folder) { folder_ = folder; }
  void SetRolloverForTest(uint64_t bytes) { rollover_ = bytes; }
  // Entries are formatted but not written (fuzzing the dispatch must not fill the disk).
  void DiscardForTest() { discard_ = true; }
  // Appends one entry line; opens the file at the first entry.
  void Write(const char *text);
  void Writef(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Writes "End." and closes the file.
  void Close();
  std::string CurrentPath();

private:
  bool OpenNew();

  std::mutex lock_;
  FILE *file_ = nullptr;
  std::string folder_ = "Log";
  std::string path_;
  uint64_t rollover_ = kRollover;
  bool discard_ = false;
};
