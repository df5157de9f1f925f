#pragma once
// The board card: constructing it connects to the board server, discovers and opens every
// device; destroying it closes them and the stream. The line manager numbers one board line per
// channel (Channels()), and gives each line's call object to AttachCall().
#include "xms/DevResource.h"
#include "xms/XmsCallSink.h"
#include "xms/XmsContext.h"

#include <string>
#include <vector>

struct TagBoardChannel {
  std::string name;  // device text, or "FailDev!" when the device is not open
  uint8_t lineType;  // 1..4 trunk kinds, 7 VoIP
  TagBaseDev *dev;   // the line device (owned by the board context)
};

class TagDjXmsDrive {
public:
  TagDjXmsDrive();                             // the process-wide board context
  explicit TagDjXmsDrive(TagXmsContext &ctx);  // a given context (tests)
  ~TagDjXmsDrive();
  TagDjXmsDrive(const TagDjXmsDrive &) = delete;
  TagDjXmsDrive &operator=(const TagDjXmsDrive &) = delete;

  int32_t state = 0;     // 0 usable, -1 no line device
  int32_t telCount = 0;  // board lines

  // Channel name of a board line: 0, or -1 for a channel out of range.
  int GetChannelName(int channel, std::string &name) const;
  std::vector<TagBoardChannel> Channels() const;
  TagBaseDev *Device(int channel) const;
  // Binds a line's call object to its channel device (the device's call member and the card's
  // call list); a failed device makes the call blocked. nullptr unbinds.
  void AttachCall(int channel, TagXmsCallSink *call);
  TagXmsContext &Context() { return ctx_; }

private:
  void StartUp();
  void ShutDown();

  TagXmsContext &ctx_;
  std::vector<TagXmsCallSink *> calls_;  // not owned
};
