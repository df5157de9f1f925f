// Cost of mixing one 20 ms conference frame against the number of members, to show that it
// grows in step with the members (each hears the room's sum less its own voice). Prints the
// time per frame and per member, and the share of one core a room of that size takes.
//   bench_sip_mix
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "sip/SipConference.h"

int main() {
  using Clock = std::chrono::steady_clock;
  std::printf("%8s %14s %16s %14s\n", "members", "ns per frame", "ns per member", "% of a core");
  for (size_t n : {3, 10, 30, 100, 300, 1000}) {
    std::vector<std::vector<int16_t>> in(n, std::vector<int16_t>(kSipFrame));
    std::vector<std::vector<int16_t>> out(n, std::vector<int16_t>(kSipFrame));
    std::vector<const int16_t *> ins;
    std::vector<int16_t *> outs;
    std::unique_ptr<bool[]> talks(new bool[n]);
    for (size_t k = 0; k < n; ++k) {
      for (int i = 0; i < kSipFrame; ++i)
        in[k][size_t(i)] = int16_t((k * 37 + size_t(i) * 11) % 2000);
      ins.push_back(in[k].data());
      outs.push_back(out[k].data());
      talks[k] = k % 5 != 0;  // some listen only
    }
    std::vector<int16_t> room(kSipFrame);
    const int frames = int(std::max<size_t>(200, 200000 / n));
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
      auto t0 = Clock::now();
      for (int f = 0; f < frames; ++f)
        MixConferenceFrame(n, ins.data(), talks.get(), outs.data(), nullptr, room.data());
      best = std::min(best,
                      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / frames);
    }
    std::printf("%8zu %14.0f %16.1f %14.4f\n", n, best, best / double(n), best / 20e6 * 100);
  }
  return 0;
}
