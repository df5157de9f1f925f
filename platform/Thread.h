#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

// Every thread of the platform runs on a 512 KiB stack, as line threads always have.
inline constexpr std::size_t kThreadStackBytes = 512 * 1024;

// A joinable pthread with a chosen stack size that runs a std::function.
// An exception escaping the function is reported on stderr and ends only that thread.
class StackThread {
public:
  StackThread() = default;
  ~StackThread();  // joins a thread still running
  StackThread(const StackThread &) = delete;
  StackThread &operator=(const StackThread &) = delete;
  StackThread(StackThread &&other) noexcept;
  StackThread &operator=(StackThread &&other) noexcept;

  // Returns false when the thread cannot be created (fn is then not run).
  bool Start(std::function<void()> fn, std::size_t stackBytes = kThreadStackBytes);
  bool Joinable() const { return started_; }
  void Join();

private:
  pthread_t thread_{};
  bool started_ = false;
};

// Starts a detached thread (nobody joins it; it must not outlive what it uses).
bool StartDetachedThread(std::function<void()> fn, std::size_t stackBytes = kThreadStackBytes);
