// Requests handed to the SIP endpoint's thread: one that waited past its time-out in the queue
// is cancelled (its caller was told it failed, so it must never run), while one the thread has
// already begun reports its real result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sip/SipConfig.h"
#include "sip/SipEndpoint.h"
#include "tests/support/WaitUntil.h"

namespace {

std::unique_ptr<SipEndpoint> StartLoopbackEndpoint() {
  TagSipCfg cfg;
  cfg.linesNum = 1;
  cfg.listenHost = "127.0.0.1";
  cfg.listenPort = 0;
  cfg.rtpMin = 41000;
  cfg.rtpMax = 41999;
  std::string why;
  auto ep = SipEndpoint::Start(cfg, &why);
  EXPECT_TRUE(ep) << why;
  return ep;
}

TEST(SipEndpointRun, ARequestThatTimedOutInTheQueueNeverRunsAndOneAlreadyRunningKeepsItsResult) {
  auto ep = StartLoopbackEndpoint();
  ASSERT_TRUE(ep);
  std::atomic<bool> release{false}, blocking{false}, lateRan{false};
  const auto posted = std::chrono::steady_clock::now();
  // The endpoint thread is kept busy by a first request...
  std::thread busy([&] {
    EXPECT_EQ(ep->Run(
                  [&] {
                    blocking.store(true);
                    release.wait(false);
                    return 7;
                  },
                  200),
              7);  // it outlived its time-out while running: its own result, not a failure
  });
  ASSERT_TRUE(zadiz_test::WaitUntil([&] { return blocking.load(); }));
  // ...so that a second one times out in the queue.
  EXPECT_EQ(ep->Run(
                [&] {
                  lateRan.store(true);
                  return 0;
                },
                50),
            -1);
  // The first request runs past its own time-out before it ends.
  zadiz_test::WaitUntil(
      [&] { return std::chrono::steady_clock::now() - posted > std::chrono::milliseconds(400); });
  release.store(true);
  release.notify_all();
  busy.join();
  // Once the thread has gone through its queue, the cancelled request has still not run.
  EXPECT_EQ(ep->Run([] { return 3; }), 3);
  EXPECT_FALSE(lateRan.load());
}

}  // namespace
