#pragma once
// A monitor console's side of the wire, written from the protocol table alone: a poll is five
// bytes; a reply is a little-endian length (of what follows it), the line count, field entries
// (line, field, foreground, background, NUL-terminated text) up to line number -1, the bytes
// 0xFF 0 0 and the NUL-terminated status text.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zadiz_test::monitor_wire {

struct Entry {
  int line, field, fg, bg;
  std::string text;
};

struct Reply {
  bool ok = false;
  size_t size = 0;  // the whole packet
  int lines = 0;
  std::vector<Entry> entries;
  std::string status;
};

inline int16_t Le16(const unsigned char *p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Decodes one whole packet; ok is false for anything that breaks the layout.
inline Reply Decode(const std::string &packet) {
  Reply r;
  const auto *p = reinterpret_cast<const unsigned char *>(packet.data());
  size_t n = packet.size();
  if (n < 6) return r;
  int32_t len =
      static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  if (len < 0 || static_cast<size_t>(len) + 4 != n) return r;
  r.size = n;
  r.lines = Le16(p + 4);
  size_t i = 6;
  while (true) {
    if (i + 2 > n) return r;
    int line = Le16(p + i);
    if (line == -1) break;
    if (i + 5 > n) return r;
    Entry e{line, p[i + 2], p[i + 3], p[i + 4], {}};
    i += 5;
    const void *nul = std::memchr(p + i, 0, n - i);
    if (!nul) return r;
    size_t tl = static_cast<const unsigned char *>(nul) - (p + i);
    e.text.assign(reinterpret_cast<const char *>(p + i), tl);
    i += tl + 1;
    r.entries.push_back(std::move(e));
  }
  if (i + 5 > n || p[i + 2] != 0xFF || p[i + 3] != 0 || p[i + 4] != 0) return r;
  i += 5;
  const void *nul = std::memchr(p + i, 0, n - i);
  if (!nul || static_cast<const unsigned char *>(nul) - p + 1 != static_cast<ptrdiff_t>(n))
    return r;
  r.status.assign(reinterpret_cast<const char *>(p + i));
  r.ok = true;
  return r;
}

// A TCP client from a chosen loopback address.
inline int Connect(int port, const char *from = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exactly n bytes within ms; fewer when the peer closed or time ran out.
inline std::string ReadN(int fd, size_t n, int ms) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char buf[65536];
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Reads one reply packet (empty when none came within ms).
inline std::string ReadPacket(int fd, int ms = 5000) {
  std::string head = ReadN(fd, 4, ms);
  if (head.size() < 4) return {};
  const auto *p = reinterpret_cast<const unsigned char *>(head.data());
  uint32_t len = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  if (len > (1u << 20)) return {};
  return head + ReadN(fd, len, ms);
}

inline bool Poll(int fd, size_t bytes = 5) {
  std::string req(bytes, '\0');
  return send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
}

inline Reply Ask(int fd) {
  if (!Poll(fd)) return {};
  return Decode(ReadPacket(fd));
}

// True once the server has closed the connection (within ms).
inline bool ClosedByPeer(int fd, int ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace zadiz_test::monitor_wire
