/*
 * Takes a non-blocking exclusive flock on the lock file and keeps the descriptor open for as long
 * as the lock is held.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int InstanceLock::Acquire(const std::string &path) {
  if (fd_ >= 0) return 0;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 1 : -1;
  }
  // The holder's pid helps an operator; the lock itself is what counts.
  char pid[32];
  int n = std::snprintf(pid, sizeof pid, "%d\n", int(getpid()));
  // Truncating first drops a longer pid left by an earlier holder; a failed write still keeps the
  // lock.
  if (ftruncate(fd, 0) == 0 && write(fd, pid, size_t(n)) < 0) {
    // informational only
  }
  fd_ = fd;
  return 0;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}
