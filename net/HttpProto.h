#pragma once
// The HTTP exchange of the Http builtin and the script HTTP server, over any byte stream: URL
// parsing, request and response heads, and receiving a head with its body (Content-Length or
// chunked). Nothing here touches a socket, so the receive logic can be driven by tests and by
// fuzzing with made-up peers.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zadiz::net {

struct TagHttpUrl {
  bool tls = false;  // https://
  std::string host;
  int port = 80;
  std::string path;
};
TagHttpUrl ParseHttpUrl(std::string_view url);

// Method upper-cased; one of 80 bytes or more is cut to its first 20.
std::string HttpMethod(std::string_view method);
std::string BuildRequestHead(std::string_view method, std::string_view path, std::string_view host,
                             int port, std::string_view ctype, size_t bodyLen);
// The server's head when the script gives none.
std::string DefaultResponseHead(size_t bodyLen, std::time_t now);
// A script's head made complete: Content-Length added when missing, the blank line appended.
// A head that already holds a blank line is returned as it is.
std::string CompleteResponseHead(std::string_view head, size_t bodyLen);

// A connection as the receive logic sees it.
class TagHttpStream {
public:
  virtual ~TagHttpStream() = default;
  enum : long {
    kClosed = 0,
    kError = -1,
    kNothing = -2
  };
  // Up to len bytes (> 0); kClosed when the peer closed; kError; kNothing when nothing arrived
  // within waitMs or the wait was stopped.
  virtual long Recv(char *buf, size_t len, int waitMs) = 0;
  // Sends everything; the bytes sent, or -1 when nothing could be sent.
  virtual long Send(const char *data, size_t len) = 0;
};

inline constexpr size_t kHeadBuffer = 2048;

// The largest body a script receives (HTTP_MAX_BODY in ZaDizRun.cfg, given in MiB): a larger
// one is refused unread, so one request or response cannot exhaust a line's memory.
inline constexpr size_t kDefaultHttpMaxBody = size_t(4) << 20;
void SetHttpMaxBody(size_t bytes);
size_t HttpMaxBody();
// The result of a message whose body is larger than the limit.
inline constexpr int32_t kHttpBodyTooLarge = -3;

struct TagHttpLimits {
  int headMs = 8000;   // head and Content-Length body
  int chunkMs = 4000;  // each piece of a chunked body
  int maxChunkPieces = 200;
  int maxContinues = 205;
  bool response = true;  // a client reading a response (interim heads, chunked bodies)
  size_t maxBody = kDefaultHttpMaxBody;
};

struct TagHttpMessage {
  int32_t result = 0;
  std::string head;
  std::string body;
  bool gotHead = false;
  bool tooLarge = false;  // the body is larger than limits.maxBody: not read, body empty
};

// Receives one head and its body. result: the body length (Content-Length value, or the total
// of the chunks); -2 for an interim head without its follower; kHttpBodyTooLarge (tooLarge
// set) for a body over limits.maxBody; when no head arrived, the receive result (0 or negative)
// with gotHead false.
TagHttpMessage ReceiveHttpMessage(TagHttpStream &stream, const TagHttpLimits &limits);

// Collects a chunked body piece by piece.
class TagChunkProc {
public:
  enum State {
    kMore,
    kDone,
    kError
  };
  State Feed(std::string_view bytes);
  State GetState() const { return state_; }
  // The completed chunks without their CRLFs.
  const std::string &Body() const { return body_; }

private:
  State state_ = kMore;
  std::string body_;
  std::string sizeLine_;
  uint64_t chunkSize_ = 0;  // data bytes of the chunk being filled
  uint64_t chunkLeft_ = 0;  // data and CRLF bytes still to come of the chunk being filled
  bool inChunk_ = false;
};

}  // namespace zadiz::net
