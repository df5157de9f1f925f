#pragma once
// A back end's own log file: lines "[time] text", appended and flushed one by one.
#include <cstdio>
#include <string>

namespace zadiz::db {

class TagSqlLog {
public:
  TagSqlLog() = default;
  TagSqlLog(const TagSqlLog &) = delete;
  TagSqlLog &operator=(const TagSqlLog &) = delete;
  ~TagSqlLog();
  // Opens path for appending (nothing when path is empty); false when it cannot be opened.
  bool Open(const std::string &path);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const std::string &text);
  void WriteF(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

private:
  FILE *file_ = nullptr;
};

}  // namespace zadiz::db
