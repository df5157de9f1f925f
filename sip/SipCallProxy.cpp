// Requests the platform does not answer itself, handed to a SIP line's script: the SipProxy...
// operations of the call object on the SIP card's proxy desk.
#include "sip/SipCall.h"
#include "sip/SipEndpoint.h"
#include "sip/SipProxy.h"

namespace {
std::string Text(const char *s) { return s ? s : ""; }
}  // namespace

int TagSipCall::SipProxyRecv(std::string &method, std::string &uri, int &waiting,
                             std::string &source) {
  // A handle above 0 stays held for the field, send and answer calls below; waiting gets the count
  // still queued.
  int h = ep_->Proxy().Take(channel, method, uri, waiting, source);
  if (h > 0) LineLogf("SipProxyRecv: %s %d from %s", method.c_str(), h, source.c_str());
  return h;
}

int TagSipCall::SipProxyGetField(int msg, const char *name, const char *def, std::string &value) {
  int r = ep_->Proxy().Field(channel, msg, Text(name), value);
  // Only -1, an unknown request, is logged; any negative result hands the script def instead.
  if (r == -1) LineLogf("SipProxyGetField(%d): no such request", msg);
  if (r < 0) value = Text(def);
  return r;
}

int TagSipCall::SipProxyAddField(int msg, const char *name, const char *value, int pos) {
  int r = ep_->Proxy().AddField(channel, msg, Text(name), Text(value), pos);
  // Failures are logged with the field name; pos is passed on unchanged.
  if (r < 0) LineLogf("SipProxyAddField(%d, %s): %d", msg, Text(name).c_str(), r);
  return r;
}

int TagSipCall::SipProxyRemoveField(int msg, const char *name) {
  int r = ep_->Proxy().RemoveField(channel, msg, Text(name));
  if (r < 0) LineLogf("SipProxyRemoveField(%d, %s): %d", msg, Text(name).c_str(), r);
  return r;
}

// Plain send is SendEx with flag 0.
int TagSipCall::SipProxySend(int msg, const char *dest) { return SipProxySendEx(msg, dest, 0); }

int TagSipCall::SipProxySendEx(int msg, const char *dest, int flag) {
  // Only flag 1 turns the option on; 2 behaves as 0. Send may wait, giving up when the line aborts
  // and sleeping on the call's clock.
  int r = ep_->Proxy().Send(
      channel, msg, Text(dest), flag == 1, [this] { return GetAbort(); },
      [this](int ms) { clock->Sleep(ms); });
  LineLogf("SipProxySend(%d, %s, %d): %d", msg, Text(dest).c_str(), flag, r);
  return r;
}

int TagSipCall::SipProxyDirAns(int msg, int code, const char *text) {
  int r = ep_->Proxy().DirectAnswer(channel, msg, code, Text(text));
  LineLogf("SipProxyDirAns(%d, %d): %d", msg, code, r);
  return r;
}

int TagSipCall::SipProxySendKeepAlives(const char *dest, const char *interval) {
  // No channel is passed, so the keep-alives belong to the endpoint's proxy, not to this line.
  int r = ep_->Proxy().KeepAlive(Text(dest), Text(interval));
  LineLogf("SipProxySendKeepAlives(%s, %s): %d", Text(dest).c_str(), Text(interval).c_str(), r);
  return r;
}
