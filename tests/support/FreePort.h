#pragma once
// A loopback port that was free a moment ago, for a test's server (TCP or UDP).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zadiz_test {

// Binds a socket of `type` to addr:port (host order; port 0 lets the kernel pick) and closes it
// again: the port it was bound to, or -1 if the bind failed.
inline int ProbeBind(int type, uint32_t addr, int port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(addr);
  a.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof a;
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : -1;
}

inline int FreePort(int type = SOCK_STREAM) { return ProbeBind(type, INADDR_LOOPBACK, 0); }

}  // namespace zadiz_test
