/*
 * Formats printf-style text into a fixed stack buffer and hands it to a log sink.
 */
#include "log/Logf.h"

#include <cstdio>

std::string LogfText(const char *fmt, va_list ap) {
  char buf[kLogfMax];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

void WriteLogf(LogSink sink, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = LogfText(fmt, ap);
  va_end(ap);
  sink(text.c_str());
}
