#pragma once
// TagDjXmsCall: the call object of a board line. The board event thread stores call states,
// connect times and the blocked flag through TagXmsCallSink; the script thread sees them through
// TagZsCall. Call control and media keep the base behaviour for now.
//
// Lifetime: the call is bound to its channel's device from construction to destruction; the
// destructor unbinds it and waits out an event being dispatched, so the event thread never
// reaches a freed call. The card (and its board driver) must outlive its calls.
#include "runtime/ZsCall.h"
#include "xms/XmsCallSink.h"

class TagDjXmsDrive;
class TagBaseDev;

class TagDjXmsCall : public TagZsCall, public TagXmsCallSink {
public:
  // Binds itself to channel ch of drive (a failed device makes it blocked).
  TagDjXmsCall(TagDjXmsDrive &drive, int ch);
  ~TagDjXmsCall() override;

  TagBaseDev *Device() const { return dev_; }
  int32_t Channel() const { return channel_; }

  // --- TagXmsCallSink (board event thread) ---
  int32_t GetCallState() const override { return TagZsCall::GetCallState(); }
  void SetCallState(int32_t s) override { TagZsCall::SetCallState(s); }
  void SetConnected() override;
  void SetBlocked(bool on) override { blocked.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool IsDialOn() const override { return dialOn.load(std::memory_order_relaxed) != 0; }
  using TagZsCall::LineLog;
  void LineLog(const char *text) override { TagZsCall::LineLog(text, false); }

private:
  TagDjXmsDrive &drive_;
  TagBaseDev *dev_;
  int32_t channel_;
};
