/*
 * Implements the two concrete TagHttpStream kinds: TagSocketStream over a plain socket, and
 * TagTlsStream, which runs OpenSSL over a connected socket. Both wait in slices of at most
 * kHttpPollMs, so a stop request is seen between slices. OpenTlsStream creates a TLS session from
 * one shared client context and runs the handshake through the same Drive loop that reads and
 * writes use. It takes ownership of the socket whether the handshake succeeds or fails.
 */
#include "net/HttpStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Platform.h"

namespace zadiz::net {

TagSocketStream::~TagSocketStream() {
  if (owns_) CloseSocket(fd_);
}

// A readable socket is read without blocking, and EAGAIN after a wakeup just waits again. kNothing
// is returned once waitMs is spent or stop_ asks, checked after each slice; a waitMs of 0 gives a
// single check.
long TagSocketStream::Recv(char *buf, size_t len, int waitMs) {
  uint32_t start = GetTickCount32();
  while (true) {
    int used = static_cast<int>(GetTickCount32() - start);
    int r = WaitReadable(fd_, std::min(kHttpPollMs, waitMs > used ? waitMs - used : 0));
    if (r < 0) return kError;
    if (r > 0) {
      ssize_t n;
      do {
        n = recv(fd_, buf, len, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n > 0) return n;
      if (n == 0) return kClosed;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kError;
    }
    if (static_cast<int>(GetTickCount32() - start) >= waitMs || (stop_ && stop_())) return kNothing;
  }
}

long TagSocketStream::Send(const char *data, size_t len) {
  return SendWithin(fd_, data, len, sendLimitMs_, stop_);
}

namespace {

// Peer certificates are checked against the system default CA paths with TLS 1.2 as the minimum.
// The result is null if the context cannot be created, which OpenTlsStream reports as TLS not
// available.
SSL_CTX *ClientContext() {
  // Built once; OpenSSL contexts are safe to share between threads once set up.
  static SSL_CTX *ctx = [] {
    SSL_CTX *c = SSL_CTX_new(TLS_client_method());
    if (c) {
      SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
      SSL_CTX_set_default_verify_paths(c);
      SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    }
    return c;
  }();
  return ctx;
}

class TagTlsStream : public TagHttpStream {
public:
  TagTlsStream(int fd, SSL *ssl, StopAsked stop) : fd_(fd), ssl_(ssl), stop_(std::move(stop)) {}
  ~TagTlsStream() override {
    SSL_free(ssl_);
    CloseSocket(fd_);
  }

  // Drives one TLS call until it completes, waiting on the socket as OpenSSL asks.
  template <class F>
  int Drive(F op, int limitMs, bool *timedOut) {
    uint32_t start = GetTickCount32();
    while (true) {
      ERR_clear_error();
      int r = op();
      if (r > 0) return r;
      int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      int used = static_cast<int>(GetTickCount32() - start);
      if (used >= limitMs || (stop_ && stop_())) {
        *timedOut = true;
        return -1;
      }
      pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      poll(&p, 1, std::min(kHttpPollMs, limitMs - used));
    }
  }

  long Recv(char *buf, size_t len, int waitMs) override {
    bool timedOut = false;
    // SSL_read takes an int length, so len is capped at 2^30.
    int cap = static_cast<int>(std::min<size_t>(len, 1 << 30));
    int r = Drive([&] { return SSL_read(ssl_, buf, cap); }, waitMs, &timedOut);
    if (r > 0) return r;
    return timedOut ? kNothing : r == 0 ? kClosed : kError;
  }

  long Send(const char *data, size_t len) override {
    size_t sent = 0;
    while (sent < len) {
      bool timedOut = false;
      int cap = static_cast<int>(std::min<size_t>(len - sent, 1 << 30));
      // Each SSL_write gets its own 20-second limit. A failure after some bytes returns the
      // partial count, and -1 is returned only when nothing went out.
      int r = Drive([&] { return SSL_write(ssl_, data + sent, cap); }, 20000, &timedOut);
      if (r <= 0) break;
      sent += static_cast<size_t>(r);
    }
    return sent == 0 && len > 0 ? -1 : static_cast<long>(sent);
  }

  int fd_;
  SSL *ssl_;
  StopAsked stop_;
};

}  // namespace

// fd belongs to this call from entry. It is closed directly when no SSL object can be made, and by
// the stream's destructor when the handshake fails.
std::unique_ptr<TagHttpStream> OpenTlsStream(int fd, const std::string &host, int limitMs,
                                             StopAsked stop, std::string *error) {
  SSL_CTX *ctx = ClientContext();
  SSL *ssl = ctx ? SSL_new(ctx) : nullptr;
  if (!ssl) {
    CloseSocket(fd);
    if (error) *error = "TLS not available";
    return nullptr;
  }
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, host.c_str());
  // Names are checked as host names, dotted addresses as IP addresses.
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) SSL_set1_host(ssl, host.c_str());
  auto stream = std::make_unique<TagTlsStream>(fd, ssl, std::move(stop));
  bool timedOut = false;
  int r = stream->Drive([&] { return SSL_connect(ssl); }, limitMs, &timedOut);
  if (r <= 0) {
    if (error) {
      // A certificate verification error takes precedence over the timeout and generic messages.
      long v = SSL_get_verify_result(ssl);
      *error = v != X509_V_OK ? X509_verify_cert_error_string(v)
               : timedOut     ? "TLS handshake timed out"
                              : "TLS handshake failed";
    }
    return nullptr;
  }
  return stream;
}

}  // namespace zadiz::net
