#pragma once
// What the board event steps need from the call object of a board line. The board line's call
// object (TagDjXmsCall) implements it; the device record points to it while the line exists.
#include <cstdint>

class TagXmsCallSink {
public:
  virtual ~TagXmsCallSink() = default;
  virtual int32_t GetCallState() const = 0;
  virtual void SetCallState(int32_t state) = 0;
  // Call state 1 (connected) with the connect time set to now.
  virtual void SetConnected() = 0;
  virtual void SetBlocked(bool blocked) = 0;
  // The line treats far-end ringing as connected.
  virtual bool IsDialOn() const = 0;
  // Writes a line to the line's log with its "lcnt=%d, " prefix.
  virtual void LineLog(const char *text) = 0;
  // Something of the line's devices changed: a waiting builtin of the line looks again.
  virtual void WakeLine() {}
};
