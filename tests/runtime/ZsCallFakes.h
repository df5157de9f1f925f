#pragma once
// Test doubles for the call object's seams: a clock driven by the test, a player that records
// what it is asked to do, and a line-log sink that keeps the lines.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ZsCall.h"

class FakeClock : public ZsCallClock {
public:
  std::atomic<uint32_t> tick{1000};
  std::atomic<int64_t> now{1'800'000'000};
  uint32_t Tick() override { return tick.load(); }
  int64_t Now() override { return now.load(); }
  // Sleeping advances time instead of waiting.
  void Sleep(int ms) override { tick += static_cast<uint32_t>(ms); }
};

struct PlayerRecord {
  struct Open {
    std::string file;
    int volume;
    int offset;
  };
  std::vector<Open> opens;
  int openResult = 0;
  bool loop = false;
  int stops = 0;
  int alive = 0;
  std::atomic<bool> ended{false};
  int endAfterChecks = -1;  // IsEnd turns true after this many checks (-1: never by itself)
};

class FakePlayer : public ZsSoundPlayer {
public:
  explicit FakePlayer(PlayerRecord &r) : r_(r) { ++r_.alive; }
  ~FakePlayer() override { --r_.alive; }
  int Open(const char *file, int volume, int offset) override {
    r_.opens.push_back({file, volume, offset});
    r_.ended = false;
    checks_ = 0;
    return r_.openResult;
  }
  void SetLoop(bool loop) override { r_.loop = loop; }
  int Stop() override {
    ++r_.stops;
    r_.ended = true;
    return -1;
  }
  bool IsEnd() override {
    if (r_.endAfterChecks >= 0 && ++checks_ > r_.endAfterChecks) r_.ended = true;
    return r_.ended;
  }
  int SetVolume(int) override { return 0; }

private:
  PlayerRecord &r_;
  int checks_ = 0;
};

inline ZsPlayerFactory FakePlayerFactory(PlayerRecord &r) {
  return [&r](const TagZsCall &) { return std::make_unique<FakePlayer>(r); };
}

class LogCapture : public ZsLineLogSink {
public:
  void Write(bool always, const char *text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines.push_back((always ? "!" : "") + std::string(text));
  }
  bool Has(const std::string &line) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto &l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;

private:
  std::mutex mu_;
};

// A call wired to the fakes.
struct CallFixtureParts {
  FakeClock clock;
  PlayerRecord player;
  LogCapture log;
  void Wire(TagZsCall &c, int lineNo = 7) {
    c.lineNo = lineNo;
    c.clock = &clock;
    c.logSink = &log;
    c.playerFactory = FakePlayerFactory(player);
  }
};
