/*
 * Wraps IPv4 TCP and UDP sockets for callers that poll instead of blocking: readiness tests, a
 * non-blocking connect with a deadline and a stop callback, listeners, accept with a spare
 * descriptor, and sends and receives that retry on EINTR. A descriptor on /dev/null is held from
 * the first listener on. When accept fails for lack of descriptors, that descriptor is closed so
 * the waiting connection can be taken, and RestoreReserve reopens it later. Time limits compare
 * GetTickCount32 ticks against millisecond limits.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Platform.h"

namespace zadiz::net {

namespace {

bool LookUp(const char *name, in_addr *out, std::string *canon) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = canon ? AI_CANONNAME : 0;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  if (canon && res->ai_canonname) *canon = res->ai_canonname;
  freeaddrinfo(res);
  return true;
}

// poll() instead of select(): a descriptor above FD_SETSIZE must not overflow an fd_set.
int Ready(int fd, short events, int ms) {
  if (fd < 0) return -1;
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  // POLLNVAL means fd is not an open descriptor; it is reported as an error rather than as ready.
  if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) return -1;
  return r > 0 ? 1 : 0;
}

sockaddr_in AnyAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

int ResolveIPv4(const std::string &host, in_addr *out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return 0;
  std::string canon;
  if (!LookUp(host.c_str(), out, &canon)) return 1;
  // The canonical name's address replaces the one from the first look-up; a name that is its own
  // canonical name is not looked up again.
  if (!canon.empty() && canon != host && !LookUp(canon.c_str(), out, nullptr)) return 2;
  return 0;
}

int IsReadable(int fd) { return Ready(fd, POLLIN, 0); }
int IsWritable(int fd) { return Ready(fd, POLLOUT, 0); }
// A negative wait is treated as 0, because poll would take it as waiting for ever.
int WaitReadable(int fd, int ms) { return Ready(fd, POLLIN, ms < 0 ? 0 : ms); }

int Connect(const in_addr &addr, int port, int limitMs, int pollMs, const StopAsked &stop) {
  uint32_t start = GetTickCount32();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kConnectNoSocket;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = addr;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // A non-blocking connect normally returns EINPROGRESS; any other error means the connection
  // cannot even begin.
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    close(fd);
    return kConnectFailed;
  }
  while (true) {
    int w = Ready(fd, POLLOUT, 0);
    if (w > 0) {
      // Writable also reports a refused connection here: its error state tells them apart.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
      close(fd);
      return kConnectFailed;
    }
    if (w < 0) {
      close(fd);
      return kConnectFailed;
    }
    // The tick difference is taken unsigned before the cast, so it stays right when the counter
    // wraps; with limitMs 3000 and pollMs 100 the loop waits about 30 times.
    if (static_cast<int>(GetTickCount32() - start) > limitMs) {
      close(fd);
      return kConnectTimeout;
    }
    if (stop && stop()) {
      close(fd);
      return kConnectStopped;
    }
    Ready(fd, POLLOUT, pollMs);  // wakes early when the connection completes
  }
}

int OpenListener(int port, int backlog, int *err) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = errno;
    return kListenNoSocket;
  }
  // A restarted platform must get its port back while old connections linger in TIME_WAIT.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = AnyAddress(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (err) *err = errno;
    close(fd);
    return kListenBindFailed;
  }
  if (listen(fd, backlog <= 0 ? 1 : backlog) != 0) {
    if (err) *err = errno;
    close(fd);
    return kListenFailed;
  }
  RestoreReserve();  // held from the start, for the day descriptors run out
  return fd;
}

int OpenUdp(int port, int recvBuffer, int *err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = errno;
    return kListenNoSocket;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBuffer, sizeof recvBuffer);
  sockaddr_in a = AnyAddress(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (err) *err = errno;
    close(fd);
    return kListenBindFailed;
  }
  return fd;
}

namespace {

std::mutex g_reserveLock;
int g_reserve = -1;  // a descriptor on /dev/null, under g_reserveLock

}  // namespace

void RestoreReserve() {
  std::lock_guard<std::mutex> g(g_reserveLock);
  if (g_reserve < 0) g_reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int AcceptOrUseReserve(int listenFd, int flags, sockaddr *from, socklen_t *len, bool *outOfFds) {
  RestoreReserve();
  // accept4 overwrites *len with the peer address size, so the caller's size is kept for the
  // second attempt.
  const socklen_t room = len ? *len : 0;
  int fd;
  do {
    fd = accept4(listenFd, from, len, flags);
  } while (fd < 0 && errno == EINTR);
  if (outOfFds) *outOfFds = false;
  // Only EMFILE and ENFILE call for the reserve; successes and other errors return as they are.
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
  if (outOfFds) *outOfFds = true;
  std::lock_guard<std::mutex> g(g_reserveLock);
  if (g_reserve < 0) return -1;
  // Closing the reserve frees one descriptor for the retried accept; g_reserve stays -1 until
  // RestoreReserve, so a second shortage in a row finds no reserve.
  close(g_reserve);
  g_reserve = -1;
  if (len) *len = room;
  do {
    fd = accept4(listenFd, from, len, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Accept(int listenFd, std::string *ip, int *port, bool *outOfFds) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  bool out = false;
  int fd =
      AcceptOrUseReserve(listenFd, SOCK_CLOEXEC, reinterpret_cast<sockaddr *>(&from), &len, &out);
  if (outOfFds) *outOfFds = out;
  if (out) {
    // The connection taken with the reserve is closed at once and the reserve reopened, so the
    // listener stops reporting it as readable and the next shortage is covered too.
    if (fd >= 0) close(fd);
    RestoreReserve();
    // errno is set again because close and open may have changed it.
    errno = EMFILE;
    return -1;
  }
  if (fd < 0) return -1;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  if (ip) *ip = text;
  if (port) *port = ntohs(from.sin_port);
  return fd;
}

std::string PeerAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET)
    return {};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

long SendOnce(int fd, const void *data, size_t len) {
  if (fd < 0) return -1;
  ssize_t r;
  do {
    r = send(fd, data, len, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

long SendWithin(int fd, const void *data, size_t len, int limitMs, const StopAsked &stop) {
  if (fd < 0) return -1;
  const char *p = static_cast<const char *>(data);
  size_t sent = 0;
  uint32_t start = GetTickCount32();
  while (sent < len) {
    // MSG_DONTWAIT keeps even a blocking socket from blocking, so the time limit and the stop
    // callback are checked between attempts.
    ssize_t r = send(fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    // A send that returns 0, EAGAIN or EINTR falls through to here and then waits up to 50 ms for
    // room.
    if (static_cast<int>(GetTickCount32() - start) > limitMs || (stop && stop())) break;
    Ready(fd, POLLOUT, 50);
  }
  // A zero-length send gives 0, not -1.
  return sent == 0 && len > 0 ? -1 : static_cast<long>(sent);
}

long RecvOnce(int fd, void *buf, size_t len) {
  if (fd < 0) return -1;
  ssize_t r;
  do {
    r = recv(fd, buf, len, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace zadiz::net
