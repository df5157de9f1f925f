#pragma once
// printf-style entries for the main log and RawLog.txt: the text is formatted, cut to
// kLogfMax - 1 bytes, and handed to one of the entry points of log/Log.h (or any function of that
// shape, such as a caller's own pair of them).
#include <cstdarg>
#include <string>

using LogSink = void (*)(const char *text);

inline constexpr size_t kLogfMax = 2048;

// WriteLogf(WriteLog, "%d Loading...", line)
void WriteLogf(LogSink sink, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The text such an entry carries, for callers that also show it elsewhere.
std::string LogfText(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
