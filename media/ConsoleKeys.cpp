#include "media/ConsoleKeys.h"

#include <chrono>
#include <thread>

namespace {

bool IsEndKey(char c, char endKey) {
  if (c == '#') return true;
  if (endKey == '*' || endKey == '.') return c == '*' || c == '.';
  return c == endKey;
}

}  // namespace

int CollectConsoleKeys(const ConsoleKeyLine &line, char endKey, int keyTimeSec, int maxLen,
                       int timeoutSec, std::string &keys) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastKey = start;
  size_t lastLen = line.cellText().size();
  keys.clear();
  for (;;) {
    if (line.stopped()) return -2;
    if (line.pollCall() == 2) return -2;
    std::string cell = line.cellText();
    if (endKey) {
      for (size_t i = 0; i < cell.size(); ++i) {
        if (!IsEndKey(cell[i], endKey)) continue;
        line.removeFront(i + 1);
        keys = cell.substr(0, cell[i] == '#' ? i : i + 1);
        line.received(keys);
        return static_cast<int>(i + 1);
      }
    }
    if (maxLen > 0 && cell.size() >= static_cast<size_t>(maxLen)) {
      line.removeFront(maxLen);
      keys = cell.substr(0, maxLen);
      line.received(keys);
      return maxLen;
    }
    auto now = Clock::now();
    if (cell.size() > lastLen) lastKey = now;
    lastLen = cell.size();
    if ((keyTimeSec > 0 && now - lastKey >= std::chrono::seconds(keyTimeSec)) ||
        (timeoutSec > 0 && now - start >= std::chrono::seconds(timeoutSec))) {
      keys.clear();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}
