/*
 * Opens files for reading only after fstat on the opened descriptor shows a regular file, so the
 * file checked is the file read; the FILE and whole-file readers build on OpenRegularFd, and
 * ReadTextLine reads bounded lines.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void Say(std::string *why, const char *text) {
  if (why) *why = text;
}

}  // namespace

int OpenRegularFd(const std::string &path, std::string *why) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it means nothing for regular files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT)
      Say(why, "not found");
    else if (why)
      *why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat itself fails, st stays zeroed and the reason given is "is not a regular file".
    Say(why, S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file");
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK again gives later reads their ordinary blocking behaviour.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

FILE *OpenRegularFile(const std::string &path, std::string *why) {
  int fd = OpenRegularFd(path, why);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, "r");
  if (!f) {
    Say(why, "cannot be read");
    ::close(fd);
  }
  return f;
}

bool ReadRegularFile(const std::string &path, std::string &out, std::string *why, size_t maxBytes) {
  out.clear();
  int fd = OpenRegularFd(path, why);
  if (fd < 0) return false;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried instead of being reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Say(why, "cannot be read");
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // The bound is checked before appending, so out never grows past maxBytes; on failure out
    // keeps what was read so far.
    if (out.size() + size_t(n) > maxBytes) {
      Say(why, "is too large");
      ::close(fd);
      return false;
    }
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

bool ReadTextLine(FILE *f, std::string &line, bool &tooLong, size_t maxBytes) {
  line.clear();
  tooLong = false;
  int c;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < maxBytes)
      line.push_back(char(c));
    else
      tooLong = true;
  }
  // The kept prefix of an overlong line is dropped as well, so callers see an empty line with
  // tooLong set.
  if (tooLong) line.clear();
  return any;
}
