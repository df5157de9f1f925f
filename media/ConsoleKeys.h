#pragma once
// Key collection from a line's Keys cell, where the operator types the keys a caller would dial
// (virtual lines, and PcGetKeys on any line).
#include <cstdint>
#include <functional>
#include <string>

struct ConsoleKeyLine {
  std::function<std::string()> cellText;              // the Keys cell as it is now
  std::function<void(size_t)> removeFront;            // drop the first n characters of the cell
  std::function<bool()> stopped;                      // the line's program was told to stop
  std::function<int()> pollCall;                      // polls the call; returns its call state
  std::function<void(const std::string &)> received;  // adds keys to the line's received keys
};

// The clock the time-outs count on and the pause between two looks at the Keys cell: the steady
// clock and a real sleep unless a test drives its own.
// With `look` set, the clock sleeps until woken (a key typed, a stop) or until the next time-out:
// look() is called before each look at the cell, sleepMs then gets the time to the next
// time-out, and a wake-up after look() ends the sleep.
struct ConsoleKeyClock {
  std::function<int64_t()> nowMs;  // milliseconds from any fixed point
  std::function<void(int)> sleepMs;
  std::function<void()> look;
};
const ConsoleKeyClock &SteadyKeyClock();

// Collects keys as PcGetKeys does. endKey 0: none set (no end keys at all); otherwise that key
// and '#' end the input, and '*' or '.' stand for each other. keyTimeSec > 0: inter-key
// time-out; timeoutSec > 0: total time-out; maxLen <= 0: no length limit.
// Returns the characters taken (end key included), -1 on a time-out (keys = ""), -2 when the
// call hung up (state 2) or the program stopped.
int CollectConsoleKeys(const ConsoleKeyLine &line, char endKey, int keyTimeSec, int maxLen,
                       int timeoutSec, std::string &keys,
                       const ConsoleKeyClock &clock = SteadyKeyClock());
