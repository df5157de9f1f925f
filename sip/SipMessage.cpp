/*
 * Accepts SIP MESSAGE requests from the stack, holds them in bounded queues until a line's script
 * takes one into a handle, answers them for scripts, and sends scripts' own MESSAGE requests and
 * tracks their final status. Stack callbacks (OnRequest, Tick, Response) run on the endpoint
 * thread and alone touch the stack objects. The public methods run on script threads and hand
 * stack work to the endpoint thread through ep_->Run. Both sides share the queue, held and
 * outgoing maps under Impl::mu. A received message moves from queue to held in Take and is
 * answered by Answer, Free, ReleaseLine, the timer or Close; an outgoing request is registered by
 * Start, settled by Response and Finish, and collected by Outcome or dropped by Cancel.
 */
#include "sip/SipMessage.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/Log.h"
#include "log/Logf.h"
#include "sip/SipEndpoint.h"
#include "sip/SipText.h"

extern "C" {
#include <re/re.h>
}

namespace {

using zadiz::sip::EqualNoCase;
using zadiz::sip::NowMs;
using zadiz::sip::PlText;
using zadiz::sip::SaHost;
using zadiz::sip::SaText;
using zadiz::sip::WriteSipLog;

// What the log may show of a body: its start, printable, never the whole text.
std::string BodyCut(const std::string &body) {
  // At most 24 bytes are shown; a 30-byte body logs its first 24 bytes followed by "...".
  constexpr size_t kCut = 24;
  std::string out;
  for (size_t i = 0; i < body.size() && i < kCut; ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // Control bytes, DEL and every byte of 0x80 and above (so each byte of a multibyte UTF-8
    // character) become '.', which keeps the log entry on one line.
    out.push_back(c >= 0x20 && c < 0x7f ? char(c) : '.');
  }
  if (body.size() > kCut) out += "...";
  return out;
}

// Characters allowed in a header name, and in the type and subtype of a content type: letters,
// digits and the listed punctuation.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-.!%*_+`'~", c) != nullptr;
}

bool HasLineBreak(const std::string &s) {
  // The explicit length 3 puts NUL into the search set; a plain string literal would end at it.
  // Any of CR, LF or NUL could split or cut a header line built from the string.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

const char *Phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 486: return "Busy Here";
    case 488: return "Not Acceptable Here";
    case 500: return "Server Internal Error";
    case 503: return "Service Unavailable";
    case 603: return "Decline";
    default: break;
  }
  // Codes without their own phrase fall back by class, e.g. 487 gives "Client Error" and 699
  // "Global Failure".
  if (code < 300) return "OK";
  if (code < 400) return "Redirection";
  if (code < 500) return "Client Error";
  if (code < 600) return "Server Error";
  return "Global Failure";
}

// A host name or address a request can be sent to.
bool IsHost(const struct pl &host) {
  // An unset host fails; otherwise each character must be a letter, a digit or one of . - [ ] :,
  // which covers host names, IPv4 addresses and bracketed IPv6 literals.
  if (!pl_isset(&host)) return false;
  for (size_t i = 0; i < host.l; ++i) {
    char c = host.p[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-[]:", c)) return false;
  }
  return true;
}

// A content type as it may stand in a header: type/subtype with optional parameters.
bool IsContentType(const std::string &s) {
  // Empty text, text over 200 bytes or text with a line break is refused.
  if (s.empty() || s.size() > 200 || HasLineBreak(s)) return false;
  size_t slash = s.find('/');
  // The slash must exist and must not be first: "text/plain" passes, while "/plain" and "text"
  // fail.
  if (slash == 0 || slash == std::string::npos) return false;
  // Only the part before the first ';' is checked character by character, so parameters such as
  // ";charset=UTF-8" pass. The slash's own position is exempt, and a second slash fails because
  // '/' is not a token character.
  for (size_t i = 0; i < s.size() && s[i] != ';'; ++i)
    if (i != slash && !IsTokenChar(s[i])) return false;
  return true;
}

}  // namespace

// A received message: the copy scripts read, and the stack's objects to answer it with
// (endpoint thread only).
struct SipMessenger::Held {
  SipImMessage copy;
  std::string sourceIp;
  int forLine = -1;  // a message inside a line's call waits for that line only
  int owner = -1;    // the line holding it, once taken
  // Key in Impl::held, assigned by Take; 0 while the message is still queued.
  int handle = 0;
  // NowMs at arrival. Expire measures kAnswerWaitMs from it both in the queue and while the
  // message is held, so time spent queued counts too.
  int64_t arrived = 0;
  // Set once the final answer was sent or could not be. Later Answer calls then report
  // kImAnswered, and Free skips its automatic 200.
  bool answered = false;
  // Reference to the stack's request, taken in Receive and released by Drop.
  struct sip_msg *msg = nullptr;
  // Server transaction from sip_strans_alloc, released by Drop after the answer.
  struct sip_strans *st = nullptr;
};

// A request a script sent, until its final answer.
struct SipMessenger::Outgoing {
  // Key in Impl::outgoing and the id Start returns; it wraps from INT32_MAX to 1.
  int id = 0;
  SipImRequest req;
  std::string uri;
  // Decoded form of routeText, passed as the route only when routeText is non-empty. Its parts
  // refer to routeText's characters, so both live together in this object.
  struct uri route {};
  std::string routeText;
  // Random tag drawn on the endpoint thread; an authenticated resend keeps it, so both sends carry
  // the same From tag.
  uint64_t fromTag = 0;
  // Raised by one for each resend after a 401 or 407 challenge.
  uint32_t cseq = 1;
  // Challenges answered so far; Finish allows one.
  int authTries = 0;
  // Start time, for the fallback timeout in Outcome.
  int64_t started = 0;
  // Endpoint thread only:
  SipMessenger::Impl *owner = nullptr;
  struct sip_request *sreq = nullptr;
  struct sip_auth *auth = nullptr;
  // Under the messenger's lock:
  bool done = false;
  int status = 0;
  std::string reason;
};

struct SipMessenger::Impl {
  SipMessenger *self = nullptr;
  SipEndpoint *ep = nullptr;
  struct sip *stack = nullptr;  // endpoint thread only
  // Listener registration from Open, released by Close.
  struct sip_lsnr *lsnr = nullptr;
  // 500 ms timer that drives Expire.
  struct tmr tick {};

  std::mutex mu;  // guards everything below
  std::deque<std::shared_ptr<Held>> queue;
  // Taken messages by handle, until Free or ReleaseLine removes them; answered ones stay here
  // until then.
  std::map<int, std::shared_ptr<Held>> held;
  std::map<int, std::shared_ptr<Outgoing>> outgoing;
  int nextHandle = 1;
  int nextOutgoing = 1;
  // Set by Open and cleared by Close; Start refuses new requests while it is false.
  bool open = false;

  // Returns the next value not in held, wrapping INT32_MAX to 1 so handles stay positive. E.g.
  // with handles 1 and 2 held and nextHandle 1, it returns 3 and leaves nextHandle at 4. The
  // caller holds mu.
  int NewHandle() {
    for (;;) {
      int h = nextHandle;
      nextHandle = nextHandle == INT32_MAX ? 1 : nextHandle + 1;
      if (!held.count(h)) return h;
    }
  }

  // --- endpoint thread ---
  // Sends the final answer to a message and lets go of its stack objects.
  void Reply(Held &h, int code, const char *reason, const std::string &extra = {}) {
    // Nothing is sent twice, nor after Drop cleared msg, nor once Close cleared stack. Either way
    // the message is marked answered and released.
    if (!h.answered && h.msg && stack) {
      int err = 0;
      // Without extra the stack writes a bare answer. With extra, the header lines and body arrive
      // as one %b blob that already ends in Content-Length, the blank line and the body.
      if (extra.empty())
        err = sip_treply(&h.st, stack, h.msg, uint16_t(code), reason);
      else
        err = sip_treplyf(&h.st, nullptr, stack, h.msg, false, uint16_t(code), reason, "%b",
                          reinterpret_cast<const uint8_t *>(extra.data()), extra.size());
      // A failed send is only logged; the message still counts as answered.
      if (err)
        WriteLogf(WriteSipLog, "SIP MESSAGE %s: answer %d cannot be sent: %d",
                  h.copy.callId.c_str(), code, err);
    }
    h.answered = true;
    Drop(h);
  }
  static void Drop(Held &h) {
    // mem_deref returns null, so the fields end null and a second Drop does nothing.
    h.st = static_cast<struct sip_strans *>(mem_deref(h.st));
    h.msg = static_cast<struct sip_msg *>(mem_deref(h.msg));
  }

  static bool OnRequest(const struct sip_msg *msg, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    // Any other method returns false and is left to other listeners; true claims the request.
    if (pl_strcmp(&msg->met, "MESSAGE")) return false;
    im->Receive(msg);
    return true;
  }

  void Receive(const struct sip_msg *msg) {
    int line = -1;
    // A To tag marks an in-dialog request. It must belong to a line's dialog; otherwise it gets
    // 481 and nothing is queued.
    if (pl_isset(&msg->to.tag)) {
      line = ep->LineOfDialog(msg);
      if (line < 0) {
        sip_treply(nullptr, stack, msg, 481, "Call/Transaction Does Not Exist");
        return;
      }
    }
    // The body is the unread rest of the message buffer. Over kBodyMax (16384 bytes) it is refused
    // with 413 before anything is copied.
    const size_t bodyLen = mbuf_get_left(msg->mb);
    if (bodyLen > kBodyMax) {
      sip_treply(nullptr, stack, msg, 413, "Request Entity Too Large");
      return;
    }
    auto h = std::make_shared<Held>();
    SipImMessage &c = h->copy;
    c.method = PlText(msg->met);
    c.requestUri = PlText(msg->ruri);
    c.source = SaText(&msg->src);
    h->sourceIp = SaHost(&msg->src);
    c.from = PlText(msg->from.auri);
    c.fromUser = PlText(msg->from.uri.user);
    c.fromName = PlText(msg->from.dname);
    c.to = PlText(msg->to.auri);
    c.toUser = PlText(msg->to.uri.user);
    c.callId = PlText(msg->callid);
    if (const struct sip_hdr *ct = sip_msg_hdr(msg, SIP_HDR_CONTENT_TYPE))
      c.contentType = PlText(ct->val);
    c.body.assign(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), bodyLen);
    // At most 100 header fields are copied; later ones never reach the script.
    for (struct le *e = msg->hdrl.head; e && c.headers.size() < 100; e = e->next) {
      auto *hdr = static_cast<const struct sip_hdr *>(e->data);
      c.headers.emplace_back(PlText(hdr->name), PlText(hdr->val));
    }
    h->forLine = line;
    h->arrived = NowMs();
    {
      std::lock_guard<std::mutex> g(mu);
      // Counts are taken under mu, so the limits hold against concurrent Take calls.
      size_t forLine = 0, shared = 0, fromSource = 0;
      for (const auto &q : queue) {
        if (q->forLine < 0)
          ++shared;
        else if (q->forLine == line)
          ++forLine;
        if (q->sourceIp == h->sourceIp) ++fromSource;
      }
      // An in-dialog message checks only its line's count (16). A shared one checks the shared
      // total (64) and its source address (16). E.g. with 16 messages from one IP already queued,
      // the 17th gets 486 even if the queue holds nothing else.
      const bool full =
          line >= 0 ? forLine >= kLineQueueMax : shared >= kQueueMax || fromSource >= kPerSourceMax;
      if (full) {
        sip_treply(nullptr, stack, msg, 486, "Busy Here");
        WriteLogf(WriteSipLog, "SIP MESSAGE from %s refused: the queue is full", c.source.c_str());
        return;
      }
      // The server transaction takes the sender's retransmissions until the answer.
      if (sip_strans_alloc(&h->st, stack, msg, nullptr, nullptr)) {
        sip_treply(nullptr, stack, msg, 500, "Server Internal Error");
        return;
      }
      // mem_ref keeps the request alive past this callback, so Reply can answer it later.
      h->msg = static_cast<struct sip_msg *>(mem_ref(const_cast<struct sip_msg *>(msg)));
      queue.push_back(h);
    }
    // Logging happens after mu is released; the temporary line-number string lives until the call
    // returns.
    WriteLogf(
        WriteLog, "SIP MESSAGE from %s (%s) for %s, %s, %zu bytes: %s", c.source.c_str(),
        c.from.c_str(),
        line >= 0 ? ("SIP line " + std::to_string(ep->Line(line).lineNo)).c_str() : "any line",
        c.contentType.c_str(), c.body.size(), BodyCut(c.body).c_str());
  }

  // Messages nobody answered in time: the sender must hear before its own wait ends.
  static void Tick(void *arg) {
    auto *im = static_cast<Impl *>(arg);
    im->Expire();
    // The timer re-arms itself every 500 ms until Close cancels it.
    tmr_start(&im->tick, 500, Tick, im);
  }
  void Expire() {
    // Anything that arrived at or before limit has waited kAnswerWaitMs (10 s). E.g. at now 50000
    // the limit is 40000, so a message from 40000 expires and one from 40001 waits.
    const int64_t limit = NowMs() - kAnswerWaitMs;
    std::lock_guard<std::mutex> g(mu);
    // Queued messages nobody took get 480 and leave the queue. Held ones get 200 but stay in held,
    // because their handle still belongs to the script until Free.
    for (auto it = queue.begin(); it != queue.end();) {
      if ((*it)->arrived > limit) {
        ++it;
        continue;
      }
      WriteLogf(WriteSipLog, "SIP MESSAGE from %s not taken by any line: answered 480",
                (*it)->copy.source.c_str());
      Reply(**it, 480, "Temporarily Unavailable");
      it = queue.erase(it);
    }
    for (auto &[handle, h] : held)
      if (!h->answered && h->arrived <= limit) Reply(*h, 200, "OK");
  }

  // --- outgoing requests, endpoint thread ---
  static int AuthH(char **user, char **pass, const char *, void *arg) {
    auto *im = static_cast<Impl *>(arg);
    const TagSipCfg &c = im->ep->Cfg();
    if (c.user.empty()) return EAUTH;
    // The password is copied only if copying the user succeeded; the first error is returned.
    int err = str_dup(user, c.user.c_str());
    if (!err) err = str_dup(pass, c.password.c_str());
    return err;
  }

  // Writes every header the stack does not add itself: To, From with its tag, Call-ID, CSeq, an
  // optional Subject, the script's CRLF-normalised headers, Content-Type and Content-Length, then
  // the body as a length-delimited %b blob. It runs for the first send and again after a
  // challenge, so it depends only on o.
  int SendRequest(Outgoing &o) {
    const SipImRequest &r = o.req;
    std::string subject = r.subject.empty() ? "" : "Subject: " + r.subject + "\r\n";
    std::string name = r.fromName.empty() ? "" : "\"" + r.fromName + "\" ";
    const TagSipCfg &cfg = ep->Cfg();
    // From user: the script's choice, else the configured user, else a fixed default.
    std::string user = !r.fromUser.empty() ? r.fromUser : !cfg.user.empty() ? cfg.user : "zadiz";
    // From host: the registrar when one is configured, else the endpoint's local address.
    std::string from =
        "sip:" + user + "@" + (cfg.registrar.empty() ? ep->LocalAddress() : cfg.registrar);
    return sip_requestf(&o.sreq, stack, true, "MESSAGE", o.uri.c_str(),
                        o.routeText.empty() ? nullptr : &o.route, o.auth, nullptr, Response, &o,
                        "To: <%s>\r\n"
                        "From: %s<%s>;tag=%016llx\r\n"
                        "Call-ID: %s\r\n"
                        "CSeq: %u MESSAGE\r\n"
                        "%s%s"
                        "Content-Type: %s\r\n"
                        "Content-Length: %u\r\n"
                        "\r\n"
                        "%b",
                        o.uri.c_str(), name.c_str(), from.c_str(), (unsigned long long)o.fromTag,
                        o.req.callId.c_str(), o.cseq, subject.c_str(), r.headers.c_str(),
                        r.contentType.c_str(), unsigned(r.body.size()),
                        reinterpret_cast<const uint8_t *>(r.body.data()), r.body.size());
  }

  static void Response(int err, const struct sip_msg *msg, void *arg) {
    auto *o = static_cast<Outgoing *>(arg);
    // Provisional answers (1xx) are ignored, and the request stays under way.
    if (!err && msg && msg->scode < 200) return;
    o->owner->Finish(*o, err, msg);
  }
  void Finish(Outgoing &o, int err, const struct sip_msg *msg) {
    // A 401 or 407 is retried once, and only with a configured user. If authentication or the
    // resend fails, or the second answer is again a challenge, that challenge is reported as the
    // final status, e.g. -401.
    if (!err && msg && (msg->scode == 401 || msg->scode == 407) && o.authTries < 1 &&
        !ep->Cfg().user.empty()) {
      ++o.authTries;
      ++o.cseq;
      // After a successful resend the request stays under way, and this path runs again on its
      // final answer.
      if (!sip_auth_authenticate(o.auth, msg) && !SendRequest(o)) return;
    }
    // The auth state is released on every final outcome.
    o.auth = static_cast<struct sip_auth *>(mem_deref(o.auth));
    // Once done is set the script thread may let go of o at any moment.
    std::lock_guard<std::mutex> g(mu);
    if (err || !msg) {
      // A transport error or a missing message maps to kImNoAnswer, with the error text or "no
      // answer" as reason.
      o.status = kImNoAnswer;
      o.reason = err ? std::strerror(err) : "no answer";
    } else {
      // Success codes stay positive and refusals turn negative: 202 gives 202, and 404 gives -404.
      o.status = msg->scode < 300 ? int(msg->scode) : -int(msg->scode);
      o.reason = PlText(msg->reason);
    }
    WriteLogf(WriteSipLog, "SIP MESSAGE to %s: %d %s", o.uri.c_str(), o.status, o.reason.c_str());
    o.done = true;
  }
};

// Impl gets a back pointer and the endpoint; no stack is known until Open.
SipMessenger::SipMessenger(SipEndpoint *ep) : ep_(ep), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->ep = ep;
}

SipMessenger::~SipMessenger() = default;

// Runs on the endpoint thread. open is set last, under mu, so Start accepts requests only once the
// listener and timer exist. If listening fails, the timer never starts and open stays false.
int SipMessenger::Open(struct sip *stack) {
  impl_->stack = stack;
  int err = sip_listen(&impl_->lsnr, stack, true, Impl::OnRequest, impl_.get());
  if (err) return err;
  tmr_start(&impl_->tick, 500, Impl::Tick, impl_.get());
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->open = true;
  return 0;
}

void SipMessenger::Close() {
  Impl &im = *impl_;
  // The timer is cancelled first, so Expire cannot run during teardown.
  tmr_cancel(&im.tick);
  std::lock_guard<std::mutex> g(im.mu);
  im.open = false;
  // Queued messages get 480. Held unanswered ones get 200 and stay in held for their scripts to
  // free. Every outgoing request is marked done with kImNoAnswer, so a waiting Send returns.
  for (auto &h : im.queue) im.Reply(*h, 480, "Temporarily Unavailable");
  im.queue.clear();
  for (auto &[handle, h] : im.held)
    if (!h->answered) im.Reply(*h, 200, "OK");
  for (auto &[id, o] : im.outgoing) {
    // Dropping an unfinished request cancels it without calling back.
    o->sreq = static_cast<struct sip_request *>(mem_deref(o->sreq));
    o->auth = static_cast<struct sip_auth *>(mem_deref(o->auth));
    o->done = true;
    o->status = kImNoAnswer;
  }
  im.lsnr = static_cast<struct sip_lsnr *>(mem_deref(im.lsnr));
  // With stack null, later Reply calls send nothing and Start's endpoint task fails.
  im.stack = nullptr;
}

// Counts the line's own messages plus the shared ones, the same set Take picks from.
int SipMessenger::Waiting(int ch) {
  std::lock_guard<std::mutex> g(impl_->mu);
  int n = 0;
  for (const auto &q : impl_->queue)
    if (q->forLine < 0 || q->forLine == ch) ++n;
  return n;
}

int SipMessenger::Take(int ch, SipImMessage &copy, int &remaining) {
  Impl &im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  // remaining is reset first, so every return leaves it defined.
  remaining = 0;
  size_t holding = 0;
  for (const auto &[handle, h] : im.held)
    if (h->owner == ch) ++holding;
  // The line's own messages first, then the shared queue in arrival order.
  auto pick = im.queue.end();
  for (auto it = im.queue.begin(); it != im.queue.end(); ++it)
    if ((*it)->forLine == ch) {
      pick = it;
      break;
    }
  if (pick == im.queue.end())
    for (auto it = im.queue.begin(); it != im.queue.end(); ++it)
      if ((*it)->forLine < 0) {
        pick = it;
        break;
      }
  if (pick == im.queue.end()) return 0;
  // The cap is checked only once a candidate is found. A line at 16 handles gets 0 when nothing
  // waits and kImBadArgument otherwise, and the message stays queued.
  if (holding >= kHeldPerLine) return kImBadArgument;
  std::shared_ptr<Held> h = *pick;
  im.queue.erase(pick);
  h->owner = ch;
  h->handle = im.NewHandle();
  im.held[h->handle] = h;
  // copy is a snapshot; later reads go through Field on the held copy.
  copy = h->copy;
  // remaining counts what still waits for this line, e.g. 3 matching messages before the take
  // leave 2.
  for (const auto &q : im.queue)
    if (q->forLine < 0 || q->forLine == ch) ++remaining;
  return h->handle;
}

int SipMessenger::Field(int ch, int handle, const std::string &name, std::string &value) {
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->held.find(handle);
  // A handle held by another line looks unknown, so lines cannot read each other's messages.
  if (it == impl_->held.end() || it->second->owner != ch) return kImBadHandle;
  return SipImFieldOf(it->second->copy, name, value) ? 0 : -2;
}

int SipMessenger::Answer(int ch, int handle, int code, const std::string &reason,
                         const std::string &contentType, const std::string &body,
                         const std::string &headers) {
  std::shared_ptr<Held> h;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->held.find(handle);
    // answered is read here under mu but checked again on the endpoint thread, since Expire or
    // Free may answer in between.
    if (it == impl_->held.end() || it->second->owner != ch) return kImBadHandle;
    h = it->second;
    if (h->answered) return kImAnswered;
  }
  std::string extra;
  // Arguments are checked on the script thread before any endpoint work; the script's headers
  // become CRLF lines in extra.
  if (code < 200 || code > 699 || reason.size() > 128 || HasLineBreak(reason) ||
      body.size() > kBodyMax || !CheckHeaderLines(headers, extra))
    return kImBadArgument;
  // Content-Type is written only with a body and defaults to text/plain; an empty body gets just
  // Content-Length: 0.
  if (!body.empty()) {
    std::string ct = contentType.empty() ? "text/plain" : contentType;
    if (!IsContentType(ct)) return kImBadArgument;
    extra += "Content-Type: " + ct + "\r\n";
  }
  // For body "hi", extra ends "Content-Length: 2\r\n\r\nhi", the header-and-body blob Reply hands
  // to the stack.
  extra += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string phrase = reason.empty() ? Phrase(code) : reason;
  Impl *im = impl_.get();
  // h is captured by shared_ptr, so the message outlives a concurrent Free. A Run result of -1 is
  // reported as kImNotSent; any other result passes through.
  int r = ep_->Run([im, h, code, phrase, extra] {
    std::lock_guard<std::mutex> g(im->mu);
    if (h->answered) return int(kImAnswered);
    // Once Close or Drop has cleared the stack objects the answer cannot go out, but the message
    // still counts as answered.
    if (!h->msg || !im->stack) {
      h->answered = true;
      return int(kImNotSent);
    }
    im->Reply(*h, code, phrase.c_str(), extra);
    return 0;
  });
  return r == -1 ? kImNotSent : r;
}

int SipMessenger::Free(int ch, int handle) {
  std::shared_ptr<Held> h;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->held.find(handle);
    if (it == impl_->held.end() || it->second->owner != ch) return kImBadHandle;
    h = it->second;
    // The handle leaves held at once, so a second Free returns kImBadHandle. The automatic 200
    // goes out afterwards on the endpoint thread.
    impl_->held.erase(it);
  }
  Impl *im = impl_.get();
  // The Run result is ignored: Free succeeds for the script whether or not the answer was sent.
  ep_->Run([im, h] {
    std::lock_guard<std::mutex> g(im->mu);
    if (!h->answered) im->Reply(*h, 200, "OK");
    return 0;
  });
  return 0;
}

void SipMessenger::ReleaseLine(int ch) {
  // Handles are collected under mu and freed afterwards, because Free takes mu itself.
  std::vector<int> handles;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    for (const auto &[handle, h] : impl_->held)
      if (h->owner == ch) handles.push_back(handle);
  }
  for (int handle : handles) Free(ch, handle);
}

bool SipMessenger::CheckHeaderLines(const std::string &text, std::string &out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines split on LF, and a CR before the LF is trimmed, so "A: 1\r\nB: 2" and "A: 1\nB: 2"
    // give the same output.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped rather than ending the text, so a script cannot start a body here.
    if (line.empty()) continue;
    // A CR or NUL left inside a line could still split or cut the header, so it rejects the whole
    // text.
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) return false;
    size_t colon = line.find(':');
    // A line needs a non-empty name before its first colon.
    if (colon == 0 || colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char c : name)
      if (!IsTokenChar(c)) return false;
    // The fields that make the request or answer what it is stay the stack's and ours.
    static const char *const kReserved[] = {
        "Via", "v",    "From",           "f", "To",           "t", "Call-ID",
        "i",   "CSeq", "Content-Length", "l", "Content-Type", "c", "Max-Forwards"};
    // Matching ignores case, so "call-id" and the compact "i" are both refused.
    for (const char *r : kReserved)
      if (EqualNoCase(name, r)) return false;
    out += line + "\r\n";
    // The normalised text is capped at 4096 bytes, CRLFs included; going past that fails the whole
    // check.
    if (out.size() > 4096) return false;
  }
  return true;
}

bool SipImFieldOf(const SipImMessage &m, const std::string &name, std::string &value) {
  struct Named {
    const char *name;
    const std::string SipImMessage::*field;
  };
  // Names map to SipImMessage members through pointers to members; "Type" is another name for
  // "Content-Type". These names win over a header of the same name.
  static const Named kNamed[] = {
      {"From", &SipImMessage::from},
      {"FromUser", &SipImMessage::fromUser},
      {"FromName", &SipImMessage::fromName},
      {"To", &SipImMessage::to},
      {"ToUser", &SipImMessage::toUser},
      {"Body", &SipImMessage::body},
      {"Content-Type", &SipImMessage::contentType},
      {"Type", &SipImMessage::contentType},
      {"Call-ID", &SipImMessage::callId},
      {"Source", &SipImMessage::source},
      {"Uri", &SipImMessage::requestUri},
      {"Method", &SipImMessage::method},
  };
  for (const Named &n : kNamed)
    if (EqualNoCase(name, n.name)) {
      value = m.*(n.field);
      return true;
    }
  // Length is computed as the body size in bytes, e.g. "5" for "hello".
  if (EqualNoCase(name, "Length")) {
    value = std::to_string(m.body.size());
    return true;
  }
  // Other names fall through to the copied headers, first match in arrival order.
  for (const auto &[hname, hvalue] : m.headers)
    if (EqualNoCase(name, hname.c_str())) {
      value = hvalue;
      return true;
    }
  return false;
}

// Validates and builds the request on the calling thread, registers it in outgoing under mu, then
// has the endpoint thread send it. Returns the id (> 0) or a negative status; once the send step
// has run, callId holds the Call-ID even on failure.
int SipMessenger::Start(const SipImRequest &reqIn, std::string &callId) {
  auto o = std::make_shared<Outgoing>();
  o->req = reqIn;
  SipImRequest &r = o->req;
  // An empty resolved target is refused as kImNoRoute below.
  o->uri = ep_->ResolveTarget(r.to);
  struct uri u;
  struct pl pl;
  pl_set_str(&pl, o->uri.c_str());
  // The URI must be bare (no angle brackets, quotes, spaces or line breaks), must decode, must use
  // the sip scheme in any case, and must have a usable host.
  if (o->uri.empty() || HasLineBreak(o->uri) ||
      o->uri.find_first_of("<> \"") != std::string::npos || uri_decode(&u, &pl) ||
      pl_strcasecmp(&u.scheme, "sip") || !IsHost(u.host))
    return kImNoRoute;
  if (!r.proxy.empty()) {
    if (HasLineBreak(r.proxy) || r.proxy.find_first_of("<> \"@;") != std::string::npos)
      return kImBadRequest;
    o->routeText = "sip:" + r.proxy + ";lr";
    pl_set_str(&pl, o->routeText.c_str());
    if (uri_decode(&o->route, &pl)) return kImBadRequest;
  }
  std::string headers;
  // Checks body size, content type, script headers, subject and the From parts; e.g. a fromUser
  // containing '@' would break the From URI and is refused.
  if (r.body.size() > kBodyMax || !IsContentType(r.contentType) ||
      !CheckHeaderLines(r.headers, headers) || HasLineBreak(r.subject) || r.subject.size() > 256 ||
      HasLineBreak(r.fromName) || r.fromName.find('"') != std::string::npos ||
      r.fromName.size() > 64 || r.fromUser.size() > 64 ||
      r.fromUser.find_first_of("<>@:;\" \r\n") != std::string::npos)
    return kImBadRequest;
  // SendRequest uses the CRLF-normalised headers kept here.
  r.headers = headers;
  if (r.callId.size() > 128) return kImBadRequest;
  // A given Call-ID must be printable ASCII without spaces, '<', '>' or '"'. An empty one is made
  // on the endpoint thread.
  for (char c : r.callId)
    if (c <= ' ' || c > '~' || c == '<' || c == '>' || c == '"') return kImBadRequest;
  o->started = NowMs();
  Impl *im = impl_.get();
  {
    std::lock_guard<std::mutex> g(im->mu);
    // Registration happens only while open and under the same lock Close uses, so Close either
    // sees the request or Start refuses it.
    if (!im->open) return kImNoAnswer;
    o->id = im->nextOutgoing;
    im->nextOutgoing = im->nextOutgoing == INT32_MAX ? 1 : im->nextOutgoing + 1;
    im->outgoing[o->id] = o;
  }
  int err = ep_->Run([im, o] {
    // A closed stack fails the send. owner is set here because Response reaches Finish through it.
    if (!im->stack) return -1;
    o->owner = im;
    o->fromTag = rand_u64();
    // An empty Call-ID is built from two random numbers in hex and a fixed host part.
    if (o->req.callId.empty()) {
      char id[40];
      re_snprintf(id, sizeof id, "%016llx%08x@zadiz", (unsigned long long)rand_u64(), rand_u32());
      o->req.callId = id;
    }
    // auth is allocated before the first send so a challenge can be answered; its callback reads
    // the endpoint configuration.
    if (sip_auth_alloc(&o->auth, Impl::AuthH, im, false)) return -1;
    int e = im->SendRequest(*o);
    if (e) WriteLogf(WriteSipLog, "SIP MESSAGE to %s cannot be sent: %d", o->uri.c_str(), e);
    return e ? -1 : 0;
  });
  callId = o->req.callId;
  if (err) {
    // A failed send leaves outgoing, and its stack objects are released.
    Cancel(o->id);
    return kImNoAnswer;
  }
  return o->id;
}

int SipMessenger::Outcome(int id, std::string &reason) {
  std::shared_ptr<Outgoing> o;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->outgoing.find(id);
    // An unknown id, including one already collected or cancelled, reads as kImNoAnswer.
    if (it == impl_->outgoing.end()) return kImNoAnswer;
    o = it->second;
    // A finished request is removed on its first read, so its status is returned once.
    if (o->done) {
      reason = o->reason;
      int status = o->status;
      impl_->outgoing.erase(it);
      return status;
    }
  }
  // The stack gives up by itself; this only guards against an answer that never comes.
  if (NowMs() - o->started > kSendWaitMs + 5000) {
    Cancel(id);
    reason = "no answer";
    return kImNoAnswer;
  }
  return 0;
}

// Removes the request from outgoing under mu, then releases its stack request and auth on the
// endpoint thread. The captured shared_ptr keeps o alive until then; a later Outcome for the id
// returns kImNoAnswer.
void SipMessenger::Cancel(int id) {
  std::shared_ptr<Outgoing> o;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->outgoing.find(id);
    if (it == impl_->outgoing.end()) return;
    o = it->second;
    impl_->outgoing.erase(it);
  }
  ep_->Run([o] {
    o->sreq = static_cast<struct sip_request *>(mem_deref(o->sreq));
    o->auth = static_cast<struct sip_auth *>(mem_deref(o->auth));
    return 0;
  });
}
