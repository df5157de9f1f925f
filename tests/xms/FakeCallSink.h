/*
 * Test double for a line's call object: it stores the state and block flag the driver sets, counts
 * connects, and lets a test choose whether dialing is on.
 */
#pragma once
#include "xms/XmsCallSink.h"

#include <atomic>

// Stands in for a board line's call object.
class FakeCallSink : public TagXmsCallSink {
public:
  std::atomic<int32_t> state{-1};
  std::atomic<bool> blocked{false};
  std::atomic<bool> dialOn{false};
  std::atomic<int> connects{0};
  int32_t GetCallState() const override { return state; }
  void SetCallState(int32_t s) override { state = s; }
  void SetConnected() override {
    // A connect sets state 1 as well as counting.
    state = 1;
    ++connects;
  }
  void SetBlocked(bool b) override { blocked = b; }
  bool IsDialOn() const override { return dialOn; }
  void LineLog(const char *) override {}
};
