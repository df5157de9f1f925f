/*
 * Waits for keys to gather in a line's cell text and takes them once an end key or maxLen arrives,
 * or gives up after a key gap or total timeout. Each pass checks for a stop, then scans, then
 * sleeps. With a look hook the sleep lasts until the next deadline, at most one second; without
 * one the text is polled every 30 ms.
 */
#include "media/ConsoleKeys.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A collector that is woken for keys and stops still looks this often (the talk-time check).
constexpr int64_t kWokenLookMs = 1000;

// '#' always ends input; '*' and '.' stand for each other, so endKey '.' also accepts '*'.
bool IsEndKey(char c, char endKey) {
  if (c == '#') return true;
  if (endKey == '*' || endKey == '.') return c == '*' || c == '.';
  return c == endKey;
}

}  // namespace

const ConsoleKeyClock &SteadyKeyClock() {
  static const ConsoleKeyClock clock{
      [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
      },
      [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
  return clock;
}

int CollectConsoleKeys(const ConsoleKeyLine &line, char endKey, int keyTimeSec, int maxLen,
                       int timeoutSec, std::string &keys, const ConsoleKeyClock &clock) {
  const int64_t start = clock.nowMs();
  auto lastKey = start;
  // Text already present at entry does not count as a new key, so the gap is timed from start.
  size_t lastLen = line.cellText().size();
  keys.clear();
  for (;;) {
    if (clock.look) clock.look();
    if (line.stopped()) return -2;
    if (line.pollCall() == 2) return -2;
    std::string cell = line.cellText();
    if (endKey) {
      for (size_t i = 0; i < cell.size(); ++i) {
        if (!IsEndKey(cell[i], endKey)) continue;
        line.removeFront(i + 1);
        // '#' is consumed but left out: "12#" gives keys "12" and returns 3, while "12*" keeps the
        // '*'.
        keys = cell.substr(0, cell[i] == '#' ? i : i + 1);
        line.received(keys);
        return static_cast<int>(i + 1);
      }
    }
    // With maxLen 4, "12345" returns "1234" and leaves "5" in the cell.
    if (maxLen > 0 && cell.size() >= static_cast<size_t>(maxLen)) {
      line.removeFront(maxLen);
      keys = cell.substr(0, maxLen);
      line.received(keys);
      return maxLen;
    }
    const int64_t now = clock.nowMs();
    if (cell.size() > lastLen) lastKey = now;
    lastLen = cell.size();
    if ((keyTimeSec > 0 && now - lastKey >= int64_t(keyTimeSec) * 1000) ||
        (timeoutSec > 0 && now - start >= int64_t(timeoutSec) * 1000)) {
      keys.clear();
      return -1;
    }
    if (!clock.look) {
      clock.sleepMs(30);
      continue;
    }
    int64_t wait = kWokenLookMs;
    // With a key time of 5 s and the last key 4.2 s ago, the wait is 800 ms; the 1 ms floor
    // prevents a zero or negative sleep.
    if (keyTimeSec > 0) wait = std::min(wait, lastKey + int64_t(keyTimeSec) * 1000 - now);
    if (timeoutSec > 0) wait = std::min(wait, start + int64_t(timeoutSec) * 1000 - now);
    clock.sleepMs(int(std::max<int64_t>(wait, 1)));
  }
}
