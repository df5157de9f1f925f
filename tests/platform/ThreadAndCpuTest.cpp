/*
 * Checks the platform's thread, CPU, process-statistics and exit-status helpers against what the
 * operating system itself reports. StackThread and StartDetachedThread are checked for stack size,
 * joining, and carrying on after a thrown exception. WaitCpuHeadroom is driven by scripted samples
 * and a sleeper that only records, so its sequence of tries and pauses can be compared exactly.
 * GetCPUPercentage is compared with the process CPU clock. The exit-status test reads and writes
 * the process-wide requested status, and sets it back to normal at its end so that later tests
 * start from kExitStatusNormal.
 */
#include <gtest/gtest.h>
#include <time.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/CpuUsage.h"
#include "platform/ExitStatus.h"
#include "platform/Platform.h"
#include "platform/ProcessStats.h"
#include "platform/Thread.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ScopedHook.h"

TEST(StackThread, RunsOnA512KiBStackAndJoins) {
  size_t stack = 0;
  StackThread t;
  ASSERT_TRUE(t.Start([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_TRUE(t.Joinable());
  t.Join();
  EXPECT_FALSE(t.Joinable());
  // pthread may round a requested stack size up, so the size is checked as a range: at least
  // kThreadStackBytes and below twice that.
  EXPECT_GE(stack, kThreadStackBytes);
  EXPECT_LT(stack, 2 * kThreadStackBytes);
}

TEST(StackThread, ExceptionEndsOnlyThatThreadAndDetachedThreadsRun) {
  StackThread t;
  // The exception must end only the started thread, not the process. Join returning, and a
  // detached thread running afterwards, show that the platform still works.
  ASSERT_TRUE(t.Start([] { throw std::runtime_error("boom"); }));
  t.Join();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(StartDetachedThread([&] { ran = true; }));
  EXPECT_TRUE(zadiz_test::WaitUntil([&] { return ran.load(); }));
}

TEST(CpuHeadroom, WaitsUntilBelow55PercentThenPauses) {
  struct Case {
    int rounds, pause;
    std::vector<int> samples;  // the last one repeats
    int expectedTries;
    std::vector<int> expectedSleeps;
  } cases[] = {
      {40, 75, {10}, 1, {75}},
      {20, 65, {54}, 1, {65}},
      {20, 65, {80, 55, 54}, 3, {320, 320, 65}},
      {20, 0, {0}, 1, {}},
      {1, 65, {90}, 10, std::vector<int>(10, 320)},  // never below: no pause at the end
      {0, 65, {90}, 0, {}},
  };
  // Each sample at 55 or above is followed by a 320 ms sleep, and the first sample below 55 ends
  // the wait with one sleep of `pause` ms. Case three traces this: 80 and 55 each sleep 320, then
  // 54 ends the wait with 65, giving three tries. With rounds 1 and samples that never fall, ten
  // tries each sleep 320 and no pause follows. Rounds 0 samples nothing, and a pause of 0 records
  // no sleep.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "rounds " << c.rounds << " first sample " << c.samples[0]);
    size_t next = 0;
    std::vector<int> sleeps;
    // The index is clamped to the last element, so a short list keeps returning its final sample.
    int tries = WaitCpuHeadroom(
        c.rounds, c.pause, [&] { return c.samples[std::min(next++, c.samples.size() - 1)]; },
        [&](int ms) { sleeps.push_back(ms); });
    EXPECT_EQ(tries, c.expectedTries);
    EXPECT_EQ(sleeps, c.expectedSleeps);
  }
}

TEST(CpuPercentage, SeesABusyThreadAndHoldsBetweenSamples) {
  // The figure is compared with the process's own CPU clock over a window that encloses the
  // sampler's, so a busy shared machine changes both alike.
  auto cpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  const double cpu0 = cpuMs();
  const uint32_t start = GetTickCount32();
  GetCPUPercentage cpu;
  EXPECT_EQ(cpu.Query(), 0) << "no new sample within 400 ms of the first";
  volatile uint64_t sink = 0;
  while (GetTickCount32() - start < 450) sink = sink + 1;
  int busy = cpu.Query();
  // The expected figure is CPU milliseconds used divided by wall milliseconds, times 100; for
  // example, 440 ms of CPU over 450 ms gives about 98.
  const double expected = (cpuMs() - cpu0) * 100.0 / (GetTickCount32() - start);
  EXPECT_NEAR(busy, expected, 15.0);
  EXPECT_EQ(cpu.Query(), busy) << "within 400 ms the last figure is returned";
}

TEST(ProcessStats, MemoryAndDiskFigures) {
  ProcessMemory mem;
  ASSERT_TRUE(GetProcessMemory(mem));
  EXPECT_GT(mem.rssKb, 0u);
  // The figures must be ordered: resident ≤ peak resident, and resident ≤ size ≤ peak size.
  EXPECT_GE(mem.peakRssKb, mem.rssKb);
  EXPECT_GE(mem.sizeKb, mem.rssKb);
  EXPECT_GE(mem.peakSizeKb, mem.sizeKb);
  DiskSpace disk;
  ASSERT_TRUE(GetDiskSpace(".", disk));
  EXPECT_GT(disk.totalBytes, 0u);
  EXPECT_LE(disk.freeBytes, disk.totalBytes);
  EXPECT_FALSE(GetDiskSpace("/no/such/folder", disk));
}

TEST(ExitStatus, RequestAndQuitHandler) {
  // This assumes that no earlier test in the process left a requested status behind.
  EXPECT_EQ(RequestedExitStatus(), kExitStatusNormal);
  // With no handler installed, PostSysQuit reports false.
  EXPECT_FALSE(PostSysQuit());
  int calls = 0;
  {
    // The hook is installed for this block only; the call count is checked after the hook has been
    // removed.
    auto handler = zadiz_test::ScopedHook(SetSysQuitHandler, [&] { ++calls; });
    RequestExitStatus(kExitStatusNoRestart);
    EXPECT_TRUE(PostSysQuit());
  }
  EXPECT_EQ(calls, 1);
  // The requested status outlives the handler; kExitStatusNoRestart reads back as 10.
  EXPECT_EQ(RequestedExitStatus(), 10);
  RequestExitStatus(kExitStatusNormal);
}
