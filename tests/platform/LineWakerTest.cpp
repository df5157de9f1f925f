// The line's wake-up path: a wake ends a wait at once, a wake that comes between a waiter's look
// at its flag and its sleep is not lost, and a wait nobody wakes ends at its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/LineWaker.h"
#include "tests/support/WaitUntil.h"

using zadiz::LineWaker;

namespace {

uint64_t Since(uint64_t start) { return LineWaker::NowMs() - start; }

}  // namespace

TEST(LineWaker, AWakeEndsTheWaitOfEveryWaiterAtOnce) {
  LineWaker waker;
  std::atomic<bool> flag{false};
  std::atomic<int> waiting{0}, woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      ++waiting;
      if (waker.WaitFor([&] { return flag.load(); }, 60000)) ++woken;
    });
  ASSERT_TRUE(zadiz_test::WaitUntil([&] { return waiting.load() == 4; }));
  const uint64_t start = LineWaker::NowMs();
  flag.store(true);
  waker.Wake();
  for (auto &t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_LT(Since(start), 10000u);  // far from the minute the waits allow
}

TEST(LineWaker, AWakeBetweenTheLookAndTheSleepIsNotLost) {
  LineWaker waker;
  const uint32_t seen = waker.Epoch();
  waker.Wake();  // the flag changed after the waiter looked
  const uint64_t start = LineWaker::NowMs();
  waker.Wait(seen, 60000);
  EXPECT_LT(Since(start), 10000u);
}

TEST(LineWaker, AWaitNobodyWakesEndsAtItsDeadlineNotBefore) {
  LineWaker waker;
  const uint64_t start = LineWaker::NowMs();
  EXPECT_FALSE(waker.WaitFor([] { return false; }, 120));
  EXPECT_GE(Since(start), 120u);
  // A condition already true costs no wait at all.
  EXPECT_TRUE(waker.WaitFor([] { return true; }, 0));
}

TEST(LineWaker, WakesThatDoNotChangeTheConditionKeepTheWaitGoingToItsDeadline) {
  LineWaker waker;
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    while (!stop.load()) {
      waker.Wake();
      std::this_thread::yield();
    }
  });
  const uint64_t start = LineWaker::NowMs();
  EXPECT_FALSE(waker.WaitFor([] { return false; }, 150));
  EXPECT_GE(Since(start), 150u);
  stop.store(true);
  noise.join();
}
