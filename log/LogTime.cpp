/*
 * Builds the timestamp and thread-id prefix of each log entry, with the calendar conversion done
 * at most once per second per thread.
 */
#include "log/LogTime.h"

#include <time.h>

#include <cstdio>

#include "platform/Platform.h"

int FormatLogPrefix(char *buf, std::size_t size) {
  thread_local time_t cachedSec = -1;
  thread_local struct tm cachedTm {};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cachedSec) {
    localtime_r(&ts.tv_sec, &cachedTm);
    cachedSec = ts.tv_sec;
  }
  int n =
      std::snprintf(buf, size, "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [", cachedTm.tm_year + 1900,
                    cachedTm.tm_mon + 1, cachedTm.tm_mday, cachedTm.tm_hour, cachedTm.tm_min,
                    cachedTm.tm_sec, int(ts.tv_nsec / 1000000), unsigned(CurrentThreadId()));
  // The snprintf result is clamped: an error gives 0, and a cut prefix reports size - 1, the bytes
  // actually in buf.
  if (n < 0) n = 0;
  if (size_t(n) >= size) n = size ? int(size - 1) : 0;
  return n;
}
