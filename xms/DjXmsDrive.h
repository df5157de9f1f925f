#pragma once
// The board card: constructing it connects to the board server, discovers and opens every
// device; destroying it closes them and the stream. The line manager numbers one board line per
// channel (Channels()), and gives each line's call object to AttachCall().
#include "xms/DevResource.h"
#include "xms/XmsCallSink.h"
#include "xms/XmsContext.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

struct TagBoardChannel {
  std::string name;  // device text, or "FailDev!" when the device is not open
  uint8_t lineType;  // 1..4 trunk kinds, 7 VoIP
  TagBaseDev *dev;   // the line device (owned by the board context)
};

// A file name as the board server is given it: either separator becomes '/', and a relative
// name is made absolute against the platform's working directory (the run folder), since the
// server does not share it.
std::string BoardFilePath(const char *file);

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

  // Handles of named-room sessions and of their recordings and plays: a device (and the room's
  // conference device it works for). Handles are positive and never reused within a run.
  int AddHandle(TagBaseDev *dev, TagBaseDev *conf);
  TagBaseDev *HandleDev(int handle, TagBaseDev **conf = nullptr);
  void DropHandle(int handle);

private:
  void StartUp();
  void ShutDown();
  // Connects and logs in; the open stream or nullptr (the failure is logged when quiet is false).
  AcsStreamHandle Connect(bool quiet, int32_t &result);
  // Registers the event callback, discovers and opens the devices of a freshly opened stream.
  // False when the stream broke or the card began closing meanwhile (logged).
  bool Populate(AcsStreamHandle h, bool startUp);
  bool StopWaiting() const;
  // Event thread: a lost stream wakes the reconnect thread (started on the first loss).
  void OnStreamLost();
  void ReconnectLoop();
  bool SleepUnlessStopped(int ms);

  std::mutex superLock_;
  std::condition_variable superCv_;
  bool lostPending_ = false;  // superLock_
  bool stopSuper_ = false;    // superLock_
  std::thread reconnect_;
  std::vector<AcsStreamHandle> deadStreams_;  // reconnect thread, then ShutDown

  TagXmsContext &ctx_;
  std::vector<TagXmsCallSink *> calls_;  // not owned
  std::mutex handleLock_;
  std::map<int, std::pair<TagBaseDev *, TagBaseDev *>> handles_;
  int nextHandle_ = 1;
};
