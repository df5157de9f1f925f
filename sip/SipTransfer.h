#pragma once
// Blind transfer of a SIP line's call: a REFER inside the call's dialog asks the peer to call
// the target itself. The platform's leg stays up until the script hangs up (or the peer ends
// it), so a script may play a goodbye first.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class SipEndpoint;

struct SipReferState {
  std::atomic<bool> done{false};
  std::atomic<int> scode{0};  // the peer's final status, 0 when none came (err set instead)
  std::atomic<int> err{0};
  std::mutex mu;
  std::string reason;
  struct sip_request *req = nullptr;  // the stack's, endpoint thread only
};

// Sends the REFER for line ch with Refer-To uri. Null when the line has no call or the request
// cannot be sent; otherwise the state the endpoint fills when the peer answers.
std::shared_ptr<SipReferState> SipSendRefer(SipEndpoint &ep, int ch, const std::string &uri);
