#pragma once
#include <cstddef>

// Writes "YYYY-MM-DD hh:mm:ss.mmm 0x<tid> [" (local time, calling thread's id in lower-case hex)
// into buf, NUL-terminated and cut to size. Returns the length written.
// The broken-down local time is cached per thread for the current second, so a busy thread
// does not take the C library's time-zone lock for every entry.
int FormatLogPrefix(char *buf, std::size_t size);
