#include "db/SqlLog.h"

#include <sys/time.h>

#include <cstdarg>
#include <ctime>

#include "db/DbKinds.h"

namespace zadiz::db {

TagSqlLog::~TagSqlLog() { Close(); }

void TagSqlLog::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool TagSqlLog::Open(const std::string &path) {
  if (path.empty()) return false;
  file_ = std::fopen(ScriptPath(path).c_str(), "a");
  return file_ != nullptr;
}

void TagSqlLog::Write(const std::string &text) {
  if (!file_) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  std::fprintf(file_, "[%d%02d%02d %02d:%02d:%02d.%03d] %s\n", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000),
               text.c_str());
  std::fflush(file_);
}

void TagSqlLog::StartNamed(const std::string &a4) {
  if (!a4.empty()) Open(a4 + ".log");
  Write("Start.");
}

void TagSqlLog::WriteFailure(int debug, const std::string &sql, const std::string &error) {
  if (debug == 2) return;
  if (debug != 1) Write(sql);
  WriteF("Error: %s", error.c_str());
}

void TagSqlLog::WriteF(const char *fmt, ...) {
  if (!file_) return;
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Write(text);
}

}  // namespace zadiz::db
