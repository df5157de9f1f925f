/*
 * Binds a script-facing call object to one line of the SIP endpoint, reading and writing that
 * line's state under its mutex and atomics. An incoming call is seen by consuming the line's
 * pending flag. An outgoing call is dialled through the endpoint and then polled through
 * dialResult. Each waiting loop reads the waker epoch before it checks, so a wake that comes
 * between the check and the wait is not lost. The player and media channel in the anonymous
 * namespace move audio through the line's source and bridge queues. Lines of the same card link
 * through the endpoint; other lines link through the peer's own LinkTo.
 */
#include "sip/SipCall.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "log/Log.h"
#include "media/AudioBridge.h"
#include "media/G711.h"
#include "media/WavFile.h"
#include "runtime/TelDrive.h"
#include "sip/SipConference.h"
#include "sip/SipEndpoint.h"
#include "sip/SipMessage.h"
#include "sip/SipProxy.h"
#include "sip/SipRecorder.h"
#include "sip/SipRegistrar.h"

namespace {

std::string OpenablePath(const char *file) {
  std::string p = file ? file : "";
  // A null name gives an empty path, and backslashes become forward slashes, so "a\b.wav" opens as
  // "a/b.wav".
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Plays a voice file into the line's RTP stream. The endpoint's frame clock takes the samples;
// a player that is stopped or replaced ends, and so does its play when the call ends.
class SipRtpPlayer final : public ZsSoundPlayer {
public:
  explicit SipRtpPlayer(SipLine &line) : line_(line) {}
  ~SipRtpPlayer() override { Stop(); }

  int Open(const char *file, int, int startOffset) override {
    // Stopping first detaches and ends any source this player had before the new file loads.
    Stop();
    auto s = std::make_shared<SipPlaySource>();
    // The file loads outside the lock; on failure LoadSipVoice's code comes back and nothing is
    // attached.
    if (int r = LoadSipVoice(file, s->pcm); r < 0) return r;
    // The offset counts bytes of 8-bit sound, one a sample.
    if (startOffset > 0) s->pos = std::min(size_t(startOffset), s->pcm.size());
    s->loop = loop_;
    std::lock_guard<std::mutex> g(line_.mu);
    // The source is attached only while the line is talking; otherwise -2 comes back and the
    // player holds no source, since Stop cleared it.
    if (line_.phase.load() != SIP_TALKING) return -2;
    line_.source = s;
    src_ = s;
    return 0;
  }
  void SetLoop(bool loop) override {
    loop_ = loop;
    std::lock_guard<std::mutex> g(line_.mu);
    if (src_) src_->loop = loop;
  }
  int Stop() override {
    std::lock_guard<std::mutex> g(line_.mu);
    if (!src_) return -1;
    // The result is the sample position reached. The line's source is cleared only if it is still
    // this player's, so another player's source survives.
    int played = int(src_->pos);
    if (line_.source == src_) line_.source.reset();
    src_->ended = true;
    src_.reset();
    return played;
  }
  bool IsEnd() override {
    std::lock_guard<std::mutex> g(line_.mu);
    // Also true when another player has replaced this source on the line.
    return !src_ || src_->ended || line_.source != src_;
  }
  int SetVolume(int) override { return 0; }
  // The endpoint wakes the line when the source ends or the call goes down.
  bool WakesAtEnd() const override { return true; }

private:
  SipLine &line_;
  std::shared_ptr<SipPlaySource> src_;
  bool loop_ = false;
};

class SipMediaChannel final : public MediaChannel {
public:
  explicit SipMediaChannel(SipLine &line) : line_(line) {}
  ~SipMediaChannel() override { Stop(); }
  int Start(int) override {
    // Only raises the bridged flag; the argument is ignored.
    line_.bridged.store(true);
    return 0;
  }
  int Send(const uint8_t *alaw, size_t n) override {
    std::lock_guard<std::mutex> g(line_.mu);
    // A-law bytes become linear samples. The queue keeps the newest 8000: with 8100 queued, the
    // oldest 100 are dropped.
    for (size_t i = 0; i < n; ++i) line_.bridgeIn.push_back(AlawToLinear(alaw[i]));
    while (line_.bridgeIn.size() > 8000) line_.bridgeIn.pop_front();
    return int(n);
  }
  int Receive(uint8_t *alaw, size_t max) override {
    std::lock_guard<std::mutex> g(line_.mu);
    // All or nothing: with fewer than max bytes queued it returns 0 and leaves them in place.
    if (line_.bridgeOut.size() < max) return 0;
    for (size_t i = 0; i < max; ++i) {
      alaw[i] = line_.bridgeOut.front();
      line_.bridgeOut.pop_front();
    }
    return int(max);
  }
  int Stop() override {
    line_.bridged.store(false);
    std::lock_guard<std::mutex> g(line_.mu);
    line_.bridgeIn.clear();
    line_.bridgeOut.clear();
    return 0;
  }

private:
  SipLine &line_;
};

}  // namespace

int LoadSipVoice(const char *file, std::vector<int16_t> &pcm) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(OpenablePath(file), bytes)) return -1;
  MemoryByteSource src(bytes.data(), bytes.size());
  std::vector<uint8_t> data(bytes.size());
  int encoding = kEncAlaw;
  size_t n = ReadVoiceData(src, data.data(), data.size(), encoding);
  if (n == 0) return -2;
  pcm.resize(n);
  // pcm is first sized to n as an upper bound and then cut to the decoder's count. ReadVoiceData
  // may change the kEncAlaw default.
  pcm.resize(DecodeVoice(encoding, data.data(), n, pcm.data()));
  return 0;
}

std::unique_ptr<MediaChannel> MakeSipMediaChannel(SipEndpoint *ep, int channel) {
  // Null for a null endpoint or a channel outside 0 to LineCount()-1.
  if (!ep || channel < 0 || channel >= ep->LineCount()) return nullptr;
  return std::make_unique<SipMediaChannel>(ep->Line(channel));
}

TagSipCall::TagSipCall(SipEndpoint *ep, int ch, int line, TagZsCard *c) : channel(ch), ep_(ep) {
  lineNo = line;
  lineType = LINE_SIP;
  card = c;
  SipLine &l = Line();
  std::lock_guard<std::mutex> g(l.mu);
  // Registering the call and lineNo together under the lock lets the endpoint see both at once.
  l.call = this;
  l.lineNo = line;
  playerFactory = [this](const TagZsCall &) -> std::unique_ptr<ZsSoundPlayer> {
    return std::make_unique<SipRtpPlayer>(Line());
  };
}

TagSipCall::~TagSipCall() {
  // The player goes first, so its Stop detaches its source while the line still names this call.
  player.reset();
  ep_->Messages().ReleaseLine(channel);
  ep_->Proxy().ReleaseLine(channel);
  SipLine &l = Line();
  {
    std::lock_guard<std::mutex> g(l.mu);
    l.call = nullptr;
  }
  // Clearing accepting keeps new incoming calls off the line; a line not idle is hung up.
  l.accepting.store(false);
  if (l.phase.load() != SIP_IDLE) ep_->Hangup(channel);
  linkPeer.store(nullptr, std::memory_order_release);
}

SipLine &TagSipCall::Line() const { return ep_->Line(channel); }

bool TagSipCall::Talking() const { return Line().phase.load() == SIP_TALKING; }

// --- incoming calls -----------------------------------------------------------------------

int TagSipCall::IsRinging(std::string &caller, std::string &callee) {
  caller.clear();
  callee.clear();
  SipLine &l = Line();
  l.accepting.store(true);
  // exchange consumes the flag, so each incoming call is reported once. Setting accepting on every
  // poll marks the line as taking calls.
  if (!l.callInPending.exchange(false)) return 0;
  std::lock_guard<std::mutex> g(l.mu);
  caller = l.caller;
  callee = l.callee;
  return 1;
}

int TagSipCall::AnswerCall() {
  int r = ep_->Answer(channel);
  LineLogf("Answer: %d.", r);
  return r;
}

int TagSipCall::Answer(int) { return AnswerCall() < 0 ? -1 : 0; }

int TagSipCall::SetCharge(int) { return 0; }

int TagSipCall::IsRings(int) {
  std::string caller, callee;
  if (IsRinging(caller, callee) == 0) return 0;
  // Answers at once and reports 1 only when the answer succeeded.
  return AnswerCall() < 0 ? 0 : 1;
}

int TagSipCall::WaitRing(int) {
  if (GetAbort()) return -2;
  std::string caller, callee;
  // The endpoint wakes the line when a call comes in.
  for (;;) {
    // A wake after this read changes the epoch, so WaitWake returns at once rather than sleeping.
    const uint32_t seen = waker.Epoch();
    if (GetAbort()) return -2;
    if (IsRinging(caller, callee)) {
      // The answer's result is ignored: WaitRing returns 1 for any call that rang, and -2 only on
      // abort.
      AnswerCall();
      break;
    }
    WaitWake(seen, IdleStep(100));
  }
  ClearKeys();
  return 1;
}

// --- outgoing calls -----------------------------------------------------------------------

int TagSipCall::Dial(const char *number) {
  std::string target = number ? number : "";
  LineLogf("Dial(%s)...", target.c_str());
  SipLine &l = Line();
  l.accepting.store(false);
  int r = ep_->Dial(channel, target, callerId);
  if (r < 0) {
    LineLogf("Dial(%s): no route", target.c_str());
    // These values make CheckDial and GetCalleeId report the failed route just as an endpoint
    // failure would.
    l.dialResult.store(-1);
    l.dialFailCode.store(-5);
    return -1;
  }
  SetCallState(CS_OUTGOING);
  return 0;
}

int TagSipCall::OutCall(const char *number, int, int) {
  int r = Dial(number);
  if (r < 0) {
    Hangup();
    return r;
  }
  for (;;) {
    const uint32_t seen = waker.Epoch();
    int d = CheckDial();
    // Zero means still dialling; any other result ends the wait, and an abort gives -4.
    if (d != 0) return d;
    if (GetAbort()) return -4;
    WaitWake(seen, IdleStep(100));
  }
}

int TagSipCall::CheckDial() { return Line().dialResult.load(); }

// --- hang-up and numbers ------------------------------------------------------------------

void TagSipCall::Hangup() {
  LineLog("Hangup()...", false);
  TagZsCall::StopPlay();
  loopPlay = 0;
  ep_->Conference().StopLineRecord(channel);
  SipLine &l = Line();
  // Play and conference recording stop before the endpoint hangs up; an idle line is not hung up
  // again.
  if (l.phase.load() != SIP_IDLE) ep_->Hangup(channel);
  l.recording.store(false);
  ClearKeys();
  LineLog("Hangup().", false);
  MarkDisconnected();
}

int TagSipCall::GetCallerId(std::string &number) {
  SipLine &l = Line();
  std::lock_guard<std::mutex> g(l.mu);
  number = l.caller;
  return int(number.size());
}

int TagSipCall::GetCalleeId(std::string &number) {
  SipLine &l = Line();
  {
    std::lock_guard<std::mutex> g(l.mu);
    number = l.callee;
  }
  // Returns the dial failure code, not the length: -5 after a dial with no route.
  return l.dialFailCode.load();
}

int TagSipCall::GetHookState() { return Talking() ? 1 : 0; }

int TagSipCall::SipGetPeerMsg(std::string &code, std::string &reason, int maxLen) {
  SipLine &l = Line();
  std::lock_guard<std::mutex> g(l.mu);
  // Both strings are cut to maxLen, and a negative maxLen gives empty strings. The result parses
  // the full code, so "486" gives 486 and a non-numeric code gives 0.
  code = l.peerCode.substr(0, size_t(std::max(maxLen, 0)));
  reason = l.peerReason.substr(0, size_t(std::max(maxLen, 0)));
  return std::atoi(l.peerCode.c_str());
}

// --- keys ---------------------------------------------------------------------------------

void TagSipCall::ClearKeys() {
  SipLine &l = Line();
  {
    std::lock_guard<std::mutex> g(l.mu);
    l.keys.clear();
  }
  ShowKeys("");
}

int TagSipCall::KeysLen() {
  // The base call's result is ignored; the count is the line's key buffer.
  TagZsCall::KeysLen();
  SipLine &l = Line();
  std::lock_guard<std::mutex> g(l.mu);
  return int(l.keys.size());
}

int TagSipCall::GetKeys(std::string &keys, int maxLen, int timeout, char endKey) {
  keys.clear();
  SipLine &l = Line();
  // '*' and '.' are one end key.
  const bool starEnd = endKey == '*' || endKey == '.';
  const uint32_t start = clock->Tick();
  for (;;) {
    const uint32_t seen = waker.Epoch();  // a key or a hang-up wakes the line
    {
      std::lock_guard<std::mutex> g(l.mu);
      // take removes n keys but hands over only deliver of them. With "12#5" and endKey '*', the
      // '#' is consumed but not returned: keys "12", "5" left and 3 returned.
      auto take = [&](int n, int deliver) {
        keys.assign(l.keys, 0, size_t(deliver));
        l.keys.erase(0, size_t(n));
        return n;
      };
      int count = int(l.keys.size());
      // End keys are looked for only when endKey is non-zero; '#' then always ends the input.
      if (endKey) {
        for (int i = 0; i < count; ++i) {
          char c = l.keys[size_t(i)];
          if (c == '#') return take(i + 1, i);
          if (c == endKey || (starEnd && (c == '*' || c == '.'))) return take(i + 1, i + 1);
        }
      }
      // With maxLen 4 and "12345" buffered, "1234" is returned with 4, and "5" stays.
      if (maxLen > 0 && count >= maxLen) return take(maxLen, maxLen);
    }
    if (GetAbort()) return -4;
    if (!Talking()) {
      LineLog("IsOnline() = 0", false);
      return 0;
    }
    const uint32_t elapsed = clock->Tick() - start;
    // The timeout is in seconds and unsigned subtraction survives tick wrap. On timeout every
    // buffered key is handed over with -1.
    if (timeout > 0 && elapsed >= uint32_t(timeout) * 1000) {
      std::lock_guard<std::mutex> g(l.mu);
      keys = l.keys;
      l.keys.clear();
      return -1;
    }
    int step = IdleStep(30);
    if (timeout > 0 && uint32_t(timeout) * 1000 - elapsed < uint32_t(step))
      step = int(uint32_t(timeout) * 1000 - elapsed);
    WaitWake(seen, step);
  }
}

int TagSipCall::SetKeys(const char *keys) {
  int r = ep_->SendKeys(channel, keys ? keys : "");
  LineLogf("SetKeys(%s): %d", keys ? keys : "", r);
  // Any endpoint error becomes -1.
  return r < 0 ? -1 : 0;
}

// --- recording ----------------------------------------------------------------------------

int TagSipCall::Record(const char *file, int sec, int breakOn) {
  SipLine &l = Line();
  if (!Talking()) return -1;
  {
    std::lock_guard<std::mutex> g(l.mu);
    l.rec.clear();
  }
  std::vector<int16_t> samples;
  const bool limited = sec > 0 && sec < 100000;
  // A sec from 1 to 99999 caps the samples at 8000 a second, so 10 gives 80000. Otherwise
  // recording runs until hang-up, abort or a key.
  const size_t want = limited ? size_t(sec) * 8000 : SIZE_MAX;
  // Raised only after rec is emptied, so only new frames collect.
  l.recording.store(true);
  auto drain = [&] {
    std::lock_guard<std::mutex> g(l.mu);
    samples.insert(samples.end(), l.rec.begin(), l.rec.end());
    l.rec.clear();
  };
  // The recording holds exactly the seconds asked for, counted in received frames; a frame
  // the peer did not send is silence, so the count keeps pace with the clock.
  while (!GetAbort() && Talking()) {
    drain();
    if (samples.size() >= want) {
      WriteLog("Rec timeout...");
      break;
    }
    // Any buffered key stops the recording when breakOn is set; the keys stay for GetKeys.
    if (breakOn && KeysLen() > 0) {
      WriteLog("Press key...");
      break;
    }
    clock->Sleep(30);
  }
  l.recording.store(false);
  // The last drain after the flag drops picks up frames added meanwhile; the cut then trims to the
  // exact length.
  drain();
  if (samples.size() > want) samples.resize(want);
  if (!WriteSipRecording(OpenablePath(file), samples.data(), samples.size())) {
    LineLogf("Record(%s): cannot write the file", file ? file : "");
    return -2;
  }
  return 0;
}

// --- links --------------------------------------------------------------------------------

int TagSipCall::LinkTo(int destLine, int) {
  // A negative line or this line itself is refused.
  if (destLine < 0 || destLine == lineNo) return -1;
  TagTelDrive *drive = GetTelDrive();
  TagZsCall *peer = drive ? drive->GetCall(destLine, nullptr) : nullptr;
  if (!peer) {
    LineLogf("GetCall(destLine=%d) is NULL", destLine);
    return -1;
  }
  if (card && peer->card == card) {
    auto *sp = static_cast<TagSipCall *>(peer);  // the same card makes only SIP calls
    if (sp->ep_ != ep_) return -1;
    // Same-card lines link inside the endpoint, and both sides record the peer only when that
    // succeeds.
    int r = ep_->Link(channel, sp->channel);
    if (r == 0) {
      linkPeer.store(peer);
      sp->linkPeer.store(this);
    }
    LineLogf("LinkTo(%d): %d", destLine, r);
    return r;
  }
  // A line of another type carries the audio through its own bridge, from this line's media
  // channel; a line that links to this one calls back here while its bridge is starting.
  linkPeer.store(peer);
  // The peer's LinkTo calls back here. The peer pointing here already, or linking_ being set,
  // returns 0 and stops the recursion after one round.
  if (peer->linkPeer.load() == this || linking_) return 0;
  linking_ = true;
  int r = peer->LinkTo(lineNo, 0);
  linking_ = false;
  if (r != 0) {
    TagZsCall *expected = peer;
    // Cleared only if the peer is still the one stored, so a link made meanwhile is kept.
    linkPeer.compare_exchange_strong(expected, nullptr);
  }
  LineLogf("LinkTo(%d): %d", destLine, r);
  return r;
}

std::unique_ptr<MediaChannel> TagSipCall::OpenMediaChannel() {
  return MakeSipMediaChannel(ep_, channel);
}

int TagSipCall::UnlinkTo(int destLine, int) {
  if (destLine < 0) return -1;
  TagZsCall *peer = linkPeer.load();
  // -2 when this line is not linked to destLine.
  if (!peer || peer->GetLineNo() != destLine) return -2;
  linkPeer.store(nullptr);
  if (card && peer->card == card) {
    auto *sp = static_cast<TagSipCall *>(peer);
    ep_->Unlink(channel);
    TagZsCall *expected = this;
    // The peer's link is cleared only if it still points here.
    sp->linkPeer.compare_exchange_strong(expected, nullptr);
    return 0;
  }
  // The peer is asked to unlink only if it still points here and this is not its callback.
  if (peer->linkPeer.load() == this && !unlinking_) {
    unlinking_ = true;
    peer->UnlinkTo(lineNo, 0);
    unlinking_ = false;
  }
  return 0;
}

int TagSipCall::UnlinkAll() {
  if (TagZsCall *peer = linkPeer.load()) UnlinkTo(peer->GetLineNo(), 0);
  return 0;
}

// --- SIP information ----------------------------------------------------------------------

int TagSipCall::SipGetDestAddr(const char *key, std::string &addr) {
  SipLine &l = Line();
  std::lock_guard<std::mutex> g(l.mu);
  // Key "rtp" gives the remote RTP address; any other key, null included, gives the signalling
  // address.
  addr = key && std::strcmp(key, "rtp") == 0 ? l.remoteRtp : l.remoteSignal;
  return addr.empty() ? -1 : int(addr.size());
}

int TagSipCall::SipGetAccAddr(const char *user, const char *, std::string &addr, int &port) {
  if (!user) return -1;
  // The platform's own account is where it registers; any other is a phone registered here.
  const TagSipCfg &c = ep_->Cfg();
  // Without a registrar, or for another user, the address comes from this endpoint's registrar.
  if (c.registrar.empty() || c.user != user) {
    std::string host;
    int p = 0;
    if (!ep_->Registrar().AddrOf(user, host, p)) return -1;
    addr = host;
    port = p;
    return 0;
  }
  std::string host = c.registrar;
  int p = 5060;
  // The port follows the last colon: "host:5070" gives host and 5070; with no colon, 5060 is used.
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    p = std::atoi(host.c_str() + colon + 1);
    host.resize(colon);
  }
  addr = host;
  port = p;
  return 0;
}

int TagSipCall::SipGetAccStat(const char *user) {
  return user && ep_->Registrar().IsRegistered(user) ? 1 : 0;
}

int TagSipCall::SipUnregisterSpecUser(const char *user) {
  return user && ep_->Registrar().Unregister(user) ? 0 : -1;
}

int TagSipCall::SipSetDialRoute(const char *prefix, const char *target) {
  ep_->SetRoute(prefix ? prefix : "", target ? target : "");
  return 0;
}

int TagSipCall::SipGetRtpCount(int &sent, int &received) {
  SipLine &l = Line();
  sent = int(l.rtpSent.load());
  received = int(l.rtpRecv.load());
  return 0;
}

int TagSipCall::SipSetRtpAddr(const char *ip, int port, const char *codec) {
  SipLine &l = Line();
  std::string host = ip ? ip : "";
  int pt = -1;
  std::string c = codec ? codec : "";
  if (c == "PCMA" || c == "pcma" || c == "8")
    pt = 8;
  else if (c == "PCMU" || c == "pcmu" || c == "0")
    pt = 0;
  else if (!c.empty())
    return -1;
  std::lock_guard<std::mutex> g(l.mu);
  if (host.empty()) {
    // An empty IP clears the override whatever the port.
    l.rtpOverride.clear();
    l.overridePt = -1;
    return 0;
  }
  if (port <= 0 || port > 65535) return -1;
  l.rtpOverride = host + ":" + std::to_string(port);
  l.overridePt = pt;
  return 0;
}
