/*
 * Implements the socket-free HTTP logic. ReceiveHttpMessage is the main path. ReceiveHead fills a
 * head buffer within a deadline, interim 100 Continue heads are skipped or merged, and then the
 * body is read. A chunked body goes through TagChunkProc, which decodes chunks however the bytes
 * are split; any other body is read by Content-Length against a fresh deadline. Both paths refuse
 * bodies over the process-wide limit kept in g_httpMaxBody, and the head builders produce the text
 * that the builtins send before a body.
 */
#include "net/HttpProto.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/NetCommon.h"
#include "platform/Platform.h"

namespace zadiz::net {

namespace {

// The end of a head; the body starts 4 bytes after its position.
constexpr std::string_view kBlank = "\r\n\r\n";
constexpr size_t kBodyPiece = 65536;

// An ASCII case-insensitive prefix test; bytes go through unsigned char so tolower never receives
// a negative value.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A brute-force scan costing up to size times what.size() comparisons; returns npos when nothing
// matches.
size_t FindNoCase(std::string_view s, std::string_view what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= s.size(); ++i)
    if (StartsNoCase(s.substr(i), what)) return i;
  return std::string_view::npos;
}

// The decimal number where atoi would read it: blanks skipped, an optional sign, digits.
int64_t LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops at INT32_MAX, so '99999999999' gives 2147483647 while an overflowing negative number
    // gives 0.
    if (v > INT32_MAX) return neg ? 0 : INT32_MAX;
  }
  return neg ? -v : v;
}

// Content-Length of a head: the text 16 bytes after the start of the name (one blank expected);
// 0 when absent, and a negative length counts as none.
int64_t ContentLength(std::string_view head) {
  // The value is read 16 bytes in, that is 15 for the name plus one blank, so 'Content-Length: 42'
  // gives 42; a name too close to the end of the head gives 0.
  size_t at = FindNoCase(head, "Content-Length:");
  if (at == std::string_view::npos || at + 16 > head.size()) return 0;
  int64_t n = LeadingNumber(head.substr(at + 16));
  return n < 0 ? 0 : n;
}

// Only the text from the header name to its CRLF, or to the end of the head, is searched for
// 'chunked' in any case.
bool IsChunked(std::string_view head) {
  size_t at = FindNoCase(head, "Transfer-Encoding:");
  if (at == std::string_view::npos) return false;
  size_t eol = head.find("\r\n", at);
  std::string_view value = head.substr(at, eol == std::string_view::npos ? eol : eol - at);
  return FindNoCase(value, "chunked") != std::string_view::npos;
}

// True for a 1xx status: in 'HTTP/1.1 100 Continue' the first blank is at index 8 and '1' is at
// index 9.
bool IsInterim(std::string_view head) {
  return StartsNoCase(head, "HTTP/") && head.size() > 9 && head[9] == '1' && head.find(' ') == 8;
}

// Unsigned subtraction of tick counts keeps the elapsed time right across a tick wraparound; 0
// means the limit is spent.
int Remaining(uint32_t start, int limitMs) {
  int used = static_cast<int>(GetTickCount32() - start);
  return used >= limitMs ? 0 : limitMs - used;
}

// Reads into buf until it holds a blank line or is full (kHeadBuffer - 1 bytes). Returns the
// last receive result when nothing came.
long ReceiveHead(TagHttpStream &stream, std::string &buf, int limitMs) {
  buf.clear();
  uint32_t start = GetTickCount32();
  char piece[kHeadBuffer];
  long last = 0;
  while (buf.size() < kHeadBuffer - 1 && buf.find(kBlank) == std::string::npos) {
    int left = Remaining(start, limitMs);
    if (left == 0) break;
    // Asking only for the space left keeps buf within kHeadBuffer - 1 bytes; bytes past the blank
    // line stay in buf as the start of the body.
    long r = stream.Recv(piece, kHeadBuffer - 1 - buf.size(), left);
    if (r <= 0) {
      // A timeout is reported as 0 like a closed peer, while kError stays negative.
      last = r == TagHttpStream::kNothing ? 0 : r;
      break;
    }
    buf.append(piece, static_cast<size_t>(r));
  }
  // Any bytes gathered win over a later failed receive.
  return buf.empty() ? last : static_cast<long>(buf.size());
}

}  // namespace

TagHttpUrl ParseHttpUrl(std::string_view url) {
  TagHttpUrl u;
  u.tls = StartsNoCase(url, "https://");
  std::string_view rest = url;
  size_t slashes = url.find("//");
  if (slashes != std::string_view::npos) rest = url.substr(slashes + 2);
  size_t colon = rest.find(':'), slash = rest.find('/');
  u.port = u.tls ? 443 : 80;
  if (colon != std::string_view::npos)
    u.port = static_cast<int>(LeadingNumber(rest.substr(colon + 1)));
  // colon < slash also holds when slash is npos, so in 'h:81' the host ends at the colon.
  size_t hostEnd = colon != std::string_view::npos && colon < slash ? colon : slash;
  u.host = std::string(rest.substr(0, hostEnd));
  u.path = slash != std::string_view::npos ? std::string(rest.substr(slash)) : std::string(url);
  return u;
}

std::string HttpMethod(std::string_view method) {
  std::string m(method.size() >= 80 ? method.substr(0, 20) : method);
  // Only ASCII a-z are changed; other bytes pass through.
  for (char &c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return m;
}

// The Host header always carries the port, even a default one. Content-type and Content-Length
// appear only for a non-empty body, and the head ends with the blank line either way.
std::string BuildRequestHead(std::string_view method, std::string_view path, std::string_view host,
                             int port, std::string_view ctype, size_t bodyLen) {
  std::string head;
  head.reserve(160 + method.size() + path.size() + host.size() + ctype.size());
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  head.append(":").append(std::to_string(port));
  head.append("\r\nConnection: close\r\nUser-Agent: CorvaneHttp/1.0\r\nAccept: */*\r\n");
  if (bodyLen == 0) return head + "\r\n";
  head.append("Content-type: ").append(ctype).append("\r\nContent-Length: ");
  head.append(std::to_string(bodyLen)).append("\r\n\r\n");
  return head;
}

// gmtime_r gives UTC so the time matches its GMT label. The Connection: close in this head makes
// HttpServerSend close the connection after the body.
std::string DefaultResponseHead(size_t bodyLen, std::time_t now) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  char modified[80];
  std::strftime(modified, sizeof modified, "Last-Modified: %a, %d %b %Y %T GMT", &tm);
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: CorvaneMarlo/1.7\r\nAccept-Ranges: bytes\r\nConnection: "
      "close\r\nContent-Type: */*\r\n";
  head.append(modified).append("\r\nContent-Length: ").append(std::to_string(bodyLen));
  return head.append("\r\n\r\n");
}

// Content-Length is appended straight after the given text, which therefore should end in CRLF:
// 'HTTP/1.1 200 OK\r\n' with a 5-byte body becomes 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n'.
std::string CompleteResponseHead(std::string_view head, size_t bodyLen) {
  std::string h(head);
  if (h.find(kBlank) != std::string::npos) return h;
  if (h.find("Content-Length:") == std::string::npos)
    h.append("Content-Length: ").append(std::to_string(bodyLen));
  return h.append(kBlank);
}

// Accepts any split of the stream: a size line cut across calls is gathered in sizeLine_, and
// chunk data with its CRLF is counted down in chunkLeft_. Once kDone or kError is reached, later
// calls change nothing.
TagChunkProc::State TagChunkProc::Feed(std::string_view bytes) {
  size_t i = 0;
  while (state_ == kMore && i < bytes.size()) {
    if (inChunk_) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, bytes.size() - i));
      body_.append(bytes.substr(i, take));
      i += take;
      chunkLeft_ -= take;
      if (chunkLeft_ == 0) {
        body_.resize(body_.size() - 2);  // the chunk's trailing CRLF
        inChunk_ = false;
        LogF("push 2");
      } else {
        LogF("Push3: count=%d", static_cast<int>(chunkSize_ + 2 - chunkLeft_));
      }
      continue;
    }
    size_t eol = bytes.find("\r\n", i);
    // A CR that ended the previous piece and the LF that starts this one end the line too.
    if (i == 0 && !sizeLine_.empty() && sizeLine_.back() == '\r' && bytes[0] == '\n') eol = 0;
    if (eol == std::string_view::npos) {
      sizeLine_.append(bytes.substr(i));
      // More than 10 bytes without a line end cannot be a size line.
      if (sizeLine_.size() > 10) {
        LogF("push ret=-1");
        state_ = kError;
      }
      return state_;
    }
    // The CRLF was split across pieces, so the stored CR is dropped and reading resumes after the
    // LF at index 1.
    if (eol == 0 && i == 0 && !sizeLine_.empty() && sizeLine_.back() == '\r' && bytes[0] == '\n') {
      sizeLine_.pop_back();
      i = 1;
    } else {
      sizeLine_.append(bytes.substr(i, eol - i));
      i = eol + 2;
    }
    // At most 8 hex digits, so a chunk size stays below 2^32 and size + 2 cannot overflow.
    if (sizeLine_.size() > 8) {
      LogF("push ret=-1");
      state_ = kError;
      break;
    }
    uint64_t size = 0;
    size_t digits = 0;
    // Hex digits are read up to the first other byte, so text after a ';' is ignored and '1a'
    // gives 26.
    for (char c : sizeLine_) {
      int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                          : -1;
      if (v < 0) break;
      size = size * 16 + static_cast<uint64_t>(v);
      ++digits;
    }
    LogF("   ret=%d, [%s]", static_cast<int>(digits == 0 ? -1 : size), sizeLine_.c_str());
    sizeLine_.clear();
    if (digits == 0) {
      LogF("push ret=-1");
      state_ = kError;
      break;
    }
    // A zero-size chunk ends the body; any bytes after it are not read.
    if (size == 0) {
      state_ = kDone;
      break;
    }
    LogF("push 1");
    chunkSize_ = size;
    // The +2 is the CRLF after the data, so a size of 26 waits for 28 bytes.
    chunkLeft_ = size + 2;
    inChunk_ = true;
  }
  return state_;
}

namespace {
// Shared by every caller; being atomic, SetHttpMaxBody and readers need no lock.
std::atomic<size_t> g_httpMaxBody{kDefaultHttpMaxBody};
}  // namespace

void SetHttpMaxBody(size_t bytes) { g_httpMaxBody.store(bytes); }
size_t HttpMaxBody() { return g_httpMaxBody.load(); }

TagHttpMessage ReceiveHttpMessage(TagHttpStream &stream, const TagHttpLimits &limits) {
  TagHttpMessage msg;
  std::string buf;
  long got = ReceiveHead(stream, buf, limits.headMs);
  // A lone interim answer (100 Continue): the real head follows.
  for (int i = 0; limits.response && got > 0 && i < limits.maxContinues; ++i) {
    size_t end = buf.find(kBlank);
    if (buf.find("100 Continue") == std::string::npos || end == std::string::npos ||
        end + 4 != buf.size())
      break;
    got = ReceiveHead(stream, buf, limits.headMs);
  }
  if (got <= 0) {
    msg.result = static_cast<int32_t>(got);
    return msg;
  }
  msg.gotHead = true;
  size_t end = buf.find(kBlank);
  // gotHead is set with result 0 and an empty body; the raw bytes become the head when no blank
  // line fit in kHeadBuffer - 1 bytes or the deadline ended first.
  if (end == std::string::npos) {  // no blank line within the head buffer
    msg.head = buf;
    return msg;
  }
  msg.head = buf.substr(0, end);
  std::string rest = buf.substr(end + 4);
  std::string_view finalHead = msg.head;
  std::string second;
  // When an interim head arrived together with more bytes, the following head must also be
  // complete in this buffer, or the result is -2. msg.head then holds both heads separated by a
  // blank line, and the body rules come from the second.
  if (limits.response && IsInterim(msg.head) && !rest.empty()) {
    size_t end2 = rest.find(kBlank);
    if (end2 == std::string::npos) {
      msg.result = -2;
      return msg;
    }
    second = rest.substr(0, end2);
    msg.head.append("\r\n\r\n").append(second);
    rest.erase(0, end2 + 4);
    finalHead = second;
  }

  if (limits.response && IsChunked(finalHead)) {
    TagChunkProc chunks;
    chunks.Feed(rest);
    int pieces = 0;
    std::string piece(kBodyPiece, '\0');
    // Each read waits up to chunkMs, and the size check comes before each read, so the collected
    // body can pass maxBody by at most one piece before the loop stops.
    while (chunks.GetState() == TagChunkProc::kMore && pieces < limits.maxChunkPieces) {
      if (chunks.Body().size() > limits.maxBody) break;
      long r = stream.Recv(piece.data(), piece.size(), limits.chunkMs);
      if (r <= 0) {
        LogF("isChunked Recv Timeout.");
        break;
      }
      ++pieces;
      chunks.Feed(std::string_view(piece.data(), static_cast<size_t>(r)));
      LogF("   ret=%ld, len=%d", r,
           static_cast<int>(std::min<size_t>(chunks.Body().size(), INT32_MAX)));
    }
    if (chunks.Body().size() > limits.maxBody) {
      LogF("isChunked body over %zu bytes.", limits.maxBody);
      msg.tooLarge = true;
      msg.result = kHttpBodyTooLarge;
    } else if (chunks.GetState() == TagChunkProc::kError) {
      LogF("isChunked Not found Body.");
      // For a malformed size line the result is the length of the head buffer, with an empty body.
      msg.result = static_cast<int32_t>(buf.size());
    } else if (chunks.GetState() == TagChunkProc::kMore && pieces >= limits.maxChunkPieces) {
      LogF("isChunked Not Recv All data.");
      msg.result = 0;
    } else {
      LogF("CopyTo");
      msg.body = chunks.Body();
      msg.result = static_cast<int32_t>(std::min<size_t>(msg.body.size(), INT32_MAX));
    }
    LogF("HttpProc end.");
    return msg;
  }

  int64_t length = ContentLength(finalHead);
  // A declared length over the limit is refused before reading, and bytes already buffered are
  // dropped.
  if (length > 0 && uint64_t(length) > limits.maxBody) {
    msg.tooLarge = true;
    msg.result = kHttpBodyTooLarge;
    return msg;
  }
  // Body bytes that arrived with the head are used first, capped at the declared length; any extra
  // bytes are dropped.
  msg.body = rest.substr(0, static_cast<size_t>(std::min<int64_t>(length, rest.size())));
  uint32_t start = GetTickCount32();
  std::string piece(kBodyPiece, '\0');
  // Reading ends at the declared length, on close or error, or when headMs counted from here runs
  // out. The result stays the declared length even if fewer bytes arrived.
  while (static_cast<int64_t>(msg.body.size()) < length) {
    int left = Remaining(start, limits.headMs);
    if (left == 0) break;
    size_t want = static_cast<size_t>(
        std::min<int64_t>(length - static_cast<int64_t>(msg.body.size()), kBodyPiece));
    long r = stream.Recv(piece.data(), want, left);
    if (r <= 0) break;
    msg.body.append(piece.data(), static_cast<size_t>(r));
  }
  msg.result = static_cast<int32_t>(length);
  return msg;
}

}  // namespace zadiz::net
