/*
 * Checks that GetTickCount32 counts milliseconds: a 20 ms sleep reads as 19 or more.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Platform.h"

TEST(Tick, AdvancesInMilliseconds) {
  uint32_t a = GetTickCount32();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t d = GetTickCount32() - a;
  EXPECT_GE(d, 19u);
  EXPECT_LT(d, 2000u);
}
