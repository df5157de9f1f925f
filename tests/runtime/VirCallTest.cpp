// The virtual line's call object on the file sound backend: keys from the Keys cell, recording
// with its time limit and key break, and linking with the audio bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "media/AudioBridge.h"
#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/WavFile.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "virline/VirCall.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/runtime/ZsCallFakes.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using zadiz_test::WaitUntil;
constexpr int kLine = 5;

// The real clock, counting the line's waits: a test signals the line only once it is waiting.
class WaitCountingClock : public ZsCallClock {
public:
  std::atomic<int> waits{0};
  uint32_t Tick() override { return RealCallClock().Tick(); }
  int64_t Now() override { return RealCallClock().Now(); }
  void Sleep(int ms) override {
    RealCallClock().Sleep(ms);
    ++waits;
  }
};

// A display model installed for the test (the Keys cells live there).
struct MonitorScope {
  TagMonitor monitor{8};
  MonitorScope() { SetCurrentMonitor(&monitor); }
  ~MonitorScope() { ReleaseCurrentMonitor(&monitor); }
};

// A line of another card: records what the virtual line asks of it. With media, it offers its
// audio as a media channel (as a SIP line does).
class PeerCall : public TagZsCall {
public:
  explicit PeerCall(int line, bool media = false) : media_(media) { lineNo = line; }
  std::vector<std::pair<int, int>> links, unlinks;
  std::function<void()> onLink;
  int LinkTo(int destLine, int value) override {
    links.emplace_back(destLine, value);
    if (onLink) onLink();
    return 0;
  }
  int UnlinkTo(int destLine, int unusedValue) override {
    unlinks.emplace_back(destLine, unusedValue);
    return 0;
  }
  std::unique_ptr<MediaChannel> OpenMediaChannel() override {
    return media_ ? std::make_unique<NullMediaChannel>() : nullptr;
  }

private:
  bool media_;
};

// Counts the six media-channel operations.
struct ChannelRecord {
  std::atomic<int> alive{0}, starts{0}, payload{-1}, stops{0};
  std::atomic<long> sentBytes{0}, receives{0};
};
class CountingChannel : public MediaChannel {
public:
  explicit CountingChannel(ChannelRecord &r) : r_(r) { ++r_.alive; }
  ~CountingChannel() override { --r_.alive; }
  int Start(int pt) override {
    ++r_.starts;
    r_.payload = pt;
    return 0;
  }
  int Send(const uint8_t *, size_t n) override {
    r_.sentBytes += static_cast<long>(n);
    return 0;
  }
  int Receive(uint8_t *, size_t) override {
    ++r_.receives;
    return 0;
  }
  int Stop() override {
    ++r_.stops;
    return 0;
  }

private:
  ChannelRecord &r_;
};

class VirCallTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
    call.logSink = &log;
    call.clock = &clock;
  }
  void TearDown() override {
    SetVirCallLookup(nullptr);
    SetVirMediaChannelFactory(nullptr);
    SetSoundDevice("null");
  }
  // Writes line kLine's sound input: `seconds` of a ramp that never repeats within 4 s.
  std::vector<int16_t> WriteInput(int seconds) {
    std::vector<int16_t> s(static_cast<size_t>(seconds) * 8000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 7) % 30000 - 15000);
    EXPECT_TRUE(
        WriteWavSamples(AudioInFileName(dir.path, kLine), 16, kEncPcm16, s.data(), s.size()));
    return s;
  }

  TempDir dir;
  MonitorScope display;
  LogCapture log;
  WaitCountingClock clock;
  TagVirCall call{1, kLine, nullptr};
};

TEST_F(VirCallTest, IsAVirtualLineAndReadsItsKeysCell) {
  EXPECT_EQ(call.GetLineType(), 0);
  EXPECT_EQ(call.GetLineNo(), kLine);
  EXPECT_EQ(call.channel, 1);
  EXPECT_EQ(call.KeysLen(), 0);
  display.monitor.SetKeysCell(kLine, "12#");
  display.monitor.SetKeysCell(kLine + 1, "999");
  EXPECT_EQ(call.KeysLen(), 3);
  call.ClearKeys();
  EXPECT_EQ(call.KeysLen(), 0);
  EXPECT_EQ(display.monitor.GetKeysCell(kLine + 1), "999");  // other lines keep theirs
  // Base call-control operations answer at once on a virtual line.
  std::string keys;
  EXPECT_EQ(call.GetKeys(keys, 4, 10, '#'), 0);
  EXPECT_EQ(call.WaitRing(1), 0);
  EXPECT_EQ(call.GetCallState(), 1);
}

TEST_F(VirCallTest, RecordStopsAtItsTimeLimitWithExactlyThatMuchOfTheInput) {
  std::vector<int16_t> input = WriteInput(3);
  std::string out = dir.File("rec.wav");
  auto t0 = Clock::now();
  EXPECT_EQ(call.Record(out.c_str(), 1, 1), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(950));  // the input comes in real time
  std::vector<int16_t> got = PlatformSamples(out);
  ASSERT_EQ(got.size(), 8000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));
}

TEST_F(VirCallTest, RecordBreaksOnAKeyOnlyWhenAskedAndOnAbort) {
  std::vector<int16_t> input = WriteInput(4);
  std::string out = dir.File("rec.wav");
  // The key comes once the recording has sound in its file and the line waits for the end.
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    typed = WaitUntil([&] {
      std::error_code ec;
      return std::filesystem::file_size(out, ec) > 512 && !ec && clock.waits.load() > 0;
    });
    display.monitor.AppendKeysCell(kLine, "5");
  });
  EXPECT_EQ(call.Record(out.c_str(), 5, 1), 0);
  typist.join();
  EXPECT_TRUE(typed.load());
  std::vector<int16_t> got = PlatformSamples(out);
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), 5u * 8000);  // not the whole five seconds: the key ended it
  EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));  // a clean prefix, no gaps
  EXPECT_EQ(display.monitor.GetKeysCell(kLine), "5");              // the key stays for the script

  // Without the break flag a waiting key does not stop it: the line looks at it round after
  // round until the abort flag ends the recording.
  const int before = clock.waits.load();
  std::thread aborter([&] {
    WaitUntil([&] { return clock.waits.load() >= before + 5; });
    call.SetAbort(true);
  });
  EXPECT_EQ(call.Record(out.c_str(), 0, 0), 0);
  aborter.join();
  EXPECT_GE(clock.waits.load(), before + 5);
  EXPECT_EQ(display.monitor.GetKeysCell(kLine), "5");
}

TEST_F(VirCallTest, RecordThatCannotCreateItsFileFails) {
  std::string out = dir.File("missing/dir/rec.wav");
  EXPECT_EQ(call.Record(out.c_str(), 1, 0), -2);
}

TEST_F(VirCallTest, LinkRules) {
  PeerCall board(2), sip(6, true);
  SetVirCallLookup([&](int line, int &kind) -> TagZsCall * {
    kind = line == 2 ? 1 : (line == 6 ? 0 : 255);
    return line == 2 ? static_cast<TagZsCall *>(&board) : line == 6 ? &sip : nullptr;
  });
  EXPECT_EQ(call.LinkTo(-1, 0), -1);
  EXPECT_EQ(call.LinkTo(kLine, 0), -1);
  EXPECT_EQ(call.LinkTo(7, 0), -200);
  EXPECT_TRUE(log.Has("lcnt=5, GetCall(destLine=7) is NULL"));
  EXPECT_EQ(call.LinkTo(2, 0), -200);
  EXPECT_TRUE(log.Has("lcnt=5, GetCall(destLine=2) type=1"));
  EXPECT_TRUE(board.links.empty());
  EXPECT_EQ(call.linkPeer.load(), nullptr);

  // Unlinking without a link.
  EXPECT_EQ(call.UnlinkTo(-1, 0), -1);
  EXPECT_EQ(call.UnlinkTo(6, 0), -2);
  EXPECT_EQ(call.UnlinkPeer(), -1);
  EXPECT_EQ(call.UnlinkAll(), 0);

  EXPECT_EQ(call.LinkTo(6, 3), 0);
  EXPECT_EQ(call.linkPeer.load(), &sip);
  EXPECT_TRUE(call.BridgeActive());
  ASSERT_EQ(sip.links.size(), 1u);
  EXPECT_EQ(sip.links[0], std::make_pair(kLine, 0));
  EXPECT_EQ(call.UnlinkTo(2, 0), -2);  // not the peer
  EXPECT_EQ(call.UnlinkTo(6, 0), 0);
  ASSERT_EQ(sip.unlinks.size(), 1u);
  EXPECT_EQ(sip.unlinks[0], std::make_pair(kLine, 0));
  EXPECT_FALSE(call.BridgeActive());
  EXPECT_EQ(call.linkPeer.load(), nullptr);
}

TEST_F(VirCallTest, APeerThatLinksBackDoesNotLoop) {
  PeerCall sip(6, true);
  SetVirCallLookup([&](int line, int &kind) -> TagZsCall * {
    kind = 0;
    return line == 6 ? &sip : nullptr;
  });
  sip.onLink = [&] { call.LinkTo(6, 0); };
  EXPECT_EQ(call.LinkTo(6, 0), 0);
  EXPECT_LE(sip.links.size(), 2u);
  EXPECT_EQ(call.linkPeer.load(), &sip);
  EXPECT_EQ(call.UnlinkAll(), 0);
  EXPECT_EQ(call.linkPeer.load(), nullptr);
}

TEST_F(VirCallTest, BridgeMovesSoundCardAudioThroughTheMediaChannel) {
  WriteInput(2);
  ChannelRecord rec;
  SetVirMediaChannelFactory([&](int) { return std::make_unique<CountingChannel>(rec); });
  EXPECT_EQ(call.StartRtp(), 0);
  EXPECT_EQ(rec.starts.load(), 1);
  EXPECT_EQ(rec.payload.load(), 8);
  auto moved = [&](long sent, long received) {
    return WaitUntil([&] { return rec.sentBytes.load() > sent && rec.receives.load() > received; });
  };
  ASSERT_TRUE(moved(0, 0));
  EXPECT_EQ(call.StartRtp(), 0);  // a running bridge is ended first
  EXPECT_EQ(rec.stops.load(), 1);
  EXPECT_EQ(rec.alive.load(), 1);
  ASSERT_TRUE(moved(rec.sentBytes.load(), rec.receives.load()));  // the new bridge moves too
  EXPECT_EQ(call.EndRtp(), 0);
  EXPECT_EQ(rec.alive.load(), 0);
  EXPECT_EQ(rec.stops.load(), 2);
  EXPECT_GT(rec.sentBytes.load(), 0);
  EXPECT_EQ(rec.sentBytes.load() % AudioBridge::kBuffer, 0);
  EXPECT_GT(rec.receives.load(), 0);
  EXPECT_FALSE(call.BridgeActive());
  // The far end delivered nothing, so the line heard silence.
  std::vector<int16_t> heard = PlatformSamples(AudioOutFileName(dir.path, kLine));
  ASSERT_GT(heard.size(), 0u);
  for (int16_t s : heard) ASSERT_LE(std::abs(s), 8);
}

}  // namespace
