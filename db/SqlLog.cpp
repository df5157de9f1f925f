/*
 * Appends timestamped lines to a back end's own log file, opened for appending through ScriptPath,
 * and builds masked connection strings for those lines. Write and WriteF do nothing until Open or
 * StartNamed has opened a file. WriteFailure picks what a failed statement logs from the handle's
 * debug flag. MaskSecrets copies a connection string part by part between ';' separators and hides
 * password values.
 */
#include "db/SqlLog.h"

#include <strings.h>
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
  // The date has no separators, and milliseconds come from tv_usec/1000; for example, 42517 µs is
  // written as ".042".
  std::fprintf(file_, "[%d%02d%02d %02d:%02d:%02d.%03d] %s\n", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000),
               text.c_str());
  // Each line is flushed at once, so the log holds every line written before the process stopped.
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
  // Formatted text longer than 2047 characters is cut short by vsnprintf.
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Write(text);
}

}  // namespace zadiz::db

namespace zadiz::db {

std::string MaskSecrets(const std::string &conn) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  size_t pos = 0;
  // Using "<=" lets a trailing empty part after a final ';' be copied; "a=1;" stays "a=1;".
  while (pos <= conn.size()) {
    size_t eq = conn.find_first_of("=;", pos);
    if (eq == std::string::npos || conn[eq] == ';') {  // a part without a value
      size_t end = eq == std::string::npos ? conn.size() : eq;
      out.append(conn, pos, end - pos);
      if (end == conn.size()) break;
      out += ';';
      pos = end + 1;
      continue;
    }
    // The key is trimmed and compared ignoring case, so " pwd =x" counts as a password key.
    size_t kb = pos, ke = eq;
    while (kb < ke && blank(conn[kb])) ++kb;
    while (ke > kb && blank(conn[ke - 1])) --ke;
    const std::string key = conn.substr(kb, ke - kb);
    const bool secret =
        strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "Password") == 0;
    size_t v = eq + 1;
    while (v < conn.size() && blank(conn[v])) ++v;
    size_t valueEnd = v;
    if (v < conn.size() && conn[v] == '{') {
      // Inside braces ';' is part of the value and "}}" stands for '}'; the value runs to the
      // closing brace (to the end when there is none).
      valueEnd = conn.size();
      for (size_t i = v + 1; i < conn.size(); ++i) {
        if (conn[i] != '}') continue;
        if (i + 1 < conn.size() && conn[i + 1] == '}') {
          ++i;
          continue;
        }
        valueEnd = i + 1;
        break;
      }
    }
    size_t end = conn.find(';', valueEnd);
    if (end == std::string::npos) end = conn.size();
    // Only the key and '=' are kept, with their spacing; "Uid=u; Pwd = s" becomes "Uid=u; Pwd
    // =***".
    if (secret)
      out.append(conn, pos, eq + 1 - pos).append("***");
    else
      out.append(conn, pos, end - pos);
    if (end == conn.size()) break;
    out += ';';
    pos = end + 1;
  }
  return out;
}

}  // namespace zadiz::db
