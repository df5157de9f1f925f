#pragma once
// A line's one wake-up path. Whatever a waiting line waits for (its call state, its stop, halt,
// quit and reload flags, keys, a board or SIP event, the debugger) is a flag set by another
// thread; the setter sets the flag, then calls Wake(). A waiter reads Epoch() before it looks at
// its flags and sleeps with Wait(epoch, ms): a Wake() between the look and the sleep ends the
// sleep at once, so no wake-up is lost and no waiter has to poll.
#include <atomic>
#include <cstdint>

namespace zadiz {

class LineWaker {
public:
  LineWaker() = default;
  LineWaker(const LineWaker &) = delete;
  LineWaker &operator=(const LineWaker &) = delete;

  uint32_t Epoch() const { return epoch_.load(std::memory_order_seq_cst); }
  // Ends every wait that began at an older epoch. Costs no system call while nobody waits.
  void Wake();
  // Sleeps until the epoch is no longer `seen` or `ms` milliseconds have passed (a spurious
  // return is possible: callers look at their flags again and wait for the rest).
  void Wait(uint32_t seen, uint32_t ms);

  // Waits until done() is true or `ms` milliseconds have passed; true when done() became true.
  template <class Done>
  bool WaitFor(Done done, uint32_t ms) {
    const uint64_t start = NowMs();
    for (;;) {
      const uint32_t seen = Epoch();
      if (done()) return true;
      const uint64_t elapsed = NowMs() - start;
      if (elapsed >= ms) return false;
      Wait(seen, static_cast<uint32_t>(ms - elapsed));
    }
  }

  // Monotonic milliseconds (64-bit: never wraps).
  static uint64_t NowMs();

private:
  std::atomic<uint32_t> epoch_{0};
  std::atomic<uint32_t> waiters_{0};
};

}  // namespace zadiz
