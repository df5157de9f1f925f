// A running SIP endpoint driven by a scripted peer: each input is a short exchange between the
// harness (playing the far end on loopback) and the platform, so that fuzzed requests, responses
// and RTP packets reach the platform's handlers inside real dialogs, not only its front door.
//
// An input is parts separated by NUL bytes; a part's first byte says what it is:
//   S<text>   a SIP datagram to the platform's port, placeholders filled in (below)
//   T<text>   the same on a TCP connection to the platform (one connection per input)
//   R<n><bytes> an RTP datagram (n: its length, two bytes big-endian; no NUL after it) to the
//             audio port the platform gave in this input's call
//   P<c>      the platform acts on the line of the call: a answers, h hangs up, d dials the
//             harness, k sends keys, l links the two lines, w lets the frame clock run
// Placeholders: $P the platform's address, $H the harness's, $M the harness's audio port, $C the
// dialog's Call-ID (the harness's own; the platform's once it has called), $F the harness's tag,
// $T the platform's tag as learnt from its messages, $V the Via of the platform's last request,
// $Q and $W that request's CSeq number and method, $B a fresh branch, $L the body's length.
//
// After each input every call is hung up and the harness answers what the platform still sends,
// so inputs do not leak state into each other. tests/fuzz/sip_seeds.py writes the seed corpus.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sip/SipCall.h"
#include "sip/SipEndpoint.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int kLines = 2;

std::unique_ptr<SipEndpoint> g_ep;
std::unique_ptr<TagSipCall> g_calls[kLines];
int g_sipFd = -1, g_rtpFd = -1;
sockaddr_in g_platform{}, g_harness{}, g_harnessRtp{};
unsigned g_input = 0;

// What the harness knows of the current input's dialog.
struct Peer {
  std::string callId, myTag, theirTag;
  std::string lastVia, lastCseqNum, lastMethod;
  int platformRtpPort = 0;
  int tcpFd = -1;
  unsigned branch = 0;
} g_peer;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int BoundUdp(sockaddr_in &where) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  where = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where);
  socklen_t len = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr *>(&where), &len);
  return fd;
}

std::string HostPort(const sockaddr_in &a) {
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The endpoint thread has taken what was sent to it once it has run two jobs after it.
void Settle() {
  g_ep->Run([] { return 0; });
  g_ep->Run([] { return 0; });
}

// --- reading the platform's messages ---

// The value of the first header named name (or its compact form), "" when absent.
std::string Header(const std::string &msg, const char *name, const char *compact) {
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t eol = msg.find("\r\n", pos);
    if (eol == std::string::npos || eol == pos) break;
    std::string line = msg.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (strcasecmp(key.c_str(), name) == 0 || strcasecmp(key.c_str(), compact) == 0) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
  }
  return {};
}

std::string TagOf(const std::string &header) {
  size_t at = header.find(";tag=");
  if (at == std::string::npos) return {};
  at += 5;
  return header.substr(at, header.find_first_of(";> ", at) - at);
}

void Reply(const std::string &msg, bool answerAll);

// Takes in one message from the platform: learns the dialog's names from it and, while an input
// is being wound up (answerAll), answers it so that nothing is retransmitted to the next input.
void Learn(const std::string &msg, bool answerAll) {
  const bool isResponse = msg.rfind("SIP/2.0 ", 0) == 0;
  std::string callId = Header(msg, "Call-ID", "i");
  if (!isResponse) {
    std::string method = msg.substr(0, msg.find(' '));
    std::string cseq = Header(msg, "CSeq", "");
    g_peer.lastVia = Header(msg, "Via", "v");
    g_peer.lastCseqNum = cseq.substr(0, cseq.find(' '));
    g_peer.lastMethod = method;
    if (method == "INVITE" && callId != g_peer.callId) {
      g_peer.callId = callId;
      g_peer.theirTag = TagOf(Header(msg, "From", "f"));
    }
  } else if (callId == g_peer.callId) {
    std::string tag = TagOf(Header(msg, "To", "t"));
    if (!tag.empty()) g_peer.theirTag = tag;
  }
  size_t media = msg.find("m=audio ");
  if (media != std::string::npos) g_peer.platformRtpPort = std::atoi(msg.c_str() + media + 8);
  if (answerAll) Reply(msg, isResponse);
}

void SendSip(const std::string &text) {
  sendto(g_sipFd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&g_platform),
         sizeof g_platform);
}

// While winding up: a request of the platform gets 200 OK, a failure answer to an INVITE its ACK.
void Reply(const std::string &msg, bool isResponse) {
  std::string via = Header(msg, "Via", "v"), from = Header(msg, "From", "f");
  std::string to = Header(msg, "To", "t"), callId = Header(msg, "Call-ID", "i");
  std::string cseq = Header(msg, "CSeq", "");
  if (!isResponse) {
    if (msg.rfind("ACK ", 0) == 0) return;
    if (TagOf(to).empty()) to += ";tag=fzw";
    SendSip("SIP/2.0 200 OK\r\nVia: " + via + "\r\nFrom: " + from + "\r\nTo: " + to +
            "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (std::atoi(msg.c_str() + 8) < 300 || cseq.find("INVITE") == std::string::npos) return;
  SendSip("ACK sip:" + HostPort(g_platform) + " SIP/2.0\r\nVia: " + via + "\r\nFrom: " + from +
          "\r\nTo: " + to + "\r\nCall-ID: " + callId + "\r\nCSeq: " +
          cseq.substr(0, cseq.find(' ')) + " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
}

// Reads everything the platform has sent the harness so far.
void Drain(bool answerAll) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(g_sipFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    Learn(std::string(buf, size_t(n)), answerAll);
  }
  while (g_peer.tcpFd >= 0) {
    ssize_t n = recv(g_peer.tcpFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    Learn(std::string(buf, size_t(n)), false);
  }
  while (recv(g_rtpFd, buf, sizeof buf, 0) > 0) {}
}

// Waits (briefly) for the platform's next request to the harness.
void AwaitRequest() {
  pollfd p{g_sipFd, POLLIN, 0};
  if (poll(&p, 1, 200) > 0) Drain(false);
}

// --- filling in an input's SIP text ---

void ReplaceAll(std::string &s, const char *what, const std::string &with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, std::strlen(what), with);
}

std::string Fill(std::string s) {
  if (s.find('$') == std::string::npos) return s;
  ReplaceAll(s, "$P", HostPort(g_platform));
  ReplaceAll(s, "$H", HostPort(g_harness));
  ReplaceAll(s, "$M", std::to_string(ntohs(g_harnessRtp.sin_port)));
  ReplaceAll(s, "$C", g_peer.callId);
  ReplaceAll(s, "$F", g_peer.myTag);
  ReplaceAll(s, "$T", g_peer.theirTag);
  ReplaceAll(s, "$V", g_peer.lastVia);
  ReplaceAll(s, "$Q", g_peer.lastCseqNum);
  ReplaceAll(s, "$W", g_peer.lastMethod);
  for (size_t at = s.find("$B"); at != std::string::npos; at = s.find("$B", at))
    s.replace(at, 2, "z9hG4bK" + std::to_string(g_input) + "x" + std::to_string(++g_peer.branch));
  size_t blank = s.find("\r\n\r\n");
  size_t body = blank == std::string::npos ? s.size() : blank + 4;
  size_t len = s.size() - body;
  for (size_t at = s.find("$L"); at != std::string::npos && at < body; at = s.find("$L", at)) {
    std::string n = std::to_string(len);
    s.replace(at, 2, n);
    body += n.size() - 2;
  }
  return s;
}

// --- the platform's side ---

// The line of the input's call: the first one not idle, else line 0.
int CallLine() {
  for (int ch = 0; ch < kLines; ++ch)
    if (g_ep->Line(ch).phase.load() != SIP_IDLE) return ch;
  return 0;
}

void Act(char what) {
  int ch = CallLine();
  switch (what) {
    case 'a': g_ep->Answer(ch); break;
    case 'h': g_ep->Hangup(ch); break;
    case 'd':
      g_ep->Dial(ch, "sip:fz@" + HostPort(g_harness), "fuzz");
      AwaitRequest();
      return;
    case 'k': g_ep->SendKeys(ch, "1#"); break;
    case 'l': g_ep->Link(0, 1); break;
    case 'w': {
      // Two frames of the clock: what the jitter buffer holds is played out and audio sent.
      if (g_ep->Line(ch).phase.load() != SIP_TALKING) return;
      uint32_t sent = g_ep->Line(ch).rtpSent.load();
      zadiz_test::WaitUntil([&] { return g_ep->Line(ch).rtpSent.load() >= sent + 2; },
                            std::chrono::milliseconds(100));
      break;
    }
    default: return;
  }
  Settle();
  Drain(false);
}

void SendTcp(const std::string &text) {
  if (g_peer.tcpFd < 0) {
    g_peer.tcpFd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(g_peer.tcpFd, reinterpret_cast<const sockaddr *>(&g_platform), sizeof g_platform)) {
      close(g_peer.tcpFd);
      g_peer.tcpFd = -1;
      return;
    }
  }
  send(g_peer.tcpFd, text.data(), text.size(), MSG_NOSIGNAL);
}

void SendRtp(const uint8_t *data, size_t size) {
  if (!g_peer.platformRtpPort) return;
  sockaddr_in to = Loopback(uint16_t(g_peer.platformRtpPort));
  sendto(g_rtpFd, data, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Ends every call and lets the platform's closing messages be answered.
void WindUp() {
  for (int ch = 0; ch < kLines; ++ch)
    if (g_ep->Line(ch).phase.load() != SIP_IDLE) g_ep->Hangup(ch);
  g_ep->Unlink(0);
  for (int i = 0; i < 2; ++i) {
    Settle();
    Drain(true);
  }
  if (g_peer.tcpFd >= 0) close(g_peer.tcpFd);
  for (int ch = 0; ch < kLines; ++ch) g_ep->Line(ch).accepting.store(true);
}

void Setup() {
  TagSipCfg cfg;
  cfg.linesNum = kLines;
  cfg.listenHost = "127.0.0.1";
  cfg.listenPort = 0;
  cfg.rtpMin = 47000;
  cfg.rtpMax = 47999;
  cfg.maxRequestsPerSec = 1000000;
  cfg.user = "fz";  // a challenged INVITE is answered with these
  cfg.password = "fz-secret";
  std::string why;
  g_ep = SipEndpoint::Start(cfg, &why);
  if (!g_ep) std::abort();
  for (int i = 0; i < kLines; ++i)
    g_calls[i] = std::make_unique<TagSipCall>(g_ep.get(), i, i, nullptr);
  g_platform = Loopback(g_ep->ListenPort());
  g_sipFd = BoundUdp(g_harness);
  g_rtpFd = BoundUdp(g_harnessRtp);
  for (int ch = 0; ch < kLines; ++ch) g_ep->Line(ch).accepting.store(true);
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
  ++g_input;
  g_peer = Peer{};
  g_peer.callId = "fz" + std::to_string(g_input) + "@127.0.0.1";
  g_peer.myTag = "fzt" + std::to_string(g_input);
  const uint8_t *end = data + size;
  int parts = 0;
  for (const uint8_t *p = data; p < end && parts < 16; ++parts) {
    const uint8_t kind = *p++;
    if (kind == 'R') {
      // Packets hold NUL bytes: an RTP part is two bytes of length, then the packet.
      if (end - p < 2) break;
      size_t n = std::min<size_t>(size_t(p[0]) << 8 | p[1], size_t(end - p - 2));
      SendRtp(p + 2, n);
      p += 2 + n;
    } else {
      const uint8_t *stop = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(end - p)));
      if (!stop) stop = end;
      std::string text(reinterpret_cast<const char *>(p), size_t(stop - p));
      p = stop + 1;
      if (kind == 'S')
        SendSip(Fill(text));
      else if (kind == 'T')
        SendTcp(Fill(text));
      else if (kind == 'P' && !text.empty())
        Act(text[0]);
      if (kind != 'S' && kind != 'T') continue;
    }
    Settle();
    Drain(false);
  }
  WindUp();
  return 0;
}
