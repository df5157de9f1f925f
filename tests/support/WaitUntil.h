#pragma once
// Waiting in tests: for a condition, never for a fixed time that a loaded machine may overrun.
#include <chrono>
#include <functional>
#include <thread>

namespace zadiz_test {

// Polls cond every few milliseconds until it holds or limit has passed; true when it holds. The
// condition is looked at once more after the limit, so a slow last poll never loses.
inline bool WaitUntil(const std::function<bool()> &cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zadiz_test
