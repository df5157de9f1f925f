#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The main log. Each thread that logs owns a record of 40 pending entries; Add fills one of the
// caller's slots (no disk access) and Flush writes every pending entry under the lock, grouped per
// thread in ascending thread id order and in order within a thread. When all 40 slots of a thread
// are pending, its next Add flushes first.
//
// Two naming modes: fixed-name (the file keeps its name; a file found over the size limit at
// start is moved to "<name>.bak"; past the limit while running, writing wraps to the file's start)
// and timestamped (each start, and each time the file passes the limit, a new file named
// <base>YYYYMMDD_hhmmss<ext> begins).
class TagWriteLog {
public:
  static constexpr int kSlots = 40;
  static constexpr int kPrefixBytes = 45;
  static constexpr int kTextChars = 127;

  // sizeLimit 0: no limit. A file that cannot be opened leaves the log closed: Flush returns -1
  // and entries stay in their slots.
  TagWriteLog(const std::string &fileName, uint32_t sizeLimit, bool immediate, bool fixedName);
  ~TagWriteLog();  // flushes, writes "System Closed."
  TagWriteLog(const TagWriteLog &) = delete;
  TagWriteLog &operator=(const TagWriteLog &) = delete;

  // Buffers text for the calling thread, in as many entries of at most 127 characters as it
  // needs (continued entries begin with "... "); returns 0.
  int Add(const char *text);
  // Writes all pending entries; returns how many, or -1 when no file is open.
  int Flush();
  std::string FileName() const;
  bool IsOpen() const;

private:
  struct Slot {
    std::atomic<uint8_t> inUse{0};  // published last by the owning thread, cleared by Flush
    char prefix[kPrefixBytes];
    char text[kTextChars + 1];
  };
  // Slots are filled in ring order and flushed from the oldest pending one, so a flush that runs
  // while the owner adds can never write a newer entry before an older one.
  static_assert(sizeof(std::atomic<uint8_t>) == 1, "a slot keeps its 174-byte layout");
  struct ThreadLogRec {
    Slot slots[kSlots];
    int writeIndex = 0;  // next slot to fill; owner thread only
    int readIndex = 0;   // oldest slot not yet written; Flush only, under the lock
  };

  int AddOne(const char *text);  // one entry, cut to 127 characters
  void SplitName(const std::string &name);
  bool OpenFile();
  void DropOldFiles() const;  // timestamped files beyond LogFilesKept() earlier ones
  int FinishFlush(int written, bool failedNow, bool recovered, int err, const std::string &name);
  std::string TimestampedName() const;
  ThreadLogRec *RecordForCaller();

  FILE *fp_ = nullptr;
  std::map<int32_t, std::unique_ptr<ThreadLogRec>> records_;
  mutable std::mutex lock_;
  uint32_t sizeLimit_;
  bool immediate_;
  bool fixedName_;
  std::string baseName_;
  std::string extension_;
  std::string fileName_;
  uint64_t serial_;       // tells a thread's cached record pointer which log object it belongs to
  bool failing_ = false;  // the last flush could not write (a full disk); under lock_
};

// The process-wide main log ("_logFp"). All functions are thread-safe: DeleteLogFp waits until no
// thread is inside AddToLogFp or FlushLogFp, so a log never disappears under a writer.
void SetLogFp(std::unique_ptr<TagWriteLog> log);  // replaces (and destroys) any previous one
void DeleteLogFp();                               // destroys it: flush, "System Closed."
bool HasLogFp();
int AddToLogFp(const char *text);  // -1 when there is no main log
int FlushLogFp();                  // -1 when there is no main log or no open file
std::string LogFpFileName();       // "" when there is no main log
