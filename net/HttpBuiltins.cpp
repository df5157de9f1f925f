/*
 * Implements the script's HTTP builtins on top of the stream-based message logic of HttpProto and
 * the plain and TLS streams of HttpStream. Http( resolves and connects, wraps the socket in a
 * plain or TLS stream, sends a request head and body, and stores the response body and head in its
 * fifth and sixth arguments. The server builtins share g_listeners, a port-to-socket map guarded
 * by g_listenLock. HttpServerOpen fills it, HttpServerRecv checks it to decide whether a handle
 * must be accepted first, and HttpServerClose removes an entry. Accepted connections join the
 * root's TCP set and leave it through ForgetConnection.
 */
#include "net/HttpBuiltins.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "net/HttpProto.h"
#include "net/HttpStream.h"
#include "net/NetCommon.h"

namespace zadiz::net {

namespace {

// Both values are passed to Connect, and kConnectLimitMs also bounds the TLS handshake.
constexpr int kConnectLimitMs = 4000;
constexpr int kConnectPollMs = 90;
// kServerLimitMs bounds every send on the streams built here and the head receive of
// HttpServerRecv; kServerBacklog is passed to OpenListener.
constexpr int kServerLimitMs = 20000;
constexpr int kServerBacklog = 10;

// Listening sockets of HttpServerOpen by port; they live as long as the process.
std::mutex g_listenLock;
// Looked up by port in HttpServerOpen and scanned by value in HttpServerRecv and HttpServerClose.
std::map<int, int> g_listeners;

// A linear scan by value, since the map is keyed by port; a match tells HttpServerRecv that hd
// must be accepted on rather than read.
bool IsRegisteredListener(int fd) {
  std::lock_guard<std::mutex> g(g_listenLock);
  for (const auto &[port, listener] : g_listeners)
    if (listener == fd) return true;
  return false;
}

// Strings are taken byte for byte and null becomes empty, which HttpServerSend treats as absent;
// any other type goes through ToText(false).
std::string BytesOf(const TagVar &v) {
  if (v.Type() == VT_STR) return std::string(v.Bytes());
  if (v.Type() == VT_NULL) return {};
  return v.ToText(false);
}

// The set entry is removed before the descriptor is handed to CloseScriptSocket; with no set only
// the close happens.
void ForgetConnection(TagTelBasic *root, int fd) {
  if (TagTcpSet *set = TcpSetOf(root)) set->Remove(fd);
  CloseScriptSocket(fd);
}

}  // namespace

// Arguments 0 to 3 are method, URL, body and content type, and 4 and 5 receive the response body
// and head. Returns the ReceiveHttpMessage result, -1 when resolving, connecting or TLS fails, and
// -2 when the head cannot be sent.
int32_t TagHttp::Execute() {
  std::string method = HttpMethod(ArgText(Arg(0)));
  TagHttpUrl url = ParseHttpUrl(ArgText(Arg(1)));
  const TagVar &body = Arg(2);
  std::string ctype(ArgText(Arg(3)));
  StopAsked stop = StopOf(this, root_);

  in_addr addr{};
  // A failed resolve skips Connect and takes the same -1 path as a failed connect.
  int fd = ResolveIPv4(url.host, &addr) == 0
               ? Connect(addr, url.port, kConnectLimitMs, kConnectPollMs, stop)
               : -1;
  if (fd < 0) {
    LogF("HTTP: Connect '%s:%d' Failed!", url.host.c_str(), url.port);
    return -1;
  }
  std::unique_ptr<TagHttpStream> stream;
  if (url.tls) {
    std::string error;
    // No close is done here on failure, because OpenTlsStream takes over fd and closes it on every
    // failure path.
    stream = OpenTlsStream(fd, url.host, kConnectLimitMs, stop, &error);
    if (!stream) {
      LogAlwaysF("HTTP: TLS '%s:%d' Failed: %s", url.host.c_str(), url.port, error.c_str());
      return -1;
    }
  } else {
    stream = std::make_unique<TagSocketStream>(fd, stop, kServerLimitMs, true);
  }

  // Only a string body is sent; any other type produces a head without Content-type or
  // Content-Length.
  std::string_view bodyBytes = body.Type() == VT_STR ? body.Bytes() : std::string_view();
  std::string head =
      BuildRequestHead(method, url.path, url.host, url.port, ctype, bodyBytes.size());
  if (stream->Send(head.data(), head.size()) != static_cast<long>(head.size())) {
    LogAlwaysF("HTTP: send('%s') Failed, %d", url.host.c_str(), errno);
    return -2;
  }
  if (!bodyBytes.empty()) stream->Send(bodyBytes.data(), bodyBytes.size());

  TagHttpLimits limits;
  limits.maxBody = HttpMaxBody();
  TagHttpMessage msg = ReceiveHttpMessage(*stream, limits);
  LogAlwaysF("HtmlRecv: (hd='%d') : %d", fd, msg.result);
  if (!msg.gotHead) {
    LogF("Recv Head Failed.");
    return msg.result;
  }
  // An oversized body is never read: argument 4 is emptied, the head is still returned, and the
  // result is kHttpBodyTooLarge.
  if (msg.tooLarge) {
    LogAlwaysF("HTTP: the response of '%s' is larger than HTTP_MAX_BODY (%zu bytes), not read",
               url.host.c_str(), limits.maxBody);
    Arg(4).SetStr("");
    Arg(5).SetStr(msg.head);
    return msg.result;
  }
  Arg(4).SetStrN(msg.body.data(), msg.body.size());
  Arg(5).SetStr(msg.head);
  return msg.result;
}

// Returns the listening socket for the port in Arg(0), or -1. Holding g_listenLock across both the
// lookup and the open keeps two concurrent opens of one port from both binding.
int32_t TagHttpServerOpen::Execute() {
  int port = Arg(0).ToInt();
  std::lock_guard<std::mutex> g(g_listenLock);
  // The socket stays registered for the life of the process: a reloaded script that opens its
  // port again gets the same socket instead of a failed bind.
  auto it = g_listeners.find(port);
  if (it != g_listeners.end()) return it->second;
  int err = 0;
  int fd = OpenListener(port, kServerBacklog, &err);
  ShowListenError(fd, err, port);
  if (fd < 0) return -1;
  NoteScriptSocket(fd);
  g_listeners[port] = fd;
  return fd;
}

// Arg(0) is a listener from HttpServerOpen or a connection returned by an earlier call. Returns
// that connection for HttpServerSend, -1 when nothing is ready, accept fails or no head arrives,
// -2 when IsReadable reports an error, or kHttpBodyTooLarge.
int32_t TagHttpServerRecv::Execute() {
  int hd = Arg(0).ToInt();
  int ready = IsReadable(hd);
  if (ready == 0) return -1;
  if (ready < 0) return -2;
  int conn = hd;
  // Only a listener yields a new connection and sets Arg(3) to the client address; on a reused
  // connection Arg(3) is left as it was.
  if (IsRegisteredListener(hd)) {
    std::string ip;
    int port = 0;
    conn = Accept(hd, &ip, &port);
    if (conn < 0) return -1;
    NoteScriptSocket(conn);
    if (TagTcpSet *set = TcpSetOf(root_)) set->Add(conn);
    Arg(3).SetStr(ip);
  }
  TagSocketStream stream(conn, StopOf(this, root_), kServerLimitMs);
  TagHttpLimits limits;
  limits.headMs = kServerLimitMs;
  // With response false, interim heads are not skipped and chunked bodies are not decoded, so a
  // request body is read by Content-Length alone.
  limits.response = false;
  limits.maxBody = HttpMaxBody();
  TagHttpMessage msg = ReceiveHttpMessage(stream, limits);
  if (!msg.gotHead) {
    ForgetConnection(root_, conn);
    return -1;
  }
  if (msg.tooLarge) {
    // The body is left unread: the client is told and the connection closed.
    static const char kRefusal[] =
        "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    stream.Send(kRefusal, sizeof kRefusal - 1);
    LogAlwaysF("HTTP server: a request body larger than HTTP_MAX_BODY (%zu bytes) was refused",
               limits.maxBody);
    ForgetConnection(root_, conn);
    Arg(1).SetStr(msg.head);
    Arg(2).SetStr("");
    // The head still goes back to the script, but the connection is already closed, so the result
    // is returned instead of conn.
    return msg.result;
  }
  Arg(1).SetStr(msg.head);
  Arg(2).SetStrN(msg.body.data(), msg.body.size());
  return conn;
}

// Arguments are connection, head and body. If both are empty, the connection is closed and 0 is
// returned. An empty head gets DefaultResponseHead, and a partial head is completed by
// CompleteResponseHead. Otherwise the result of the last Send is returned.
int32_t TagHttpServerSend::Execute() {
  int fd = Arg(0).ToInt();
  std::string head = BytesOf(Arg(1)), body = BytesOf(Arg(2));
  if (head.empty() && body.empty()) {
    ForgetConnection(root_, fd);
    return 0;
  }
  head = head.empty() ? DefaultResponseHead(body.size(), std::time(nullptr))
                      : CompleteResponseHead(head, body.size());
  TagSocketStream stream(fd, StopOf(this, root_), kServerLimitMs);
  long last = stream.Send(head.data(), head.size());
  if (last < 0) {
    ForgetConnection(root_, fd);
    return -1;
  }
  if (!body.empty()) last = stream.Send(body.data(), body.size());
  // A head containing 'close', such as the default head's Connection: close, ends the connection
  // after sending; otherwise the connection stays open for another HttpServerRecv.
  if (head.find("close") != std::string::npos) ForgetConnection(root_, fd);
  return static_cast<int32_t>(last);
}

// Works on listeners and connections alike: a listener is dropped from g_listeners, so a later
// HttpServerOpen of its port binds anew.
int32_t TagHttpServerClose::Execute() {
  int fd = Arg(0).ToInt();
  {
    std::lock_guard<std::mutex> g(g_listenLock);
    for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it)
      if (it->second == fd) {
        g_listeners.erase(it);
        break;
      }
  }
  ForgetConnection(root_, fd);
  return 0;
}

}  // namespace zadiz::net
