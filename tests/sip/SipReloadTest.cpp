// A reload that changes the script of a SIP line in a call: the call goes on with the old
// script, and the new one takes the line once the caller has hung up.
#include <chrono>

#include "tests/sip/SipAudio.h"

using namespace zadiz_test;

TEST_F(SipPlatform, ChangedAssignmentTakesALineInACallAfterTheCall) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> phone = Chirp(12, 300, 3000, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = call.zs\n");
  WriteSipCfg(1);
  // Sleep( ends early when the caller hangs up: "held" after its full 3 s shows the call lasted.
  zadiz_test::TempRunFolder::WriteFile(
      "call.zs",
      "Print(\"ready|\")\nr = WaitRing(1)\nPrint(\"in|\")\nSleep(3)\n"
      "Print(\"held|\")\nSleep(100)\n");
  zadiz_test::TempRunFolder::WriteFile("next.zs", "Print(\"next|\")\nSleep(100)\n");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 8);
  ASSERT_EQ(OutputWhenEnds(0, "in|", 30000), "ready|in|")
      << zadiz_test::TempRunFolder::ReadFile("baresip.out");
  const auto answered = std::chrono::steady_clock::now();

  Configure(0, "LANGUAGE_TYPE = English\n", "0 = next.zs\n");
  EXPECT_EQ(RunZadiz({"--ctl", "reload", "--dir", dir.Path()}, "ctl"), 0);
  EXPECT_EQ(zadiz_test::TempRunFolder::ReadFile("ctl.out"), "OK reloading 1 line\n");
  EXPECT_EQ(OutputWhenEnds(0, "held|"), "ready|in|held|");
  EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(2900));
  EXPECT_TRUE(
      WaitUntil([] { return zadiz_test::TempRunFolder::ReadFile("_stdout0.txt") == "next|"; },
                std::chrono::seconds(30)))
      << zadiz_test::TempRunFolder::ReadFile("_stdout0.txt");
  Stop(bs);
  EXPECT_EQ(Quit(), 0);
}
