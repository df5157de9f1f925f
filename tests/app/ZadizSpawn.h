#pragma once
// The spawner moved to tests/support/Process.h; this name stays for tests written against it,
// with the older millisecond forms of the waits.
#include "tests/support/Process.h"

namespace zadiz_test {

inline bool WaitFor(const std::function<bool()> &cond, int timeoutMs = 10000) {
  return WaitUntil(cond, std::chrono::milliseconds(timeoutMs));
}
inline int WaitExit(pid_t pid, int timeoutMs) {
  return WaitExit(pid, std::chrono::milliseconds(timeoutMs));
}

}  // namespace zadiz_test
