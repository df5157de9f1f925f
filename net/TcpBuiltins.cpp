/*
 * Builtins for TCP, UDP and byte-order conversion that scripts call. Each reads its arguments by
 * position, writes results into output arguments and also returns a status or count. Every socket
 * they open is recorded process-wide through NoteScriptSocket, and TCP sockets also go into the
 * line's TagTcpSet, so closing always goes through CloseScriptSocket. Receives on blocking sockets
 * wait through WaitUntilReadable, which checks the line's halt test between 100 ms slices.
 */
#include "net/TcpBuiltins.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net/NetCommon.h"

namespace zadiz::net {

namespace {

constexpr int kTcpOpenPollMs = 80;
constexpr int kReadScratch = 5119;
constexpr int kUdpMaxDatagram = 10240;
constexpr int kUdpRecvBuffer = 1048576;
// A blocking receive waits in slices of this length so that a halted line stops waiting.
constexpr int kWaitSliceMs = 100;

// An fcntl failure, for example on a closed descriptor, counts as non-blocking, so the read goes
// ahead at once and reports its own error.
bool IsBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && !(fl & O_NONBLOCK);
}

}  // namespace

bool WaitUntilReadable(int fd, const StopAsked &stop) {
  // WaitReadable's result is read as: above zero ready, below zero failed, zero a slice ran out.
  // The stop test runs only after an empty slice, and with no stop test the loop waits until the
  // socket is ready or fails.
  while (true) {
    int r = WaitReadable(fd, kWaitSliceMs);
    if (r != 0) return r > 0;
    if (stop && stop()) return false;
  }
}

int32_t TagTcpOpen::Execute() {
  TagVar &hd = Arg(3);
  // Stays -2 on every failure path, while the return value carries the resolver or Connect code.
  hd.SetInt(-2);
  std::string host(ArgText(Arg(0)));
  int port = Arg(1).ToInt();
  int sec = Arg(2).ToInt();
  in_addr addr{};
  int looked = ResolveIPv4(host, &addr);
  if (looked != 0) {
    LogF(looked == 1 ? "IpAddr Err1: %s" : "IpAddr Err2: %s", host.c_str());
    LogF("TagTcpOpen: Err");
    return -2;
  }
  // Seconds to milliseconds, saturating: 5 gives 5000, anything above 2147483 gives INT32_MAX, and
  // zero or less gives 0.
  int limitMs = sec > 0 ? (sec > INT32_MAX / 1000 ? INT32_MAX : sec * 1000) : 0;
  int fd = Connect(addr, port, limitMs, kTcpOpenPollMs, StopOf(this, root_));
  if (fd == kConnectNoSocket) {
    LogF("socket()Error, isTcpInited=%d, WSAGetLastError=%d", 1, errno);
    // A failure to create the socket is tried once more; a timeout or refusal is not.
    fd = Connect(addr, port, limitMs, kTcpOpenPollMs, StopOf(this, root_));
    if (fd == kConnectNoSocket)
      LogF("Re: socket()Error, isTcpInited=%d, WSAGetLastError=%d", 1, errno);
  }
  if (fd < 0) {
    if (fd == kConnectTimeout) LogF("TcpConnect Timeout: %s:%d, sec=%d", host.c_str(), port, sec);
    LogF("TagTcpOpen: Err");
    return fd;
  }
  NoteScriptSocket(fd);
  if (TagTcpSet *set = TcpSetOf(root_)) set->Add(fd);
  hd.SetInt(fd);
  LogF("TagTcpOpen: hd=0x%x).", fd);
  return fd;
}

int32_t TagTcpServer::Execute() {
  int port = Arg(0).ToInt(), backlog = Arg(1).ToInt();
  TagVar &hd = Arg(2);
  RawLogF("InitTcp(port=%d, maxListen=%d)", port, backlog);
  int err = 0;
  int fd = OpenListener(port, backlog, &err);
  // Reports a failed listener to the operator before the result is checked; a valid descriptor
  // passes through silently.
  ShowListenError(fd, err, port);
  if (fd < 0) {
    hd.SetInt(-1);
    return -1;
  }
  RawLogF("socket() OK. hd=%d", fd);
  RawLogF("bind() OK.");
  RawLogF("listen() OK.");
  NoteScriptSocket(fd);
  if (TagTcpSet *set = TcpSetOf(root_)) set->Add(fd);
  hd.SetInt(fd);
  return fd;
}

int32_t TagTcpAccept::Execute() {
  int listenFd = IntSlotArg(Arg(0));
  TagVar &hd = Arg(1);
  // Accept is called only when the listener reports a waiting connection, so this builtin returns
  // -1 at once instead of waiting.
  if (IsReadable(listenFd) <= 0) {
    hd.SetInt(-1);
    return -1;
  }
  RawLogF("TcpAccept: IsRemoteAns()>0.");
  LogF("accept(hd=0x%x), sizof=%d...", listenFd, static_cast<int>(sizeof(sockaddr_in)));
  std::string ip;
  int port = 0;
  int fd = Accept(listenFd, &ip, &port);
  if (fd < 0) {
    // errno is saved first, because the logging calls below may change it.
    int err = errno;
    RawLogF("accept(): INVALID_SOCKET.");
    RawLogF("Error #%d occurred while accept() socket!!", err);
    LogF("Error #%d occurred while accept() socket!!", err);
    hd.SetInt(-1);
    return -1;
  }
  LogF("remoteAddr: '%s:%d'", ip.c_str(), port);
  LogF("accept(): OK, subSkt=0x%x.", fd);
  NoteScriptSocket(fd);
  if (TagTcpSet *set = TcpSetOf(root_)) set->Add(fd);
  hd.SetInt(fd);
  Arg(2).SetStr(ip);
  return fd;
}

int32_t TagTcpWrite::Execute() {
  int fd = IntSlotArg(Arg(0));
  const TagVar &data = Arg(1);
  int len = Arg(2).ToInt();
  // A non-string or a length beyond StrSize gives -100 and sends nothing. A length of zero or less
  // sends Bytes() in full.
  if (data.Type() != VT_STR || len > data.StrSize()) return -100;
  // A length of the string plus one sends its terminating zero as well.
  size_t n = len <= 0 ? data.Bytes().size() : static_cast<size_t>(len);
  LogF("TcpWrite(hd=0x%x, len=%d)...", fd, static_cast<int>(n));
  int32_t sent = static_cast<int32_t>(SendOnce(fd, data.CStr(), n));
  LogF("TcpWrite(): %d", sent);
  Arg(3).SetInt(sent);
  return sent;
}

int32_t TagTcpRead::Execute() {
  int fd = IntSlotArg(Arg(0));
  TagVar &buf = Arg(1);
  if (buf.IsConst()) return -100;
  // The capacity is the buffer's current byte size, so a script sizes its read by presetting the
  // string. A non-string or empty buffer reads up to 5119 bytes.
  size_t cap = buf.Type() == VT_STR && !buf.Bytes().empty() ? buf.Bytes().size() : kReadScratch;
  LogF("TcpRead(hd=0x%x, size=%d)...", fd, static_cast<int>(cap));
  std::string got(cap, '\0');
  long r = -1;
  // A blocking socket would hold the line until data came: wait in slices so a halt ends it.
  bool blocking = fd >= 0 && IsBlocking(fd);
  // r stays -1 when the wait was halted or the socket failed. MSG_DONTWAIT keeps recv from
  // blocking if another reader took the data first.
  if (!blocking || WaitUntilReadable(fd, StopOf(this, root_)))
    r = recv(fd, got.data(), cap, MSG_DONTWAIT);
  int32_t res = static_cast<int32_t>(r);
  LogF("TcpRead(): %d", res);
  // The buffer keeps its old contents on 0 or an error; only a successful read replaces it, with
  // exactly res bytes.
  if (res < 1) {
    LogF("WSAGetLastError(): %d", errno);
  } else {
    buf.SetStrN(got.data(), static_cast<size_t>(res));
  }
  Arg(2).SetInt(res);
  return res;
}

int32_t TagTcpTest::Execute() {
  int fd = IntSlotArg(Arg(0));
  int r = IsReadable(fd);
  if (r < 0) LogF("TcpTest(hd=0x%x): %d", fd, r);
  Arg(1).SetInt(r);
  return r;
}

int32_t TagTcpClose::Execute() {
  TagVar &hd = Arg(0);
  int fd = IntSlotArg(hd);
  LogF("TcpClose(0x%x)", fd);
  // Removed from the line's set first, so the line's later CloseAll does not try it again. The
  // handle variable is set to -1 whatever the close did.
  if (TagTcpSet *set = TcpSetOf(root_)) set->Remove(fd);
  CloseScriptSocket(fd);
  hd.SetInt(-1);
  return 0;
}

int32_t TagTcpCloseAll::Execute() {
  // Only this line's handles; UDP sockets are never in the set, so they are not closed here.
  if (TagTcpSet *set = TcpSetOf(root_)) set->CloseAll();
  return 0;
}

int32_t TagUdpOpen::Execute() {
  int port = Arg(0).ToInt();
  int err = 0;
  int fd = OpenUdp(port, kUdpRecvBuffer, &err);
  ShowListenError(fd, err, port);
  if (fd == kListenNoSocket) return -3;
  if (fd == kListenBindFailed) return -4;
  // UDP sockets join only the process-wide record, so UdpClose is what closes them.
  NoteScriptSocket(fd);
  return fd;
}

int32_t TagUdpSend::Execute() {
  int fd = Arg(0).ToInt();
  const TagVar &host = Arg(1), &data = Arg(3);
  // Empty or non-string data gives -100, a non-string host -200, an unresolved host -2.
  if (data.Type() != VT_STR || data.Bytes().empty()) return -100;
  if (host.Type() != VT_STR) return -200;
  in_addr addr{};
  if (ResolveIPv4(std::string(ArgText(host)), &addr) != 0) return -2;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = addr;
  // The port is cut to 16 bits: 70000 becomes 4464.
  to.sin_port = htons(static_cast<uint16_t>(Arg(2).ToInt()));
  std::string_view bytes = data.Bytes();
  ssize_t r = sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr *>(&to), sizeof to);
  return static_cast<int32_t>(r);
}

int32_t TagUdpRecv::Execute() {
  int fd = Arg(0).ToInt();
  // -1 both for a negative handle and for a halted or failed wait.
  if (fd < 0 || !WaitUntilReadable(fd, StopOf(this, root_))) return -1;
  // recvfrom fills at most 10240 bytes, and a longer datagram's rest is lost.
  char buf[kUdpMaxDatagram];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t r =
      recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
  // On 0 or an error, none of the output arguments is touched.
  if (r <= 0) return static_cast<int32_t>(r);
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  Arg(1).SetStr(ip);
  Arg(2).SetInt(ntohs(from.sin_port));
  Arg(3).SetStrN(buf, static_cast<size_t>(r));
  return static_cast<int32_t>(r);
}

int32_t TagUdpTest::Execute() { return IsReadable(Arg(0).ToInt()); }

int32_t TagUdpClose::Execute() {
  // CloseScriptSocket closes only sockets a script opened; any other number is left alone.
  CloseScriptSocket(Arg(0).ToInt());
  return 0;
}

int32_t TagIntToNetstr::Execute() {
  uint32_t v = static_cast<uint32_t>(Arg(0).ToInt());
  int width = Arg(1).ToInt();
  char b[4];
  // Big-endian: 0x01020304 gives bytes 01 02 03 04 with width 4, and 03 04 with width 2. Any other
  // width returns -1 and writes nothing.
  if (width == 2) {
    b[0] = static_cast<char>(v >> 8);
    b[1] = static_cast<char>(v);
  } else if (width == 4) {
    b[0] = static_cast<char>(v >> 24);
    b[1] = static_cast<char>(v >> 16);
    b[2] = static_cast<char>(v >> 8);
    b[3] = static_cast<char>(v);
  } else {
    return -1;
  }
  Arg(2).SetStrN(b, static_cast<size_t>(width));
  return 0;
}

int32_t TagNetstrToInt::Execute() {
  const TagVar &s = Arg(0);
  if (s.Type() != VT_STR) return -1;
  int pos = Arg(1).ToInt(), width = Arg(2).ToInt();
  if (width != 2 && width != 4) return -2;
  // The terminating zero counts as part of the string.
  if (pos < 0 || static_cast<int64_t>(pos) + width > s.StrSize()) return -3;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.CStr()) + pos;
  // A 2-byte value is sign-extended: bytes FF FE give -2, not 65534.
  int32_t v = width == 2 ? static_cast<int16_t>(p[0] << 8 | p[1])
                         : static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 |
                                                static_cast<uint32_t>(p[1]) << 16 |
                                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
  Arg(3).SetInt(v);
  return 0;
}

}  // namespace zadiz::net
