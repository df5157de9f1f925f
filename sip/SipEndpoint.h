#pragma once
// The SIP endpoint of the SIP card: one thread runs the SIP stack and the RTP sockets of every SIP
// line. Script threads never touch the stack: they hand it jobs (Run) and read the per-line state
// below, whose flags are atomics and whose buffers sit under the line's lock. Media moves in 20 ms
// frames of 16-bit samples, sent and received by the endpoint thread's frame clock.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sip/SipConfig.h"

class TagZsCall;
class SipConference;
struct sip;
struct sipsess;
class SipMessenger;
class SipRegistrar;
struct SipMedia;  // the stack's objects of one call, endpoint thread only
struct sip_msg;

// Where a SIP line's call stands.
enum SipPhase : int {
  SIP_IDLE = 0,      // no dialog
  SIP_INCOMING = 1,  // an INVITE rings on the line (180 sent), not answered yet
  SIP_OUTGOING = 2,  // our INVITE is under way
  SIP_TALKING = 3,   // answered either way; media flows
};

constexpr int kSipFrame = 160;  // samples in 20 ms

// What a line plays: decoded samples taken by the frame clock, under the line's lock.
struct SipPlaySource {
  std::vector<int16_t> pcm;
  size_t pos = 0;
  bool loop = false;
  bool ended = false;
};

struct SipLine {
  int channel = 0;
  int lineNo = 0;

  std::atomic<int> phase{SIP_IDLE};
  std::atomic<int> dialResult{0};    // 0 under way, 2 ringing, 1 answered, -1 failed or ended
  std::atomic<int> dialFailCode{0};  // -4 busy, -5 no such number, -3 other failure
  std::atomic<bool> callInPending{false};
  std::atomic<bool> accepting{false};  // the script waits for a call
  std::atomic<bool> recording{false};
  std::atomic<int> linkPeer{-1};     // channel of the SIP line this one is linked to
  std::atomic<bool> bridged{false};  // a virtual line's audio bridge uses this line
  std::atomic<uint32_t> rtpSent{0}, rtpRecv{0};
  std::atomic<uint32_t> lateFrames{0};  // frames sent more than 5 ms late

  std::mutex mu;              // guards everything below
  TagZsCall *call = nullptr;  // the line's call object, for state changes
  std::string caller, callee;
  std::string peerCode, peerReason;       // the last final status the peer sent (or our reply)
  std::string remoteSignal, remoteRtp;    // "ip:port"
  std::string keys;                       // received keys not yet collected
  std::shared_ptr<SipPlaySource> source;  // the file being played, null when none
  std::deque<int16_t> linkIn;             // the linked SIP line's audio
  std::deque<int16_t> bridgeIn;           // a virtual line's audio to send
  std::deque<uint8_t> bridgeOut;          // received audio for a virtual line, A-law
  std::vector<int16_t> rec;               // received samples while recording
  std::string rtpOverride;                // SipSetRtpAddr: send RTP here instead
  int overridePt = -1;

  SipMedia *media = nullptr;  // endpoint thread only
};

class SipEndpoint {
public:
  // Binds the SIP transports and starts the endpoint thread. Null (why filled) when the stack
  // cannot start, for example when the listen address is taken.
  static std::unique_ptr<SipEndpoint> Start(const TagSipCfg &cfg, std::string *why);
  ~SipEndpoint();
  SipEndpoint(const SipEndpoint &) = delete;
  SipEndpoint &operator=(const SipEndpoint &) = delete;

  const TagSipCfg &Cfg() const { return cfg_; }
  int LineCount() const { return int(lines_.size()); }
  SipLine &Line(int ch) { return *lines_[size_t(ch)]; }
  uint16_t ListenPort() const { return listenPort_; }

  // Runs fn on the endpoint thread and returns its result; -1 when the endpoint has stopped or
  // did not answer within timeoutMs.
  int Run(std::function<int()> fn, int timeoutMs = 5000);

  // --- call control, from a line's script thread ---
  int Answer(int ch);
  // Places a call to target (a SIP URI or a number through the dial routes) with caller as the
  // calling number. 0 when the INVITE is on its way; -1 when no route leads to number.
  int Dial(int ch, const std::string &target, const std::string &caller);
  void Hangup(int ch);
  // Sends keys to the peer: RFC 4733 events when the peer takes them (and DTMF allows), else
  // SIP INFO. The number of keys sent; -1 when the line is not talking.
  int SendKeys(int ch, const std::string &keys);
  // Links two SIP lines both ways (-1 when either is not talking) or ends a link.
  int Link(int a, int b);
  void Unlink(int a);

  // Dial routes: numbers starting with prefix go to target ("host[:port]" or a URI with "%s"
  // for the number). An empty prefix is the default route; an empty target removes the route.
  void SetRoute(const std::string &prefix, const std::string &target);
  // The SIP URI a dial target leads to, "" when none: a URI as it is, then the contact of a phone
  // registered with that account, then the dial routes, then REGISTRAR.
  std::string ResolveTarget(const std::string &number) const;

  // Conference rooms and recordings beside calls, served by the frame clock.
  SipConference &Conference() { return *conf_; }
  // The stack and a line's session (null when it has none), for components that add requests
  // to calls; endpoint thread only.
  struct sip *Stack() const;
  struct sipsess *Session(int ch) const;
  // Phones registered to the platform.
  SipRegistrar &Registrar() const { return *registrar_; }
  // Instant messages (SIP MESSAGE) of the SIP lines.
  SipMessenger &Messages() { return *messages_; }
  // Endpoint thread: the channel whose call the in-dialog request msg belongs to, -1 for none.
  int LineOfDialog(const struct sip_msg *msg);
  // "host:port" the platform is reached at, for the From of requests it makes.
  std::string LocalAddress() const;

  // Internal: the endpoint thread's side (public for the stack's C callbacks).
  struct Impl;

private:
  explicit SipEndpoint(const TagSipCfg &cfg);
  TagSipCfg cfg_;
  std::vector<std::unique_ptr<SipLine>> lines_;
  std::unique_ptr<SipConference> conf_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  uint16_t listenPort_ = 0;
  mutable std::mutex routeMu_;
  std::vector<std::pair<std::string, std::string>> routes_;
  std::unique_ptr<SipRegistrar> registrar_;
  std::unique_ptr<SipMessenger> messages_;
};
