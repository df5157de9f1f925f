#pragma once
// Connections for HTTP: a plain socket, and TLS over a socket for https:// URLs.
#include <memory>
#include <string>

#include "net/HttpProto.h"
#include "platform/Sockets.h"

namespace zadiz::net {

// A connected socket. It does not own the socket unless told to.
class TagSocketStream : public TagHttpStream {
public:
  TagSocketStream(int fd, StopAsked stop, int sendLimitMs, bool owns = false)
      : fd_(fd), stop_(std::move(stop)), sendLimitMs_(sendLimitMs), owns_(owns) {}
  ~TagSocketStream() override;
  long Recv(char *buf, size_t len, int waitMs) override;
  long Send(const char *data, size_t len) override;
  int Fd() const { return fd_; }

private:
  int fd_;
  StopAsked stop_;
  int sendLimitMs_;
  bool owns_;
};

// Readability is tested in slices of this length, so a stop is noticed within one slice.
inline constexpr int kHttpPollMs = 120;

// TLS client over a connected socket (owned). The server's certificate is verified against the
// system's trusted authorities (SSL_CERT_FILE / SSL_CERT_DIR name others) and must match host.
// Open gives nullptr and sets error when the handshake or the verification fails.
std::unique_ptr<TagHttpStream> OpenTlsStream(int fd, const std::string &host, int limitMs,
                                             StopAsked stop, std::string *error);

}  // namespace zadiz::net
