// Entries per second that 8 line threads can hand to the main log with IS_IMMEDIATE_LOG = 0,
// while a refresh thread flushes every 500 ms as the platform's timer does.
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/WriteLog.h"

int main(int argc, char **argv) {
  // The first argument is the number of line threads (default 8) and the second is the run length
  // in seconds (default 2.0). atoi and atof return 0 for text that is not a number.
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  char tmpl[] = "/tmp/zadiz-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The log is opened as "bench.log", a path relative to the working directory. Moving into the
  // fresh temporary directory keeps the file there, and remove_all deletes the whole directory at
  // the end.
  if (chdir(dir.c_str()) != 0) return 1;

  SetLogLevel(1);
  SetLogFp(std::make_unique<TagWriteLog>("bench.log", 80u * 1048576u, false, true));
  std::atomic<bool> stop{false};
  std::atomic<long long> total{0};
  // The refresh thread flushes every 500 ms until stop is set. Its last sleep can end up to 500 ms
  // after the line threads stop.
  std::thread refresh([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      FlushLogFp();
    }
  });
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> lines;
  for (int t = 0; t < threads; ++t)
    lines.emplace_back([&, t] {
      char text[96];
      long long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        std::snprintf(text, sizeof text, "lcnt=%d, line %d entry %lld: Play(welcome.wav) ret=0", t,
                      t, n);
        WriteLog(text);
        ++n;
      }
      // Each thread adds its count to the shared atomic once, after its loop, so counting costs
      // nothing during the measurement.
      total += n;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto &l : lines) l.join();
  // The elapsed time is read before refresh is joined, so the refresh thread's final sleep is not
  // counted against the entry rate.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  refresh.join();
  std::printf(
      "main log Add: %d threads, IS_IMMEDIATE_LOG=0: %.0f entries/s (%lld entries in %.2f s)\n",
      threads, double(total) / elapsed, total.load(), elapsed);

  // The same threads adding 40 entries each (a thread's slot count) between flushes: the time of
  // Add alone, with no flush forced on the adding thread.
  constexpr int kRounds = 2000;
  // The count is threads + 1 because the main thread takes part in every phase. Each round passes
  // two barriers: the first releases the adders, and the second is reached once every adder has
  // finished. The main thread flushes while the adders wait at the next round's first barrier, so
  // a flush never overlaps the timed Add calls.
  std::barrier sync(threads + 1);
  std::atomic<long long> addNs{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t)
    adders.emplace_back([&, t] {
      char text[96];
      for (int r = 0; r < kRounds; ++r) {
        sync.arrive_and_wait();
        auto a = std::chrono::steady_clock::now();
        for (int i = 0; i < TagWriteLog::kSlots; ++i) {
          std::snprintf(text, sizeof text, "lcnt=%d, line %d entry %d: Play(welcome.wav) ret=0", t,
                        t, i);
          WriteLog(text);
        }
        addNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - a)
                     .count();
        sync.arrive_and_wait();
      }
    });
  for (int r = 0; r < kRounds; ++r) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    FlushLogFp();
  }
  for (auto &a : adders) a.join();
  // Both phases are over and refresh has been joined, so no flush can run on the log after it is
  // deleted.
  DeleteLogFp();
  // The total time is averaged over every entry added. With 8 threads, 2000 rounds and the 40
  // slots named above, that is 8 × 2000 × 40 = 640,000 entries.
  double perAddNs = double(addNs) / (double(threads) * kRounds * TagWriteLog::kSlots);
  std::printf(
      "main log Add without a forced flush: %.0f ns per entry per thread (%.0f entries/s per "
      "thread)\n",
      perAddNs, 1e9 / perAddNs);
  std::filesystem::remove_all(dir);
  return 0;
}
