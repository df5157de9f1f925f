#include "sip/SipEndpoint.h"
#include "sip/SipText.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <deque>
#include <map>
#include <set>

#include "log/Log.h"
#include "log/Logf.h"
#include "media/G711.h"
#include "runtime/ZsCall.h"
#include "sip/SipConference.h"
#include "sip/SipMessage.h"
#include "sip/SipProxy.h"
#include "sip/SipRate.h"
#include "sip/SipRegistrar.h"

extern "C" {
#include <re/re.h>
}

namespace {

using zadiz::sip::PlText;
using zadiz::sip::Printable;
using zadiz::sip::SaHost;
using zadiz::sip::SaText;
using zadiz::sip::WriteSipLog;

// How long a caller waits for a request the endpoint thread has begun (the thread never
// blocks, so this bound is only reached when something is badly wrong).
constexpr int kRunningJobMs = 30000;
// Descriptors the SIP stack watches by default, and the most it is given.
constexpr rlim_t kStackDefaultFds = 1024, kStackMaxFds = 65536;

struct Job {
  std::function<int()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  // kQueued until the endpoint thread takes the job (kRunning) or its caller gives up on it
  // (kCancelled): a job whose caller was told it failed never runs.
  static constexpr int kQueued = 0, kRunning = 1, kCancelled = 2;
  std::atomic<int> phase{kQueued};
};

// Clearing codes a failed outgoing call leaves for the script, as the board lines give them:
// -4 the called party is busy, -5 the number does not exist, -3 any other failure.
int FailCodeOf(uint16_t scode) {
  switch (scode) {
    case 486:
    case 600: return -4;
    case 404:
    case 410:
    case 484:
    case 604: return -5;
    default: return -3;
  }
}

// The stack reads a media port into 16 bits: 70000 would become 4464 and the audio would go
// there. A description whose media line has no port from 1 to 65535 cannot be read.
bool SdpPortsReadable(const struct mbuf *mb) {
  const char *p = reinterpret_cast<const char *>(mbuf_buf(mb));
  const char *end = p + mbuf_get_left(mb);
  for (const char *line = p; line < end;) {
    const char *eol = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
    if (!eol) eol = end;
    if (eol - line > 2 && line[0] == 'm' && line[1] == '=') {
      const char *at = static_cast<const char *>(std::memchr(line, ' ', size_t(eol - line)));
      if (!at) return false;
      ++at;
      uint64_t port = 0;
      int digits = 0;
      for (; at < eol && *at >= '0' && *at <= '9' && digits < 7; ++at, ++digits)
        port = port * 10 + uint64_t(*at - '0');
      if (digits == 0 || digits >= 7 || port < 1 || port > 65535) return false;
    }
    line = eol + 1;
  }
  return true;
}

// The process's listening stream sockets.
std::vector<int> ListeningStreamSockets() {
  std::vector<int> out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return out;
  const int self = dirfd(d);
  while (const dirent *e = readdir(d)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd == self) continue;
    int type = 0, on = 0;
    socklen_t len = sizeof type;
    if (getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) || type != SOCK_STREAM) continue;
    len = sizeof on;
    if (!getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &on, &len) && on) out.push_back(int(fd));
  }
  closedir(d);
  return out;
}

// Whether the process could open one more descriptor now.
bool DescriptorFree(int anyFd) {
  const int fd = fcntl(anyFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno != EMFILE && errno != ENFILE;
  close(fd);
  return true;
}

// Keeps a queue from growing without bound when nobody takes from it.
template <typename Q>
void Cap(Q &q, size_t max) {
  while (q.size() > max) q.pop_front();
}

}  // namespace

struct SipMedia {
  SipEndpoint::Impl *impl = nullptr;
  int ch = 0;
  bool outgoing = false;
  struct sipsess *sess = nullptr;
  struct rtp_sock *rtp = nullptr;
  struct sdp_session *sdp = nullptr;
  struct sdp_media *sdpm = nullptr;
  struct jbuf *jb = nullptr;
  struct telev *tel = nullptr;
  struct mbuf *txmb = nullptr;
  struct mbuf *televmb = nullptr;
  uint32_t televTs = 0;
  int pt = -1;            // G.711 payload type both sides use: 0 or 8
  int televPt = -1;       // the peer's telephone-event payload type
  int pendingEvent = -1;  // telephone event whose start was seen
  struct sa raddr {};
  struct sa signalSrc {};  // where the peer's signalling comes from
  struct sa latched {};    // the source the peer's audio comes from, once seen
  uint32_t ts = 0;
  bool marker = true;
  bool received = false;
};

struct SipEndpoint::Impl {
  SipEndpoint *ep = nullptr;
  struct sip *sip = nullptr;
  struct sipsess_sock *sock = nullptr;
  struct sip_lsnr *lsnr = nullptr;
  struct sipreg *reg = nullptr;
  struct dnsc *dnsc = nullptr;
  struct tmr tick {};
  uint64_t nextTick = 0;
  struct sa mediaAddr {};  // the address put into SDP
  struct sa rtpBind {};

  std::mutex postMu;
  struct mqueue *mq = nullptr;

  SipRequestRate requestRate;
  // Requests refused for the rate (Call-ID and branch), newest last. The refusal keeps no
  // transaction, so a resend of the request arrives as new; in a later window it would be let
  // through and become a call its sender has already given up.
  std::deque<std::string> refusedOrder;
  std::set<std::string> refused;
  static constexpr size_t kRefusedKept = 1024;

  // The listening sockets of the TCP transports (the stack owns them), and their pause while
  // the process is out of descriptors; endpoint thread only.
  std::vector<int> tcpListeners;
  std::vector<pollfd> tcpPoll;
  bool tcpPaused = false;
  bool tcpPauseNoted = false;  // the last pause was logged, so its end is too
  bool tcpPauseEverNoted = false;
  uint64_t tcpPauseNotedAt = 0;

  std::thread::id threadId;

  SipLine &L(int ch) { return ep->Line(ch); }
  const TagSipCfg &Cfg() const { return ep->Cfg(); }

  int Post(std::shared_ptr<Job> *job) {
    std::lock_guard<std::mutex> g(postMu);
    if (!mq) return -1;
    return mqueue_push(mq, 0, job) == 0 ? 0 : -1;
  }

  // --- call state towards the script ---
  void SetState(SipLine &l, int s) {
    std::lock_guard<std::mutex> g(l.mu);
    if (l.call) l.call->SetCallState(s);
  }
  void MarkDown(SipLine &l) {
    std::lock_guard<std::mutex> g(l.mu);
    if (l.call) l.call->MarkDisconnected();
  }

  // --- media of one call ---
  SipMedia *NewMedia(int ch, bool outgoing) {
    auto *m = new SipMedia;
    m->impl = this;
    m->ch = ch;
    m->outgoing = outgoing;
    const TagSipCfg &c = Cfg();
    int err = rtp_listen(&m->rtp, IPPROTO_UDP, &rtpBind, uint16_t(c.rtpMin), uint16_t(c.rtpMax),
                         false, RtpRecv, nullptr, m);
    if (!err) err = sdp_session_alloc(&m->sdp, &mediaAddr);
    if (!err) err = sdp_media_add(&m->sdpm, m->sdp, "audio", sa_port(rtp_local(m->rtp)), "RTP/AVP");
    for (int pt : c.payloadTypes) {
      if (err) break;
      err = sdp_format_add(nullptr, m->sdpm, false, pt == 8 ? "8" : "0", pt == 8 ? "PCMA" : "PCMU",
                           8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    }
    if (!err && c.dtmfRfc4733)
      err = sdp_format_add(nullptr, m->sdpm, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr,
                           nullptr, false, "0-15");
    if (!err) err = sdp_media_set_lattr(m->sdpm, true, "ptime", "20");
    if (!err) err = jbuf_alloc(&m->jb, uint32_t(c.jitterMin), uint32_t(c.jitterMax));
    if (!err) err = telev_alloc(&m->tel, 20);
    if (!err) {
      m->txmb = mbuf_alloc(RTP_HEADER_SIZE + 4 * kSipFrame);
      m->televmb = mbuf_alloc(RTP_HEADER_SIZE + 64);
      if (!m->txmb || !m->televmb) err = ENOMEM;
    }
    if (err) {
      WriteLogf(WriteSipLog, "SIP line %d: media setup failed: %d", L(ch).lineNo, err);
      FreeMediaObjects(m);
      return nullptr;
    }
    m->ts = uint32_t(rand_u32());
    return m;
  }

  static void FreeMediaObjects(SipMedia *m) {
    mem_deref(m->sess);
    mem_deref(m->rtp);
    mem_deref(m->sdp);
    mem_deref(m->jb);
    mem_deref(m->tel);
    mem_deref(m->txmb);
    mem_deref(m->televmb);
    delete m;
  }

  // Picks the codec and the peer's media address after an offer or answer was decoded.
  // An offer without a common codec leaves the call as it was: a refused re-INVITE must not
  // silence a call in progress.
  bool Negotiate(SipMedia *m) {
    int pt = -1, televPt = -1;
    for (le *e = list_head(sdp_media_format_lst(m->sdpm, false)); e; e = e->next) {
      auto *f = static_cast<const sdp_format *>(e->data);
      if (!f->sup) continue;
      if (pt < 0 && (f->pt == 0 || f->pt == 8)) pt = f->pt;
      if (televPt < 0 && f->name && !str_casecmp(f->name, telev_rtpfmt)) televPt = f->pt;
    }
    if (pt < 0) return false;
    m->pt = pt;
    m->televPt = televPt;
    const struct sa *ra = sdp_media_raddr(m->sdpm);
    if (ra) {
      if (!sa_cmp(&m->raddr, ra, SA_ALL)) sa_init(&m->latched, AF_UNSPEC);
      m->raddr = *ra;
    }
    SipLine &l = L(m->ch);
    std::lock_guard<std::mutex> g(l.mu);
    l.remoteRtp = SaText(ra);
    return true;
  }

  // Ends the line's call on the endpoint side: the session goes (BYE, CANCEL or a final reply,
  // as the dialog stands), the media with it, and a link to another line is undone.
  void EndCall(int ch) {
    SipLine &l = L(ch);
    SipMedia *m = l.media;
    l.media = nullptr;
    if (m) FreeMediaObjects(m);
    int peer = l.linkPeer.exchange(-1);
    if (peer >= 0 && peer < ep->LineCount()) {
      L(peer).linkPeer.store(-1);
      std::lock_guard<std::mutex> g(L(peer).mu);
      L(peer).linkIn.clear();
    }
    {
      std::lock_guard<std::mutex> g(l.mu);
      if (l.source) l.source->ended = true;
      l.source.reset();
      l.linkIn.clear();
      l.bridgeIn.clear();
      l.bridgeOut.clear();
    }
    ep->conf_->CallEnded(ch);
    l.callInPending.store(false);
    l.phase.store(SIP_IDLE);
  }

  // Gives the line a new call: nothing of its previous call (numbers, the peer's status and
  // addresses, keys, packet counts, a recording's leftovers) shows through to the script.
  void BeginCall(SipLine &l, SipMedia *m, SipPhase phase, const std::string &caller,
                 const std::string &callee, const std::string &remoteSignal,
                 const std::string &remoteRtp) {
    l.media = m;
    {
      std::lock_guard<std::mutex> g(l.mu);
      l.caller = caller;
      l.callee = callee;
      l.remoteSignal = remoteSignal;
      l.remoteRtp = remoteRtp;
      l.peerCode.clear();
      l.peerReason.clear();
      l.keys.clear();
      l.rec.clear();
    }
    l.recording.store(false);
    l.dialResult.store(0);
    l.dialFailCode.store(0);
    l.rtpSent.store(0);
    l.rtpRecv.store(0);
    l.phase.store(phase);
  }

  int PickLine() {
    // A line whose script waits for a call first, then any free line.
    for (int pass = 0; pass < 2; ++pass)
      for (int ch = 0; ch < ep->LineCount(); ++ch) {
        SipLine &l = L(ch);
        if (l.phase.load() != SIP_IDLE || l.media) continue;
        if (pass == 0 && !l.accepting.load()) continue;
        std::lock_guard<std::mutex> g(l.mu);
        if (l.call) return ch;
      }
    return -1;
  }

  // --- the stack's callbacks ---
  static bool RequestFilter(const struct sip_msg *msg, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    // Requests of a call a line holds were admitted with the call. Anything else counts, whatever
    // its To header says: a made-up To-tag must not buy a registration attempt past the limit.
    const bool inDialog = pl_isset(&msg->to.tag) && pl_strcasecmp(&msg->met, "REGISTER") &&
                          im->ep->LineOfDialog(msg) >= 0;
    if (!inDialog) {
      const bool ack = !pl_strcmp(&msg->met, "ACK");
      const std::string key = PlText(msg->callid) + "/" + PlText(msg->via.branch);
      if (!ack && im->refused.count(key)) {
        sip_reply(im->sip, msg, 503, "Service Unavailable");
        return true;
      }
      if (!im->requestRate.Admit(SaHost(&msg->src), tmr_jiffies() / 1000,
                                 im->Cfg().maxRequestsPerSec)) {
        if (!ack) {
          sip_reply(im->sip, msg, 503, "Service Unavailable");
          if (im->refused.insert(key).second) {
            im->refusedOrder.push_back(key);
            if (im->refusedOrder.size() > kRefusedKept) {
              im->refused.erase(im->refusedOrder.front());
              im->refusedOrder.pop_front();
            }
          }
        }
        return true;
      }
    }
    if (Incomplete(msg)) {
      if (pl_strcmp(&msg->met, "ACK")) sip_reply(im->sip, msg, 400, "Bad Request");
      return true;
    }
    if (!pl_strcmp(&msg->met, "OPTIONS")) {
      sip_reply(im->sip, msg, 200, "OK");
      return true;
    }
    return false;
  }

  // The stack's parser takes a request that lacks headers every request carries; answered later
  // on, such a request would take a line for a call its sender cannot recognise (a reply without
  // Call-ID or CSeq matches nothing) until the answer times out. A datagram that ends before the
  // body its Content-Length announces was cut short on the way.
  static bool Incomplete(const struct sip_msg *msg) {
    if (!pl_isset(&msg->callid) || !pl_isset(&msg->cseq.met) ||
        pl_cmp(&msg->cseq.met, &msg->met) != 0 || !pl_isset(&msg->from.auri) ||
        !pl_isset(&msg->to.auri))
      return true;
    if (!pl_strcmp(&msg->met, "INVITE") && !sip_msg_hdr(msg, SIP_HDR_CONTACT)) return true;
    return msg->tp == SIP_TRANSP_UDP && pl_isset(&msg->clen) &&
           pl_u32(&msg->clen) > mbuf_get_left(msg->mb);
  }

  static void Connect(const struct sip_msg *msg, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    int ch = im->PickLine();
    if (ch < 0) {
      sip_treply(nullptr, im->sip, msg, 486, "Busy Here");
      return;
    }
    SipLine &l = im->L(ch);
    SipMedia *m = im->NewMedia(ch, false);
    if (!m) {
      sip_treply(nullptr, im->sip, msg, 500, "Server Internal Error");
      return;
    }
    m->signalSrc = msg->src;
    if (!mbuf_get_left(msg->mb) || !SdpPortsReadable(msg->mb) ||
        sdp_decode(m->sdp, msg->mb, true) || !im->Negotiate(m)) {
      sip_treply(nullptr, im->sip, msg, 488, "Not Acceptable Here");
      FreeMediaObjects(m);
      return;
    }
    int err = sipsess_accept(&m->sess, im->sock, msg, 180, "Ringing", "zadiz", "application/sdp",
                             nullptr, nullptr, nullptr, false, Offer, Answered, Established, Info,
                             nullptr, Closed, m, nullptr);
    if (err) {
      sip_treply(nullptr, im->sip, msg, 500, "Server Internal Error");
      FreeMediaObjects(m);
      return;
    }
    // The numbers reach the log, the status and the consoles: no control byte of the peer's
    // goes with them.
    std::string callee = PlText(msg->uri.user);
    if (callee.empty()) callee = PlText(msg->to.uri.user);
    im->BeginCall(l, m, SIP_INCOMING, Printable(PlText(msg->from.uri.user)), Printable(callee),
                  SaText(&msg->src), SaText(sdp_media_raddr(m->sdpm)));
    l.callInPending.store(true);
    l.accepting.store(false);
    im->SetState(l, CS_RINGING);
    WriteLogf(WriteSipLog, "SIP line %d: INVITE from %s (%s -> %s), codec %d", l.lineNo,
              l.remoteSignal.c_str(), l.caller.c_str(), l.callee.c_str(), m->pt);
  }

  static int Offer(struct mbuf **descp, const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    if (!SdpPortsReadable(msg->mb)) return EPROTO;
    int err = sdp_decode(m->sdp, msg->mb, true);
    if (err) return err;
    if (!m->impl->Negotiate(m)) return EPROTO;
    return sdp_encode(descp, m->sdp, false);
  }

  static int Answered(const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    m->signalSrc = msg->src;
    if (!mbuf_get_left(msg->mb)) return 0;
    if (!SdpPortsReadable(msg->mb)) return EPROTO;
    int err = sdp_decode(m->sdp, msg->mb, false);
    if (err) return err;
    return m->impl->Negotiate(m) ? 0 : EPROTO;
  }

  static void Progress(const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    SipLine &l = m->impl->L(m->ch);
    if (msg->scode >= 180) {
      int expected = 0;
      l.dialResult.compare_exchange_strong(expected, 2);
    }
  }

  static void Established(const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    SipLine &l = m->impl->L(m->ch);
    if (!m->outgoing) return;  // the ACK of our answer: media flows since the answer
    {
      std::lock_guard<std::mutex> g(l.mu);
      if (msg) l.remoteSignal = SaText(&msg->src);
      l.peerCode = "200";
      l.peerReason = "OK";
    }
    l.phase.store(SIP_TALKING);
    l.dialResult.store(1);
    m->impl->SetState(l, CS_CONNECTED);
    WriteLogf(WriteSipLog, "SIP line %d: answered", l.lineNo);
  }

  static void Info(struct sip *sip, const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    SipLine &l = m->impl->L(m->ch);
    if (!m->impl->Cfg().dtmfInfo) {
      sip_treply(nullptr, sip, msg, 415, "Unsupported Media Type");
      return;
    }
    std::string body(reinterpret_cast<const char *>(mbuf_buf(msg->mb)),
                     std::min<size_t>(mbuf_get_left(msg->mb), 512));
    char key = 0;
    if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay")) {
      size_t at = body.find("Signal=");
      if (at != std::string::npos) {
        at += 7;
        while (at < body.size() && body[at] == ' ') ++at;
        if (at < body.size()) key = body[at];
      }
    } else if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf")) {
      size_t at = body.find_first_not_of(" \r\n");
      if (at != std::string::npos) {
        // "10" and "11" are the event codes of '*' and '#'.
        std::string code = body.substr(at, 2);
        key = code == "10" ? '*' : code == "11" ? '#' : body[at];
      }
    }
    if (key == 'A' || key == 'B' || key == 'C' || key == 'D' || key == '*' || key == '#' ||
        (key >= '0' && key <= '9')) {
      m->impl->AddKey(l, key);
      sip_treply(nullptr, sip, msg, 200, "OK");
    } else {
      sip_treply(nullptr, sip, msg, 415, "Unsupported Media Type");
    }
  }

  void AddKey(SipLine &l, char key) {
    std::lock_guard<std::mutex> g(l.mu);
    if (l.keys.size() < 256) l.keys.push_back(key);
    if (l.call) l.call->WakeLine();
  }

  static void Closed(int err, const struct sip_msg *msg, void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    Impl *im = m->impl;
    SipLine &l = im->L(m->ch);
    const bool failedDial = l.phase.load() == SIP_OUTGOING;
    if (msg && !msg->req) {
      std::lock_guard<std::mutex> g(l.mu);
      l.peerCode = std::to_string(msg->scode);
      l.peerReason = PlText(msg->reason);
    }
    if (failedDial) l.dialFailCode.store(msg && !msg->req ? FailCodeOf(msg->scode) : -3);
    l.dialResult.store(-1);
    // A BYE from the other side ends the session with ECONNRESET: the ordinary hang-up.
    if (msg && !msg->req)
      WriteLogf(WriteSipLog, "SIP line %d: call ended: the other side answered %d %s", l.lineNo,
                int(msg->scode), PlText(msg->reason).c_str());
    else if (err == ECONNRESET || err == 0)
      WriteLogf(WriteSipLog, "SIP line %d: call ended: the other side hung up", l.lineNo);
    else
      WriteLogf(WriteSipLog, "SIP line %d: call ended: %s (error %d)", l.lineNo, std::strerror(err),
                err);
    im->EndCall(m->ch);
    im->MarkDown(l);
  }

  static int Auth(char **user, char **pass, const char *, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    if (im->Cfg().user.empty()) return EAUTH;
    int err = str_dup(user, im->Cfg().user.c_str());
    if (!err) err = str_dup(pass, im->Cfg().password.c_str());
    return err;
  }

  static void Registered(int err, const struct sip_msg *msg, void *arg) {
    (void)arg;
    // The account and its password stay out of the log; the outcome is what the operator needs.
    if (err)
      WriteLogf(WriteSipLog, "SIP registration: %s (error %d)", std::strerror(err), err);
    else
      WriteLogf(WriteSipLog, "SIP registration: %u %.*s", msg->scode, int(msg->reason.l),
                msg->reason.p);
  }

  // --- RTP ---
  // Audio and key events come from the call's peer only: the address its offer or answer gave,
  // or, for a peer whose packets leave from another port (behind a NAT), the first source from
  // the host of that address or of its signalling, which is then kept.
  static bool FromPeer(SipMedia *m, const struct sa *src) {
    if (sa_cmp(src, &m->raddr, SA_ALL)) return true;
    if (sa_isset(&m->latched, SA_ALL)) return sa_cmp(src, &m->latched, SA_ALL);
    if ((sa_isset(&m->raddr, SA_ADDR) && sa_cmp(src, &m->raddr, SA_ADDR)) ||
        (sa_isset(&m->signalSrc, SA_ADDR) && sa_cmp(src, &m->signalSrc, SA_ADDR))) {
      m->latched = *src;
      return true;
    }
    return false;
  }

  static void RtpRecv(const struct sa *src, const struct rtp_header *hdr, struct mbuf *mb,
                      void *arg) {
    auto *m = static_cast<SipMedia *>(arg);
    if (!src || !FromPeer(m, src)) return;
    Impl *im = m->impl;
    SipLine &l = im->L(m->ch);
    l.rtpRecv.fetch_add(1, std::memory_order_relaxed);
    if (m->televPt >= 0 && hdr->pt == m->televPt) {
      if (!im->Cfg().dtmfRfc4733) return;
      int event = -1;
      bool end = false;
      if (telev_recv(m->tel, mb, &event, &end)) return;
      // An event counts once: at its start, or at its end when the start packets were lost.
      if (!end || m->pendingEvent != event) {
        int digit = telev_code2digit(event);
        if (digit > 0) im->AddKey(l, char(digit));
      }
      m->pendingEvent = end ? -1 : event;
      return;
    }
    if (hdr->pt != m->pt || mbuf_get_left(mb) > 4 * kSipFrame) return;
    m->received = true;
    jbuf_put(m->jb, hdr, mb);
  }

  void TickAll() {
    uint64_t now = tmr_jiffies();
    const bool late = now > nextTick + 5;
    nextTick += 20;
    if (now > nextTick + 100) nextTick = now + 20;  // a stall: start the clock afresh
    tmr_start(&tick, nextTick > now ? nextTick - now : 0, TickH, this);
    WatchTcpListeners();
    for (int ch = 0; ch < ep->LineCount(); ++ch) {
      SipLine &l = L(ch);
      if (l.media && l.phase.load() == SIP_TALKING) ReceiveFrame(l);
    }
    ep->conf_->Mix();
    for (int ch = 0; ch < ep->LineCount(); ++ch) {
      SipLine &l = L(ch);
      if (l.media && l.phase.load() == SIP_TALKING) {
        SendFrame(l);
        if (late) l.lateFrames.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  static void TickH(void *arg) { static_cast<Impl *>(arg)->TickAll(); }

  // Out of descriptors, the stack cannot accept a waiting TCP connection, and the listening
  // socket stays readable: the stack's loop would spin on it at full speed. The listeners pause
  // instead: a socket filter drops new connection requests (callers send them again by
  // themselves, and get through once the pause ends), and the connections already waiting are
  // refused, as shutting a listening socket down and listening again empties its queue. UDP and
  // the calls in progress go on. The pause ends at the first frame that finds a descriptor free.
  void WatchTcpListeners() {
    if (tcpListeners.empty()) return;
    if (tcpPaused) {
      if (!DescriptorFree(tcpListeners.front())) return;
      const int none = 0;
      for (int fd : tcpListeners) setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none);
      tcpPaused = false;
      if (tcpPauseNoted)
        WriteLogf(WriteSipLog, "SIP over TCP: descriptors are free again; connections are taken");
      return;
    }
    if (poll(tcpPoll.data(), tcpPoll.size(), 0) <= 0 || DescriptorFree(tcpListeners.front()))
      return;
    static sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    static const sock_fprog prog{1, dropAll};
    for (int fd : tcpListeners) {
      setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
      shutdown(fd, SHUT_RD);
      listen(fd, SOMAXCONN);
    }
    tcpPaused = true;
    // One note per minute at most, however often the limit comes and goes.
    const uint64_t now = tmr_jiffies();
    tcpPauseNoted = !tcpPauseEverNoted || now - tcpPauseNotedAt >= 60000;
    if (tcpPauseNoted) {
      tcpPauseEverNoted = true;
      tcpPauseNotedAt = now;
      WriteLogf(WriteSipLog,
                "SIP over TCP: out of file descriptors; new connections wait and those waiting "
                "are refused until descriptors are free");
    }
  }

  void ReceiveFrame(SipLine &l) {
    SipMedia *m = l.media;
    int16_t pcm[4 * kSipFrame];
    size_t n = 0;
    struct rtp_header hdr;
    void *mem = nullptr;
    int err = m->received ? jbuf_get(m->jb, &hdr, &mem) : ENOENT;
    if ((err == 0 || err == EAGAIN) && mem) {
      auto *mb = static_cast<struct mbuf *>(mem);
      n = std::min<size_t>(mbuf_get_left(mb), 4 * kSipFrame);
      if (hdr.pt == 8)
        AlawDecode(mbuf_buf(mb), n, pcm);
      else
        UlawDecode(mbuf_buf(mb), n, pcm);
    }
    mem_deref(mem);
    const bool hasAudio = n > 0;
    if (!hasAudio) {
      // Nothing arrived in time: the frame is heard as silence.
      n = kSipFrame;
      std::memset(pcm, 0, sizeof(int16_t) * n);
    }
    {
      std::lock_guard<std::mutex> g(l.mu);
      if (l.recording.load(std::memory_order_relaxed)) l.rec.insert(l.rec.end(), pcm, pcm + n);
      if (l.bridged.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < n; ++i) l.bridgeOut.push_back(LinearToAlaw(pcm[i]));
        Cap(l.bridgeOut, 8000);
      }
    }
    ep->conf_->Received(l.channel, pcm, n);
    int peer = l.linkPeer.load();
    if (peer >= 0 && peer < ep->LineCount()) {
      SipLine &p = L(peer);
      std::lock_guard<std::mutex> g(p.mu);
      p.linkIn.insert(p.linkIn.end(), pcm, pcm + n);
      Cap(p.linkIn, 8 * kSipFrame);
    }
  }

  void SendFrame(SipLine &l) {
    SipMedia *m = l.media;
    int mix[kSipFrame] = {};
    int pt = m->pt;
    struct sa dst = m->raddr;
    {
      std::lock_guard<std::mutex> g(l.mu);
      if (SipPlaySource *src = l.source.get()) {
        for (int i = 0; i < kSipFrame && !src->ended; ++i) {
          if (src->pos >= src->pcm.size()) {
            if (!src->loop || src->pcm.empty()) {
              src->ended = true;
              break;
            }
            src->pos = 0;
          }
          mix[i] += src->pcm[src->pos++];
        }
        if (src->ended) {
          l.source.reset();
          if (l.call) l.call->WakeLine();
        }
      }
      for (auto *q : {&l.linkIn, &l.bridgeIn})
        for (int i = 0; i < kSipFrame && !q->empty(); ++i) {
          mix[i] += q->front();
          q->pop_front();
        }
      if (!l.rtpOverride.empty()) {
        size_t colon = l.rtpOverride.rfind(':');
        if (colon != std::string::npos)
          sa_set_str(&dst, l.rtpOverride.substr(0, colon).c_str(),
                     uint16_t(std::atoi(l.rtpOverride.c_str() + colon + 1)));
        if (l.overridePt == 0 || l.overridePt == 8) pt = l.overridePt;
      }
    }
    ep->conf_->Sending(l.channel, mix);
    if (!sa_isset(&dst, SA_ALL)) return;
    struct mbuf *mb = m->txmb;
    mb->pos = mb->end = RTP_HEADER_SIZE;
    uint8_t *out = mb->buf + RTP_HEADER_SIZE;
    for (int i = 0; i < kSipFrame; ++i)
      out[i] = pt == 8 ? LinearToAlaw(ClampVoice(mix[i])) : LinearToUlaw(ClampVoice(mix[i]));
    mb->end = RTP_HEADER_SIZE + kSipFrame;
    mb->pos = RTP_HEADER_SIZE;
    if (rtp_send(m->rtp, &dst, false, m->marker, uint8_t(pt), m->ts, mb) == 0)
      l.rtpSent.fetch_add(1, std::memory_order_relaxed);
    m->marker = false;
    if (m->televPt >= 0) {
      struct mbuf *tb = m->televmb;
      tb->pos = tb->end = RTP_HEADER_SIZE;
      bool start = false;
      if (telev_poll(m->tel, &start, tb) == 0) {
        if (start) m->televTs = m->ts;
        tb->pos = RTP_HEADER_SIZE;
        rtp_send(m->rtp, &dst, false, start, uint8_t(m->televPt), m->televTs, tb);
      }
    }
    m->ts += kSipFrame;
  }

  static void MessageQueue(int, void *data, void *) {
    auto *p = static_cast<std::shared_ptr<Job> *>(data);
    std::shared_ptr<Job> job = *p;
    delete p;
    int queued = Job::kQueued;
    if (!job->phase.compare_exchange_strong(queued, Job::kRunning)) return;  // given up on
    int r = job->fn();
    job->fn = nullptr;  // what it captured goes now, on this thread
    std::lock_guard<std::mutex> g(job->m);
    job->result = r;
    job->done = true;
    job->cv.notify_all();
  }

  // The stack takes transports on given addresses only: "every address" (0.0.0.0, [::]) stands
  // for each address the computer has in that family, link-local ones aside.
  static std::vector<struct sa> ListenAddresses(const struct sa &laddr) {
    std::vector<struct sa> out;
    if (!sa_is_any(&laddr)) {
      out.push_back(laddr);
      return out;
    }
    struct Collect {
      const struct sa *any;
      std::vector<struct sa> *out;
    } collect{&laddr, &out};
    net_if_apply(
        [](const char *, const struct sa *a, void *arg) -> bool {
          auto *c = static_cast<Collect *>(arg);
          if (sa_af(a) != sa_af(c->any) || sa_is_linklocal(a)) return false;
          for (const struct sa &seen : *c->out)
            if (sa_cmp(&seen, a, SA_ADDR)) return false;
          struct sa one = *a;
          sa_set_port(&one, sa_port(c->any));
          c->out->push_back(one);
          return false;
        },
        &collect);
    return out;
  }

  // --- the thread ---
  int Open(std::string *why) {
    const TagSipCfg &c = Cfg();
    int err = libre_init();
    if (err) {
      if (why) *why = "the SIP stack cannot start";
      return err;
    }
    // The stack watches 1024 descriptors unless told otherwise, and every call takes two (RTP
    // and RTCP): as many as the process may open, so that a thousand calls fit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > kStackDefaultFds)
      fd_setsize(int(std::min<rlim_t>(files.rlim_cur, kStackMaxFds)));
    struct sa nsv[8];
    uint32_t nsn = 8;
    char domain[64] = {};
    if (!dns_srv_get(domain, sizeof domain, nsv, &nsn) && nsn) dnsc_alloc(&dnsc, nullptr, nsv, nsn);
    struct sa laddr;
    err = sa_set_str(&laddr, c.listenHost.c_str(), uint16_t(c.listenPort));
    if (err) {
      if (why) *why = "SIP_LISTEN is not an IP address: " + c.listenHost;
      return err;
    }
    rtpBind = laddr;
    sa_set_port(&rtpBind, 0);
    std::string pub = c.publicHost.empty() ? c.listenHost : c.publicHost;
    if (sa_set_str(&mediaAddr, pub.c_str(), 0) || sa_is_any(&mediaAddr)) {
      const int af = sa_af(&laddr);
      if (net_default_source_addr_get(af, &mediaAddr))
        sa_set_str(&mediaAddr, af == AF_INET6 ? "::1" : "127.0.0.1", 0);
    }
    err = sip_alloc(&sip, dnsc, 32, 32, 32, "ZaDiz", nullptr, nullptr);
    std::vector<struct sa> addrs = ListenAddresses(laddr);
    if (addrs.empty()) err = EADDRNOTAVAIL;
    const std::vector<int> listening = ListeningStreamSockets();
    for (const struct sa &a : addrs) {
      if (!err) err = sip_transp_add(sip, SIP_TRANSP_UDP, &a);
      if (!err) err = sip_transp_add(sip, SIP_TRANSP_TCP, &a);
    }
    if (err) {
      if (why) *why = "cannot listen on " + SaText(&laddr);
      return err;
    }
    FindTcpListeners(listening, addrs);
    struct sa bound;
    if (!sip_transp_laddr(sip, &bound, SIP_TRANSP_UDP, nullptr)) ep->listenPort_ = sa_port(&bound);
    err = sip_listen(&lsnr, sip, true, RequestFilter, this);
    if (!err) err = ep->registrar_->Attach(sip);
    if (!err) err = sipsess_listen(&sock, sip, 32, Connect, this);
    if (!err) err = ep->messages_->Open(sip);
    if (!err) err = ep->proxy_->Open(sip);
    if (!err) {
      std::lock_guard<std::mutex> g(postMu);
      err = mqueue_alloc(&mq, MessageQueue, this);
    }
    if (err) {
      if (why) *why = "the SIP stack cannot start";
      return err;
    }
    if (!c.registrar.empty()) {
      std::string reg = "sip:" + c.registrar;
      std::string aor = "sip:" + c.user + "@" + c.registrar;
      err = sipreg_register(&this->reg, sip, reg.c_str(), aor.c_str(), nullptr, aor.c_str(),
                            uint32_t(c.regExpires), c.user.empty() ? "zadiz" : c.user.c_str(),
                            nullptr, 0, 0, Auth, this, false, Registered, this, nullptr, nullptr);
      if (err)
        WriteLogf(WriteSipLog, "SIP registration to %s cannot start: %d", c.registrar.c_str(), err);
    }
    nextTick = tmr_jiffies() + 20;
    tmr_start(&tick, 20, TickH, this);
    return 0;
  }

  // The stack keeps its listening sockets to itself: they are the ones that appeared with the
  // transports, on their addresses and port.
  void FindTcpListeners(const std::vector<int> &before, const std::vector<struct sa> &addrs) {
    for (int fd : ListeningStreamSockets()) {
      if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
      struct sa local;
      sa_init(&local, AF_UNSPEC);
      local.len = sizeof local.u;
      if (getsockname(fd, &local.u.sa, &local.len)) continue;
      for (const struct sa &a : addrs)
        if (sa_cmp(&local, &a, SA_ALL)) {
          tcpListeners.push_back(fd);
          tcpPoll.push_back({fd, POLLIN, 0});
          break;
        }
    }
  }

  void Close() {
    tmr_cancel(&tick);
    tcpListeners.clear();
    tcpPoll.clear();
    ep->messages_->Close();
    ep->proxy_->Close();
    for (int ch = 0; ch < ep->LineCount(); ++ch) EndCall(ch);
    {
      std::lock_guard<std::mutex> g(postMu);
      mq = static_cast<struct mqueue *>(mem_deref(mq));
    }
    reg = static_cast<struct sipreg *>(mem_deref(reg));
    ep->registrar_->Detach();
    if (sock) sipsess_close_all(sock);
    sock = static_cast<struct sipsess_sock *>(mem_deref(sock));
    lsnr = static_cast<struct sip_lsnr *>(mem_deref(lsnr));
    if (sip) sip_close(sip, true);
    sip = static_cast<struct sip *>(mem_deref(sip));
    dnsc = static_cast<struct dnsc *>(mem_deref(dnsc));
    libre_close();
  }
};

SipEndpoint::SipEndpoint(const TagSipCfg &cfg)
    : cfg_(cfg),
      impl_(std::make_unique<Impl>()),
      messages_(std::make_unique<SipMessenger>(this)),
      proxy_(std::make_unique<SipProxyDesk>(this)) {
  impl_->ep = this;
  registrar_ = std::make_unique<SipRegistrar>(
      cfg, [this](std::function<int()> fn) { return Run(std::move(fn)); });
  for (int i = 0; i < cfg.linesNum; ++i) {
    auto l = std::make_unique<SipLine>();
    l->channel = i;
    lines_.push_back(std::move(l));
  }
  conf_ = std::make_unique<SipConference>(*this);
}

std::unique_ptr<SipEndpoint> SipEndpoint::Start(const TagSipCfg &cfg, std::string *why) {
  std::unique_ptr<SipEndpoint> ep(new SipEndpoint(cfg));
  std::promise<int> opened;
  std::future<int> result = opened.get_future();
  Impl *im = ep->impl_.get();
  ep->thread_ = std::thread([im, &opened, why] {
    im->threadId = std::this_thread::get_id();
    int err = im->Open(why);
    opened.set_value(err);
    if (!err) re_main(nullptr);
    im->Close();
  });
  if (result.get() != 0) {
    ep->thread_.join();
    return nullptr;
  }
  ep->running_.store(true);
  return ep;
}

SipEndpoint::~SipEndpoint() {
  registrar_->Stop();  // its thread hands work to the endpoint thread
  if (running_.load()) {
    Run([] {
      re_cancel();
      return 0;
    });
    running_.store(false);
  }
  if (thread_.joinable()) thread_.join();
}

int SipEndpoint::Run(std::function<int()> fn, int timeoutMs) {
  if (std::this_thread::get_id() == impl_->threadId) return fn();
  if (!running_.load()) return -1;
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  auto *p = new std::shared_ptr<Job>(job);
  if (impl_->Post(p) != 0) {
    delete p;
    return -1;
  }
  std::unique_lock<std::mutex> lk(job->m);
  if (job->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return job->done; }))
    return job->result;
  // Still queued: cancelled, so that it can no longer answer, dial or hang up after its caller
  // has been told it failed.
  int queued = Job::kQueued;
  if (job->phase.compare_exchange_strong(queued, Job::kCancelled)) {
    WriteLogf(WriteSipLog, "SIP endpoint: a request waited %d ms in the queue and was cancelled",
              timeoutMs);
    return -1;
  }
  // Already running on the endpoint thread, which does not block: what it did is what the
  // caller is told.
  if (job->cv.wait_for(lk, std::chrono::milliseconds(kRunningJobMs), [&] { return job->done; }))
    return job->result;
  WriteLogf(WriteSipLog, "SIP endpoint: a request did not end within %d ms of its start",
            kRunningJobMs);
  return -1;
}

int SipEndpoint::Answer(int ch) {
  return Run([this, ch] {
    SipLine &l = Line(ch);
    SipMedia *m = l.media;
    if (!m || l.phase.load() != SIP_INCOMING) return -1;
    struct mbuf *desc = nullptr;
    int err = sdp_encode(&desc, m->sdp, false);
    if (!err) err = sipsess_answer(m->sess, 200, "OK", desc, nullptr);
    mem_deref(desc);
    if (err) return -1;
    l.callInPending.store(false);
    l.phase.store(SIP_TALKING);
    impl_->SetState(l, CS_CONNECTED);
    WriteLogf(WriteSipLog, "SIP line %d: answered", l.lineNo);
    return 0;
  });
}

int SipEndpoint::Dial(int ch, const std::string &target, const std::string &caller) {
  std::string uri = ResolveTarget(target);
  if (uri.empty()) return -1;
  return Run([this, ch, uri, caller] {
    SipLine &l = Line(ch);
    if (l.media) impl_->EndCall(ch);
    SipMedia *m = impl_->NewMedia(ch, true);
    if (!m) return -1;
    struct mbuf *offer = nullptr;
    int err = sdp_encode(&offer, m->sdp, true);
    struct sa self = impl_->mediaAddr;
    sa_set_port(&self, listenPort_);
    std::string user = !caller.empty() ? caller : !cfg_.user.empty() ? cfg_.user : "zadiz";
    std::string from =
        "sip:" + user + "@" + (cfg_.registrar.empty() ? SaText(&self) : cfg_.registrar);
    impl_->BeginCall(l, m, SIP_OUTGOING, user, uri, "", "");
    if (!err)
      err = sipsess_connect(&m->sess, impl_->sock, uri.c_str(), nullptr, from.c_str(), user.c_str(),
                            nullptr, 0, "application/sdp", offer, Impl::Auth, impl_.get(), false,
                            Impl::Offer, Impl::Answered, Impl::Progress, Impl::Established,
                            Impl::Info, nullptr, Impl::Closed, m, nullptr);
    mem_deref(offer);
    if (err) {
      WriteLogf(WriteSipLog, "SIP line %d: INVITE to %s cannot be sent: %d", l.lineNo, uri.c_str(),
                err);
      impl_->EndCall(ch);
      l.dialResult.store(-1);
      l.dialFailCode.store(-3);
      return -1;
    }
    WriteLogf(WriteSipLog, "SIP line %d: INVITE to %s", l.lineNo, uri.c_str());
    return 0;
  });
}

void SipEndpoint::Hangup(int ch) {
  Run([this, ch] {
    SipLine &l = Line(ch);
    if (l.phase.load() == SIP_OUTGOING) {
      l.dialResult.store(-1);
      l.dialFailCode.store(-3);
    }
    impl_->EndCall(ch);
    return 0;
  });
}

int SipEndpoint::SendKeys(int ch, const std::string &keys) {
  return Run([this, ch, keys] {
    SipLine &l = Line(ch);
    SipMedia *m = l.media;
    if (!m || l.phase.load() != SIP_TALKING) return -1;
    int sent = 0;
    for (char k : keys) {
      int code = telev_digit2code(k);
      if (code < 0) continue;
      if (m->televPt >= 0 && cfg_.dtmfRfc4733) {
        telev_send(m->tel, code, false);
        telev_send(m->tel, code, true);
      } else if (cfg_.dtmfInfo) {
        struct mbuf *body = mbuf_alloc(64);
        if (!body) break;
        mbuf_printf(body, "Signal=%c\r\nDuration=160\r\n", k);
        body->pos = 0;
        sipsess_info(m->sess, "application/dtmf-relay", body, nullptr, nullptr);
        mem_deref(body);
      } else {
        continue;
      }
      ++sent;
    }
    return sent;
  });
}

int SipEndpoint::Link(int a, int b) {
  return Run([this, a, b] {
    if (a == b || a < 0 || b < 0 || a >= LineCount() || b >= LineCount()) return -1;
    int oldA = Line(a).linkPeer.load(), oldB = Line(b).linkPeer.load();
    if (oldA >= 0 && oldA != b) Line(oldA).linkPeer.store(-1);
    if (oldB >= 0 && oldB != a) Line(oldB).linkPeer.store(-1);
    Line(a).linkPeer.store(b);
    Line(b).linkPeer.store(a);
    return 0;
  });
}

void SipEndpoint::Unlink(int a) {
  Run([this, a] {
    if (a < 0 || a >= LineCount()) return -1;
    int b = Line(a).linkPeer.exchange(-1);
    if (b >= 0 && b < LineCount() && Line(b).linkPeer.load() == a) Line(b).linkPeer.store(-1);
    return 0;
  });
}

void SipEndpoint::SetRoute(const std::string &prefix, const std::string &target) {
  std::lock_guard<std::mutex> g(routeMu_);
  for (auto it = routes_.begin(); it != routes_.end(); ++it)
    if (it->first == prefix) {
      routes_.erase(it);
      break;
    }
  if (!target.empty()) routes_.emplace_back(prefix, target);
}

std::string SipEndpoint::ResolveTarget(const std::string &number) const {
  if (number.rfind("sip:", 0) == 0 || number.rfind("sips:", 0) == 0) return number;
  if (number.empty() || number.size() > 99) return {};
  for (char c : number)
    if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == '@' || c == ';' || c == '%') return {};
  std::string contact = registrar_->ContactOf(number);
  if (!contact.empty()) return contact;
  std::string best;
  size_t bestLen = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(routeMu_);
    for (const auto &[prefix, target] : routes_)
      if (number.rfind(prefix, 0) == 0 && (!found || prefix.size() > bestLen)) {
        best = target;
        bestLen = prefix.size();
        found = true;
      }
  }
  if (!found) {
    if (cfg_.registrar.empty()) return {};
    best = cfg_.registrar;
  }
  size_t at = best.find("%s");
  if (at != std::string::npos) return best.substr(0, at) + number + best.substr(at + 2);
  return "sip:" + number + "@" + best;
}

struct sip *SipEndpoint::Stack() const {
  return impl_->sip;
}

struct sipsess *SipEndpoint::Session(int ch) const {
  if (ch < 0 || ch >= LineCount()) return nullptr;
  SipMedia *m = lines_[size_t(ch)]->media;
  return m ? m->sess : nullptr;
}

int SipEndpoint::LineOfDialog(const struct sip_msg *msg) {
  for (int ch = 0; ch < LineCount(); ++ch) {
    SipMedia *m = Line(ch).media;
    if (m && m->sess && sip_dialog_cmp(sipsess_dialog(m->sess), msg)) return ch;
  }
  return -1;
}

std::string SipEndpoint::LocalAddress() const {
  char host[64] = {};
  sa_ntop(&impl_->mediaAddr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(listenPort_);
}
