/*
 * Measures this process's processor use as CPU milliseconds per wall-clock millisecond through one
 * shared, mutex-guarded instance, and lets callers wait until that figure drops below the headroom
 * threshold.
 */
#include "platform/CpuUsage.h"

#include <time.h>

#include "platform/Platform.h"

namespace {

bool ProcessCpuMs(uint64_t &ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return false;
  ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return true;
}

}  // namespace

GetCPUPercentage::GetCPUPercentage() {
  lastTick_ = GetTickCount32();
  ok_ = ProcessCpuMs(lastCpuMs_);
}

int GetCPUPercentage::Query() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ok_) return 0;
  uint32_t now = GetTickCount32();
  uint32_t elapsed = now - lastTick_;  // unsigned: correct across the 32-bit wrap
  // Samples closer than 400 ms apart keep the previous figure; e.g. 200 ms of CPU over 500 ms
  // elapsed gives 40.
  if (elapsed > 399) {
    uint64_t cpuMs = 0;
    if (ProcessCpuMs(cpuMs)) {
      // A CPU clock reading lower than the last one counts as no use instead of wrapping to a huge
      // unsigned value.
      uint64_t used = cpuMs >= lastCpuMs_ ? cpuMs - lastCpuMs_ : 0;
      percent_ = static_cast<int>(used * 100 / elapsed);
      lastCpuMs_ = cpuMs;
      lastTick_ = now;
    }
  }
  return percent_;
}

GetCPUPercentage &ProcessCpuUsage() {
  static GetCPUPercentage instance;
  return instance;
}

int WaitCpuHeadroom(int rounds, int pauseMs, const std::function<int()> &sample,
                    const std::function<void(int)> &sleepMs) {
  int tries = rounds * 10;
  for (int i = 1; i <= tries; ++i) {
    if (sample() < kCpuHeadroomPercent) {
      if (pauseMs > 0) sleepMs(pauseMs);
      return i;
    }
    sleepMs(kCpuHeadroomPollMs);
  }
  // Reached only when no sample was below the threshold; rounds <= 0 takes no sample and returns
  // 0.
  return tries > 0 ? tries : 0;
}

int WaitCpuHeadroom(int rounds, int pauseMs) {
  return WaitCpuHeadroom(
      rounds, pauseMs, [] { return ProcessCpuUsage().Query(); }, SleepMs);
}
