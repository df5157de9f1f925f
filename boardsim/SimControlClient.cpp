/*
 * Sends one command line to the simulator's Unix control socket and gathers the reply text. The
 * server answers one command per connection and then closes it. On failure this returns false and
 * puts the reason in reply.
 */
#include "boardsim/SimControlClient.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool SendSimControl(const std::string &ctlPath, const std::string &command, std::string &reply) {
  reply.clear();
  sockaddr_un su{};
  su.sun_family = AF_UNIX;
  if (ctlPath.size() >= sizeof su.sun_path) {
    reply = "control socket path too long";
    return false;
  }
  std::memcpy(su.sun_path, ctlPath.c_str(), ctlPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&su), sizeof su) != 0) {
    reply = "cannot reach " + ctlPath + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::string line = command + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    reply = "send failed";
    ::close(fd);
    return false;
  }
  char buf[4096];
  // Reading stops when the server closes, a read fails, or no data comes for 5 s. Whatever arrived
  // by then is the reply, so true can come back with an empty reply.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k <= 0) break;
    reply.append(buf, size_t(k));
  }
  ::close(fd);
  return true;
}
