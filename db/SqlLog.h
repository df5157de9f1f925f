#pragma once
// A back end's own log file: lines "[time] text", appended and flushed one by one.
#include <cstdio>
#include <string>

namespace zadiz::db {

// A connection string for a log line: the values of its password keys ("PWD", "Password")
// replaced by "***", a value written in braces ("{a;b}", which may hold ';') hidden whole.
std::string MaskSecrets(const std::string &conn);

class TagSqlLog {
public:
  TagSqlLog() = default;
  TagSqlLog(const TagSqlLog &) = delete;
  TagSqlLog &operator=(const TagSqlLog &) = delete;
  ~TagSqlLog();
  // Opens path for appending (nothing when path is empty); false when it cannot be opened.
  bool Open(const std::string &path);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();
  void Write(const std::string &text);
  void WriteF(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // A connection's own log: a4 followed by ".log" (none when a4 is empty), starting "Start.".
  void StartNamed(const std::string &a4);
  // A failed statement under the handle's debug flag: 0 the statement, then the error text; 1
  // the error text (the statement was logged before it ran); 2 nothing.
  void WriteFailure(int debug, const std::string &sql, const std::string &error);

private:
  FILE *file_ = nullptr;
};

}  // namespace zadiz::db
