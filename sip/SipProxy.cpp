/*
 * Lets line scripts act as a small SIP proxy for the methods the rest of the platform does not
 * answer. Such requests wait in a bounded queue, and a script takes one into a handle, reads or
 * edits its header fields, then forwards it or answers it directly. The listener claims requests
 * only after the first Take; until then they go to other listeners. Forwarding runs on the
 * endpoint thread, with a callback that relays the far end's final answer to the original sender
 * and records the status for a script that waits. Separately, it sends periodic CRLF keep-alives
 * over UDP to chosen destinations.
 */
#include "sip/SipProxy.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "log/Log.h"
#include "log/Logf.h"
#include "sip/SipEndpoint.h"
#include "sip/SipText.h"
#include "sip/SipMessage.h"

extern "C" {
#include <re/re.h>
}

namespace {

using zadiz::sip::EqualNoCase;
using zadiz::sip::NowMs;
using zadiz::sip::PlText;
using zadiz::sip::WriteSipLog;

// Fields that make a request what it is: the script neither adds nor removes them.
bool IsCoreField(const std::string &name) {
  // Matching ignores case and covers compact forms. Content-Type is not on this list, so scripts
  // may change it.
  static const char *const kCore[] = {"Via", "v",           "From", "f",    "To",
                                      "t",   "Call-ID",     "i",    "CSeq", "Content-Length",
                                      "l",   "Max-Forwards"};
  for (const char *c : kCore)
    if (EqualNoCase(name, c)) return true;
  return false;
}

// Methods other parts of the platform answer, or that never stand alone.
bool HandledElsewhere(const struct pl &met) {
  // Names are compared exactly and with case; for these OnRequest returns false.
  static const char *const kOwn[] = {"INVITE",  "ACK",  "BYE",   "CANCEL", "REGISTER", "MESSAGE",
                                     "OPTIONS", "INFO", "PRACK", "UPDATE", "NOTIFY"};
  for (const char *m : kOwn)
    if (!pl_strcmp(&met, m)) return true;
  return false;
}

const char *Phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 480: return "Temporarily Unavailable";
    case 483: return "Too Many Hops";
    case 486: return "Busy Here";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 603: return "Decline";
    default: break;
  }
  // Codes without their own phrase fall back by class, e.g. 418 gives "Client Error".
  return code < 300   ? "OK"
         : code < 400 ? "Redirection"
         : code < 500 ? "Client Error"
         : code < 600 ? "Server Error"
                      : "Global Failure";
}

bool HostPortOk(const std::string &s) {
  if (s.empty() || s.size() > 200) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-[]:", c)) return false;
  return true;
}

}  // namespace

// A request taken from the network, until it is settled.
struct ProxyRequest {
  int handle = 0;
  // Channel that took the request; -1 while queued.
  int owner = -1;
  // Arrival time. It drives expiry in the queue and in held, and the wait limit in Outcome.
  int64_t arrived = 0;
  // source is "ip:port"; sourceIp alone is used for the per-source limit.
  std::string method, uri, source, sourceIp, body;
  std::vector<std::pair<std::string, std::string>> headers;  // as the script has made them
  // The incoming Max-Forwards, capped at 70; SendForward sends one less.
  int maxForwards = 70;
  bool settled = false;  // answered or forwarded; the handle is gone
  // Endpoint thread only:
  struct sip_msg *msg = nullptr;
  struct sip_strans *st = nullptr;
  struct sip_request *fwd = nullptr;
  // Next hop of the forward; route's decoded parts refer to these characters.
  std::string routeText;
  struct uri route {};
  // Under the desk's lock: the forwarded request's outcome.
  bool finished = false;
  // Final code of the forward: positive below 300, negated otherwise, -3 on failure.
  int status = 0;
};

// One keep-alive destination, owned by Impl::keepAlive through unique_ptr. Its timer passes this
// object's address to KeepAliveH, so the object must not move while the timer runs.
struct KeepAliveTarget {
  struct sa dst {};
  // Never 0: KeepAlive removes the target instead.
  uint32_t intervalMs = 0;
  struct tmr tmr {};
  struct sip *stack = nullptr;
};

struct SipProxyDesk::Impl {
  SipEndpoint *ep = nullptr;
  struct sip *stack = nullptr;
  struct sip_lsnr *lsnr = nullptr;
  struct tmr tick {};
  std::atomic<bool> wanted{false};  // a script has asked for requests

  std::mutex mu;  // guards everything below
  std::deque<std::shared_ptr<ProxyRequest>> queue;
  std::map<int, std::shared_ptr<ProxyRequest>> held;
  std::map<int, std::shared_ptr<ProxyRequest>> forwarded;  // by token, until their answer
  std::map<std::string, std::unique_ptr<KeepAliveTarget>> keepAlive;  // endpoint thread
  int nextHandle = 1;
  int nextToken = 1;

  // Returns n and advances it, wrapping INT32_MAX to 1; e.g. with n at INT32_MAX it returns
  // INT32_MAX and sets n to 1.
  static int Next(int &n) {
    int v = n;
    n = n == INT32_MAX ? 1 : n + 1;
    return v;
  }

  // --- endpoint thread ---
  void Answer(ProxyRequest &p, int code, const char *reason, const std::string &extra = {}) {
    // Without a stack or a request nothing is sent, but the transaction and request are released
    // either way, so a second call sends nothing.
    if (p.msg && stack) {
      if (extra.empty())
        sip_treply(&p.st, stack, p.msg, uint16_t(code), reason);
      else
        sip_treplyf(&p.st, nullptr, stack, p.msg, false, uint16_t(code), reason, "%b",
                    reinterpret_cast<const uint8_t *>(extra.data()), extra.size());
    }
    p.st = static_cast<struct sip_strans *>(mem_deref(p.st));
    p.msg = static_cast<struct sip_msg *>(mem_deref(p.msg));
  }

  static bool OnRequest(const struct sip_msg *msg, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    // Until a script has called Take, and for the methods handled elsewhere, false leaves the
    // request to other listeners.
    if (!im->wanted.load() || HandledElsewhere(msg->met)) return false;
    im->Receive(msg);
    return true;
  }

  void Receive(const struct sip_msg *msg) {
    const size_t bodyLen = mbuf_get_left(msg->mb);
    // Bodies over kBodyMax are refused with 413 before anything is copied.
    if (bodyLen > kBodyMax) {
      sip_treply(nullptr, stack, msg, 413, "Request Entity Too Large");
      return;
    }
    // A missing Max-Forwards counts as 70. A value of 0 gets 483, since the forward would need a
    // count below zero.
    int maxFwd = pl_isset(&msg->maxfwd) ? int(pl_u32(&msg->maxfwd)) : 70;
    if (maxFwd <= 0) {
      sip_treply(nullptr, stack, msg, 483, "Too Many Hops");
      return;
    }
    auto p = std::make_shared<ProxyRequest>();
    p->method = PlText(msg->met);
    p->uri = PlText(msg->ruri);
    char ip[64] = {};
    sa_ntop(&msg->src, ip, sizeof ip);
    p->sourceIp = ip;
    p->source = p->sourceIp + ":" + std::to_string(sa_port(&msg->src));
    p->body.assign(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), bodyLen);
    // Higher values are lowered to 70, e.g. 100 is forwarded as 69.
    p->maxForwards = std::min(maxFwd, 70);
    // At most 100 header fields are kept.
    for (struct le *e = msg->hdrl.head; e && p->headers.size() < 100; e = e->next) {
      auto *h = static_cast<const struct sip_hdr *>(e->data);
      p->headers.emplace_back(PlText(h->name), PlText(h->val));
    }
    p->arrived = NowMs();
    std::lock_guard<std::mutex> g(mu);
    size_t fromSource = 0;
    for (const auto &q : queue)
      if (q->sourceIp == p->sourceIp) ++fromSource;
    // Both limits count only queued requests: the whole queue (kQueueMax) and one source IP
    // (kPerSourceMax). Either one full gives 486.
    if (queue.size() >= kQueueMax || fromSource >= kPerSourceMax) {
      sip_treply(nullptr, stack, msg, 486, "Busy Here");
      return;
    }
    // The server transaction takes retransmissions while the script decides.
    if (sip_strans_alloc(&p->st, stack, msg, nullptr, nullptr)) {
      sip_treply(nullptr, stack, msg, 500, "Server Internal Error");
      return;
    }
    // mem_ref keeps the request past this callback for the later answer or forward.
    p->msg = static_cast<struct sip_msg *>(mem_ref(const_cast<struct sip_msg *>(msg)));
    queue.push_back(p);
    WriteLogf(WriteSipLog, "SIP %s from %s for the scripts (%s)", p->method.c_str(),
              p->source.c_str(), p->uri.c_str());
  }

  static void Tick(void *arg) {
    auto *im = static_cast<Impl *>(arg);
    im->Expire();
    // Runs Expire every 500 ms until Close cancels the timer.
    tmr_start(&im->tick, 500, Tick, im);
  }
  void Expire() {
    const int64_t limit = NowMs() - kAnswerWaitMs;
    std::lock_guard<std::mutex> g(mu);
    // The queue is in arrival order, so expiry stops at the first request still within
    // kAnswerWaitMs; expired ones get 480.
    while (!queue.empty() && queue.front()->arrived <= limit) {
      Answer(*queue.front(), 480, "Temporarily Unavailable");
      queue.pop_front();
    }
    for (auto it = held.begin(); it != held.end();) {
      if (it->second->arrived > limit) {
        ++it;
        continue;
      }
      // Held requests not settled in time get 408 and lose their handle. The clock counts from
      // arrival, not from Take.
      it->second->settled = true;
      Answer(*it->second, 408, "Request Timeout");
      it = held.erase(it);
    }
  }

  // Callback argument for a forward; it keeps the request alive until FwdResponse deletes it.
  struct FwdArg {
    Impl *im;
    std::shared_ptr<ProxyRequest> p;
  };

  // Copies the script's headers except Via, Max-Forwards and Content-Length, writes Max-Forwards
  // one less, the body length and the body, and sends the buffer with route as the next hop. arg
  // passes to the callback only if sip_request succeeded.
  int SendForward(const std::shared_ptr<ProxyRequest> &p, std::unique_ptr<FwdArg> &arg) {
    struct mbuf *mb = mbuf_alloc(1024 + p->body.size());
    if (!mb) return ENOMEM;
    int err = 0;
    for (const auto &[name, value] : p->headers)
      if (!EqualNoCase(name, "Via") && !EqualNoCase(name, "v") &&
          !EqualNoCase(name, "Max-Forwards") && !EqualNoCase(name, "Content-Length") &&
          !EqualNoCase(name, "l"))
        err |= mbuf_printf(mb, "%s: %s\r\n", name.c_str(), value.c_str());
    err |= mbuf_printf(mb, "Max-Forwards: %d\r\nContent-Length: %u\r\n\r\n", p->maxForwards - 1,
                       unsigned(p->body.size()));
    err |= mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(p->body.data()), p->body.size());
    // The buffer is rewound so it is read from the start.
    mb->pos = 0;
    if (!err)
      err = sip_request(&p->fwd, stack, true, p->method.c_str(), -1, p->uri.c_str(), -1, &p->route,
                        mb, 0, nullptr, FwdResponse, arg.get());
    // The local reference to the buffer is released on every path.
    mem_deref(mb);
    if (!err) arg.release();  // FwdResponse owns it now
    return err;
  }

  static void FwdResponse(int err, const struct sip_msg *msg, void *argp) {
    // Provisional answers return before taking ownership of arg, since the callback runs again for
    // the final answer.
    if (!err && msg && msg->scode < 200) return;
    std::unique_ptr<FwdArg> arg(static_cast<FwdArg *>(argp));
    Impl *im = arg->im;
    ProxyRequest &p = *arg->p;
    // A transport error or a missing message is relayed to the sender as 408.
    int code = err || !msg ? 408 : msg->scode;
    std::string reason = err || !msg ? "Request Timeout" : PlText(msg->reason);
    std::string extra;
    // The far end's body, with its Content-Type if present, is relayed only when it fits kBodyMax;
    // otherwise the answer carries no body.
    if (msg && !err && mbuf_get_left(msg->mb) && mbuf_get_left(msg->mb) <= kBodyMax) {
      if (const struct sip_hdr *ct = sip_msg_hdr(msg, SIP_HDR_CONTENT_TYPE))
        extra = "Content-Type: " + PlText(ct->val) + "\r\n";
      extra += "Content-Length: " + std::to_string(mbuf_get_left(msg->mb)) + "\r\n\r\n";
      extra.append(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
    }
    std::lock_guard<std::mutex> g(im->mu);
    im->Answer(p, code, reason.c_str(), extra);
    WriteLogf(WriteSipLog, "SIP %s from %s forwarded: %d %s", p.method.c_str(), p.source.c_str(),
              code, reason.c_str());
    // Status as scripts see it: 200 stays 200, 486 becomes -486, and any transport error gives -3.
    p.status = code < 300 ? code : -code;
    if (err) p.status = -3;
    // finished is set last under mu for Outcome to read. arg's destructor then drops this
    // callback's share of the request.
    p.finished = true;
  }

  static void KeepAliveH(void *arg) {
    // Sends the four bytes CR LF CR LF over UDP to dst, ignores send failures, and re-arms for the
    // next interval.
    auto *k = static_cast<KeepAliveTarget *>(arg);
    struct mbuf *mb = mbuf_alloc(4);
    if (mb) {
      mbuf_write_str(mb, "\r\n\r\n");
      mb->pos = 0;
      sip_send(k->stack, nullptr, SIP_TRANSP_UDP, &k->dst, mb);
      mem_deref(mb);
    }
    tmr_start(&k->tmr, k->intervalMs, KeepAliveH, k);
  }
};

SipProxyDesk::SipProxyDesk(SipEndpoint *ep) : ep_(ep), impl_(std::make_unique<Impl>()) {
  impl_->ep = ep;
}

SipProxyDesk::~SipProxyDesk() = default;

int SipProxyDesk::Open(struct sip *stack) {
  impl_->stack = stack;
  int err = sip_listen(&impl_->lsnr, stack, true, Impl::OnRequest, impl_.get());
  // The expiry timer starts only if the listener was registered.
  if (!err) tmr_start(&impl_->tick, 500, Impl::Tick, impl_.get());
  return err;
}

void SipProxyDesk::Close() {
  Impl &im = *impl_;
  tmr_cancel(&im.tick);
  std::lock_guard<std::mutex> g(im.mu);
  // Queued and held requests get 480, and held ones lose their handles.
  for (auto &p : im.queue) im.Answer(*p, 480, "Temporarily Unavailable");
  im.queue.clear();
  for (auto &[h, p] : im.held) {
    p->settled = true;
    im.Answer(*p, 480, "Temporarily Unavailable");
  }
  im.held.clear();
  // Forwarded requests end when the stack closes: their callback answers the sender.
  for (auto &[d, k] : im.keepAlive) tmr_cancel(&k->tmr);
  im.keepAlive.clear();
  im.lsnr = static_cast<struct sip_lsnr *>(mem_deref(im.lsnr));
}

int SipProxyDesk::Take(int ch, std::string &method, std::string &uri, int &remaining,
                       std::string &source) {
  Impl &im = *impl_;
  // The first call makes the listener claim requests, so requests queue only once some script
  // polls.
  im.wanted.store(true);
  std::lock_guard<std::mutex> g(im.mu);
  remaining = 0;
  // An empty queue returns 0 before the per-line cap is checked.
  if (im.queue.empty()) return 0;
  size_t holding = 0;
  for (const auto &[h, p] : im.held)
    if (p->owner == ch) ++holding;
  // A line already holding kHeldPerLine handles gets -2, and the request stays queued.
  if (holding >= kHeldPerLine) return -2;
  std::shared_ptr<ProxyRequest> p = im.queue.front();
  im.queue.pop_front();
  p->owner = ch;
  // Handles skip values still held and stay positive through the wrap.
  do {
    p->handle = Impl::Next(im.nextHandle);
  } while (im.held.count(p->handle));
  im.held[p->handle] = p;
  method = p->method;
  uri = p->uri;
  source = p->source;
  // Every queued request here is shared, so remaining is the queue length.
  remaining = int(im.queue.size());
  return p->handle;
}

int SipProxyDesk::Field(int ch, int handle, const std::string &name, std::string &value) {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->held.find(handle);
  // Returns -1 for an unknown handle or one held by another line.
  if (it == impl_->held.end() || it->second->owner != ch) return -1;
  const ProxyRequest &p = *it->second;
  // Four names are fixed. Any other name is looked up among the current headers, including ones
  // the script added, first match first; -2 when none matches.
  if (EqualNoCase(name, "Method"))
    value = p.method;
  else if (EqualNoCase(name, "Uri"))
    value = p.uri;
  else if (EqualNoCase(name, "Source"))
    value = p.source;
  else if (EqualNoCase(name, "Body"))
    value = p.body;
  else {
    for (const auto &[n, v] : p.headers)
      if (EqualNoCase(n, name.c_str())) {
        value = v;
        return 0;
      }
    return -2;
  }
  return 0;
}

int SipProxyDesk::AddField(int ch, int handle, const std::string &name, const std::string &value,
                           int pos) {
  std::string line;
  // The name must not be core, and the value must be at most 1024 bytes with no CR, LF or NUL.
  // CheckHeaderLines then checks the name as a token and refuses the fields it reserves.
  if (IsCoreField(name) || value.size() > 1024 ||
      value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
      !SipMessenger::CheckHeaderLines(name + ": " + value, line) || line.empty())
    return -2;
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->held.find(handle);
  if (it == impl_->held.end() || it->second->owner != ch) return -1;
  auto &hs = it->second->headers;
  // A request holds at most 120 header fields.
  if (hs.size() >= 120) return -2;
  // pos is clamped: 0 or less inserts first, and past the end appends; e.g. pos 5 with 3 headers
  // appends at index 3.
  size_t at = pos <= 0 ? 0 : std::min(size_t(pos), hs.size());
  hs.insert(hs.begin() + long(at), {name, value});
  return 0;
}

int SipProxyDesk::RemoveField(int ch, int handle, const std::string &name) {
  // Core fields are refused with -2.
  if (IsCoreField(name)) return -2;
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->held.find(handle);
  if (it == impl_->held.end() || it->second->owner != ch) return -1;
  auto &hs = it->second->headers;
  // Every matching field is removed, and the count is returned; 0 when none matched.
  int removed = 0;
  for (auto h = hs.begin(); h != hs.end();) {
    if (EqualNoCase(h->first, name.c_str())) {
      h = hs.erase(h);
      ++removed;
    } else {
      ++h;
    }
  }
  return removed;
}

int SipProxyDesk::Forward(int ch, int handle, const std::string &dest, bool wait, int &token) {
  std::string routeText;
  std::string newUri;
  if (dest.rfind("sip:", 0) == 0) {
    newUri = dest;
    routeText = dest;
  } else if (HostPortOk(dest)) {
    routeText = "sip:" + dest + ";lr";
  } else {
    return -2;
  }
  struct uri u;
  struct pl pl;
  pl_set_str(&pl, routeText.c_str());
  // The route is checked on this thread, so a bad destination returns -2 and the handle stays
  // held.
  if (routeText.find_first_of("<>\" \r\n") != std::string::npos || uri_decode(&u, &pl) ||
      !pl_isset(&u.host))
    return -2;
  std::shared_ptr<ProxyRequest> p;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->held.find(handle);
    if (it == impl_->held.end() || it->second->owner != ch) return -1;
    p = it->second;
    // The handle ends here whatever follows; a failed send still answers the sender 500.
    impl_->held.erase(it);
    p->settled = true;
    // Only a sender that waits looks the outcome up.
    if (wait) {
      token = Impl::Next(impl_->nextToken);
      impl_->forwarded[token] = p;
    }
  }
  Impl *im = impl_.get();
  // The route is decoded again into p, so its parts refer to p's own routeText, and then the
  // forward is sent.
  int r = ep_->Run([im, p, routeText, newUri] {
    p->routeText = routeText;
    if (!newUri.empty()) p->uri = newUri;
    struct pl rpl;
    pl_set_str(&rpl, p->routeText.c_str());
    int err = uri_decode(&p->route, &rpl);
    auto arg = std::make_unique<Impl::FwdArg>(Impl::FwdArg{im, p});
    if (!err && im->stack) err = im->SendForward(p, arg);
    // Any failure answers the sender 500 and records -3.
    if (err || !im->stack) {
      std::lock_guard<std::mutex> g(im->mu);
      im->Answer(*p, 500, "Server Internal Error");
      p->status = -3;
      p->finished = true;
      return -3;
    }
    return 0;
  });
  // On failure a waiting caller's token is dropped, so nothing of it stays in forwarded.
  if (r < 0 && wait) Outcome(token, true);
  return r < 0 ? -3 : 0;
}

int SipProxyDesk::Outcome(int token, bool drop) {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->forwarded.find(token);
  // An unknown token returns -3.
  if (it == impl_->forwarded.end()) return -3;
  ProxyRequest &p = *it->second;
  // The entry is removed when drop is asked, when the forward has finished, or when arrival lies
  // more than kSendWaitMs plus 5 s back. An unfinished entry removed this way reads -3; otherwise
  // 0 means still under way.
  if (drop || p.finished || NowMs() - p.arrived > kSendWaitMs + 5000) {
    int s = p.finished ? p.status : -3;
    impl_->forwarded.erase(it);
    return s == 0 ? -3 : s;
  }
  return 0;
}

int SipProxyDesk::DirectAnswer(int ch, int handle, int code, const std::string &text) {
  // Arguments are checked before the handle, so a bad code returns -2 and the handle stays held.
  if (code < 200 || code > 699 || text.size() > 128 ||
      text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return -2;
  std::shared_ptr<ProxyRequest> p;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->held.find(handle);
    if (it == impl_->held.end() || it->second->owner != ch) return -1;
    p = it->second;
    // The handle ends before the answer is sent.
    impl_->held.erase(it);
    p->settled = true;
  }
  std::string phrase = text.empty() ? Phrase(code) : text;
  Impl *im = impl_.get();
  int r = ep_->Run([im, p, code, phrase] {
    std::lock_guard<std::mutex> g(im->mu);
    // A request whose stack message was already released returns -3.
    if (!p->msg) return -3;
    im->Answer(*p, code, phrase.c_str());
    return 0;
  });
  return r < 0 ? -3 : 0;
}

int SipProxyDesk::KeepAlive(const std::string &destIn, const std::string &interval) {
  std::string dest = destIn.rfind("sip:", 0) == 0 ? destIn.substr(4) : destIn;
  size_t at = dest.find('@');
  if (at != std::string::npos) dest = dest.substr(at + 1);
  if (!HostPortOk(dest)) return -1;
  char *end = nullptr;
  long secs = std::strtol(interval.c_str(), &end, 10);
  // interval is whole seconds from 0 to 3600 with nothing after the digits; 0 removes the target.
  if (interval.empty() || *end || secs < 0 || secs > 3600) return -1;
  Impl *im = impl_.get();
  return ep_->Run([im, dest, secs] {
    std::string text = "sip:" + dest;
    struct uri u;
    struct pl pl;
    pl_set_str(&pl, text.c_str());
    struct sa dst;
    // Port 5060 is used when none is given.
    if (uri_decode(&u, &pl) || sa_set(&dst, &u.host, u.port ? u.port : 5060)) return -1;
    auto found = im->keepAlive.find(dest);
    if (secs == 0) {
      if (found != im->keepAlive.end()) {
        tmr_cancel(&found->second->tmr);
        im->keepAlive.erase(found);
      }
      return 0;
    }
    if (found == im->keepAlive.end()) {
      // A new target needs room under kKeepAliveMax and an open stack; otherwise -2.
      if (im->keepAlive.size() >= kKeepAliveMax || !im->stack) return -2;
      found = im->keepAlive.emplace(dest, std::make_unique<KeepAliveTarget>()).first;
    }
    KeepAliveTarget &k = *found->second;
    k.dst = dst;
    k.stack = im->stack;
    // Asking again for an existing target updates it in place; e.g. 30 seconds gives 30000 ms.
    k.intervalMs = uint32_t(secs) * 1000;
    Impl::KeepAliveH(&k);  // the first at once, then every interval
    return 0;
  });
}

void SipProxyDesk::ReleaseLine(int ch) {
  // The line's handles are removed under mu, then all of its requests get 480 in one endpoint
  // task. Nothing is sent when the line held none.
  std::vector<std::shared_ptr<ProxyRequest>> mine;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    for (auto it = impl_->held.begin(); it != impl_->held.end();) {
      if (it->second->owner == ch) {
        it->second->settled = true;
        mine.push_back(it->second);
        it = impl_->held.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (mine.empty()) return;
  Impl *im = impl_.get();
  ep_->Run([im, mine] {
    std::lock_guard<std::mutex> g(im->mu);
    for (const auto &p : mine) im->Answer(*p, 480, "Temporarily Unavailable");
    return 0;
  });
}
