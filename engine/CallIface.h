#pragma once
// What the engine needs from a line's call object. The line runtime's call object implements it;
// tests implement it with a few atomics. All members may be called from the line's run thread
// while other threads (board events, line manager) change the state.
#include <atomic>
#include <cstdint>

namespace zadiz {
class LineWaker;
}

// Call states.
enum CallState : int32_t {
  CS_IDLE = -1,
  CS_OUTGOING = 0,
  CS_CONNECTED = 1,
  CS_DISCONNECTED = 2,
  CS_RINGING = 6,
  CS_DIAL_FAILED = 11,
  CS_DISCONNECT_HANDLING = 12,
};

// The call is over and the script's disconnect handler is due: the far end or the line went
// down, or a dial failed while the script asked failed dials to end the run.
inline bool CallIsDown(int32_t state) {
  return state == CS_DISCONNECTED || state == CS_DIAL_FAILED;
}

class TagCallIface {
public:
  virtual ~TagCallIface() = default;
  virtual int32_t GetCallState() const = 0;
  virtual void SetCallState(int32_t state) = 0;
  // The word GetCallState reads, where the state is no more than that word (acquire load): the
  // run loop of a script with a disconnect handler then looks for a hang-up after every
  // statement with one load instead of a call.
  virtual const std::atomic<int32_t> *StateWord() const { return nullptr; }
  // Raised to make a waiting builtin return at once (quit, reload, program destruction).
  virtual bool GetAbort() const = 0;
  virtual void SetAbort(bool on) = 0;
  // Line type byte: 0 virtual line, 1 A_EX, 2 A_IN, ... (see the line manager).
  virtual int32_t GetLineType() const = 0;
  // Negative when the line's device could not be prepared: the program is not compiled.
  virtual int32_t GetInitRet() const = 0;
  // The line log; `unconditional` writes whatever the log level.
  virtual void LineLog(const char *text, bool unconditional) = 0;
  // The line's wake-up path (platform/LineWaker.h): every change a waiting builtin of the line
  // waits for wakes it. Null: the program keeps a waker of its own.
  virtual zadiz::LineWaker *Waker() { return nullptr; }
};

// A call object for running or compiling a program without a line (check mode, benchmarks): it
// keeps the state and the abort flag and logs nothing.
class TagNoLineCall : public TagCallIface {
public:
  int32_t GetCallState() const override { return state_.load(); }
  void SetCallState(int32_t s) override { state_.store(s); }
  const std::atomic<int32_t> *StateWord() const override { return &state_; }
  bool GetAbort() const override { return abort_.load(); }
  void SetAbort(bool on) override { abort_.store(on); }
  int32_t GetLineType() const override { return 0; }
  int32_t GetInitRet() const override { return 0; }
  void LineLog(const char *, bool) override {}

private:
  std::atomic<int32_t> state_{CS_IDLE};
  std::atomic<bool> abort_{false};
};
