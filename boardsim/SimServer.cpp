/*
 * Simulates a board server. It listens on a TCP port for clients that speak the framed protocol,
 * and on an optional Unix control socket through which a local tool plays the far end. The
 * constructor builds the device table from the configuration, Bind opens the sockets, and Run
 * polls everything on one thread until Stop sets the flag and writes to the wake pipe. Each client
 * must log in first; after that, Handle decodes and checks every request before Act, Media or
 * Video carry it out. Answers and events are queued as frames in the client's out buffer. Timers
 * keyed by device index and a generation counter stand in for play, record, fax and answer
 * durations, scaled by speed_.
 */
#include "boardsim/SimServer.h"

#include "boardsim/SimMediaFiles.h"
#include "boardsim/SimShared.h"
#include "xms/acs/AcsNames.h"
#include "xms/acs/AcsWire.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zadiz::acs;
using zadiz::boardsim::DevText;
using zadiz::boardsim::SimNowMs;

namespace {
// 8 MiB (8388608 bytes) of unsent output per client.
constexpr size_t kMaxOutput = 8u << 20;  // a client that stops reading is dropped
constexpr size_t kMaxCtlLine = 4096;

// fmt may use up to two %s, filled from a and b in that order.
void Log(const char *fmt, const std::string &a = {}, const std::string &b = {}) {
  std::fprintf(stderr, "zadiz-boardsim: ");
  std::fprintf(stderr, fmt, a.c_str(), b.c_str());
  std::fputc('\n', stderr);
}

// Line devices carry calls: every VoIP channel, plus interface channels of the listed signalling
// subtypes. Their indices are also kept in lines_.
bool IsLineChannel(int16_t kind, int16_t sub) {
  if (kind == ACS_KIND_VOIP) return true;
  if (kind != ACS_KIND_INTERFACE_CH) return false;
  switch (sub) {
    case ACS_CH_TRUNK:
    case ACS_CH_USER:
    case ACS_CH_HIZ:
    case ACS_CH_CAS:
    case ACS_CH_DSS1:
    case ACS_CH_SS7_TUP:
    case ACS_CH_SS7_ISUP: return true;
    default: return false;
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A steady clock, so changes to the wall clock move no timer or login deadline.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Gives "?" when the peer address cannot be read; only IPv4 is decoded.
std::string PeerAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

constexpr uint64_t kMaxLoginDelayMs = 30000;
constexpr uint64_t kForgetFailuresMs = 600000;  // an address quiet this long starts afresh

// Empty data just creates or truncates the file, which is how a fax path is checked before use.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}
}  // namespace

// Per-connection state: in holds received bytes not yet framed, out holds encoded frames not yet
// sent, and id is what device owner fields refer to.
struct SimServer::Client {
  int fd = -1;
  int id = 0;
  bool loggedIn = false;
  bool dropping = false;  // send what is queued, then close
  std::string user;
  std::string peer;         // the client's address, for counting login failures
  uint64_t acceptedMs = 0;  // it must log in within the login timeout from here
  uint64_t refuseAtMs = 0;  // a refused login is answered (and the client dropped) at this time
  std::vector<uint8_t> in, out;
};

// A control connection carries one command line, gets one answer and is then closed once done is
// set.
struct SimServer::CtlClient {
  int fd = -1;
  std::string in, out;
  bool done = false;
};

// Specs are sorted by module so that each module's devices form one contiguous run in devs_;
// Discover walks devs_ in that order. For example, groups voice x2, trunk x2, voice x1 become
// voice channels 0 to 2, trunk channels 0 and 1, then board 0.
SimServer::SimServer(const SimConfig &cfg) : cfg_(cfg), evt_(std::make_unique<AcsEvent>()) {
  std::vector<SimDspSpec> dsps = cfg.dsps;
  std::sort(dsps.begin(), dsps.end(),
            [](const SimDspSpec &a, const SimDspSpec &b) { return a.module < b.module; });
  for (const SimDspSpec &d : dsps) {
    dspModules_.push_back(d.module);
    // Devices are reported kind by kind in the order the kinds first appear; channel numbers
    // run on within a kind across groups.
    std::vector<int16_t> kinds;
    for (const SimDeviceGroup &g : d.groups)
      if (std::find(kinds.begin(), kinds.end(), g.kind) == kinds.end()) kinds.push_back(g.kind);
    kinds.push_back(ACS_KIND_BOARD);
    for (int16_t kind : kinds) {
      int16_t ch = 0;
      auto add = [&](int16_t sub) {
        Dev dev;
        dev.id.m_s16DeviceMain = kind;
        dev.id.m_s16DeviceSub = sub;
        dev.id.m_s8ModuleID = int8_t(d.module);
        dev.id.m_s16ChannelID = ch++;
        dev.line = IsLineChannel(kind, sub);
        if (dev.line) lines_.push_back(devs_.size());
        devs_.push_back(dev);
      };
      if (kind == ACS_KIND_BOARD) {
        add(0);
        continue;
      }
      for (const SimDeviceGroup &g : d.groups)
        if (g.kind == kind)
          for (int i = 0; i < g.count; ++i) add(g.sub);
    }
  }
}

// The control socket's file is unlinked here so that the next Bind finds no stale path.
SimServer::~SimServer() {
  for (auto &c : clients_) ::close(c->fd);
  for (auto &c : ctlClients_) ::close(c->fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (ctlFd_ >= 0) {
    ::close(ctlFd_);
    ::unlink(ctlPath_.c_str());
  }
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
  if (spareFd_ >= 0) ::close(spareFd_);
}

bool SimServer::Bind(const std::string &addr, int port, const std::string &ctlPath,
                     std::string &error) {
  // The wake pipe is made first so that Stop can always interrupt poll once Bind has succeeded.
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "pipe failed";
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    error = "bad listen address '" + addr + "' (IPv4 dotted form expected)";
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0) {
    error = std::string("cannot listen on ") + addr + ":" + std::to_string(port) + ": " +
            std::strerror(errno);
    return false;
  }
  // spareFd_ reserves one descriptor for ShedAtDescriptorLimit.
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  socklen_t len = sizeof sa;
  // With port 0 the kernel chooses the port; getsockname reads it back into port_.
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  SetNonBlocking(listenFd_);
  if (!ctlPath.empty()) {
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    if (ctlPath.size() >= sizeof su.sun_path) {
      error = "control socket path too long";
      return false;
    }
    std::memcpy(su.sun_path, ctlPath.c_str(), ctlPath.size() + 1);
    ::unlink(ctlPath.c_str());  // a socket left by an earlier run
    ctlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the user running the simulator may act as the far end.
    mode_t old = ::umask(077);
    bool bound = ctlFd_ >= 0 && ::bind(ctlFd_, reinterpret_cast<sockaddr *>(&su), sizeof su) == 0;
    ::umask(old);
    if (!bound || ::listen(ctlFd_, 8) != 0) {
      error = "cannot create control socket " + ctlPath + ": " + std::strerror(errno);
      return false;
    }
    ctlPath_ = ctlPath;
    SetNonBlocking(ctlFd_);
  }
  return true;
}

// stop_ alone would only be seen after poll returns; the byte in the wake pipe makes it return at
// once.
void SimServer::Stop() {
  stop_ = true;
  if (wakeFds_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t k = ::write(wakeFds_[1], &b, 1);
  }
}

void SimServer::Run() {
  std::vector<pollfd> fds;
  while (!stop_) {
    fds.clear();
    // Fixed slots come first: 0 wake pipe, 1 listener, 2 control listener (no events when it is
    // absent). Then clients at 3 + i, then control clients after them.
    fds.push_back({wakeFds_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({ctlFd_, short(ctlFd_ >= 0 ? POLLIN : 0), 0});
    // A client whose refusal is being held back is not read: it waits out its delay.
    for (auto &c : clients_)
      fds.push_back(
          {c->fd, short((c->refuseAtMs ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT)), 0});
    for (auto &c : ctlClients_)
      fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // Sleeps no longer than the next timer, login deadline or delayed refusal, and never more than
    // 1000 ms.
    int timeout = std::min(PollTimeoutMs(), ConnectionTimeoutMs());
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    // Timers run on every wake-up, whichever descriptor caused it.
    RunTimers();
    if (fds[0].revents) {
      char buf[64];
      while (::read(wakeFds_[0], buf, sizeof buf) > 0) {}
    }
    // This equals clients_.size() at poll time, which keeps each client matched to its own pollfd
    // entry.
    size_t nClients = fds.size() - 3 - ctlClients_.size();
    size_t nCtl = ctlClients_.size();
    // Work back to front so that dropping one keeps the indices of the others.
    for (size_t i = nClients; i-- > 0;) {
      short ev = fds[3 + i].revents;
      Client &c = *clients_[i];
      bool ok = true;
      if (ev & (POLLIN | POLLHUP | POLLERR)) ok = ReadClient(c);
      if (ok && !c.out.empty()) WriteClient(c);
      // A client is dropped on a read error or EOF, once a drop it asked for has drained its
      // queue, or when its queue passes kMaxOutput.
      if (!ok || (c.dropping && c.out.empty()) || c.out.size() > kMaxOutput) DropClient(i);
    }
    for (size_t i = nCtl; i-- > 0;) {
      short ev = fds[3 + nClients + i].revents;
      CtlClient &c = *ctlClients_[i];
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[1024];
        // A single read per wake-up; EOF still lets a line that is already buffered be answered.
        ssize_t k = ::read(c.fd, buf, sizeof buf);
        if (k <= 0)
          c.done = true;
        else
          c.in.append(buf, size_t(k));
        // Only the first line is answered; anything after it is discarded with the rest of the
        // buffer.
        size_t nl = c.in.find('\n');
        if (nl != std::string::npos) {
          c.out = Control(c.in.substr(0, nl));
          c.in.clear();
        } else if (c.in.size() > kMaxCtlLine) {
          c.out = "ERR command too long\n";
          c.in.clear();
        }
      }
      if (!c.out.empty()) {
        ssize_t k = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (k > 0) c.out.erase(0, size_t(k));
        if (k < 0 && errno != EAGAIN) c.done = true;
        if (c.out.empty()) c.done = true;  // one command per connection
      }
      if (c.done) {
        ::close(c.fd);
        ctlClients_.erase(ctlClients_.begin() + long(i));
      }
    }
    // Accepting and expiring change the client list, so they come after the polled clients.
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents & POLLIN) AcceptCtl();
    ExpireConnections();
  }
}

// Accepts until the listener would block, so one readiness covers every connection waiting in the
// backlog.
void SimServer::Accept() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) ShedAtDescriptorLimit(listenFd_);
      return;
    }
    size_t pending = 0;
    for (auto &c : clients_) pending += c->loggedIn ? 0 : 1;
    // Once maxPendingLogins connections are waiting to log in, each new one replaces the oldest of
    // them; logged-in clients are never shed here.
    if (pending >= size_t(cfg_.maxPendingLogins)) {
      // The oldest connection still waiting to log in makes room for the newcomer.
      for (size_t i = 0; i < clients_.size(); ++i)
        if (!clients_[i]->loggedIn) {
          Log("client %s: dropped, too many connections waiting to log in",
              std::to_string(clients_[i]->id));
          DropClient(i);
          break;
        }
    }
    // A successful accept re-arms the descriptor-limit log message for the next shortage.
    fdLimitLogged_ = false;
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->id = nextClientId_++;
    c->peer = PeerAddress(fd);
    c->acceptedMs = NowMs();
    clients_.push_back(std::move(c));
  }
}

// Out of descriptors, the waiting connection cannot be accepted and keeps the listening socket
// readable: without this the loop would spin. The spare descriptor lets it be accepted and closed.
void SimServer::ShedAtDescriptorLimit(int fromFd) {
  if (!fdLimitLogged_) {
    Log("out of file descriptors: new connections are refused until some close");
    fdLimitLogged_ = true;
  }
  // Closing the spare frees one descriptor, so the waiting connection can be accepted and closed
  // at once. The spare is then opened again for next time.
  if (spareFd_ >= 0) {
    ::close(spareFd_);
    int fd = ::accept4(fromFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
}

// Returns the time to the earliest delayed refusal or login deadline, capped at 1000 ms and 0 when
// one is overdue. For example, accepted at 1000 with a 5000 ms login timeout and now at 3000, the
// deadline is 3000 ms away and 1000 is returned.
int SimServer::ConnectionTimeoutMs() const {
  uint64_t now = NowMs(), next = UINT64_MAX;
  for (const auto &c : clients_) {
    if (c->refuseAtMs) next = std::min(next, c->refuseAtMs);
    if (!c->loggedIn) next = std::min(next, c->acceptedMs + uint64_t(cfg_.loginTimeoutMs));
  }
  if (next == UINT64_MAX) return 1000;
  return next <= now ? 0 : int(std::min<uint64_t>(next - now, 1000));
}

void SimServer::ExpireConnections() {
  uint64_t now = NowMs();
  for (size_t i = clients_.size(); i-- > 0;) {
    Client &c = *clients_[i];
    // The delayed refusal goes out now. If it can be sent in full the client is dropped at once;
    // otherwise Run drops it once its queue drains, since Error set dropping.
    if (c.refuseAtMs && now >= c.refuseAtMs) {
      c.refuseAtMs = 0;
      // The password is never written, not even when it is wrong.
      Error(c, ACS_ERR_LOGIN, "login refused for user '" + c.user + "'");
      c.user.clear();
      WriteClient(c);
      if (c.out.empty()) DropClient(i);
    } else if (!c.loggedIn && !c.refuseAtMs && !c.dropping &&
               now - c.acceptedMs >= uint64_t(cfg_.loginTimeoutMs)) {
      Log("client %s: no login in time, closed", std::to_string(c.id));
      DropClient(i);
    }
  }
}

void SimServer::AcceptCtl() {
  for (;;) {
    int fd = ::accept4(ctlFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) ShedAtDescriptorLimit(ctlFd_);
      return;
    }
    auto c = std::make_unique<CtlClient>();
    c->fd = fd;
    ctlClients_.push_back(std::move(c));
  }
}

// Returns false on EOF, on a hard socket error, or when the client lets its answers pile up. Bytes
// are taken until the socket would block.
bool SimServer::ReadClient(Client &c) {
  uint8_t buf[16384];
  for (;;) {
    ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
    if (k == 0) return false;
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return false;
    }
    if (c.dropping) continue;  // input after a protocol error is discarded
    c.in.insert(c.in.end(), buf, buf + k);
    Frame f;
    int t = 0;
    while (!c.dropping && !c.refuseAtMs && c.out.size() <= kMaxOutput &&
           (t = TakeFrame(c.in, f)) == 1) {
      // A handler that returned false has already queued an error, so the rest of the buffered
      // input is thrown away.
      if (!Handle(c, f.type, f.seq, f.payload)) {
        c.in.clear();
        break;
      }
    }
    if (!c.dropping && t < 0) {
      Error(c, ACS_ERR_PROTOCOL, "malformed frame header");
      c.in.clear();
    }
    // Checked per request, not after the read loop: a client that floods requests and never
    // reads its answers would otherwise grow its queue without bound before the check.
    if (c.out.size() > kMaxOutput) {
      Log("client %s: does not read its answers, closed", std::to_string(c.id));
      return false;
    }
    if (c.refuseAtMs) break;  // the rest waits for the delayed refusal
  }
  return true;
}

void SimServer::WriteClient(Client &c) {
  while (!c.out.empty()) {
    ssize_t k = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k < 0 && errno != EAGAIN) c.out.clear(), c.dropping = true;
      return;
    }
    c.out.erase(c.out.begin(), c.out.begin() + k);
  }
}

// Erasing shifts every later index, which is why callers walk clients_ from the back.
void SimServer::DropClient(size_t index) {
  Client &c = *clients_[index];
  if (c.loggedIn) Log("client %s: closed", std::to_string(c.id));
  ReleaseDevices(c.id);
  ::close(c.fd);
  clients_.erase(clients_.begin() + long(index));
}

// Resets every device the client owned to closed and free, like MSG_CLOSE_DEVICE but without
// sending any events.
void SimServer::ReleaseDevices(int clientId) {
  for (Dev &d : devs_)
    if (d.owner == clientId) {
      DropMember(size_t(&d - devs_.data()));
      d.members.clear();
      d.open = 0;
      d.owner = 0;
      d.state = ACS_STATE_FREE;
      d.links.clear();
      d.playing = d.recording = d.faxing = false;
      d.h324On = d.playing3gp = d.recording3gp = false;
      d.id.m_s32Serial = d.id.m_s32Session = 0;
    }
}

SimServer::Client *SimServer::ClientById(int id) {
  for (auto &c : clients_)
    if (c->id == id) return c.get();
  return nullptr;
}

// Only queues the frame; bytes go out later in WriteClient.
void SimServer::Send(Client &c, uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f = MakeFrame(type, seq, payload);
  c.out.insert(c.out.end(), f.begin(), f.end());
}

void SimServer::Reply(Client &c, uint32_t seq, int32_t result) {
  Writer w;
  w.I32(result);
  Send(c, MSG_REPLY, seq, w.Buffer());
}

// Errors carry sequence 0 and end the connection: dropping makes the server discard later input
// and close once the queue is sent.
void SimServer::Error(Client &c, int32_t code, const std::string &text) {
  Writer w;
  w.I32(code);
  w.Text(text);
  Send(c, MSG_ERROR, 0, w.Buffer());
  c.dropping = true;
  Log("client %s: %s, dropped", std::to_string(c.id), text);
}

// All events share one buffer, so each must be sent before the next NewEvent call. Only the header
// up to m_Devices is cleared; the device array is filled as far as m_u16DeviceCount.
AcsEvent &SimServer::NewEvent(int32_t type, const AcsDeviceId &dev) {
  AcsEvent *e = evt_.get();
  std::memset(static_cast<void *>(e), 0, offsetof(AcsEvent, m_Devices));
  e->m_s32EventType = type;
  e->m_DeviceID = dev;
  return *e;
}

void SimServer::SendEvent(Client &c) {
  Writer w;
  EncodeEvent(*evt_, w);
  Send(c, MSG_EVENT, 0, w.Buffer());
}

// Nothing is sent when the owner has no live client, for example a device that is not open.
void SimServer::SendEventToOwner(const Dev &d) {
  if (Client *c = ClientById(d.owner)) SendEvent(*c);
}

// Matches on kind, subtype, module and channel only; serial and session are ignored.
SimServer::Dev *SimServer::FindDev(const AcsDeviceId &id) {
  for (Dev &d : devs_)
    if (d.id.m_s16DeviceMain == id.m_s16DeviceMain && d.id.m_s16DeviceSub == id.m_s16DeviceSub &&
        d.id.m_s8ModuleID == id.m_s8ModuleID && d.id.m_s16ChannelID == id.m_s16ChannelID)
      return &d;
  return nullptr;
}

// Sends, for each module, a start event, one QUERY_DEVICE per run of one kind (a run longer than
// ACS_MAX_EVT_DEVICES is split), and an end event, followed by a final QUERY_DEVICE_END. Serial
// and session are zeroed so the list shows no open state.
void SimServer::Discover(Client &c) {
  size_t i = 0;
  for (int module : dspModules_) {
    AcsDeviceId dspId;
    dspId.m_s16DeviceMain = ACS_KIND_BOARD;
    dspId.m_s8ModuleID = int8_t(module);
    NewEvent(ACS_EVT_QUERY_ONE_DSP_START, dspId);
    SendEvent(c);
    while (i < devs_.size() && devs_[i].id.m_s8ModuleID == module) {
      // One QUERY_DEVICE per run of devices of one kind.
      AcsEvent &e = NewEvent(ACS_EVT_QUERY_DEVICE, dspId);
      e.m_DeviceID.m_s16DeviceMain = devs_[i].id.m_s16DeviceMain;
      int16_t kind = devs_[i].id.m_s16DeviceMain;
      while (i < devs_.size() && devs_[i].id.m_s8ModuleID == module &&
             devs_[i].id.m_s16DeviceMain == kind && e.m_u16DeviceCount < ACS_MAX_EVT_DEVICES) {
        AcsDeviceId id = devs_[i].id;
        id.m_s32Serial = id.m_s32Session = 0;
        e.m_Devices[e.m_u16DeviceCount++] = id;
        ++i;
      }
      SendEvent(c);
    }
    NewEvent(ACS_EVT_QUERY_ONE_DSP_END, dspId);
    SendEvent(c);
  }
  NewEvent(ACS_EVT_QUERY_DEVICE_END, AcsDeviceId{});
  SendEvent(c);
}

// The login payload is a magic number, a version, the user and password (up to 256 each), then one
// byte and three integers that are read but not used. Leftover bytes or a wrong magic count as
// malformed.
bool SimServer::Login(Client &c, uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload) {
  if (type != MSG_OPEN_STREAM) {
    Error(c, ACS_ERR_PROTOCOL, std::string("request ") + MsgName(type) + " before login");
    return false;
  }
  Reader r(payload.data(), payload.size());
  uint32_t magic = r.U32();
  uint16_t version = r.U16();
  std::string user = r.Text(256);
  std::string password = r.Text(256);
  r.U8();
  r.I32();
  r.I32();
  r.I32();
  if (!r.AtEnd() || magic != kMagic) {
    Error(c, ACS_ERR_PROTOCOL, "malformed login");
    return false;
  }
  if (version != kVersion) {
    Error(c, ACS_ERR_VERSION, "protocol version " + std::to_string(version) + " not spoken");
    return false;
  }
  uint64_t now = NowMs();
  LoginFailures &f = failures_[c.peer];
  // An address's failure count is forgotten after 10 minutes without a failure.
  if (f.count > 0 && now - f.lastMs > kForgetFailuresMs) f = LoginFailures{};
  if (user != cfg_.user || password != cfg_.password) {
    // Guessing is slowed per address: each refusal waits twice as long as the one before.
    ++f.count;
    f.lastMs = now;
    uint64_t delay = uint64_t(cfg_.loginDelayMs);
    // With loginDelayMs 1000 the refusals wait 1000, 2000, 4000 ms and so on; a sixth would be
    // 32000, which is capped to 30000.
    for (int i = 1; i < f.count && delay < kMaxLoginDelayMs; ++i) delay *= 2;
    delay = std::min(delay, kMaxLoginDelayMs);
    Log(("client %s: login refused for user '%s' from " + c.peer + " (" + std::to_string(f.count) +
         (f.count == 1 ? " failure" : " failures") + " from this address, answered in " +
         std::to_string(delay) + " ms)")
            .c_str(),
        std::to_string(c.id), user);
    c.user = user;
    c.refuseAtMs = now + delay;
    c.in.clear();
    // No answer is sent now. ExpireConnections sends the refusal at refuseAtMs, and Run stops
    // reading this client until then.
    return true;
  }
  failures_.erase(c.peer);
  c.loggedIn = true;
  c.user = user;
  Log("client %s: login as '%s'", std::to_string(c.id), user);
  Reply(c, seq, ACS_OK);
  return true;
}

bool SimServer::Handle(Client &c, uint16_t type, uint32_t seq,
                       const std::vector<uint8_t> &payload) {
  // Until login succeeds, every frame goes to Login.
  if (!c.loggedIn) return Login(c, type, seq, payload);
  Reader r(payload.data(), payload.size());

  AcsDeviceId id{}, id2{};
  Dev *d = nullptr;
  auto needDevice = [&]() {
    id = r.Device();
    d = FindDev(id);
  };
  auto bad = [&]() {
    Error(c, ACS_ERR_PROTOCOL, std::string("malformed ") + MsgName(type));
    return false;
  };
  switch (type) {
    case MSG_OPEN_STREAM: return bad();
    case MSG_CLOSE_STREAM:
      if (!r.AtEnd()) return bad();
      Reply(c, seq, ACS_OK);
      ReleaseDevices(c.id);
      c.dropping = true;
      return true;
    case MSG_GET_DEVICE_LIST:
      if (!r.AtEnd()) return bad();
      Reply(c, seq, ACS_OK);
      Discover(c);
      return true;
    case MSG_OPEN_DEVICE:
      needDevice();
      // Leftover bytes are checked before the device lookup, so a malformed request is always
      // reported as malformed, never as an unknown device.
      if (!r.AtEnd()) return bad();
      if (!d) return Reply(c, seq, ACS_ERR_NO_DEVICE), true;
      // The owner may open its own device again; a device open by another client is refused.
      if (d->open && d->owner != c.id) return Reply(c, seq, ACS_ERR_STATE), true;
      Reply(c, seq, ACS_OK);
      // A device set to fail still gets an OK reply, then a failure event, and stays closed.
      if (d->failOpen) {
        AcsEvent &e = NewEvent(ACS_EVT_UNIFAILURE, id);
        e.m_s32ErrCode = ACS_ERR_FAIL;
        SendEvent(c);
        return true;
      }
      d->open = 2;
      d->owner = c.id;
      d->state = ACS_STATE_FREE;
      // Serial is the device index plus 1 and session is the client id; both go back to 0 on
      // close.
      d->id.m_s32Serial = int32_t(d - devs_.data()) + 1;
      d->id.m_s32Session = c.id;
      NewEvent(ACS_EVT_OPEN_DEVICE, d->id);
      SendEvent(c);
      return true;
    case MSG_CLOSE_DEVICE:
      needDevice();
      if (!r.AtEnd()) return bad();
      if (!d) return Reply(c, seq, ACS_ERR_NO_DEVICE), true;
      if (!d->open || d->owner != c.id) return Reply(c, seq, ACS_ERR_STATE), true;
      Reply(c, seq, ACS_OK);
      NewEvent(ACS_EVT_CLOSE_DEVICE, d->id);
      SendEvent(c);
      DropMember(size_t(d - devs_.data()));
      d->members.clear();
      d->open = 0;
      d->owner = 0;
      d->state = ACS_STATE_FREE;
      d->links.clear();
      d->playing = d->recording = d->faxing = false;
      d->h324On = d->playing3gp = d->recording3gp = false;
      d->id.m_s32Serial = d->id.m_s32Session = 0;
      return true;
    case MSG_RESET_DEVICE:
    case MSG_GET_DEVICE_STATE:
      needDevice();
      if (!r.AtEnd()) return bad();
      if (!d) return Reply(c, seq, ACS_ERR_NO_DEVICE), true;
      if (!d->open || d->owner != c.id) return Reply(c, seq, ACS_ERR_STATE), true;
      Reply(c, seq, ACS_OK);
      if (type == MSG_RESET_DEVICE) {
        NewEvent(ACS_EVT_RESET_DEVICE, d->id);
      } else {
        NewEvent(ACS_EVT_DEVICESTATE, d->id).m_s32State = d->state;
      }
      SendEvent(c);
      return true;
    default: break;
  }

  // The remaining requests are decoded and checked in full before anything is done.
  AcsControl ctl;
  AcsVoipCallData voip;
  Req q;
  Acs3gpProperty &p3a = q.media3gpAudio, &p3b = q.media3gpVideo;
  uint16_t &subType = q.subType;
  int32_t &cause = q.cause;
  std::string &caller = q.caller, &callee = q.callee;
  std::vector<uint8_t> &data = q.data;
  switch (type) {
    case MSG_SET_PARAM:
    case MSG_SEND_IO_DATA:
      needDevice();
      subType = r.U16();
      data = r.Bytes(ACS_MAX_REQ_DATA);
      break;
    case MSG_GET_PARAM:
    case MSG_CONTROL_324:
      needDevice();
      subType = r.U16();
      break;
    case MSG_MAKE_CALLOUT:
      needDevice();
      caller = r.Text(ACS_MAX_NUMBER * 4);
      callee = r.Text(ACS_MAX_NUMBER * 4);
      if (r.U8()) GetVoip(r, voip);
      break;
    case MSG_ALERT_CALL:
    case MSG_ANSWER_CALL:
    case MSG_CLEAR_CONF:
    case MSG_STOP_SEND_FAX:
    case MSG_STOP_RECV_FAX: needDevice(); break;
    case MSG_CLEAR_CALL:
      needDevice();
      cause = r.I32();
      break;
    case MSG_LINK_DEVICE:
    case MSG_UNLINK_DEVICE:
      needDevice();
      id2 = r.Device();
      break;
    case MSG_JOIN_CONF:
    case MSG_LEAVE_CONF:
      needDevice();
      id2 = r.Device();
      q.opt1 = r.U8();
      q.opt2 = r.U8();
      break;
    case MSG_PLAY:
      needDevice();
      GetPlay(r, q.play);
      break;
    case MSG_RECORD:
      needDevice();
      GetRecord(r, q.rec);
      break;
    case MSG_STOP_PLAY:
    case MSG_STOP_RECORD:
    case MSG_STOP_PLAY_3GP:
    case MSG_STOP_RECORD_3GP:
      needDevice();
      GetControl(r, ctl);
      break;
    case MSG_PLAY_3GP:
    case MSG_RECORD_3GP:
      needDevice();
      Get3gp(r, p3a);
      Get3gp(r, p3b);
      break;
    case MSG_SEND_FAX:
    case MSG_RECV_FAX:
      needDevice();
      id2 = r.Device();
      q.file = r.Text(ACS_MAX_FILE);
      q.localId = r.Text(64);
      break;
    default:
      Error(c, ACS_ERR_PROTOCOL, "unknown message type " + std::to_string(type));
      return false;
  }
  if (!r.AtEnd()) return bad();
  if (!d) return Reply(c, seq, ACS_ERR_NO_DEVICE), true;
  if (!d->open || d->owner != c.id) return Reply(c, seq, ACS_ERR_STATE), true;
  Dev *d2 = nullptr;
  // The second device of link, conference and fax requests must also be open and owned by this
  // client.
  if (type == MSG_LINK_DEVICE || type == MSG_UNLINK_DEVICE || type == MSG_JOIN_CONF ||
      type == MSG_LEAVE_CONF || type == MSG_SEND_FAX || type == MSG_RECV_FAX) {
    d2 = FindDev(id2);
    if (!d2) return Reply(c, seq, ACS_ERR_NO_DEVICE), true;
    if (!d2->open || d2->owner != c.id) return Reply(c, seq, ACS_ERR_STATE), true;
  }
  Act(c, seq, type, *d, d2, q);
  return true;
}

// Every state change is reported to the owner as a DEVICESTATE event.
void SimServer::SetState(Dev &d, int32_t state) {
  d.state = state;
  NewEvent(ACS_EVT_DEVICESTATE, d.id).m_s32State = state;
  SendEventToOwner(d);
}

void SimServer::FarEndAnswers(Dev &d) {
  SetState(d, ACS_STATE_CONNECT);
  NewEvent(ACS_EVT_CALLOUT, d.id).m_s32State = 1;
  SendEventToOwner(d);
}

// Raising callGen makes any pending answer timer for this call do nothing. DISCONNECT is reported
// only if the call got past CALLOUT; the device always ends FREE.
void SimServer::ClearCall(Dev &d, int32_t cause) {
  ++d.callGen;
  NewEvent(ACS_EVT_CLEARCALL, d.id).m_s32Value = cause;
  SendEventToOwner(d);
  d.lastCause = cause;
  if (d.state != ACS_STATE_FREE && d.state != ACS_STATE_CALLOUT) SetState(d, ACS_STATE_DISCONNECT);
  SetState(d, ACS_STATE_FREE);
}

void SimServer::DeliverKeys(Dev &d) {
  // Keys from the far end wait in farKeys until something can detect them.
  if (d.farKeys.empty() || !d.open) return;
  if (d.id.m_s16DeviceMain == ACS_KIND_VOIP) {
    // A VoIP channel detects its own keys, one event per key: RTP events, or SIP INFO
    // messages when the far end was told to use them.
    for (char k : d.farKeys) {
      AcsEvent &e = NewEvent(ACS_EVT_RECVIODATA, d.id);
      if (d.sipInfoKeys) {
        e.m_u16DataType = ACS_IO_SIP_INFO;
        std::memcpy(e.m_u8Data, "application/dtmf", 16);
        // The SIP INFO body is the content type followed by "dtmf=" and the key at
        // ACS_SIPINFO_CTYPE_LEN.
        std::snprintf(reinterpret_cast<char *>(e.m_u8Data) + ACS_SIPINFO_CTYPE_LEN, 16, "dtmf=%c",
                      k);
        e.m_u16DataSize = ACS_SIPINFO_SIZE;
      } else {
        e.m_u16DataType = ACS_IO_RTP_DTMF;
        e.m_u8Data[0] = uint8_t(k);
        e.m_u16DataSize = 1;
      }
      SendEventToOwner(d);
    }
    d.farKeys.clear();
    return;
  }
  // A video call's far end sends its keys as H.324 user input once the session runs.
  if (d.video) {
    // H324Of gives SIZE_MAX when no H.324 session is found, and delivery then falls through to the
    // linked voice devices.
    size_t h = H324Of(d);
    if (h != SIZE_MAX) {
      for (char k : d.farKeys) Send324(devs_[h], ACS_324_EVT_UII, 1, {uint8_t(k)});
      d.farKeys.clear();
      return;
    }
  }
  // Otherwise the voice devices that hear the channel detect them.
  bool delivered = false;
  for (size_t to : d.links) {
    Dev &v = devs_[to];
    if (v.id.m_s16DeviceMain != ACS_KIND_VOICE || v.id.m_s16DeviceSub == ACS_VOC_SUB_324 || !v.open)
      continue;
    AcsEvent &e = NewEvent(ACS_EVT_RECVIODATA, v.id);
    e.m_u16DataType = ACS_IO_DTMF;
    // All pending keys go in one event, cut to the size of m_u8Data.
    size_t n = std::min(d.farKeys.size(), sizeof e.m_u8Data);
    std::memcpy(e.m_u8Data, d.farKeys.data(), n);
    e.m_u16DataSize = uint16_t(n);
    SendEventToOwner(v);
    delivered = true;
  }
  // With no listening voice device the keys are kept; linking one later delivers them.
  if (delivered) d.farKeys.clear();
}

void SimServer::Act(Client &c, uint32_t seq, uint16_t type, Dev &d, Dev *d2, const Req &q) {
  const uint16_t subType = q.subType;
  const int32_t cause = q.cause;
  const std::string &caller = q.caller, &callee = q.callee;
  const std::vector<uint8_t> &data = q.data;
  // Media and Video return true for the requests they handle, including the errors they answer.
  if (Media(c, seq, type, d, d2, q) || Video(c, seq, type, d, q)) return;
  switch (type) {
    case MSG_MAKE_CALLOUT:
      // A call out needs a line device in FREE state.
      if (!d.line || d.state != ACS_STATE_FREE) return Reply(c, seq, ACS_ERR_STATE);
      Reply(c, seq, ACS_OK);
      d.calling = caller.substr(0, ACS_MAX_NUMBER);
      d.called = callee.substr(0, ACS_MAX_NUMBER);
      d.outgoing = true;
      // A video user service set before the call applies to this call only.
      d.video = d.videoOut;
      d.videoOut = false;
      d.h324Starts = 0;
      d.shown.clear();
      SetState(d, ACS_STATE_CALLOUT);
      // Busy uses cause 17 and reject uses 21. The CALLOUT event carries the cause as its error,
      // called status becomes 2 or 3, and the call is cleared at once.
      if (d.answerMode == "busy" || d.answerMode == "reject") {
        int32_t why = d.answerMode == "busy" ? 17 : 21;
        AcsEvent &e = NewEvent(ACS_EVT_CALLOUT, d.id);
        e.m_s32ErrCode = why;
        SendEventToOwner(d);
        d.calledStatus = d.answerMode == "busy" ? 2 : 3;
        ClearCall(d, why);
        return;
      }
      SetState(d, ACS_STATE_ALERTING);
      // The "answer" mode answers at once or after answerAfterMs through timer kind 4; any other
      // mode leaves the call alerting.
      if (d.answerMode == "answer") {
        if (d.answerAfterMs)
          AddTimer(d, d.answerAfterMs, 4, d.callGen);
        else
          FarEndAnswers(d);
      }
      return;
    case MSG_ALERT_CALL:
      if (d.state != ACS_STATE_CALLIN) return Reply(c, seq, ACS_ERR_STATE);
      Reply(c, seq, ACS_OK);
      NewEvent(ACS_EVT_ALERTCALL, d.id);
      SendEvent(c);
      SetState(d, ACS_STATE_ALERTING);
      return;
    case MSG_ANSWER_CALL:
      // Answering is allowed from CALLIN, or from ALERTING when the call is incoming.
      if (d.state != ACS_STATE_CALLIN && !(d.state == ACS_STATE_ALERTING && !d.outgoing))
        return Reply(c, seq, ACS_ERR_STATE);
      Reply(c, seq, ACS_OK);
      NewEvent(ACS_EVT_ANSWERCALL, d.id);
      SendEvent(c);
      // The time from call-in to answer, in simulated ms, is stored in answerMs_ when a call-in
      // time was set.
      if (d.callInMs) answerMs_.push_back(uint32_t(SimNowMs() - d.callInMs));
      d.callInMs = 0;
      SetState(d, ACS_STATE_CONNECT);
      return;
    case MSG_CLEAR_CALL:
      Reply(c, seq, ACS_OK);
      // A cause of 0 is sent as 16; clearing an idle device still gets OK but sends no events.
      if (d.state != ACS_STATE_FREE) ClearCall(d, cause ? cause : 16);
      return;
    case MSG_GET_PARAM: {
      Reply(c, seq, ACS_OK);
      AcsEvent &e = NewEvent(ACS_EVT_GETPARAM, d.id);
      e.m_u16DataType = subType;
      switch (subType) {
        case ACS_PARAM_CALLED_STATUS:
          e.m_u8Data[1] = uint8_t(d.calledStatus);
          e.m_u16DataSize = 2;
          break;
        case ACS_PARAM_CAUSE:
          // The cause code is placed in the fourth byte of a 4-byte value.
          e.m_u8Data[3] = uint8_t(d.lastCause);
          e.m_u16DataSize = 4;
          break;
        case ACS_PARAM_USER_SERVICE:
          e.m_u8Data[0] = 0x88;
          e.m_u8Data[1] = 0x90;
          e.m_u8Data[2] = d.video ? ACS_USI_VIDEO : 0xA3;
          e.m_u16DataSize = 3;
          break;
        case ACS_PARAM_VOIP_RTPCODEC: {
          const uint8_t codec[6] = {1, 8, 8, uint8_t(d.video), 129, 129};
          std::memcpy(e.m_u8Data, codec, sizeof codec);
          e.m_u16DataSize = sizeof codec;
          break;
        }
        default: break;
      }
      SendEvent(c);
      return;
    }
    case MSG_SET_PARAM:
      Reply(c, seq, ACS_OK);
      // A user service naming video before a call out makes that call a video call.
      if (subType == ACS_PARAM_USER_SERVICE)
        d.videoOut = data.size() > 2 && data[2] == ACS_USI_VIDEO;
      NewEvent(ACS_EVT_SETPARAM, d.id).m_u16DataType = subType;
      SendEvent(c);
      return;
    case MSG_LINK_DEVICE:
    case MSG_UNLINK_DEVICE: {
      Reply(c, seq, ACS_OK);
      size_t to = size_t(d2 - devs_.data());
      auto it = std::find(d.links.begin(), d.links.end(), to);
      // Linking is idempotent, and unlinking a device that is not linked does nothing; both still
      // reply and send their event.
      if (type == MSG_LINK_DEVICE && it == d.links.end()) {
        d.links.push_back(to);
        // A line linked to another line: the far end of the other hears what this one says.
        if (d.line && d2->line && !d.sayFile.empty()) Hear(*d2, VoiceFileAudio(d.sayFile));
      }
      if (type == MSG_UNLINK_DEVICE && it != d.links.end()) d.links.erase(it);
      NewEvent(type == MSG_LINK_DEVICE ? ACS_EVT_LINKDEVICE : ACS_EVT_UNLINKDEVICE, d.id)
          .m_s32State = 1;
      SendEvent(c);
      if (type == MSG_LINK_DEVICE) DeliverKeys(d);
      return;
    }
    case MSG_JOIN_CONF:
    case MSG_LEAVE_CONF:
    case MSG_CLEAR_CONF:
      if (d.id.m_s16DeviceMain != ACS_KIND_CONFERENCE) return Reply(c, seq, ACS_ERR_STATE);
      Reply(c, seq, 1);  // conference requests report success with a positive result
      if (type == MSG_JOIN_CONF)
        JoinConf(d, size_t(d2 - devs_.data()), q.opt1, q.opt2);
      else if (type == MSG_LEAVE_CONF)
        d.members.erase(std::remove_if(d.members.begin(), d.members.end(),
                                       [&](const Dev::Member &m) {
                                         return m.dev == size_t(d2 - devs_.data());
                                       }),
                        d.members.end());
      else
        d.members.clear();
      NewEvent(type == MSG_JOIN_CONF    ? ACS_EVT_JOINTOCONF
               : type == MSG_LEAVE_CONF ? ACS_EVT_LEAVEFROMCONF
                                        : ACS_EVT_CLEARCONF,
               d.id)
          .m_s32State = 1;
      SendEvent(c);
      return;
    case MSG_SEND_IO_DATA:
      Reply(c, seq, ACS_OK);
      if (subType == ACS_IO_DTMF) {
        std::string keys(reinterpret_cast<const char *>(data.data()), data.size());
        d.sentKeys += keys;
        // The far end of every line the voice device sends to receives the keys.
        for (size_t to : d.links)
          if (devs_[to].line) devs_[to].sentKeys += keys;
      }
      NewEvent(ACS_EVT_SENDIODATA, d.id).m_u16DataType = subType;
      SendEvent(c);
      return;
    default:
      // 3GP media and the video session are not simulated.
      Reply(c, seq, ACS_ERR_NOT_SUPPORTED);
      return;
  }
}

void SimServer::AddTimer(Dev &d, uint64_t simMs, int what, uint32_t gen) {
  // Simulated time is divided by speed_: at speed 2, a 1000 ms play ends after 500 real ms.
  uint64_t realMs = uint64_t(double(simMs) / speed_);
  timers_.push_back({NowMs() + realMs, size_t(&d - devs_.data()), what, gen});
}

int SimServer::PollTimeoutMs() {
  if (timers_.empty()) return 1000;
  uint64_t now = NowMs(), next = UINT64_MAX;
  for (const Timer &t : timers_) next = std::min(next, t.due);
  return next <= now ? 0 : int(std::min<uint64_t>(next - now, 1000));
}

void SimServer::RunTimers() {
  uint64_t now = NowMs();
  // Due timers are taken out before any is run, so timers added while running them wait for a
  // later pass.
  std::vector<Timer> due;
  for (size_t i = 0; i < timers_.size();) {
    if (timers_[i].due <= now) {
      due.push_back(timers_[i]);
      timers_.erase(timers_.begin() + long(i));
    } else {
      ++i;
    }
  }
  for (const Timer &t : due) {
    Dev &d = devs_[t.dev];
    // Timer kinds: 1 play end, 2 record end, 5 3GP play end, 4 far end answers, 3 fax end. Each
    // one acts only if its generation still matches, so superseded timers do nothing.
    if (t.what == 1 && d.playing && d.playGen == t.gen) StopPlay(d, 0);
    if (t.what == 2 && d.recording && d.recGen == t.gen) FinishRecord(d, 0);
    if (t.what == 5 && d.playing3gp && d.play3gpGen == t.gen) End3gp(d, true, 0);
    if (t.what == 4 && d.outgoing && d.state == ACS_STATE_ALERTING && d.callGen == t.gen)
      FarEndAnswers(d);
    if (t.what == 3 && d.faxing && d.faxGen == t.gen) {
      d.faxing = false;
      // A finished fax is no longer a pending receive for any line.
      for (Dev &line : devs_)
        if (line.pendingRecvFax == int(t.dev)) line.pendingRecvFax = -1;
      NewEvent(d.faxEvent, d.id).m_s32Value = d.faxPages;
      SendEventToOwner(d);
    }
  }
}

void SimServer::StopPlay(Dev &d, int32_t endCode) {
  d.playing = false;
  // Plays that run to the end and plays that are cut are counted apart.
  ++(endCode == 0 ? playsWhole_ : playsCut_);
  // The far ends hear what was played up to now: all of it when the play ran to its end.
  std::vector<uint8_t> audio = std::move(d.playAudio);
  d.playAudio.clear();
  if (endCode != 0) {
    uint64_t simMs = uint64_t(double(NowMs() - d.playStartMs) * speed_);
    // A cut play is trimmed to elapsed simulated time at 8 bytes per ms: 1500 ms at speed 1 keeps
    // 12000 bytes.
    if (audio.size() > simMs * 8) audio.resize(size_t(simMs * 8));
  }
  if (!audio.empty()) PlayHeard(size_t(&d - devs_.data()), audio);
  NewEvent(ACS_EVT_PLAY, d.id).m_s32ErrCode = endCode;
  SendEventToOwner(d);
}

void SimServer::FinishRecord(Dev &d, int32_t endCode) {
  d.recording = false;
  // The length comes from elapsed simulated time, capped at recMaxMs; 2000 ms gives 16000 bytes.
  uint64_t simMs = uint64_t(double(NowMs() - d.recStartMs) * speed_);
  if (d.recMaxMs && simMs > d.recMaxMs) simMs = d.recMaxMs;
  std::vector<uint8_t> audio = RecordedAudio(d);
  // Missing audio is padded and extra audio is cut, so the length always matches the time.
  audio.resize(size_t(simMs * 8), 0xD5);  // A-law silence
  // A write that fails turns the end code into -1.
  int32_t code = WriteRecording(d.recFile, audio, d.recAppend) ? endCode : -1;
  NewEvent(ACS_EVT_RECORD, d.id).m_s32ErrCode = code;
  SendEventToOwner(d);
}

bool SimServer::Media(Client &c, uint32_t seq, uint16_t type, Dev &d, Dev *d2, const Req &q) {
  bool voice = d.id.m_s16DeviceMain == ACS_KIND_VOICE;
  switch (type) {
    case MSG_PLAY: {
      if (!voice) return Reply(c, seq, ACS_ERR_STATE), true;
      std::vector<uint8_t> audio;
      int64_t ms = ReadVoiceFile(q.play.m_s8PlayContent, audio);
      if (ms < 0) return Reply(c, seq, ACS_ERR_FAIL), true;
      // m_u32MaxTime counts 10 ms units, so 300 caps the play at 3000 ms.
      if (q.play.m_u32MaxTime && int64_t(q.play.m_u32MaxTime) * 10 < ms)
        ms = int64_t(q.play.m_u32MaxTime) * 10;
      Reply(c, seq, ACS_OK);
      // A new play ends the current one first, with code 1.
      if (d.playing) StopPlay(d, 1);
      d.playing = true;
      d.playAudio = std::move(audio);
      if (d.playAudio.size() > size_t(ms) * 8) d.playAudio.resize(size_t(ms) * 8);
      d.playStartMs = NowMs();
      AddTimer(d, uint64_t(ms), 1, ++d.playGen);
      return true;
    }
    case MSG_STOP_PLAY:
      Reply(c, seq, ACS_OK);
      if (d.playing) StopPlay(d, 1);
      return true;
    case MSG_RECORD: {
      if (!voice) return Reply(c, seq, ACS_ERR_STATE), true;
      // An ongoing recording is finished with code 1 even if the new request then fails.
      if (d.recording) FinishRecord(d, 1);
      std::string file = q.rec.m_s8FileName;
      // The file is created now so that a bad path fails the request, not the end event.
      if (file.empty() || !WriteRecording(file, {}, q.rec.m_u8Append != 0))
        return Reply(c, seq, ACS_ERR_FAIL), true;
      Reply(c, seq, ACS_OK);
      d.recording = true;
      d.recFile = file;
      d.recAppend = q.rec.m_u8Append != 0;
      d.recStartMs = NowMs();
      // A max time of 0 sets no end timer, so the recording only ends on a stop request.
      d.recMaxMs = uint64_t(q.rec.m_u32MaxTime) * 10;
      d.recSources.clear();
      if (q.rec.m_u8MixerEnable)
        for (const AcsMixerSource &src : {q.rec.m_Src1, q.rec.m_Src2})
          if (src.m_u8SrcKind != ACS_MIXER_SRC_NONE)
            d.recSources.push_back({src.m_u8SrcKind, src.m_u16Channel});
      ++d.recGen;
      if (d.recMaxMs) AddTimer(d, d.recMaxMs, 2, d.recGen);
      return true;
    }
    case MSG_STOP_RECORD:
      Reply(c, seq, ACS_OK);
      if (d.recording) FinishRecord(d, 1);
      return true;
    case MSG_SEND_FAX:
    case MSG_RECV_FAX: {
      // The request goes to a fax device with a voice device as its partner, and one fax at a time
      // per device.
      if (d.id.m_s16DeviceMain != ACS_KIND_FAX || !d2 || d2->id.m_s16DeviceMain != ACS_KIND_VOICE ||
          d.faxing)
        return Reply(c, seq, ACS_ERR_STATE), true;
      int pages = 0;
      std::vector<size_t> lines = LinesFeeding(size_t(d2 - devs_.data()));
      // The fax uses the first line that feeds the voice device.
      Dev *line = lines.empty() ? nullptr : &devs_[lines[0]];
      if (type == MSG_SEND_FAX) {
        pages = TiffPageCount(q.file);
        if (pages <= 0) return Reply(c, seq, ACS_ERR_FAIL), true;
        // A connected far end passes the document on to the far end of its peer line.
        if (line && line->peer >= 0) {
          std::ifstream in(q.file, std::ios::binary);
          Dev &peer = devs_[size_t(line->peer)];
          // The document becomes the far-end document of the peer line; a receive already waiting
          // there is written now and timed at one second per sent page.
          peer.farFaxData.assign(std::istreambuf_iterator<char>(in), {});
          if (peer.pendingRecvFax >= 0) {
            Dev &rf = devs_[size_t(peer.pendingRecvFax)];
            peer.pendingRecvFax = -1;
            if (rf.faxing && WriteFile(rf.faxFile, peer.farFaxData)) {
              rf.faxPages = TiffPageCount(rf.faxFile);
              AddTimer(rf, uint64_t(pages) * 1000, 3, ++rf.faxGen);
            }
          }
        }
      } else {
        // The far end of the line that feeds the voice device sends its document; without one
        // yet, the receive waits a minute for a connected peer to send one.
        if (!WriteFile(q.file, {})) return Reply(c, seq, ACS_ERR_FAIL), true;
        if (line && !line->farFaxData.empty()) {
          pages = WriteFile(q.file, line->farFaxData) ? TiffPageCount(q.file) : 0;
        } else if (line) {
          line->pendingRecvFax = int(&d - devs_.data());
        }
      }
      Reply(c, seq, 1);  // fax requests report success with a positive result
      d.faxing = true;
      d.faxFile = q.file;
      d.faxEvent = type == MSG_SEND_FAX ? ACS_EVT_SENDFAX : ACS_EVT_RECVFAX;
      d.faxPages = pages;
      bool waiting = type == MSG_RECV_FAX && line && line->pendingRecvFax == int(&d - devs_.data());
      // A waiting receive times out after 60000 ms; otherwise the fax takes one second per page,
      // at least one second.
      AddTimer(d, waiting ? 60000 : uint64_t(pages ? pages : 1) * 1000, 3, ++d.faxGen);
      return true;
    }
    case MSG_STOP_SEND_FAX:
    case MSG_STOP_RECV_FAX:
      Reply(c, seq, ACS_OK);
      if (d.faxing) {
        d.faxing = false;
        for (Dev &line : devs_)
          if (line.pendingRecvFax == int(&d - devs_.data())) line.pendingRecvFax = -1;
        // A stopped fax reports 0 pages.
        NewEvent(d.faxEvent, d.id).m_s32Value = 0;
        SendEventToOwner(d);
      }
      return true;
    default: return false;
  }
}
