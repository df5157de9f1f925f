/*
 * Runs a HeadlessApp whose StartLines records a step, asks for the no-restart exit status and
 * posts a quit. The test checks that Run returns 10, that start comes before stop, that the raw
 * log records its closing steps in order, and that no quit can be posted once the app has shut
 * down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/HeadlessApp.h"
#include "log/Log.h"
#include "platform/ExitStatus.h"
#include "tests/support/TempRunFolder.h"

using zadiz_test::TempRunFolder;

namespace {

// Plays a script that calls Exit(1) as soon as the lines start.
class ExitingApp : public HeadlessApp {
public:
  // Filled by the overrides in call order.
  std::vector<std::string> steps;

protected:
  void StartLines() override {
    steps.push_back("start");
    RequestExitStatus(kExitStatusNoRestart);
    EXPECT_TRUE(PostSysQuit());
  }
  void StopLines() override { steps.push_back("stop"); }
};

}  // namespace

TEST(HeadlessApp, ExitWithNonZeroArgumentEndsWithStatusTen) {
  TempRunFolder dir{TempRunFolder::kEnter};
  TempRunFolder::WriteFile("ZaDizRun.cfg", "IS_WRITE_LOG = 2\n");
  ExitingApp app;
  EXPECT_EQ(app.Run(), 10);
  // The exit status and log level live outside the app object, so they are reset before other
  // tests run.
  RequestExitStatus(kExitStatusNormal);
  SetLogLevel(0);
  EXPECT_EQ(app.steps, (std::vector<std::string>{"start", "stop"}));
  std::string raw = TempRunFolder::ReadFile(kRawLogName);
  // The three closing markers must appear in the raw log in this order.
  size_t closing = raw.find("[isCloseing = true;]"), del = raw.find("[delete _logFp ...]"),
         ok = raw.find("[Close Ok.]");
  ASSERT_NE(closing, std::string::npos) << raw;
  EXPECT_LT(closing, del);
  EXPECT_LT(del, ok);
  EXPECT_FALSE(PostSysQuit()) << "the quit handler must be gone after shutdown";
}
