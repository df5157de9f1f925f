#pragma once
#include <string>

inline constexpr const char *kInstanceLockName = "ZaDiz.lock";

// Single running copy per run folder: an exclusive flock on the lock file. The kernel drops the
// lock when the process ends, however it ends, so a crashed run never blocks the next one.
class InstanceLock {
public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // 0: taken; 1: another copy holds it; -1: the lock file cannot be opened.
  int Acquire(const std::string &path = kInstanceLockName);
  void Release();
  bool Held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};
