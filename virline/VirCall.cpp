#include "virline/VirCall.h"

#include <mutex>

#include "log/Log.h"

#include "media/AudioBridge.h"
#include "media/WaveRecord.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "virline/PcPlayer.h"
#include "runtime/TelDrive.h"
#include "virline/VirCard.h"

namespace {

std::mutex g_hookMu;
ZsCallLookup g_lookup;
ZsMediaChannelFactory g_channelFactory;

}  // namespace

void SetVirCallLookup(ZsCallLookup lookup) {
  std::lock_guard<std::mutex> g(g_hookMu);
  g_lookup = std::move(lookup);
}

void SetVirMediaChannelFactory(ZsMediaChannelFactory factory) {
  std::lock_guard<std::mutex> g(g_hookMu);
  g_channelFactory = std::move(factory);
}

void InstallVirtualLines() {
  TagVirCard::SetCallFactory([](TagVirCard &card, int ch, int lineNo) -> TagZsCall * {
    return new TagVirCall(ch, lineNo, &card);
  });
  SetVirCallLookup([](int line, int &kind) -> TagZsCall * {
    kind = CARD_NONE;
    TagTelDrive *drive = GetTelDrive();
    return drive ? drive->GetCall(line, &kind) : nullptr;
  });
  InstallPcPlayer();
}

TagVirCall::TagVirCall(int ch, int line, TagZsCard *c) : channel(ch) {
  lineNo = line;
  lineType = LINE_VIR;
  card = c;
}

TagVirCall::~TagVirCall() {
  // The bridge threads must not outlive the call. The peer is not called back: at shutdown the
  // lines of the other cards are freed first, so it may be gone already.
  EndRtp();
  linkPeer.store(nullptr, std::memory_order_release);
}

// The Keys cell goes through the installed display model; without one the cell is empty.
void TagVirCall::ClearKeys() {
  if (TagMonitor *m = CurrentMonitor()) m->ClearKeysCell(lineNo);
}

int TagVirCall::KeysLen() {
  TagZsCall::KeysLen();
  TagMonitor *m = CurrentMonitor();
  return m ? m->KeysCellLength(lineNo) : 0;
}

int TagVirCall::Record(const char *file, int sec, int breakOn) {
  TagWaveRecord rec(file ? file : "", -1, lineNo);
  // The recording holds exactly the seconds asked for: the recorder ends by itself at that many
  // bytes, and the time limit below only waits for it.
  const bool limited = sec > 0 && sec < 100000;
  if (limited) rec.SetMaxBytes(static_cast<uint32_t>(sec) * 16000);
  if (rec.Result() != 0 || rec.Start() != 0) return -2;
  const uint32_t start = clock->Tick();
  const uint32_t limitMs = limited ? static_cast<uint32_t>(sec) * 1000 : 0;
  while (!GetAbort() && !rec.Ended()) {
    if (limited && clock->Tick() - start >= limitMs) {
      WriteLog("Rec timeout...");
      // A busy machine may let the recorder fall behind the clock; give it a moment to take
      // the rest of its seconds rather than cut the recording short.
      const uint32_t late = clock->Tick();
      while (!GetAbort() && !rec.Ended() && clock->Tick() - late < 2000) clock->Sleep(10);
      break;
    }
    if (breakOn && KeysLen() > 0) {
      WriteLog("Press key...");
      break;
    }
    clock->Sleep(30);
  }
  rec.Stop();
  return 0;
}

int TagVirCall::LinkTo(int destLine, int) {
  if (destLine < 0 || destLine == lineNo) return -1;
  ZsCallLookup lookup;
  {
    std::lock_guard<std::mutex> g(g_hookMu);
    lookup = g_lookup;
  }
  int kind = 255;
  TagZsCall *peer = lookup ? lookup(destLine, kind) : nullptr;
  if (!peer) {
    LineLogf("GetCall(destLine=%d) is NULL", destLine);
    return -200;
  }
  // Only a call that offers its audio as a media channel can be bridged to the sound card.
  if (!peer->OpenMediaChannel()) {
    LineLogf("GetCall(destLine=%d) type=%d", destLine, kind);
    return -200;
  }
  linkPeer.store(peer, std::memory_order_release);
  return LinkPeer(peer);
}

int TagVirCall::LinkPeer(TagZsCall *peer) {
  linkPeer.store(peer, std::memory_order_release);
  int r = StartRtp();
  if (peer && !linking_) {
    linking_ = true;
    peer->LinkTo(lineNo, 0);
    linking_ = false;
  }
  return r;
}

int TagVirCall::UnlinkTo(int destLine, int) {
  if (destLine < 0) return -1;
  TagZsCall *peer = linkPeer.load(std::memory_order_acquire);
  if (!peer || peer->GetLineNo() != destLine) return -2;
  return UnlinkPeer();
}

int TagVirCall::UnlinkPeer() {
  TagZsCall *peer = linkPeer.load(std::memory_order_acquire);
  if (!peer) return -1;
  if (!unlinking_) {
    unlinking_ = true;
    peer->UnlinkTo(lineNo, 0);
    unlinking_ = false;
  }
  StopPlay();
  EndRtp();
  linkPeer.store(nullptr, std::memory_order_release);
  return 0;
}

int TagVirCall::UnlinkAll() {
  UnlinkPeer();
  return 0;
}

int TagVirCall::StartRtp() {
  // Another line's script may link or unlink this line while its own script does.
  std::lock_guard<std::mutex> g(bridgeMu_);
  EndBridge();
  ZsMediaChannelFactory factory;
  {
    std::lock_guard<std::mutex> g(g_hookMu);
    factory = g_channelFactory;
  }
  TagZsCall *peer = linkPeer.load(std::memory_order_acquire);
  std::unique_ptr<MediaChannel> ch = factory ? factory(lineNo)
                                     : peer  ? peer->OpenMediaChannel()
                                             : nullptr;
  // A null channel here is replaced by the silent one inside the bridge.
  bridge_ = std::make_unique<AudioBridge>(lineNo, std::move(ch));
  int r = bridge_->Start();
  if (r != 0) bridge_.reset();
  return r;
}

int TagVirCall::EndRtp() {
  std::lock_guard<std::mutex> g(bridgeMu_);
  EndBridge();
  return 0;
}

void TagVirCall::EndBridge() {
  if (bridge_) {
    bridge_->End();
    bridge_.reset();
  }
}

bool TagVirCall::BridgeActive() const {
  std::lock_guard<std::mutex> g(bridgeMu_);
  return bridge_ && bridge_->Active();
}
