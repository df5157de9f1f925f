#pragma once
// A board server that misbehaves on purpose, for the start-up cases the simulator cannot show:
// it accepts and says nothing, or logs in and then never finishes discovery, breaks the
// connection in the middle of it, or never opens the devices it announced.
#include "xms/acs/AcsWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zadiz_test {

class FakeBoardServer {
public:
  enum Mode {
    kSilent,          // accepts, never answers the login
    kNoDiscovery,     // logs in, accepts every request, sends no event
    kBreakDiscovery,  // logs in, announces one DSP's first devices, then closes the connection
    kNoOpens,         // logs in, announces dsps DSPs (board device + one trunk), opens nothing
  };

  explicit FakeBoardServer(Mode mode, int dsps = 3) : mode_(mode), dsps_(dsps) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        listen(listenFd_, 4) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeBoardServer() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
  }
  FakeBoardServer(const FakeBoardServer &) = delete;
  FakeBoardServer &operator=(const FakeBoardServer &) = delete;

  int Port() const { return port_; }
  bool Connected() const { return connected_; }
  bool AskedForDevices() const { return askedForDevices_; }

private:
  void Serve() {
    int fd = -1;
    std::vector<uint8_t> input;
    while (!stop_) {
      pollfd p{fd >= 0 ? fd : listenFd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      if (fd < 0) {
        fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        connected_ = fd >= 0;
        continue;
      }
      uint8_t buf[4096];
      ssize_t k = recv(fd, buf, sizeof buf, 0);
      if (k <= 0) {
        close(fd);
        fd = -1;
        input.clear();
        continue;
      }
      input.insert(input.end(), buf, buf + k);
      zadiz::acs::Frame f;
      while (fd >= 0 && zadiz::acs::TakeFrame(input, f) == 1) {
        if (mode_ == kSilent) continue;
        zadiz::acs::Writer reply;
        reply.I32(0);
        Send(fd, zadiz::acs::MakeFrame(zadiz::acs::MSG_REPLY, f.seq, reply.Buffer()));
        if (f.type != zadiz::acs::MSG_GET_DEVICE_LIST) continue;
        askedForDevices_ = true;
        if (mode_ == kNoDiscovery) continue;
        Announce(fd);
        if (mode_ == kBreakDiscovery) {
          close(fd);
          fd = -1;
          input.clear();
        }
      }
    }
    if (fd >= 0) close(fd);
  }

  void Announce(int fd) {
    const int dsps = mode_ == kBreakDiscovery ? 1 : dsps_;
    for (int m = 1; m <= dsps; ++m) {
      AcsEvent e{};
      e.m_DeviceID.m_s8ModuleID = int8_t(m);
      e.m_s32EventType = ACS_EVT_QUERY_ONE_DSP_START;
      SendEvent(fd, e);
      e.m_s32EventType = ACS_EVT_QUERY_DEVICE;
      e.m_u16DeviceCount = 2;
      e.m_Devices[0].m_s16DeviceMain = ACS_KIND_BOARD;
      e.m_Devices[1].m_s16DeviceMain = ACS_KIND_INTERFACE_CH;
      e.m_Devices[1].m_s16DeviceSub = ACS_CH_CAS;
      for (int i = 0; i < 2; ++i) e.m_Devices[i].m_s8ModuleID = int8_t(m);
      SendEvent(fd, e);
    }
    if (mode_ == kBreakDiscovery) return;
    AcsEvent end{};
    end.m_s32EventType = ACS_EVT_QUERY_DEVICE_END;
    SendEvent(fd, end);
  }

  static void SendEvent(int fd, const AcsEvent &e) {
    zadiz::acs::Writer w;
    zadiz::acs::EncodeEvent(e, w);
    Send(fd, zadiz::acs::MakeFrame(zadiz::acs::MSG_EVENT, 0, w.Buffer()));
  }
  static void Send(int fd, const std::vector<uint8_t> &frame) {
    [[maybe_unused]] ssize_t k = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  Mode mode_;
  int dsps_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> askedForDevices_{false};
  std::thread thread_;
};

}  // namespace zadiz_test
