// Arbitrary datagrams at a running SIP endpoint: the first byte picks where the rest goes — the
// SIP port (requests and responses through the stack's parser into the platform's handlers:
// admission, offers, INFO keys) or the RTP port of a call in progress (telephone events, the
// jitter buffer, the frame clock). Two SIP lines of the endpoint call each other at start-up so
// that a call and its media exist.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sip/SipCall.h"
#include "sip/SipEndpoint.h"
#include "tests/support/WaitUntil.h"

namespace {

std::unique_ptr<SipEndpoint> g_ep;
std::unique_ptr<TagSipCall> g_calls[2];
int g_fd = -1;
sockaddr_in g_sip{}, g_rtp{};

sockaddr_in Addr(const std::string &hostPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return a;
  inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
  a.sin_port = htons(uint16_t(std::atoi(hostPort.c_str() + colon + 1)));
  return a;
}

void Setup() {
  TagSipCfg cfg;
  cfg.linesNum = 2;
  cfg.listenHost = "127.0.0.1";
  cfg.listenPort = 0;
  cfg.rtpMin = 47000;
  cfg.rtpMax = 47999;
  cfg.maxRequestsPerSec = 1000000;
  std::string why;
  g_ep = SipEndpoint::Start(cfg, &why);
  if (!g_ep) std::abort();
  for (int i = 0; i < 2; ++i) g_calls[i] = std::make_unique<TagSipCall>(g_ep.get(), i, i, nullptr);
  g_ep->Line(1).accepting.store(true);
  std::string self = "sip:fuzz@127.0.0.1:" + std::to_string(g_ep->ListenPort());
  g_ep->Dial(0, self, "caller");
  zadiz_test::WaitUntil([] { return g_ep->Line(1).callInPending.load(); });
  g_ep->Answer(1);
  zadiz_test::WaitUntil([] { return g_ep->Line(0).phase.load() == SIP_TALKING; });
  g_sip = Addr("127.0.0.1:" + std::to_string(g_ep->ListenPort()));
  {
    std::lock_guard<std::mutex> g(g_ep->Line(0).mu);
    g_rtp = Addr(g_ep->Line(0).remoteRtp);  // line 1's audio port
  }
  g_fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The endpoint thread must be gone before the crypto library's own exit handler runs (it was
  // registered earlier, when the endpoint started, so it runs after this one).
  std::atexit([] {
    for (auto &c : g_calls) c.reset();
    g_ep.reset();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_ep) Setup();
  if (size < 1) return 0;
  const sockaddr_in &to = (data[0] & 1) ? g_rtp : g_sip;
  sendto(g_fd, data + 1, size - 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  // The endpoint thread has taken the datagram once it has run two jobs after it.
  g_ep->Run([] { return 0; });
  g_ep->Run([] { return 0; });
  return 0;
}
