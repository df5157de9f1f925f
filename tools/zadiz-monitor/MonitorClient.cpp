/*
 * Fetches line status snapshots from a monitor server over TCP and keeps them as a table of
 * coloured text cells plus a status string. Connect resolves host:port, connects with a timeout
 * and leaves a blocking socket in fd_; Poll then sends a five-byte zero request, reads a
 * little-endian length-prefixed reply and hands the whole packet to Apply. Apply updates lines_ in
 * place and replaces status_. Any send, read or parse failure closes the socket, so later Polls
 * report "not connected" until Connect succeeds again.
 */
#include "MonitorClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zadiz_monitor {

// Sixteen entries, matching the fg/bg values below 16 that Apply accepts.
const uint32_t kDisplayRgb[16] = {0x000000, 0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                  0x808000, 0xC0C0C0, 0x808080, 0xA6CAF0, 0x00FF40, 0x80FFFF,
                                  0xFF0000, 0xFF0080, 0xFFFF00, 0xFFFFFF};
const char *const kFieldTitles[8] = {"Line",     "Script File", "Status", "Keys",
                                     "Run Info", "User 1",      "User 2", "User 3"};

namespace {

constexpr size_t kMaxPacket = 1 << 20;

// Loops because recv may return fewer bytes than asked; each wait gets the full timeout, and a
// peer close (recv returning 0) fails like an error.
bool ReadExactly(int fd, char *out, size_t n, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

MonitorClient::~MonitorClient() { Close(); }

void MonitorClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string MonitorClient::Connect(const std::string &target, int timeoutMs) {
  Close();
  target_ = target;
  // Without a colon the port is 2004; rfind splits at the last colon, so "box:5000" gives host
  // "box", port "5000".
  std::string host = target, port = "2004";
  size_t colon = target.rfind(':');
  if (colon != std::string::npos) {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); e != 0)
    return std::string("cannot resolve ") + host + ": " + gai_strerror(e);
  std::string why = "no address";
  // Tries each resolved address in turn; why keeps the error of the last one tried.
  for (addrinfo *a = res; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Non-blocking so the connect can be bounded by timeoutMs through poll; a poll timeout leaves
    // err at ETIMEDOUT.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int r = connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = ETIMEDOUT;
      socklen_t len = sizeof err;
      if (poll(&p, 1, timeoutMs) > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r == 0) {
      // Back to blocking; ReadExactly gets its timeouts from poll, not from the socket.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      fd_ = fd;
      break;
    }
    why = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(res);
  return fd_ >= 0 ? std::string() : why;
}

std::string MonitorClient::Poll(int timeoutMs) {
  if (fd_ < 0) return "not connected";
  const char request[5] = {0, 0, 0, 0, 0};
  if (send(fd_, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    Close();
    return "connection lost";
  }
  char head[4];
  if (!ReadExactly(fd_, head, 4, timeoutMs)) {
    Close();
    return "no reply (the server may refuse this address or be full)";
  }
  // Little-endian: bytes 10 00 00 00 give 16, the count of bytes after these four.
  uint32_t len = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8 |
                 static_cast<unsigned char>(head[2]) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(head[3])) << 24;
  if (len < 2 || len > kMaxPacket) {
    Close();
    return "bad reply";
  }
  // The header is kept in the packet so Apply's offsets count from its start: the line count sits
  // at 4, records at 6.
  std::string packet(head, 4);
  packet.resize(4 + len);
  if (!ReadExactly(fd_, packet.data() + 4, len, timeoutMs) || !Apply(packet)) {
    Close();
    return "bad reply";
  }
  return {};
}

bool MonitorClient::Apply(const std::string &packet) {
  const auto *p = reinterpret_cast<const unsigned char *>(packet.data());
  size_t n = packet.size(), i = 6;
  if (n < 6) return false;
  auto le16 = [&](size_t at) { return static_cast<int16_t>(p[at] | p[at + 1] << 8); };
  int count = le16(4);
  if (count < 0) return false;
  // The table is reset only when the line count changes; otherwise cells keep their values and a
  // packet updates just the cells it lists.
  if (static_cast<int>(lines_.size()) != count)
    lines_.assign(static_cast<size_t>(count), LineRow{});
  while (true) {
    if (i + 2 > n) return false;
    int line = le16(i);
    if (line == -1) break;
    if (i + 5 > n) return false;
    // Each record is a 2-byte line number, field, foreground and background bytes, then
    // NUL-terminated text.
    int field = p[i + 2], fg = p[i + 3], bg = p[i + 4];
    i += 5;
    const void *nul = std::memchr(p + i, 0, n - i);
    if (!nul) return false;
    size_t tl = static_cast<size_t>(static_cast<const unsigned char *>(nul) - (p + i));
    // Records with an out-of-range line or field are still consumed so parsing stays aligned.
    if (line >= 0 && line < count && field < 8) {
      Cell &c = lines_[static_cast<size_t>(line)].fields[field];
      c.text.assign(reinterpret_cast<const char *>(p + i), tl);
      // A colour of 16 or more keeps the cell's previous colour.
      if (fg < 16) c.fg = fg;
      if (bg < 16) c.bg = bg;
    }
    i += tl + 1;
  }
  // Steps past the -1 and the three bytes that follow it; the rest is the status text, ending at a
  // NUL or the packet's end.
  i += 5;  // end marker
  if (i > n) return false;
  const void *nul = std::memchr(p + i, 0, n - i);
  status_.assign(
      reinterpret_cast<const char *>(p + i),
      nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - (p + i)) : n - i);
  return true;
}

}  // namespace zadiz_monitor
