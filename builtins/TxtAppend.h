#pragma once
// The process-wide cache of text files opened for appending by TextFileAppend: each file stays
// open between appends; a file not written for the idle limit (601 s) is closed by the next
// append of any line. Each append (text and newline, then a flush) is atomic per file, so lines
// appending to one file never interleave within a record.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TTxtAppend {
public:
  // Milliseconds from a monotonic clock (replaceable for tests).
  using Clock = std::function<int64_t()>;

  static TTxtAppend &Instance();
  TTxtAppend();
  ~TTxtAppend();
  TTxtAppend(const TTxtAppend &) = delete;
  TTxtAppend &operator=(const TTxtAppend &) = delete;

  // Appends bytes to path (opening it on first use). 0; -1 when it cannot be opened.
  int Append(const std::string &path, std::string_view bytes);
  // Closes and forgets the cached stream. 0; -1 when it was not open.
  int Close(const std::string &path);
  size_t OpenCount();
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  static constexpr int64_t kIdleMs = 601 * 1000;

private:
  struct TTxtRec;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<TTxtRec>> files_;
  Clock clock_;
};
