#include "runtime/SipCallbacks.h"

#include <mutex>

#include "runtime/ZsCall.h"

namespace {

std::mutex g_mu;
std::shared_ptr<ZsSipScriptHandler> g_handlers[3];

// The handler is taken under the lock and run outside it: a registration from a script thread
// does not wait for a running event, and the running event keeps its handler alive.
std::shared_ptr<ZsSipScriptHandler> Take(ZsSipEvent e) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_handlers[static_cast<int>(e)];
}

int Check(const std::shared_ptr<ZsSipScriptHandler> &h, int minParams) {
  if (!h) return -100;
  if (!h->IsFunction()) return -101;
  if (h->ParamCount() < minParams) return -102;
  return 0;
}

ZsSipArg Text(const char *s) {
  ZsSipArg a;
  a.s = s ? s : "";
  return a;
}

ZsSipArg Int(int i) {
  ZsSipArg a;
  a.isInt = true;
  a.i = i;
  return a;
}

// An output parameter may come back holding an integer: hand over its text form.
std::string AsText(const ZsSipArg &a) { return a.isInt ? std::to_string(a.i) : a.s; }

// The native callbacks must match the types the call object accepts.
[[maybe_unused]] constexpr SipGetAccPwdFn kPwd = &NativeSipGetAccPwd;
[[maybe_unused]] constexpr SipGetAccPwdIpFn kPwdIp = &NativeSipGetAccPwdIp;
[[maybe_unused]] constexpr SipRegisterNotifyFn kNotify = &NativeSipRegisterNotify;

}  // namespace

void RegisterSipHandler(ZsSipEvent event, std::shared_ptr<ZsSipScriptHandler> handler) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_handlers[static_cast<int>(event)] = std::move(handler);
}

void UnregisterSipHandler(ZsSipEvent event, const ZsSipScriptHandler *handler) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto &slot = g_handlers[static_cast<int>(event)];
  if (slot.get() == handler) slot.reset();
}

int NativeSipGetAccPwd(const char *account, std::string &password, std::string &realm) {
  auto h = Take(ZsSipEvent::GetAccPwd);
  if (int r = Check(h, 3)) return r;
  std::vector<ZsSipArg> args{Text(account), Text(password.c_str()), Text(realm.c_str())};
  int r = h->Run(args);
  password = AsText(args[1]);
  realm = AsText(args[2]);
  return r;
}

int NativeSipGetAccPwdIp(const char *account, std::string &password, std::string &realm,
                         std::string &peerAddr) {
  auto h = Take(ZsSipEvent::GetAccPwdIp);
  if (int r = Check(h, 4)) return r;
  std::vector<ZsSipArg> args{Text(account), Text(password.c_str()), Text(realm.c_str()),
                             Text(peerAddr.c_str())};
  int r = h->Run(args);
  password = AsText(args[1]);
  realm = AsText(args[2]);
  peerAddr = AsText(args[3]);
  return r;
}

int NativeSipRegisterNotify(const char *user, const char *contact, int state, int expires) {
  auto h = Take(ZsSipEvent::RegisterNotify);
  if (int r = Check(h, 4)) return r;
  std::vector<ZsSipArg> args{Text(user), Text(contact), Int(state), Int(expires)};
  h->Run(args);
  return 0;
}
