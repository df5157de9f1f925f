#pragma once
// The platform's registrar: phones register a contact for an account on the platform's SIP port
// and are then reached by dialling the account. Accounts come from the accounts file (SIP_ACCOUNTS)
// and from the script functions set with SetOnSipGetAccPwd( and SetOnSipGetAccPwdIp(; every
// registration is checked by digest authentication, and passwords never reach a log.
//
// Threads: REGISTER requests arrive and are answered on the endpoint thread. The script's functions
// run on the registrar's own thread, so a slow function never stalls the SIP stack or the audio
// clock: the request waits in its server transaction until the function answers or its time
// (ACCOUNT_LOOKUP_MS) runs out. The registrations sit under a lock and are read from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sip/SipConfig.h"

struct sip;

// An account of the accounts file. Only the digest HA1 (MD5 of "user:realm:password") is kept, so
// the clear password does not stay in memory once the file is read.
struct SipAccount {
  uint8_t ha1[16] = {};
};

// Reads the accounts file's text: one "user password" a line, blank lines and lines starting with
// "//" or "#" skipped. A password written "md5:" and 32 hex digits is the HA1 itself, computed for
// realm. Problems name the line, never the password.
void ParseSipAccounts(const std::string &text, const std::string &realm,
                      std::map<std::string, SipAccount> &out, std::vector<std::string> *problems);

// The state handed to the SetOnSipRegisterNotify( function (its third parameter).
enum SipRegState : int {
  SIP_REG_ADDED = 1,     // registered, or registered again from another contact
  SIP_REG_REMOVED = 0,   // the phone unregistered (Expires: 0)
  SIP_REG_EXPIRED = -1,  // not renewed in time
  SIP_REG_DROPPED = -2,  // dropped by SipUnregisterSpecUser(
};

class SipRegistrar {
public:
  // run executes a function on the endpoint thread and waits for it (SipEndpoint::Run).
  using RunOnEndpoint = std::function<int(std::function<int()>)>;
  SipRegistrar(const TagSipCfg &cfg, RunOnEndpoint run);
  ~SipRegistrar();
  SipRegistrar(const SipRegistrar &) = delete;
  SipRegistrar &operator=(const SipRegistrar &) = delete;

  // Endpoint thread: starts answering REGISTER requests on sip (after the endpoint's own request
  // filter, so the per-address cap counts them) / drops the requests still waiting for a script.
  int Attach(struct sip *sip);
  void Detach();
  // Ends the registrar's thread; before the endpoint thread stops.
  void Stop();

  // Any thread.
  bool IsRegistered(const std::string &user) const;
  // Drops user's registration (the script is told, state SIP_REG_DROPPED); false when none.
  bool Unregister(const std::string &user);
  // The contact URI user registered, "" when not registered.
  std::string ContactOf(const std::string &user) const;
  // The host and port of user's contact; false when not registered.
  bool AddrOf(const std::string &user, std::string &host, int &port) const;
  size_t Count() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};
