#pragma once
#include <cstdint>

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits: wraps after about 49.7 days.
uint32_t GetTickCount32();
// The calling thread's identifier as shown in logs.
uint32_t CurrentThreadId();
// Sleeps the calling thread for ms milliseconds (nothing when ms <= 0).
void SleepMs(int ms);
