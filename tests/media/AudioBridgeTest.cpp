#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "MediaTestUtil.h"
#include "media/AudioBridge.h"
#include "media/G711.h"

namespace {
using Ms = std::chrono::milliseconds;

// A channel that echoes what it is sent, so the sound card's input comes back out.
class LoopbackChannel : public MediaChannel {
public:
  // Records the payload type it was started with; the test expects 8, the RTP static type for
  // A-law.
  int Start(int pt) override {
    payload = pt;
    return 0;
  }
  // Send and Receive share q under m. sent counts every byte ever sent, even after Receive has
  // taken it.
  int Send(const uint8_t *a, size_t n) override {
    std::lock_guard<std::mutex> g(m);
    q.insert(q.end(), a, a + n);
    sent += static_cast<int>(n);
    return 0;
  }
  // Hands back at most max bytes, oldest first, and returns 0 when nothing is queued.
  int Receive(uint8_t *a, size_t max) override {
    std::lock_guard<std::mutex> g(m);
    size_t n = std::min(max, q.size());
    std::copy(q.begin(), q.begin() + n, a);
    q.erase(q.begin(), q.begin() + n);
    return static_cast<int>(n);
  }
  int Stop() override {
    stopped = true;
    return 0;
  }
  std::mutex m;
  std::vector<uint8_t> q;
  std::atomic<int> sent{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> payload{-1};
};
}  // namespace

TEST(AudioBridge, CarriesSoundBothWaysAndSilenceWithoutAChannel) {
  TempDir dir;
  ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e a-law " + AudioInFileName(dir.path, 2) +
                 " synth 2 sine 500 vol 0.5"));
  auto chan = std::make_unique<LoopbackChannel>();
  LoopbackChannel *c = chan.get();
  {
    AudioBridge b(2, std::move(chan));
    ASSERT_EQ(b.Start(), 0);
    EXPECT_TRUE(b.Active());
    EXPECT_EQ(c->payload, 8);
    std::this_thread::sleep_for(Ms(500));
    EXPECT_EQ(b.End(), 0);
    EXPECT_FALSE(b.Active());
    EXPECT_TRUE(c->stopped);  // the bridge owns the channel: look before it goes
    // 320 * 8 = 2560 one-byte A-law samples, which is 320 ms at 8 kHz, out of the 500 ms the
    // bridge ran.
    EXPECT_GE(c->sent, 320 * 8);
  }
  // The output starts with silence, then the input comes back.
  std::vector<int16_t> out = PlatformSamples(AudioOutFileName(dir.path, 2));
  // 1280 + 640 samples is 240 ms at 8 kHz.
  ASSERT_GT(out.size(), 1280u + 640);
  // 0xD5 is A-law silence. The first sample is silent because the channel has returned nothing
  // yet.
  EXPECT_EQ(out[0], AlawToLinear(0xD5));
  size_t loud = 0;
  for (int16_t v : out) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, 500u);

  AudioBridge silent(3, nullptr);
  ASSERT_EQ(silent.Start(), 0);
  std::this_thread::sleep_for(Ms(200));
  silent.End();
  std::vector<int16_t> s = PlatformSamples(AudioOutFileName(dir.path, 3));
  EXPECT_GE(s.size(), 1280u);
  // Every sample must equal decoded silence, across at least 1280 samples (160 ms).
  EXPECT_EQ(s, std::vector<int16_t>(s.size(), AlawToLinear(0xD5)));
}
