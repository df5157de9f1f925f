#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "media/ConsoleKeys.h"

namespace {

// A Keys cell that an "operator" thread may type into while keys are collected.
struct FakeLine {
  std::mutex m;
  std::string cell, received;
  std::atomic<int> state{1};
  std::atomic<bool> stop{false};
  void Type(const std::string &s) {
    std::lock_guard<std::mutex> g(m);
    cell += s;
  }
  ConsoleKeyLine Access() {
    return ConsoleKeyLine{[this] {
                            std::lock_guard<std::mutex> g(m);
                            return cell;
                          },
                          [this](size_t n) {
                            std::lock_guard<std::mutex> g(m);
                            cell.erase(0, n);
                          },
                          [this] { return stop.load(); }, [this] { return state.load(); },
                          [this](const std::string &k) { received += k; }};
  }
};

// Time that moves only when the collector sleeps; what the operator does at a given moment
// happens in that sleep, so every run sees the same order of keys and time-outs.
struct ScriptedClock {
  int64_t now = 0;
  std::vector<std::pair<int64_t, std::function<void()>>> at;
  ConsoleKeyClock Clock() {
    return ConsoleKeyClock{[this] { return now; },
                           [this](int ms) {
                             now += ms;
                             for (auto &[when, act] : at)
                               if (act && when <= now) std::exchange(act, nullptr)();
                           }};
  }
};

}  // namespace

TEST(ConsoleKeys, EndKeysAndMaximumLength) {
  struct Case {
    char endKey;
    int maxLen;
    const char *typed;
    int result;
    const char *keys;
    const char *left;
  } cases[] = {
      {'#', 10, "123#", 4, "123", ""},
      {'*', 10, "123*", 4, "123*", ""},
      {'*', 10, "12.9", 3, "12.", "9"},   // '.' stands for '*'
      {'*', 10, "12#34", 3, "12", "34"},  // '#' always ends, and is not kept
      {'5', 10, "1235", 4, "1235", ""},
      {0, 3, "12345#", 3, "123", "45#"},  // no end key: only the length counts
      {'#', 2, "1#", 2, "1", ""},         // the end key is looked for first
      {'#', 2, "123", 2, "12", "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    FakeLine line;
    line.Type(c.typed);
    std::string keys = "old";
    EXPECT_EQ(CollectConsoleKeys(line.Access(), c.endKey, 0, c.maxLen, 5, keys), c.result);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(line.received, c.keys);
    EXPECT_EQ(line.cell, c.left);
  }
}

TEST(ConsoleKeys, KeysTypedWhileWaiting) {
  FakeLine line;
  ScriptedClock clock;
  clock.at = {{60, [&] { line.Type("4"); }}, {120, [&] { line.Type("2"); }}, {180, [&] {
                                                                                line.Type("#");
                                                                              }}};
  std::string keys;
  EXPECT_EQ(CollectConsoleKeys(line.Access(), '#', 1, 0, 0, keys, clock.Clock()), 3);
  EXPECT_EQ(keys, "42");
  EXPECT_GE(clock.now, 180);
}

TEST(ConsoleKeys, TimeOutsHangUpAndStop) {
  std::string keys = "x";
  {
    FakeLine line;  // total time-out
    ScriptedClock clock;
    EXPECT_EQ(CollectConsoleKeys(line.Access(), '#', 0, 5, 1, keys, clock.Clock()), -1);
    EXPECT_GE(clock.now, 1000);
    EXPECT_LT(clock.now, 1030);
    EXPECT_EQ(keys, "");
  }
  {
    FakeLine line;  // the inter-key timer restarts with every key
    ScriptedClock clock;
    clock.at = {{700, [&] { line.Type("1"); }}};
    EXPECT_EQ(CollectConsoleKeys(line.Access(), '#', 1, 5, 0, keys, clock.Clock()), -1);
    EXPECT_GE(clock.now, 1720);  // a second after the key was seen, at the 720 ms look
    EXPECT_LT(clock.now, 1750);
    EXPECT_EQ(line.cell, "1");  // keys not taken stay in the cell
  }
  {
    FakeLine line;
    line.state = 2;
    EXPECT_EQ(CollectConsoleKeys(line.Access(), '#', 0, 5, 0, keys), -2);
    FakeLine other;
    ScriptedClock clock;
    clock.at = {{60, [&] { other.stop = true; }}};
    EXPECT_EQ(CollectConsoleKeys(other.Access(), '#', 0, 5, 0, keys, clock.Clock()), -2);
    EXPECT_EQ(clock.now, 60);
  }
}
