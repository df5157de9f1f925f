/*
 * Accepts SIP REGISTER requests, checks their digest credentials and keeps one contact binding per
 * account name. On the endpoint thread, OnRequest hands each REGISTER to Register: an account from
 * the accounts file is decided at once, any other waits as a Pending entry while the registrar's
 * own thread asks the script through AskScript and posts the Verdict back through run into Resume.
 * Decide then checks the Authorization against a nonce that carries its own time and keyed hash,
 * refuses reused answers through FirstUse, and Bind changes bindings under mu, which other threads
 * read through IsRegistered, ContactOf and AddrOf. The registrar's thread also runs script
 * notifications and sweeps expired bindings about once a second; Attach must precede requests,
 * Detach frees pending work, and Stop ends the thread.
 */
#include "sip/SipRegistrar.h"
#include "sip/SipText.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "log/Log.h"
#include "log/Logf.h"
#include "platform/RegularFile.h"
#include "platform/RunFolder.h"
#include "platform/TextUtil.h"
#include "runtime/SipCallbacks.h"

extern "C" {
#include <re/re.h>
}

namespace {

using zadiz::sip::PlText;
using zadiz::sip::SaHost;
using zadiz::sip::WriteSipLog;

// An account name is dialled like a number, so it takes only what a dialled number may hold.
bool UsableUser(const std::string &u) {
  if (u.empty() || u.size() > 64) return false;
  // With a signed char, bytes 0x80 and up are negative and already fail c <= ' '; the unsigned
  // cast catches DEL and high bytes on either signedness.
  for (char c : u)
    if (c <= ' ' || c == '<' || c == '>' || c == '"' || c == '@' || c == ';' || c == '%' ||
        c == ':' || static_cast<unsigned char>(c) >= 0x7f)
      return false;
  return true;
}

// The value of one hexadecimal digit, or -1, which callers test with < 0 to reject the whole text.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// explicit_bzero is a zeroing the compiler may not drop as a dead store, so a password does not
// stay in memory the string gives back.
void Wipe(std::string &s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

constexpr uint32_t kNonceLifeSec = 300;  // a challenge answered later is stale
constexpr size_t kMaxPending = 64;       // REGISTER requests waiting for the script at once
constexpr size_t kMaxTasks = 256;        // work queued for the registrar's thread
// When answered reaches this size, its oldest nonce is forgotten and forgottenUpTo moves up, so
// that nonce then counts as already used.
constexpr size_t kNoncesKept = 4096;     // answered nonces remembered against replay

uint64_t NowMs() {
  // Steady clock: binding expiry does not move when the wall clock is set.
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// Each line that is not blank or a # or // comment is "user password"; the password is either
// "md5:" and 32 hex digits taken as the digest HA1 itself, or plain text turned into HA1 =
// MD5(user:realm:password). Faulty lines are reported with their number and skipped.
void ParseSipAccounts(const std::string &text, const std::string &realm,
                      std::map<std::string, SipAccount> &out, std::vector<std::string> *problems) {
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = zadiz::text::TrimCopy(raw);
    // raw holds the password too; it is wiped once its trimmed copy exists, and line is wiped
    // after the split.
    Wipe(raw);
    if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) continue;
    // The name ends at the first space or tab; everything after it, trimmed, is the password, so a
    // password may hold inner spaces, and a line with no gap has none.
    size_t gap = line.find_first_of(" \t");
    std::string user = line.substr(0, gap);
    std::string pwd = gap == std::string::npos ? "" : zadiz::text::TrimCopy(line.substr(gap + 1));
    Wipe(line);
    auto bad = [&](const char *why) {
      if (problems)
        problems->push_back("SIP accounts, line " + std::to_string(lineNo) + ": " + why);
    };
    if (!UsableUser(user)) {
      bad("not a usable account name");
    } else if (pwd.empty()) {
      bad("no password");
    } else {
      SipAccount acc;
      bool ok = true;
      if (pwd.rfind("md5:", 0) == 0) {
        // "md5:" plus 32 digits is 36 characters.
        ok = pwd.size() == 36;
        for (size_t i = 0; i < 16 && ok; ++i) {
          int hi = Hex(pwd[4 + 2 * i]), lo = Hex(pwd[5 + 2 * i]);
          ok = hi >= 0 && lo >= 0;
          // Example: the pair "0a" gives 0 * 16 + 10 = 10; acc is stored only when every pair
          // parsed.
          acc.ha1[i] = uint8_t(hi * 16 + lo);
        }
        if (!ok) bad("md5: takes 32 hexadecimal digits");
      } else {
        // The HA1 is bound to the realm given here; Register answers file accounts with cfg.realm,
        // the realm the constructor passes.
        md5_printf(acc.ha1, "%s:%s:%s", user.c_str(), realm.c_str(), pwd.c_str());
      }
      // A name that appears again replaces the earlier line's account.
      if (ok) out[user] = acc;
    }
    Wipe(pwd);
  }
}

namespace {

// What the accounts file or the script said about one account.
struct Verdict {
  bool accepted = false;
  // Meaningful only when accepted is true.
  uint8_t ha1[16] = {};
  std::string realm;
  std::string why;  // for the log when refused
};

struct Binding {
  std::string contact;  // the URI calls to the account go to
  std::string host;
  // Kept when the contact URI names no port.
  int port = 5060;
  std::string source;  // where the REGISTER came from, "ip:port"
  uint64_t expiresAtMs = 0;
};

}  // namespace

struct SipRegistrar::Impl {
  TagSipCfg cfg;
  RunOnEndpoint run;
  std::map<std::string, SipAccount> accounts;
  // Filled by rand_bytes in the constructor and used as the HMAC key of every nonce; a nonce made
  // under another key fails the check as BAD.
  uint8_t secret[20] = {};

  // --- endpoint thread ---
  struct sip *sip = nullptr;
  struct sip_lsnr *lsnr = nullptr;
  // A REGISTER waiting for the script: it holds a reference on the request and a server
  // transaction so the reply can be sent after the handler has returned.
  struct Pending {
    Impl *im = nullptr;
    uint64_t id = 0;
    struct sip_strans *st = nullptr;
    struct sip_msg *msg = nullptr;
    struct tmr timer {};
    std::string user;
  };
  // Keyed by id rather than pointer, so a Resume arriving after TimedOut or Detach finds nothing
  // instead of a freed entry.
  std::map<uint64_t, std::unique_ptr<Pending>> pending;
  uint64_t nextId = 1;

  // Nonces that were answered with good credentials, with the highest nonce count used, oldest
  // first. A digest answer is accepted once: a captured Authorization sent again (same count)
  // is challenged afresh. A nonce forgotten to keep the table bounded counts as stale.
  std::map<std::string, uint32_t> answered;
  // The second is the nonce's own time, not the time of its answer.
  std::deque<std::pair<std::string, uint64_t>> answeredOrder;  // nonce, its second
  uint64_t forgottenUpTo = 0;  // nonces of this second or older may have been forgotten

  // --- the registrations, any thread ---
  mutable std::mutex mu;
  std::map<std::string, Binding> bindings;
  // user's registration unless it has run out (the sweep removes it within a second); under mu.
  const Binding *Live(const std::string &user) const;

  // --- the registrar's thread ---
  std::mutex taskMu;
  std::condition_variable taskCv;
  // Bounded by kMaxTasks through Queue.
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread worker;

  // False when stopping or full; callers answer 503 or log the drop.
  bool Queue(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(taskMu);
    if (stopping || tasks.size() >= kMaxTasks) return false;
    tasks.push_back(std::move(fn));
    taskCv.notify_one();
    return true;
  }

  // The log line is written at once on the caller's thread; only the script callback waits in the
  // queue, so the endpoint thread never runs script code here.
  void Notify(const std::string &user, const std::string &contact, int state, int expires) {
    WriteLogf(WriteSipLog, "SIP account %s: %s %s", user.c_str(),
              state == SIP_REG_ADDED     ? "registered at"
              : state == SIP_REG_REMOVED ? "unregistered from"
              : state == SIP_REG_EXPIRED ? "expired at"
                                         : "dropped from",
              contact.c_str());
    if (!Queue([user, contact, state, expires] {
          NativeSipRegisterNotify(user.c_str(), contact.c_str(), state, expires);
        }))
      WriteLogf(WriteSipLog, "SIP account %s: the notification was dropped (queue full)",
                user.c_str());
  }

  // Runs one task per pass with taskMu released, so Queue stays usable while a task or the sweep
  // runs; the wait is capped at a second so the sweep also runs when no task comes. Tasks still
  // queued when stopping is set never run.
  void WorkerLoop() {
    uint64_t nextSweep = NowMs() + 1000;
    std::unique_lock<std::mutex> lk(taskMu);
    while (!stopping) {
      if (tasks.empty())
        taskCv.wait_for(lk, std::chrono::milliseconds(1000),
                        [&] { return stopping || !tasks.empty(); });
      std::function<void()> fn;
      if (!stopping && !tasks.empty()) {
        fn = std::move(tasks.front());
        tasks.pop_front();
      }
      lk.unlock();
      if (fn) fn();
      if (NowMs() >= nextSweep) {
        nextSweep = NowMs() + 1000;
        Sweep();
      }
      lk.lock();
    }
  }

  // Ends the registrations nobody renewed.
  void Sweep() {
    const uint64_t now = NowMs();
    std::vector<std::pair<std::string, std::string>> gone;
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto it = bindings.begin(); it != bindings.end();) {
        // The same <= test as Live, so what Live already hides is what the sweep removes.
        if (it->second.expiresAtMs <= now) {
          gone.emplace_back(it->first, it->second.contact);
          it = bindings.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Notified after mu is released, so mu is never held while taskMu is taken.
    for (auto &[user, contact] : gone) Notify(user, contact, SIP_REG_EXPIRED, 0);
  }

  // Registrar thread: asks the script for user's password. The password is turned into the
  // digest HA1 here and wiped.
  Verdict AskScript(const std::string &user, const std::string &ip) {
    Verdict v;
    std::string pwd, realm = cfg.realm, addr = ip;
    // The script may rewrite realm, and may set addr to tie the account to one client address; an
    // empty addr allows any.
    int r = NativeSipGetAccPwdIp(user.c_str(), pwd, realm, addr);
    // -100 from the address-aware function means it is not there, so the older function is tried,
    // with realm reset in case the first call changed it.
    if (r == -100) {
      realm = cfg.realm;
      r = NativeSipGetAccPwd(user.c_str(), pwd, realm);
    }
    // -100 a second time means the account is unknown; -101 and -102 mean the function could not
    // be used.
    if (r == -100) {
      v.why = "no such account";
    } else if (r == -101 || r == -102) {
      v.why = "the account function is not usable (" + std::to_string(r) + ")";
    } else if (r < 0) {
      v.why = "refused by the script (" + std::to_string(r) + ")";
    } else if (pwd.empty()) {
      v.why = "the script gave no password";
    } else if (!addr.empty() && addr != ip) {
      v.why = "the account is bound to another address";
    } else {
      v.accepted = true;
      // A realm the script emptied falls back to cfg.realm.
      v.realm = realm.empty() ? cfg.realm : realm;
      md5_printf(v.ha1, "%s:%s:%s", user.c_str(), v.realm.c_str(), pwd.c_str());
    }
    Wipe(pwd);
    return v;
  }

  // --- endpoint thread ---
  static bool OnRequest(const struct sip_msg *msg, void *arg) {
    // Returning false leaves other methods to the listeners after this one; true claims the
    // request.
    if (pl_strcasecmp(&msg->met, "REGISTER")) return false;
    static_cast<Impl *>(arg)->Register(msg);
    return true;
  }

  void Register(const struct sip_msg *msg) {
    const std::string user = PlText(msg->to.uri.user);
    if (!UsableUser(user)) {
      // No transaction exists yet, so the reply goes without one.
      sip_treply(nullptr, sip, msg, 400, "Bad Request");
      return;
    }
    if (cfg.maxRegs == 0) {
      Refuse(msg, nullptr, user, "registration is off (SIP_MAX_REGS = 0)");
      return;
    }
    // File accounts are decided here on the endpoint thread; the script is never asked about them.
    auto acc = accounts.find(user);
    if (acc != accounts.end()) {
      Verdict v;
      v.accepted = true;
      v.realm = cfg.realm;
      std::memcpy(v.ha1, acc->second.ha1, sizeof v.ha1);
      Decide(msg, nullptr, user, v);
      return;
    }
    if (pending.size() >= kMaxPending) {
      sip_treply(nullptr, sip, msg, 503, "Service Unavailable");
      return;
    }
    auto p = std::make_unique<Pending>();
    p->im = this;
    p->id = nextId++;
    p->user = user;
    // The transaction lets the reply be sent later from Resume or TimedOut; failing to make one
    // answers 500.
    if (sip_strans_alloc(&p->st, sip, msg, nullptr, nullptr)) {
      sip_treply(nullptr, sip, msg, 500, "Server Internal Error");
      return;
    }
    // The reference keeps the request alive after this handler returns; Free drops it.
    p->msg = static_cast<struct sip_msg *>(mem_ref(const_cast<struct sip_msg *>(msg)));
    tmr_init(&p->timer);
    // Started before the task is queued, so a script that never answers still gets the client a
    // 503 after cfg.accLookupMs.
    tmr_start(&p->timer, uint64_t(cfg.accLookupMs), TimedOut, p.get());
    const uint64_t id = p->id;
    const std::string ip = SaHost(&msg->src);
    // The task captures the id, not the Pending, and the Verdict is in a shared_ptr so the
    // function handed to run can copy it.
    if (!Queue([this, id, user, ip] {
          auto v = std::make_shared<Verdict>(AskScript(user, ip));
          run([this, id, v] {
            Resume(id, *v);
            return 0;
          });
        })) {
      // p is not yet in pending, so it is destroyed on return; the reply goes without the
      // transaction Free released.
      Free(p.get());
      sip_treply(nullptr, sip, msg, 503, "Service Unavailable");
      return;
    }
    // Only now, with the transaction, reference, timer and task all in place, does the entry join
    // pending.
    pending[id] = std::move(p);
  }

  // Releases what a Pending holds but leaves removing it from pending to the caller.
  void Free(Pending *p) {
    tmr_cancel(&p->timer);
    p->st = static_cast<struct sip_strans *>(mem_deref(p->st));
    p->msg = static_cast<struct sip_msg *>(mem_deref(p->msg));
  }

  static void TimedOut(void *arg) {
    auto *p = static_cast<Pending *>(arg);
    Impl *im = p->im;
    WriteLogf(WriteSipLog,
              "SIP registration of %s: the account function did not answer within %d ms",
              p->user.c_str(), im->cfg.accLookupMs);
    sip_treply(&p->st, im->sip, p->msg, 503, "Service Unavailable");
    im->Free(p);
    // id is read before erase, which destroys p.
    const uint64_t id = p->id;
    im->pending.erase(id);
  }

  void Resume(uint64_t id, const Verdict &v) {
    auto it = pending.find(id);
    if (it == pending.end()) return;  // timed out, or the endpoint is closing
    Pending *p = it->second.get();
    // Cancelled first so TimedOut cannot fire between the reply and the erase.
    tmr_cancel(&p->timer);
    Decide(p->msg, &p->st, p->user, v);
    Free(p);
    pending.erase(it);
  }

  // The client sees only 403; the reason goes to the log.
  void Refuse(const struct sip_msg *msg, struct sip_strans **st, const std::string &user,
              const std::string &why) {
    WriteLogf(WriteSipLog, "SIP registration of %s from %s refused: %s", user.c_str(),
              SaHost(&msg->src).c_str(), why.c_str());
    sip_treply(st, sip, msg, 403, "Forbidden");
  }

  // Nonces carry their own time, a random part (each challenge has a nonce of its own, even two
  // in one second) and a keyed hash of both and the client's address, so the registrar keeps no
  // state between a challenge and its answer.
  static constexpr size_t kNonceLength = 16 + 8 + 24;
  // Example: sec 0x65 and salt 1 give "0000000000000065" "00000001" and then 24 digits of
  // HMAC-SHA1 over that prefix and the client's host text, so a nonce sent back from another host
  // fails the check.
  std::string MakeNonce(const struct sa *src, uint64_t sec, uint32_t salt) const {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%016llx%08x", static_cast<unsigned long long>(sec),
                  unsigned(salt));
    std::string data = std::string(buf) + SaHost(src);
    uint8_t mac[20];
    hmac_sha1(secret, sizeof secret, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
              mac, sizeof mac);
    std::string nonce = buf;
    for (int i = 0; i < 12; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", mac[i]);
      nonce += buf;
    }
    return nonce;
  }

  enum NonceState {
    NONCE_OK,
    NONCE_STALE,
    NONCE_BAD
  };
  NonceState CheckNonce(const struct pl &nonce, const struct sa *src, uint64_t &sec) const {
    // Any other length is not one of ours.
    if (nonce.l != kNonceLength) return NONCE_BAD;
    sec = 0;
    uint32_t salt = 0;
    // The first 24 characters are read back into sec and salt; the nonce is then rebuilt from them
    // and must match whole.
    for (size_t i = 0; i < 24; ++i) {
      int h = Hex(nonce.p[i]);
      if (h < 0) return NONCE_BAD;
      if (i < 16)
        sec = sec * 16 + uint64_t(h);
      else
        salt = salt * 16 + uint32_t(h);
    }
    const std::string good = MakeNonce(src, sec, salt);
    if (good.size() != nonce.l || std::memcmp(good.data(), nonce.p, nonce.l)) return NONCE_BAD;
    const uint64_t now = tmr_jiffies() / 1000;
    // Example: a nonce of second 1000 is OK up to second 1300 and STALE from 1301; a second in the
    // future is STALE too.
    return sec <= now && now - sec <= kNonceLifeSec ? NONCE_OK : NONCE_STALE;
  }

  void Challenge(const struct sip_msg *msg, struct sip_strans **st, const std::string &realm,
                 bool stale) {
    // The same second clock as CheckNonce, and a fresh salt so two challenges in one second
    // differ.
    const std::string nonce = MakeNonce(&msg->src, tmr_jiffies() / 1000, rand_u32());
    // stale=true tells the client its credentials were right and only the nonce must be renewed.
    sip_treplyf(st, nullptr, sip, msg, false, 401, "Unauthorized",
                "WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", algorithm=MD5, "
                "qop=\"auth\"%s\r\nContent-Length: 0\r\n\r\n",
                realm.c_str(), nonce.c_str(), stale ? ", stale=true" : "");
  }

  struct AuthPick {
    const std::string *realm;
    struct httpauth_digest_resp resp;
    bool found = false;
  };
  // Takes the first Authorization that decodes and names the realm asked for; returning true ends
  // the walk over the headers.
  static bool PickAuth(const struct sip_hdr *hdr, const struct sip_msg *, void *arg) {
    auto *a = static_cast<AuthPick *>(arg);
    struct httpauth_digest_resp r;
    if (httpauth_digest_response_decode(&r, &hdr->val)) return false;
    if (pl_strcmp(&r.realm, a->realm->c_str())) return false;
    a->resp = r;
    a->found = true;
    return true;
  }

  // The order matters: the digest is verified before FirstUse, so only answers with good
  // credentials ever enter the replay table.
  void Decide(const struct sip_msg *msg, struct sip_strans **st, const std::string &user,
              const Verdict &v) {
    if (!v.accepted) {
      Refuse(msg, st, user, v.why);
      return;
    }
    AuthPick pick{&v.realm, {}, false};
    sip_msg_hdr_apply(msg, true, SIP_HDR_AUTHORIZATION, PickAuth, &pick);
    if (!pick.found) {
      Challenge(msg, st, v.realm, false);
      return;
    }
    // The credentials must name the same account as the To header.
    if (pl_strcmp(&pick.resp.username, user.c_str())) {
      Refuse(msg, st, user, "its credentials name another account");
      return;
    }
    uint64_t sec = 0;
    switch (CheckNonce(pick.resp.nonce, &msg->src, sec)) {
      case NONCE_BAD: Challenge(msg, st, v.realm, false); return;
      case NONCE_STALE: Challenge(msg, st, v.realm, true); return;
      case NONCE_OK: break;
    }
    // Non-zero means the digest does not match the HA1.
    if (httpauth_digest_response_auth(&pick.resp, &msg->met, v.ha1)) {
      Refuse(msg, st, user, "wrong credentials");
      return;
    }
    if (!FirstUse(pick.resp, sec)) {
      WriteLogf(WriteSipLog,
                "SIP registration of %s from %s: credentials used before, challenged again",
                user.c_str(), SaHost(&msg->src).c_str());
      Challenge(msg, st, v.realm, true);
      return;
    }
    Bind(msg, st, user);
  }

  // Records a good digest answer; false when its nonce was answered before with the same or a
  // higher nonce count (an answer without a count uses its nonce once).
  bool FirstUse(const struct httpauth_digest_resp &resp, uint64_t sec) {
    const uint64_t now = tmr_jiffies() / 1000;
    while (!answeredOrder.empty() && (answeredOrder.size() >= kNoncesKept ||
                                      answeredOrder.front().second + kNonceLifeSec < now)) {
      forgottenUpTo = std::max(forgottenUpTo, answeredOrder.front().second);
      answered.erase(answeredOrder.front().first);
      answeredOrder.pop_front();
    }
    const uint32_t nc = pl_isset(&resp.nc) ? pl_x32(&resp.nc) : 0;
    const std::string nonce = PlText(resp.nonce);
    auto it = answered.find(nonce);
    if (it == answered.end()) {
      if (sec <= forgottenUpTo) return false;
      answered.emplace(nonce, nc);
      answeredOrder.emplace_back(nonce, sec);
      return true;
    }
    if (nc == 0 || nc <= it->second) return false;
    it->second = nc;
    return true;
  }

  struct ContactPick {
    bool star = false;
    bool bad = false;
    bool found = false;
    struct sip_addr addr;
  };
  // "*" is noted and the walk goes on; a contact that does not decode, has no host, is not sip or
  // sips, or is longer than 256 characters stops it as bad; of the good ones the first is kept.
  static bool PickContact(const struct sip_hdr *hdr, const struct sip_msg *, void *arg) {
    auto *c = static_cast<ContactPick *>(arg);
    if (!pl_strcmp(&hdr->val, "*")) {
      c->star = true;
      return false;
    }
    struct sip_addr a;
    if (sip_addr_decode(&a, &hdr->val) || !a.uri.host.l ||
        (pl_strcasecmp(&a.uri.scheme, "sip") && pl_strcasecmp(&a.uri.scheme, "sips")) ||
        a.auri.l > 256) {
      c->bad = true;
      return true;
    }
    // The first contact is the one calls go to; one registration per account.
    if (!c->found) {
      c->addr = a;
      c->found = true;
    }
    return false;
  }

  void Bind(const struct sip_msg *msg, struct sip_strans **st, const std::string &user) {
    ContactPick pick;
    sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, PickContact, &pick);
    // Without an Expires header a contact asks for 3600 seconds.
    const uint32_t headerExpires = pl_isset(&msg->expires) ? pl_u32(&msg->expires) : 3600;
    // "*" is accepted only alone and with Expires: 0.
    if (pick.bad || (pick.star && (pick.found || headerExpires != 0))) {
      sip_treply(st, sip, msg, 400, "Bad Request");
      return;
    }
    const std::string source = SaHost(&msg->src) + ":" + std::to_string(sa_port(&msg->src));
    // "*" removes the account's binding whatever contact it holds.
    if (pick.star) {
      std::string contact;
      {
        std::lock_guard<std::mutex> g(mu);
        auto it = bindings.find(user);
        if (it != bindings.end()) {
          contact = it->second.contact;
          bindings.erase(it);
        }
      }
      if (!contact.empty()) Notify(user, contact, SIP_REG_REMOVED, 0);
      sip_treply(st, sip, msg, 200, "OK");
      return;
    }
    // A REGISTER without Contact only asks; a binding past its time but not yet swept reports 0
    // seconds left.
    if (!pick.found) {  // a query: the current registration
      std::string contact;
      uint64_t left = 0;
      {
        std::lock_guard<std::mutex> g(mu);
        auto it = bindings.find(user);
        if (it != bindings.end()) {
          contact = it->second.contact;
          uint64_t now = NowMs();
          left = it->second.expiresAtMs > now ? (it->second.expiresAtMs - now) / 1000 : 0;
        }
      }
      if (contact.empty())
        sip_treply(st, sip, msg, 200, "OK");
      else
        sip_treplyf(st, nullptr, sip, msg, false, 200, "OK",
                    "Contact: <%s>;expires=%llu\r\nContent-Length: 0\r\n\r\n", contact.c_str(),
                    static_cast<unsigned long long>(left));
      return;
    }
    struct pl ev;
    uint32_t expires = headerExpires;
    // An expires parameter on the contact overrides the Expires header.
    if (!msg_param_decode(&pick.addr.params, "expires", &ev)) expires = pl_u32(&ev);
    const std::string contact = PlText(pick.addr.auri);
    // Only the stored contact can be removed this way; another contact with expires 0 still gets
    // 200 and changes nothing.
    if (expires == 0) {
      bool removed = false;
      {
        std::lock_guard<std::mutex> g(mu);
        auto it = bindings.find(user);
        if (it != bindings.end() && it->second.contact == contact) {
          bindings.erase(it);
          removed = true;
        }
      }
      if (removed) Notify(user, contact, SIP_REG_REMOVED, 0);
      sip_treply(st, sip, msg, 200, "OK");
      return;
    }
    // Example: with accMinExpires 60, a request for 30 seconds gets 423 naming 60.
    if (expires < uint32_t(cfg.accMinExpires)) {
      sip_treplyf(st, nullptr, sip, msg, false, 423, "Interval Too Brief",
                  "Min-Expires: %d\r\nContent-Length: 0\r\n\r\n", cfg.accMinExpires);
      return;
    }
    // Longer requests are cut to the maximum, and the reply carries the granted time.
    if (expires > uint32_t(cfg.accMaxExpires)) expires = uint32_t(cfg.accMaxExpires);
    bool changed = false;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = bindings.find(user);
      // The SIP_MAX_REGS cap applies only to accounts not yet bound; renewing an existing binding
      // passes at the cap.
      if (it == bindings.end() && bindings.size() >= size_t(cfg.maxRegs)) {
        WriteLogf(WriteSipLog,
                  "SIP registration of %s refused: %d registrations held (SIP_MAX_REGS)",
                  user.c_str(), cfg.maxRegs);
        sip_treply(st, sip, msg, 503, "Service Unavailable");
        return;
      }
      Binding &b = bindings[user];
      // Only a new or changed contact is notified; a renewal of the same contact is silent.
      changed = b.contact != contact;
      b.contact = contact;
      b.host = PlText(pick.addr.uri.host);
      b.port = pick.addr.uri.port ? pick.addr.uri.port : 5060;
      b.source = source;
      b.expiresAtMs = NowMs() + uint64_t(expires) * 1000;
    }
    if (changed) Notify(user, contact, SIP_REG_ADDED, int(expires));
    sip_treplyf(st, nullptr, sip, msg, false, 200, "OK",
                "Contact: <%s>;expires=%u\r\nContent-Length: 0\r\n\r\n", contact.c_str(), expires);
  }
};

// The accounts file is read at most 4 MiB (1 << 22), its text is wiped after parsing, and problems
// go both to stderr and the log; the worker starts last, once cfg and accounts are set.
SipRegistrar::SipRegistrar(const TagSipCfg &cfg, RunOnEndpoint run) : impl_(new Impl) {
  impl_->cfg = cfg;
  impl_->run = std::move(run);
  rand_bytes(impl_->secret, sizeof impl_->secret);
  if (!cfg.accountsFile.empty()) {
    std::string text;
    std::vector<std::string> problems;
    // Beside SIP.cfg: in the configuration folder when the name is relative.
    const std::string path = ConfigPath(cfg.accountsFile);
    // On failure text stays empty and no account is parsed.
    if (!ReadRegularFile(path, text, nullptr, size_t(1) << 22))
      problems.push_back("SIP accounts file " + path + " cannot be read");
    ParseSipAccounts(text, cfg.realm, impl_->accounts, &problems);
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    for (const std::string &p : problems) {
      std::fprintf(stderr, "zadiz: warning: %s\n", p.c_str());
      WriteLogAlways(p.c_str());
    }
  }
  impl_->worker = std::thread([im = impl_.get()] { im->WorkerLoop(); });
}

SipRegistrar::~SipRegistrar() {
  // The worker is joined before the HA1s are wiped.
  Stop();
  for (auto &[user, acc] : impl_->accounts) explicit_bzero(acc.ha1, sizeof acc.ha1);
}

int SipRegistrar::Attach(struct sip *sip) {
  impl_->sip = sip;
  // Returns sip_listen's result, 0 on success.
  return sip_listen(&impl_->lsnr, sip, true, Impl::OnRequest, impl_.get());
}

void SipRegistrar::Detach() {
  // Sends no reply itself; a Resume still queued finds no entry and returns.
  for (auto &[id, p] : impl_->pending) impl_->Free(p.get());
  impl_->pending.clear();
  impl_->lsnr = static_cast<struct sip_lsnr *>(mem_deref(impl_->lsnr));
  impl_->sip = nullptr;
}

void SipRegistrar::Stop() {
  {
    std::lock_guard<std::mutex> g(impl_->taskMu);
    impl_->stopping = true;
    // Queued notifications and script lookups are dropped unrun; calling Stop again only finds the
    // worker not joinable.
    impl_->tasks.clear();
    impl_->taskCv.notify_all();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
}

const Binding *SipRegistrar::Impl::Live(const std::string &user) const {
  auto it = bindings.find(user);
  // A binding past its time counts as gone even before the sweep removes it.
  return it == bindings.end() || it->second.expiresAtMs <= NowMs() ? nullptr : &it->second;
}

bool SipRegistrar::IsRegistered(const std::string &user) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->Live(user) != nullptr;
}

bool SipRegistrar::Unregister(const std::string &user) {
  std::string contact;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->bindings.find(user);
    if (it == impl_->bindings.end()) return false;
    contact = it->second.contact;
    impl_->bindings.erase(it);
  }
  // Notified as dropped, unlike a client's own removal, which is SIP_REG_REMOVED.
  impl_->Notify(user, contact, SIP_REG_DROPPED, 0);
  return true;
}

std::string SipRegistrar::ContactOf(const std::string &user) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  const Binding *b = impl_->Live(user);
  return b ? b->contact : std::string();
}

bool SipRegistrar::AddrOf(const std::string &user, std::string &host, int &port) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  const Binding *b = impl_->Live(user);
  if (!b) return false;
  host = b->host;
  port = b->port;
  return true;
}

size_t SipRegistrar::Count() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Counts bindings past their time that the sweep has not yet removed, unlike IsRegistered.
  return impl_->bindings.size();
}
