/*
 * The remote monitor server: a listener thread accepts TCP connections, checks each address
 * against the allow list and registers up to maxConn of them, one per client address. A server
 * thread passes over a snapshot of the connections, sleeping 80 ms between passes, and answers
 * each complete fixed-size request with a reply built from that connection's change table and the
 * model's texts. Connections are held by shared_ptr, so Disconnect can drop one from conns_ under
 * lock_ while the server thread's copy keeps the socket open until its pass ends. The destructor
 * sets stop_ and joins both threads before clearing conns_; the listen thread closes the listening
 * socket on its way out.
 */
#include "monitor/RemoteCtrl.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "log/Log.h"
#include "log/Logf.h"
#include "log/ShowError.h"
#include "monitor/ChangeTable.h"
#include "monitor/Monitor.h"
#include "platform/Platform.h"
#include "platform/Sockets.h"

namespace {

constexpr int kBacklog = 10;
// The listen thread returns to its stop_ check at least this often.
constexpr int kListenWaitMs = 120;
// Pause after each server pass.
constexpr int kPassMs = 80;
constexpr uint64_t kRefusalLogMs = 60000;  // a refused address is logged at most this often
// Limit on refused addresses tracked by NoteRefused.
constexpr size_t kRefusedKept = 1024;
constexpr int kOutOfFdsWaitMs = 100;

// Steady clock, so idle timeouts and refusal intervals do not move when the wall clock is set.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Little-endian 16 bits: 300 (0x012C) gives 0x2C, 0x01.
void Put16(char *p, int v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

// One client: its socket (closed when the last holder lets go, so the number is never reused
// while the server thread still works on it) and its change table.
class TagRemoteConn {
public:
  TagRemoteConn(int fd, std::string ip, const TagMonitor &model)
      : fd(fd), ip(std::move(ip)), table(model) {}
  ~TagRemoteConn() { zadiz::net::CloseSocket(fd); }
  const int fd;
  const std::string ip;
  std::atomic<bool> alive{true};
  // Starts at creation, so a console that never polls is dropped idleMs_ after connecting.
  std::atomic<uint64_t> lastPollMs{NowMs()};
  TagChangeTable table;  // used by the server thread only
};

TagAddressAllowList::TagAddressAllowList(std::string_view list, std::string *bad) {
  size_t pos = 0;
  // Uses <= so a trailing empty entry is still visited; setting pos to size + 1 ends the loop.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string entry(list.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
    pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      ranges_.push_back({0, 0});
      continue;
    }
    int bits = 32;
    size_t slash = entry.find('/');
    bool ok = true;
    if (slash != std::string::npos) {
      std::string b = entry.substr(slash + 1);
      // At most two digits, so stoi cannot overflow; the range check follows.
      ok = !b.empty() && b.size() <= 2 && b.find_first_not_of("0123456789") == std::string::npos;
      bits = ok ? std::stoi(b) : 0;
      ok = ok && bits <= 32;
      entry.resize(slash);
    }
    in_addr a{};
    if (ok && inet_pton(AF_INET, entry.c_str(), &a) == 1) {
      // /0 is handled apart because shifting a 32-bit value by 32 is undefined.
      uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
      ranges_.push_back({ntohl(a.s_addr) & mask, mask});
    } else if (bad) {
      if (!bad->empty()) bad->push_back(',');
      bad->append(entry);
    }
  }
}

// An address that does not parse is refused, and an empty list refuses every address.
bool TagAddressAllowList::Allows(const std::string &dotted) const {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return false;
  uint32_t v = ntohl(a.s_addr);
  for (const Range &r : ranges_)
    if ((v & r.mask) == r.net) return true;
  return false;
}

// With maxConn <= 0, or when the listener cannot be opened, no thread starts and the object only
// holds settings.
TagRemoteCtrl::TagRemoteCtrl(const TagMonitor &model, const TagRemoteSettings &settings,
                             bool english, std::function<void(const std::string &)> panel)
    : model_(model),
      lineCount_(model.LineCount()),
      maxConn_(settings.maxConn),
      english_(english),
      panel_(std::move(panel)),
      reply_(kReplyBufferSize),
      idleMs_(settings.idleMs) {
  std::string bad;
  allow_ = TagAddressAllowList(settings.allow, &bad);
  if (!bad.empty()) WriteLogf(WriteLogAlways, "MONITOR_ALLOW: ignored '%s'", bad.c_str());
  if (maxConn_ <= 0) return;
  int err = 0;
  int fd = zadiz::net::OpenListener(settings.port, kBacklog, &err);
  if (fd < 0) {
    char text[160];
    if (fd == zadiz::net::kListenBindFailed)
      std::snprintf(text, sizeof text, "Error #%d occurred while bind socket! port=[%d]", err,
                    settings.port);
    else
      std::snprintf(text, sizeof text, "Error #%d occurred while creating socket!!", err);
    ShowError(text, fd == zadiz::net::kListenBindFailed ? "Server: bind()..." : "InitTcp");
    return;
  }
  listenFd_ = fd;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // With port 0 the system picks the port; getsockname reports the one actually bound.
  port_ = getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port)
                                                                       : settings.port;
  WriteLogf(WriteLog, "hTcpSocket=%d...", fd);
  listenThread_ = std::thread([this] { ListenThread(); });
  serverThread_ = std::thread([this] { ServerThread(); });
  WriteLogAlways("MonitorServer Running.");
  ShowCount();
}

// Both threads are joined before conns_ is cleared, so neither touches a connection being
// destroyed.
TagRemoteCtrl::~TagRemoteCtrl() {
  stop_.store(true);
  if (listenThread_.joinable()) listenThread_.join();
  if (serverThread_.joinable()) serverThread_.join();
  {
    std::lock_guard<std::mutex> g(lock_);
    conns_.clear();
  }
  WriteLog("~TagRemoteCtrl.");
}

int TagRemoteCtrl::ConnectionCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(conns_.size());
}

void TagRemoteCtrl::SetStatusText(std::string_view text) {
  std::lock_guard<std::mutex> g(lock_);
  // Longer text is cut to kStatusMax - 1 bytes plus the NUL.
  size_t n = std::min(text.size(), kStatusMax - 1);
  std::memcpy(status_, text.data(), n);
  status_[n] = '\0';
}

// Must be called without lock_ held: ConnectionCount takes it.
void TagRemoteCtrl::ShowCount() {
  if (!panel_) return;
  char text[120];
  std::snprintf(
      text, sizeof text,
      english_ ? "MonitorServer Running, Conn Num: %d" : "远程监控服务已经启动, 当前连接数: %d",
      ConnectionCount());
  panel_(text);
}

void TagRemoteCtrl::ListenThread() {
  WriteLogf(WriteLog, "TagRemoteCtrl::ListenTcpThread(hd=%d)...", listenFd_);
  bool outOfFdsLogged = false;
  while (!stop_.load()) {
    // A timeout or error just loops back to the stop_ check.
    if (zadiz::net::WaitReadable(listenFd_, kListenWaitMs) <= 0) continue;
    std::string ip;
    int port = 0;
    bool outOfFds = false;
    int fd = zadiz::net::Accept(listenFd_, &ip, &port, &outOfFds);
    // Logged once until the next successful accept; the sleep keeps the loop from spinning while
    // descriptors stay exhausted.
    if (outOfFds) {
      if (!outOfFdsLogged)
        WriteLogAlways("Monitor: out of file descriptors, connections are closed unserved");
      outOfFdsLogged = true;
      SleepMs(kOutOfFdsWaitMs);
      continue;
    }
    if (fd < 0) continue;
    outOfFdsLogged = false;
    WriteLogf(WriteLog, "remoteAddr: '%s:%d'", ip.c_str(), port);
    WriteLogf(WriteLog, "ListenConnect(hd=%d, ip=%s)...", fd, ip.c_str());
    if (!allow_.Allows(ip)) {
      NoteRefused(ip);
      zadiz::net::CloseSocket(fd);
      continue;
    }
    if (!AddConnection(fd, ip)) zadiz::net::CloseSocket(fd);
  }
  zadiz::net::CloseSocket(listenFd_);
  WriteLog("TagRemoteCtrl::ListenTcpThread() End.");
}

// An address that may not connect could otherwise push the whole main log out by connecting
// over and over: each address is logged at most once a minute, with the refusals in between.
void TagRemoteCtrl::NoteRefused(const std::string &ip) {
  // Pruning runs only when the table is full and a new address arrives; it drops entries last
  // logged a minute or more ago.
  const uint64_t now = NowMs();
  if (refused_.size() >= kRefusedKept && !refused_.count(ip))
    for (auto it = refused_.begin(); it != refused_.end();)
      it = now - it->second.loggedMs >= kRefusalLogMs ? refused_.erase(it) : std::next(it);
  auto it = refused_.find(ip);
  if (it == refused_.end()) {
    // Still full after pruning: this address is neither tracked nor logged.
    if (refused_.size() >= kRefusedKept) return;  // logged once a minute by the addresses kept
    // The first refusal logs at once; later ones are counted in since until a minute has passed.
    refused_[ip].loggedMs = now;
    WriteLogf(WriteLogAlways, "Monitor refused: %s (not in MONITOR_ALLOW)", ip.c_str());
    return;
  }
  Refusals &r = it->second;
  ++r.since;
  if (now - r.loggedMs < kRefusalLogMs) return;
  WriteLogf(WriteLogAlways, "Monitor refused: %s (not in MONITOR_ALLOW), %llu times", ip.c_str(),
            static_cast<unsigned long long>(r.since));
  r.loggedMs = now;
  r.since = 0;
}

// Returns false when the descriptor is already registered or maxConn is reached; the caller then
// closes it.
bool TagRemoteCtrl::AddConnection(int fd, const std::string &ip) {
  WriteLogf(WriteLog, "%s", ip.c_str());
  // One connection per client address: a newcomer replaces the old one.
  int old = -1;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto &[ofd, conn] : conns_)
      if (conn->ip == ip) old = ofd;
  }
  // Called outside lock_, since Disconnect takes it; removing the old connection also frees its
  // slot for the check below.
  if (old >= 0) Disconnect(old);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (conns_.count(fd) || static_cast<int>(conns_.size()) >= maxConn_) return false;
    conns_[fd] = std::make_shared<TagRemoteConn>(fd, ip, model_);
  }
  ShowCount();
  WriteLogf(WriteLog, "Monitor Conneted: %s, hd=%d", ip.c_str(), fd);
  return true;
}

void TagRemoteCtrl::Disconnect(int fd) {
  std::string ip;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    ip = it->second->ip;
    it->second->alive.store(false);
    // Wakes the peer now; the socket itself closes when the server thread lets go of it.
    shutdown(fd, SHUT_RDWR);
    conns_.erase(it);
  }
  WriteLogf(WriteLog, "Monitor Disconneted: %s", ip.c_str());
  ShowCount();
}

void TagRemoteCtrl::ServerThread() {
  WriteLog("RemoteCtrlThread()...");
  // Snapshot taken under lock_, then served without it, so accepts and disconnects are not held up
  // by sends.
  std::vector<std::shared_ptr<TagRemoteConn>> pass;
  while (!stop_.load()) {
    pass.clear();
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const auto &[fd, conn] : conns_) pass.push_back(conn);
    }
    for (const auto &conn : pass) {
      if (stop_.load()) break;
      if (!conn->alive.load()) {
        Disconnect(conn->fd);
        // A disconnect ends the pass; the remaining connections are served in the next one.
        break;
      }
      // An idleMs_ of 0 or less disables the idle check.
      if (idleMs_ > 0 && NowMs() - conn->lastPollMs.load() >= uint64_t(idleMs_)) {
        WriteLogf(WriteLog, "Monitor idle: %s, no poll for %d ms", conn->ip.c_str(), idleMs_);
        Disconnect(conn->fd);
        break;
      }
      Serve(*conn);
    }
    pass.clear();
    SleepMs(kPassMs);
  }
  WriteLog("RemoteCtrlThread() End.");
}

void TagRemoteCtrl::Serve(TagRemoteConn &conn) {
  if (zadiz::net::IsReadable(conn.fd) <= 0) return;
  char request[kRequestSize];
  ssize_t got = recv(conn.fd, request, sizeof request, MSG_DONTWAIT);
  // End of stream or a hard error marks the connection dead; the next pass disconnects it.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    conn.alive.store(false);
    return;
  }
  // A short request is consumed without updating lastPollMs, so it counts towards the idle
  // timeout.
  if (got != static_cast<ssize_t>(kRequestSize)) return;  // a short request gets no reply
  conn.lastPollMs.store(NowMs());

  char status[kStatusMax];
  {
    std::lock_guard<std::mutex> g(lock_);
    std::memcpy(status, status_, sizeof status);
  }
  char *buf = reply_.data();
  // reply_ is one buffer used only by the server thread.
  size_t off = BuildReply(model_, conn.table, status, buf);
  // Never waits: a console that stops reading is dropped instead of stalling the others.
  ssize_t sent = send(conn.fd, buf, off, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial send counts as failure too.
  if (sent != static_cast<ssize_t>(off)) conn.alive.store(false);
}

// Layout: 4-byte little-endian length not counting itself, 2-byte line count, records of line (2),
// field, fg, bg and NUL-ended text, then FF FF FF 0 0 and the NUL-ended status. E.g. one record
// "ab" and an empty status: 6 + 5 + 3 + 5 + 1 = 20 bytes, length 16.
size_t TagRemoteCtrl::BuildReply(const TagMonitor &model, TagChangeTable &table, const char *status,
                                 char *buf) {
  size_t off = 6;
  // The lambda returns false once off reaches kReplyCap.
  table.TakeChanges([&](int line, int field, int fg, int bg) {
    Put16(buf + off, line);
    buf[off + 2] = static_cast<char>(field);
    buf[off + 3] = static_cast<char>(fg);
    buf[off + 4] = static_cast<char>(bg);
    off += 5;
    // The text ends at its first zero byte: the console reads up to the terminator.
    size_t n = model.CopyText(line, field, buf + off, kFieldTextMax + 1);
    // CopyText writes at most kFieldTextMax bytes; strnlen then cuts at an embedded zero.
    n = strnlen(buf + off, n);
    buf[off + n] = '\0';
    off += n + 1;
    return off < kReplyCap;
  });
  const char end[5] = {'\xFF', '\xFF', '\xFF', 0, 0};
  std::memcpy(buf + off, end, sizeof end);
  off += sizeof end;
  size_t n = strnlen(status, kStatusMax - 1);
  std::memcpy(buf + off, status, n);
  buf[off + n] = '\0';
  off += n + 1;
  int32_t length = static_cast<int32_t>(off - 4);
  buf[0] = static_cast<char>(length & 0xFF);
  buf[1] = static_cast<char>((length >> 8) & 0xFF);
  buf[2] = static_cast<char>((length >> 16) & 0xFF);
  buf[3] = static_cast<char>((length >> 24) & 0xFF);
  Put16(buf + 4, table.LineCount());
  return off;
}
