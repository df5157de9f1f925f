/*
 * Thin wrappers over the monotonic clock, the kernel thread id and nanosleep.
 */
#include "platform/Platform.h"

#include <cerrno>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

uint32_t GetTickCount32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t CurrentThreadId() {
  // thread_local caches the gettid result, so each thread makes the system call only once.
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  timespec req{ms / 1000, long(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}
