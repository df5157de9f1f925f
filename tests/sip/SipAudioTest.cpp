// Audio through SIP lines against baresip on loopback (its file source and its recording of what
// it hears): what the platform records is what baresip sent, and what baresip heard is the
// prompt the platform played, compared sample by sample after G.711.
#include "tests/sip/SipAudio.h"

using namespace zadiz_test;

// Both directions are checked in one call: the platform plays the prompt to baresip and records 2
// s of the chirp that baresip sends from its file source.
TEST_F(SipPlatform, AudioBothWaysMatchesWhatEachSideSent) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  // The two chirps have different ranges and lengths, so each test signal has its own content; the
  // prompt is 1.5 s, which is 12000 samples or 75 frames of 160.
  std::vector<int16_t> prompt = Chirp(1.5, 500, 2500, 9000);
  std::vector<int16_t> phone = Chirp(10, 300, 3000, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("prompt.wav"), 16, kEncAlaw, prompt.data(), prompt.size()));
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = answer.zs\n");
  WriteSipCfg(1);
  TempRunFolder::WriteFile("answer.zs", "SetSndDir(\"" + dir.Path() + "\", \"\", \"\")\n" + R"(
Print("ready|")
r = WaitRing(1)
r = Play("prompt.wav")
r = Record("heard.wav", 2)
Print("rec " + r + "|")
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 9);
  EXPECT_EQ(OutputWhenEnds(0, "rec 0|", 30000), "ready|rec 0|");
  // Stop comes only after the script has printed its result, and the dump is read only after Stop,
  // because baresip completes its recordings on SIGTERM.
  Stop(bs);

  Match up = Compare(phone, LoadPcm(dir.File("heard.wav")));
  // A 2 s recording at 8000 Hz holds 100 frames of 160 samples, and more than 75 of them must have
  // sound once Compare trims the quiet edges.
  EXPECT_GT(up.frames, 75u);
  EXPECT_GT(up.matched, 0.9);
  // The dump's name is matched by a pattern; FirstMatch gives an empty string when baresip wrote
  // none, so the test stops and prints baresip's output.
  std::string dump = FirstMatch(dir.Path() + "/baresip/dump-*-dec.wav");
  ASSERT_FALSE(dump.empty()) << TempRunFolder::ReadFile("baresip.out");
  Match down = Compare(prompt, LoadPcm(dump));
  // With only 75 prompt frames, more than 50 means most of the prompt reached baresip.
  EXPECT_GT(down.frames, 50u);
  EXPECT_GT(down.matched, 0.9);
  Report("platform heard", up);
  Report("baresip heard", down);
  EXPECT_EQ(Quit(), 0);
}

// Two SIP lines linked by LinkTo( let two callers hear each other.
TEST_F(SipPlatform, LinkedSipLinesCarryEachCallersAudioToTheOther) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  // The ranges 300 to 1500 Hz and 1700 to 3200 Hz do not overlap, so a frame of one caller's audio
  // cannot be matched in the other's.
  std::vector<int16_t> a = Chirp(10, 300, 1500, 7000), b = Chirp(10, 3200, 1700, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("a.wav"), 16, kEncPcm16, a.data(), a.size()));
  ASSERT_TRUE(WriteWavSamples(dir.File("b.wav"), 16, kEncPcm16, b.data(), b.size()));
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = first.zs\n1 = second.zs\n");
  WriteSipCfg(2);
  // first.zs polls shared memory every 50 ms until second.zs has its call, then keeps the lines
  // linked for 2.5 s, about 125 frames.
  TempRunFolder::WriteFile("first.zs", R"(Print("ready|")
r = WaitRing(1)
t = ""
x = -1
while (x < 0)
{
  Sleep(0.05)
  x = GetShareMem(-1, "second", t)
}
r = LinkTo(1, 0)
Print("link " + r + "|")
Sleep(2.5)
r = UnlinkTo(1, 0)
Print("unlink " + r + "|")
Hangup()
Sleep(100)
)");
  // The 4 s second.zs stays in its call outlasts the 2.5 s link, so both calls are still up while
  // they are linked.
  TempRunFolder::WriteFile("second.zs", R"(Print("ready|")
r = WaitRing(1)
SetShareMem(-1, "second", "up")
Sleep(4)
Hangup()
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  ASSERT_EQ(OutputWhenEnds(1, "ready|"), "ready|") << Errors(1);
  std::string uri = "sip:100@127.0.0.1:" + std::to_string(sipPort);
  // Both phones dial the same URI, and the last argument gives each its own folder, which is where
  // its dump is looked for below.
  pid_t first = Baresip(dir.Path(), "a.wav", uri, 9, "phoneA");
  pid_t second = Baresip(dir.Path(), "b.wav", uri, 9, "phoneB");
  // Stopping the phones only after the unlink makes each dump cover the whole linked window.
  EXPECT_EQ(OutputWhenEnds(0, "unlink 0|", 30000), "ready|link 0|unlink 0|");
  Stop(first);
  Stop(second);
  // Which phone reached which line does not matter: each must hear the other's audio.
  Match ab = Compare(a, LoadPcm(FirstMatch(dir.Path() + "/phoneB/dump-*-dec.wav")));
  Match ba = Compare(b, LoadPcm(FirstMatch(dir.Path() + "/phoneA/dump-*-dec.wav")));
  EXPECT_GT(ab.frames, 75u);
  EXPECT_GT(ab.matched, 0.9);
  EXPECT_GT(ba.frames, 75u);
  EXPECT_GT(ba.matched, 0.9);
  Report("A to B", ab);
  Report("B to A", ba);
  EXPECT_EQ(Quit(), 0);
}

// A virtual line linked to a SIP line bridges its sound device (the file device here) and the
// SIP call both ways.
TEST_F(SipPlatform, VirtualLineLinkedToSipLineCarriesAudioBothWays) {
  if (!HaveTool("baresip")) GTEST_SKIP() << "baresip is not installed";
  std::vector<int16_t> phone = Chirp(10, 300, 1500, 7000), desk = Chirp(10, 3200, 1700, 7000);
  ASSERT_TRUE(WriteWavSamples(dir.File("phone.wav"), 16, kEncPcm16, phone.data(), phone.size()));
  mkdir(dir.File("snd").c_str(), 0755);
  ASSERT_TRUE(
      WriteWavSamples(dir.File("snd/line1-in.wav"), 16, kEncPcm16, desk.data(), desk.size()));
  Configure(1, "LANGUAGE_TYPE = English\nSOUND_DEVICE = file:" + dir.File("snd") + "\n",
            "0 = sip.zs\n1 = desk.zs\n");
  WriteSipCfg(1);
  // desk.zs links only after sip.zs sets "up", which happens once the SIP call is answered.
  TempRunFolder::WriteFile("sip.zs", R"(Print("ready|")
r = WaitRing(1)
SetShareMem(-1, "up", 1)
Sleep(4)
Hangup()
Sleep(100)
)");
  TempRunFolder::WriteFile("desk.zs", R"(t = 0
x = -1
while (x < 0)
{
  Sleep(0.05)
  x = GetShareMem(-1, "up", t)
}
r = LinkTo(0, 0)
Print("link " + r + "|")
Sleep(2.5)
r = UnlinkTo(0, 0)
Print("unlink " + r + "|")
Sleep(100)
)");
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);
  pid_t bs = Baresip(dir.Path(), "phone.wav", "sip:100@127.0.0.1:" + std::to_string(sipPort), 9);
  EXPECT_EQ(OutputWhenEnds(1, "unlink 0|", 30000), "link 0|unlink 0|");
  Stop(bs);
  Match toPhone = Compare(desk, LoadPcm(FirstMatch(dir.Path() + "/baresip/dump-*-dec.wav")));
  Match toDesk = Compare(phone, LoadPcm(dir.File("snd/line1-out.wav")));
  EXPECT_GT(toPhone.frames, 75u);
  EXPECT_GT(toPhone.matched, 0.9);
  EXPECT_GT(toDesk.frames, 75u);
  EXPECT_GT(toDesk.matched, 0.9);
  Report("desk to phone", toPhone);
  Report("phone to desk", toDesk);
  EXPECT_EQ(Quit(), 0);
}
