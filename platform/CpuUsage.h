#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

// Processor use of this process in percent of one processor (not divided by the number of
// processors, so a busy process on several cores can exceed 100). Samples are taken at most
// every 400 ms; in between a query returns the last figure. One process-wide instance.
class GetCPUPercentage {
public:
  GetCPUPercentage();
  int Query();

private:
  std::mutex lock_;
  uint32_t lastTick_ = 0;
  uint64_t lastCpuMs_ = 0;
  int percent_ = 0;
  bool ok_ = false;
};

GetCPUPercentage &ProcessCpuUsage();

// Headroom threshold: a load or run start waits until the process uses less than this.
inline constexpr int kCpuHeadroomPercent = 55;
inline constexpr int kCpuHeadroomPollMs = 320;

// Waits for processor headroom: up to rounds * 10 samples; as soon as one is below 55 percent,
// sleeps pauseMs (when positive) and returns; otherwise sleeps 320 ms and samples again (so 40 rounds
// wait at most 128 s). When no sample was below, it returns without the pause. Returns the number of samples taken.
int WaitCpuHeadroom(int rounds, int pauseMs);
// The same with the sampler and the sleep supplied (tests, and callers that must stay abortable).
int WaitCpuHeadroom(int rounds, int pauseMs, const std::function<int()> &sample,
                    const std::function<void(int)> &sleepMs);
