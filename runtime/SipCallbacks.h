#pragma once
// Process-wide script handlers of the SIP events. A script registers a function with
// SetOnSipGetAccPwd( and the like; the call object receives the native callback below, which the
// SIP layer calls on its own thread. The callback runs the registered script function
// synchronously and hands its outputs back.

#include <memory>
#include <string>
#include <vector>

// One argument of a handler call: an integer or a text, passed in and copied back out.
struct ZsSipArg {
  bool isInt = false;
  int i = 0;
  std::string s;
};

// The registered script value, implemented by the builtin layer over a script function value.
class ZsSipScriptHandler {
public:
  virtual ~ZsSipScriptHandler() = default;
  virtual bool IsFunction() const = 0;
  virtual int ParamCount() const = 0;
  // Runs the function with args as its first parameters, writes the parameters' final values
  // back into args, returns the function's _retVal as an integer.
  virtual int Run(std::vector<ZsSipArg> &args) = 0;
};

enum class ZsSipEvent {
  GetAccPwd = 0,
  GetAccPwdIp = 1,
  RegisterNotify = 2
};

// The latest registration of each kind replaces the previous one; null removes it.
void RegisterSipHandler(ZsSipEvent event, std::shared_ptr<ZsSipScriptHandler> handler);
// Removes handler when it is still the registration of its kind (a later one stays).
void UnregisterSipHandler(ZsSipEvent event, const ZsSipScriptHandler *handler);

// Native callbacks (SipGetAccPwdFn, SipGetAccPwdIpFn, SipRegisterNotifyFn of runtime/ZsCall.h).
// The output parameters are in-out: the function's parameters start with what they hold (the SIP
// layer puts the default realm and the peer's address there).
// -100 when no function is registered, -101 when the registered value is not a function, -102
// when it has too few parameters; otherwise the function's result (0 for the notification).
int NativeSipGetAccPwd(const char *account, std::string &password, std::string &realm);
int NativeSipGetAccPwdIp(const char *account, std::string &password, std::string &realm,
                         std::string &peerAddr);
int NativeSipRegisterNotify(const char *user, const char *contact, int state, int expires);
