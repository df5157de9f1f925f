/*
 * Sends a blind-transfer REFER inside a talking line's dialog and records the peer's final answer
 * in a shared SipReferState. SipSendRefer builds the Contact URI on the caller's thread, then
 * sends the request on the endpoint thread through Run. It passes a heap copy of the shared_ptr as
 * the callback argument, so the state lives until the answer comes even if the caller drops its
 * copy. ReferAnswered fills err or scode and reason, sets done with release order, and frees that
 * copy.
 */
#include "sip/SipTransfer.h"

#include "sip/SipEndpoint.h"

extern "C" {
#include <re/re.h>
}

namespace {

void ReferAnswered(int err, const struct sip_msg *msg, void *arg) {
  // The holder belongs to this callback; it is freed only on a final answer or error, never on a
  // provisional one.
  auto *holder = static_cast<std::shared_ptr<SipReferState> *>(arg);
  SipReferState &s = **holder;
  if (!err && msg && msg->scode < 200) return;  // provisional: the final answer follows
  if (err) {
    s.err.store(err);
  } else {
    std::lock_guard<std::mutex> g(s.mu);
    s.reason.assign(msg->reason.p ? msg->reason.p : "", msg->reason.p ? msg->reason.l : 0);
  }
  // scode stays 0 when the stack reported an error or gave no message.
  s.scode.store(err || !msg ? 0 : msg->scode);
  // Release order: a reader that sees done with acquire also sees err, scode and reason already
  // written.
  s.done.store(true, std::memory_order_release);
  delete holder;
}

// Where the peer reaches the platform for the subscription a REFER sets up.
std::string ContactUri(const SipEndpoint &ep) {
  const TagSipCfg &c = ep.Cfg();
  std::string host = c.publicHost.empty() ? c.listenHost : c.publicHost;
  struct sa a;
  // A host that does not parse, or the wildcard address, is replaced by the default IPv4 source
  // address, and by loopback when that lookup fails.
  if (sa_set_str(&a, host.c_str(), 0) || sa_is_any(&a)) {
    char buf[64] = {};
    if (!net_default_source_addr_get(AF_INET, &a) && !sa_ntop(&a, buf, sizeof buf))
      host = buf;
    else
      host = "127.0.0.1";
  }
  return "sip:zadiz@" + host + ":" + std::to_string(ep.ListenPort());
}

}  // namespace

std::shared_ptr<SipReferState> SipSendRefer(SipEndpoint &ep, int ch, const std::string &uri) {
  auto state = std::make_shared<SipReferState>();
  const std::string contact = ContactUri(ep);
  // Everything but ep is captured by value; Run waits for the lambda, so the ep reference stays
  // valid while it runs.
  int r = ep.Run([&ep, ch, uri, contact, state] {
    struct sipsess *sess = ep.Session(ch);
    SipLine &l = ep.Line(ch);
    if (!sess || l.phase.load() != SIP_TALKING) return -1;
    auto *holder = new std::shared_ptr<SipReferState>(state);
    int err = sip_drequestf(&state->req, ep.Stack(), true, "REFER", sipsess_dialog(sess), 0,
                            nullptr, nullptr, ReferAnswered, holder,
                            "Refer-To: <%s>\r\n"
                            "Contact: <%s>\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n",
                            uri.c_str(), contact.c_str());
    if (err) {
      // The callback will never run for a request that was not sent, so its holder is freed here.
      delete holder;
      return -1;
    }
    return 0;
  });
  return r == 0 ? state : nullptr;
}
