#include "platform/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/Sockets.h"

namespace {

constexpr size_t kMaxCommandBytes = 1024;
constexpr int kClientReadMs = 1000;  // how long a connected client may take to send its command
constexpr size_t kMaxClients = 32;
constexpr size_t kMaxWorkers = 8;
constexpr int kOutOfFdsWaitMs = 100;

bool MakeAddress(const std::string &path, sockaddr_un &addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads the whole answer, until the server closes the connection (bounded in size and time).
bool ReadAnswer(int fd, std::string &out, int timeoutMs) {
  constexpr size_t kMaxAnswerBytes = 4 << 20;
  uint32_t start = GetTickCount32();
  char buf[4096];
  while (out.size() < kMaxAnswerBytes) {
    int left = timeoutMs - int(GetTickCount32() - start);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    out.append(buf, size_t(n));
  }
  return true;
}

void SendAll(int fd, const std::string &text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A long answer (the status grid) outgrows the socket buffer; a client that stops
      // reading is given up after a second.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
      return;
    }
    if (n <= 0) return;
    off += size_t(n);
  }
}

int Connect(const std::string &path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ParseControlCommand(const std::string &command, ControlRequest &out, std::string &error) {
  std::string cmd = command;
  if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
  for (unsigned char c : cmd) {
    if (c < 0x20 || c == 0x7f) {
      error = "control character in command";
      return false;
    }
  }
  size_t sp = cmd.find(' ');
  std::string word = cmd.substr(0, sp);
  std::string rest = sp == std::string::npos ? std::string() : cmd.substr(sp + 1);
  out = ControlRequest{};
  if (word == "show" || word == "quit" || word == "reload" || word == "status") {
    if (!rest.empty()) {
      error = word + " takes no arguments";
      return false;
    }
    out.kind = word == "show"     ? ControlRequest::kShow
               : word == "quit"   ? ControlRequest::kQuit
               : word == "status" ? ControlRequest::kStatus
                                  : ControlRequest::kReload;
    return true;
  }
  if (word == "keys" || word == "hangup") {
    size_t i = 0;
    long long n = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      n = n * 10 + (rest[i] - '0');
      if (n > INT_MAX) {
        error = "line number out of range";
        return false;
      }
      ++i;
    }
    const bool keys = word == "keys";
    if (i == 0 || (i < rest.size() && (!keys || rest[i] != ' '))) {
      error = keys ? "usage: keys N TEXT" : "usage: hangup N";
      return false;
    }
    out.kind = keys ? ControlRequest::kKeys : ControlRequest::kHangup;
    out.line = int(n);
    if (keys) out.text = i < rest.size() ? rest.substr(i + 1) : std::string();
    return true;
  }
  error = "unknown command";
  return false;
}

int ControlServer::Start(const std::string &path, ControlHandlers handlers, std::string *error) {
  Stop();
  auto fail = [&](const char *what) {
    if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    return -1;
  };
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) {
    errno = ENAMETOOLONG;
    return fail("bad control socket path");
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    int probe = Connect(path);
    if (probe >= 0) {
      close(probe);
      if (error) *error = "another copy answers on " + path;
      return -2;
    }
    unlink(path.c_str());  // left by a run that did not end cleanly
  }
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return fail("socket");
  if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    return fail("cannot bind");
  // Owner-only whatever the umask; nobody can connect before listen(), so there is no window.
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    unlink(path.c_str());
    return fail("cannot restrict");
  }
  if (listen(listenFd_, SOMAXCONN) != 0) {
    unlink(path.c_str());
    return fail("cannot listen on");
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    unlink(path.c_str());
    return fail("eventfd for");
  }
  handlers_ = std::move(handlers);
  path_ = path;
  zadiz::net::RestoreReserve();  // held from the start, for the day descriptors run out
  if (!thread_.Start([this] { Serve(); })) {
    unlink(path.c_str());
    return fail("cannot start thread for");
  }
  return 0;
}

void ControlServer::Stop() {
  if (listenFd_ < 0) return;
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // eventfd write only fails on overflow, which cannot happen here
  }
  thread_.Join();
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  unlink(path_.c_str());
}

namespace {

// A client still connected, its command so far and when it must have sent it.
struct ControlClient {
  int fd = -1;
  std::string line;
  uint32_t since = 0;
};

bool PeerIsOwner(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // The owner, and root: an administrator asks a service that runs as its own user.
  return cred.uid == geteuid() || cred.uid == 0;
}

}  // namespace

// One thread serves every connection through poll: a client that connects and says nothing waits
// out its own timeout without holding up the clients behind it.
void ControlServer::Serve() {
  std::vector<ControlClient> clients;
  std::vector<pollfd> fds;
  uint32_t listenPausedAt = GetTickCount32() - kOutOfFdsWaitMs;
  bool outOfFdsSaid = false;
  auto drop = [&](size_t i, const char *reply) {
    if (reply) SendAll(clients[i].fd, reply);
    close(clients[i].fd);
    clients.erase(clients.begin() + long(i));
  };
  while (true) {
    zadiz::net::RestoreReserve();
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const ControlClient &c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    uint32_t now = GetTickCount32();
    for (const ControlClient &c : clients) {
      int left = kClientReadMs - int(now - c.since);
      if (left < 0) left = 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
    // Out of descriptors with no reserve left, a waiting connection keeps the listener readable:
    // it is left out of the poll for a moment instead of spinning on it.
    if (int(now - listenPausedAt) < kOutOfFdsWaitMs) {
      fds[1].events = 0;
      int left = kOutOfFdsWaitMs - int(now - listenPausedAt);
      if (timeout < 0 || left < timeout) timeout = left;
    }
    int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[0].revents) break;
    // Clients first (from the back, so erasing keeps the indexes of those not yet seen).
    for (size_t i = clients.size(); i-- > 0;) {
      if (r <= 0 || !fds[i + 2].revents) continue;
      char buf[256];
      ssize_t n = recv(clients[i].fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool complete = n <= 0, tooLong = false;
      for (ssize_t k = 0; k < n && !complete; ++k) {
        if (buf[k] == '\n') {
          complete = true;
        } else if (clients[i].line.size() >= kMaxCommandBytes) {
          tooLong = true;
          break;
        } else {
          clients[i].line.push_back(buf[k]);
        }
      }
      if (tooLong) {
        drop(i, "ERR command too long\n");
      } else if (complete) {
        int fd = clients[i].fd;
        std::string line = std::move(clients[i].line);
        clients.erase(clients.begin() + long(i));
        StartWorker(fd, std::move(line));
      }
    }
    now = GetTickCount32();
    for (size_t i = clients.size(); i-- > 0;)
      if (int(now - clients[i].since) >= kClientReadMs) drop(i, "ERR timeout\n");
    if (r > 0 && (fds[1].revents & POLLIN)) {
      // Accept everything waiting; the backlog never fills while silent clients wait.
      while (true) {
        // Out of descriptors, the reserve is given up so that the operator's command is still
        // heard; it is taken back once a descriptor is free again.
        bool outOfFds = false;
        int fd = zadiz::net::AcceptOrUseReserve(listenFd_, SOCK_CLOEXEC | SOCK_NONBLOCK, nullptr,
                                                nullptr, &outOfFds);
        if (outOfFds && !outOfFdsSaid && handlers_.onNote)
          handlers_.onNote(
              "Control socket: out of file descriptors; commands are taken with the "
              "one held in reserve");
        outOfFdsSaid = outOfFdsSaid || outOfFds;
        if (fd < 0) {
          if (outOfFds) listenPausedAt = GetTickCount32();
          break;
        }
        if (!outOfFds) outOfFdsSaid = false;
        if (!PeerIsOwner(fd)) {
          SendAll(fd, "ERR permission denied\n");
          close(fd);
          continue;
        }
        // At the cap the longest-waiting client gives way, so a newcomer is always heard.
        if (clients.size() >= kMaxClients) drop(0, "ERR busy\n");
        clients.push_back({fd, {}, GetTickCount32()});
      }
    }
  }
  for (ControlClient &c : clients) close(c.fd);
  for (Worker &w : workers_) w.thread.join();
  workers_.clear();
}

// A handler may wait a little for the application's thread; it does so on a worker of its own,
// so reading the other clients (and answering a quit) goes on meanwhile.
void ControlServer::StartWorker(int fd, std::string line) {
  for (size_t i = workers_.size(); i-- > 0;)
    if (workers_[i].done->load()) {
      workers_[i].thread.join();
      workers_.erase(workers_.begin() + long(i));
    }
  if (workers_.size() >= kMaxWorkers) {
    SendAll(fd, "ERR busy\n");
    close(fd);
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back({std::thread([this, fd, line = std::move(line), done] {
                          HandleCommand(fd, line);
                          close(fd);
                          done->store(true);
                        }),
                        done});
  } catch (const std::system_error &) {
    SendAll(fd, "ERR busy\n");
    close(fd);
  }
}

void ControlServer::HandleCommand(int fd, const std::string &line) {
  ControlRequest req;
  std::string error;
  if (!ParseControlCommand(line, req, error)) {
    SendAll(fd, "ERR " + error + "\n");
    return;
  }
  std::string answer;
  try {
    answer = Dispatch(req);
  } catch (const std::exception &e) {
    answer = std::string("ERR ") + e.what();  // the server keeps serving
  }
  if (answer.empty()) answer = "ERR unsupported";
  SendAll(fd, answer + "\n");
}

std::string ControlServer::Dispatch(const ControlRequest &req) {
  const ControlHandlers &h = handlers_;
  switch (req.kind) {
    case ControlRequest::kShow: return h.onShow ? h.onShow() : std::string();
    case ControlRequest::kQuit: return h.onQuit ? h.onQuit() : std::string();
    case ControlRequest::kReload: return h.onReload ? h.onReload() : std::string();
    case ControlRequest::kStatus: return h.onStatus ? h.onStatus() : std::string();
    case ControlRequest::kKeys: return h.onKeys ? h.onKeys(req.line, req.text) : std::string();
    case ControlRequest::kHangup: return h.onHangup ? h.onHangup(req.line) : std::string();
  }
  return {};
}

int SendControlCommand(const std::string &path, const std::string &command, std::string *reply,
                       int timeoutMs) {
  int fd = Connect(path);
  if (fd < 0) return -1;
  SendAll(fd, command + "\n");
  shutdown(fd, SHUT_WR);
  std::string answer;
  bool ok = ReadAnswer(fd, answer, timeoutMs);
  close(fd);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (!ok || answer.empty()) return -2;
  if (reply) *reply = answer;
  return answer.rfind("OK", 0) == 0 ? 0 : 1;
}
