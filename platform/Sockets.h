#pragma once
// POSIX socket helpers shared by the script socket builtins, HTTP and the monitor server. A
// handle is the file descriptor; every call here is safe with any descriptor number.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zadiz::net {

// The IPv4 address of host: a dotted address directly, otherwise the name is looked up (its
// canonical name once more when the look-up gives one). 0 ok, 1 the first look-up failed, 2 the
// canonical name did not resolve.
int ResolveIPv4(const std::string &host, in_addr *out);

// Zero-wait readiness tests: 1 ready (for reading also: a connection waiting or the peer closed),
// 0 not, -1 error (for example a closed or invalid handle).
int IsReadable(int fd);
int IsWritable(int fd);
// Waits up to ms for readability; same results.
int WaitReadable(int fd, int ms);

// Asked between the waits of a connect or a receive: true stops the wait at once.
using StopAsked = std::function<bool()>;

// Results of Connect besides a handle.
enum : int {
  kConnectNoSocket = -3,
  kConnectFailed = -5,
  kConnectTimeout = -9,
  kConnectStopped = -1,
};
// Non-blocking connect to addr:port. Tests for completion every pollMs until limitMs have passed
// (limitMs 0: only a connection that completes at once). The socket stays non-blocking. A refused
// or failed connection gives kConnectFailed at once.
int Connect(const in_addr &addr, int port, int limitMs, int pollMs, const StopAsked &stop);

// Results of OpenListener besides a handle; *err receives errno of the failed step.
enum : int {
  kListenNoSocket = -3,
  kListenBindFailed = -4,
  kListenFailed = -5,
};
// A blocking listening TCP socket on all local addresses (backlog <= 0 means 1).
int OpenListener(int port, int backlog, int *err);
// A blocking UDP socket bound to all local addresses at port with the given receive buffer.
// kListenNoSocket or kListenBindFailed on failure.
int OpenUdp(int port, int recvBuffer, int *err);

// Accepts one waiting connection (blocking). -1 on failure; ip and port get the peer. When the
// process is out of descriptors (*outOfFds set), the waiting connection would keep the listener
// readable for ever: it is taken with the descriptor held in reserve and closed at once, and
// -1 is returned; without a reserve left the caller should wait a little before polling again.
int Accept(int listenFd, std::string *ip, int *port, bool *outOfFds = nullptr);

// accept4 with the same reserve: out of descriptors, the reserve is given up so that this
// connection can be taken (returned with *outOfFds set; the caller may serve it, and calls
// RestoreReserve once it is closed). -1 with *outOfFds set: no reserve was left.
int AcceptOrUseReserve(int listenFd, int flags, sockaddr *from, socklen_t *len, bool *outOfFds);
// Takes the reserve descriptor again when it was given up and a descriptor is free.
void RestoreReserve();
// Dotted address of a connected socket's peer; empty when unknown.
std::string PeerAddress(int fd);

// One send call that never raises SIGPIPE. Bytes sent or -1.
long SendOnce(int fd, const void *data, size_t len);
// Sends everything, waiting for room at most limitMs in total and stopping when asked. The number
// of bytes sent (short on time-out, stop or error), or -1 when nothing could be sent.
long SendWithin(int fd, const void *data, size_t len, int limitMs, const StopAsked &stop);
// One receive call; bytes, 0 when the peer closed, -1 on error or nothing waiting.
long RecvOnce(int fd, void *buf, size_t len);

void CloseSocket(int fd);

}  // namespace zadiz::net
