#pragma once
// TagVirCall: the call object of a virtual line. The operator is the caller, the sound card is
// the line's audio and the keys are what the operator types into the line's Keys cell. Beyond
// the base call (sound-card play and loop play, speech, settings, instant call control) it
// records, reads and clears the Keys cell, and links to a line of another type (one that offers a media channel) through an audio
// bridge between the sound card and an external media channel.
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/ZsCall.h"

class AudioBridge;
class MediaChannel;

// Who owns the line numbers: the line manager's GetCall (line number, out card kind, 255 for
// none). Unset, no other line can be found.
using ZsCallLookup = std::function<TagZsCall *(int line, int &cardKind)>;
void SetVirCallLookup(ZsCallLookup lookup);

// Makes the external media channel of a bridge in place of the linked call's own
// (OpenMediaChannel). A null channel is replaced by one that takes everything and delivers
// nothing, so the virtual line hears silence.
using ZsMediaChannelFactory = std::function<std::unique_ptr<MediaChannel>(int line)>;
void SetVirMediaChannelFactory(ZsMediaChannelFactory factory);

// Start-up wiring of the virtual lines: the virtual card makes TagVirCall objects, links find
// other lines through the process-wide line manager, and every call plays through the sound
// card (InstallPcPlayer). Call once before the line manager is built.
void InstallVirtualLines();

class TagVirCall : public TagZsCall {
public:
  // A call of the virtual card: line type 0, the given line number and channel.
  TagVirCall(int channel, int lineNo, TagZsCard *card);
  ~TagVirCall() override;

  int32_t channel = 0;

  // Empties the line's Keys cell.
  void ClearKeys() override;
  // The length of the Keys cell, after restarting an ended loop play.
  int KeysLen() override;
  // Records file from the default input until sec seconds (when positive) have passed, a key
  // is waiting (breakOn) or the line is aborted. 0; -2 when the recorder cannot start.
  int Record(const char *file, int sec, int breakOn) override;
  // Links to a line of another type whose call offers a media channel: -1 own or negative line;
  // -200 (logged) for a line that does not exist or offers none; else the bridge's start result.
  int LinkTo(int destLine, int value) override;
  // -1 negative line; -2 not linked to that line; else 0.
  int UnlinkTo(int destLine, int unusedValue) override;
  int UnlinkAll() override;
  int LinkPeer(TagZsCall *peer) override;
  int UnlinkPeer() override;
  // Starts the audio bridge (a running one is ended first): 0; -1 input, -2 output failure.
  int StartRtp() override;
  int EndRtp() override;

  bool BridgeActive() const;

private:
  void EndBridge();  // with bridgeMu_ held

  mutable std::mutex bridgeMu_;
  std::unique_ptr<AudioBridge> bridge_;
  bool linking_ = false;    // a peer's link-back in progress: do not link again
  bool unlinking_ = false;  // likewise for the peer's unlink-back
};
