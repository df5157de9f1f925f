/*
 * Tests the base TagZsCall against the fakes from ZsCallFakes.h: a clock moved only by the test, a
 * sound player that records opens and stops, and a log sink that keeps the lines. The tests cover
 * call states and connect-time stamping, the maximum talk time that PollLine enforces, and loop
 * play whose byte position survives a stop and a resume. They also cover sound-card play and its
 * waits, which end on a key, an abort or a lost line, and the neutral answers the base gives for
 * operations left to real line types. Only the abort test uses a real thread and an unwired clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "runtime/ZsCall.h"
#include "tests/runtime/ZsCallFakes.h"

namespace {

// Each test gets a call wired as lineNo 7. Advance moves the millisecond tick, and AdvanceSec
// moves the seconds clock that connect times use.
class ZsCallTest : public ::testing::Test {
protected:
  void SetUp() override { f.Wire(call); }
  void Advance(int ms) { f.clock.tick += static_cast<uint32_t>(ms); }
  void AdvanceSec(int s) { f.clock.now += s; }
  CallFixtureParts f;
  TagZsCall call;
};

// ---------------------------------------------------------------------------------------------
// State

TEST_F(ZsCallTest, ConstructionDefaults) {
  // A fresh call that is not wired to the fakes: all volumes are 100, the break flag is on, and
  // both signalling parameters are -1.
  TagZsCall c;
  EXPECT_EQ(c.GetCallState(), CS_IDLE);
  EXPECT_EQ(c.prevState, CS_IDLE);
  EXPECT_FALSE(c.GetAbort());
  EXPECT_EQ(c.initRet, 0);
  EXPECT_EQ(c.IsBlocked(), 0);
  EXPECT_EQ(c.maxTalkTime, 0);
  EXPECT_EQ(c.volume[0], 100);
  EXPECT_EQ(c.volume[1], 100);
  EXPECT_EQ(c.volume[2], 100);
  EXPECT_EQ(c.breakFlag, 1);
  EXPECT_EQ(c.closed.load(), 0);
  EXPECT_EQ(c.keyTime, 0);
  EXPECT_EQ(c.dialFailedTo, 0);
  EXPECT_EQ(c.sigPara[0], -1);
  EXPECT_EQ(c.sigPara[1], -1);
  EXPECT_EQ(c.sigRawLen, 0);
  EXPECT_EQ(c.sigRawRecvLen, 0);
  EXPECT_EQ(c.callType, 0);
  EXPECT_EQ(c.player, nullptr);
  EXPECT_EQ(c.linkPeer.load(), nullptr);
}

// The base has no hardware, so call control finishes at once. OutCall and WaitRing connect,
// CheckDial reports 1 and connects, and IsRings reports 1 and leaves the call ringing.
TEST_F(ZsCallTest, CallControlOperationsOnTheBaseSucceedAtOnce) {
  struct Case {
    const char *op;
    std::function<int(TagZsCall &)> run;
    int result;
    int state;
  };
  const Case cases[] = {
      {"OutCall", [](TagZsCall &c) { return c.OutCall("123", 0, 0); }, 0, CS_CONNECTED},
      {"WaitRing", [](TagZsCall &c) { return c.WaitRing(0); }, 0, CS_CONNECTED},
      {"CheckDial", [](TagZsCall &c) { return c.CheckDial(); }, 1, CS_CONNECTED},
      {"IsRings", [](TagZsCall &c) { return c.IsRings(0); }, 1, CS_RINGING},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    // A fresh call for each case, so that one case's state cannot carry into the next.
    TagZsCall c;
    f.Wire(c);
    EXPECT_EQ(k.run(c), k.result);
    EXPECT_EQ(c.GetCallState(), k.state);
  }
}

// connectTime is taken from the clock's now only on entering the connected state. OutCall on a
// call that is already connected keeps the first stamp. Hanging up and reconnecting 5 seconds
// later stamps first + 5.
TEST_F(ZsCallTest, BecomingConnectedStampsTheConnectTime) {
  call.WaitRing(0);
  EXPECT_EQ(call.connectTime.load(), f.clock.now.load());
  const int64_t first = call.connectTime.load();
  AdvanceSec(5);
  call.OutCall("1", 0, 0);  // already connected: not a new connection
  EXPECT_EQ(call.connectTime.load(), first);
  call.Hangup();
  call.SetCallState(CS_CONNECTED);
  EXPECT_EQ(call.connectTime.load(), first + 5);
}

// Hangup moves only the active states, connected, ringing and outgoing, to disconnected. Every
// other state is left as it was.
TEST_F(ZsCallTest, HangupLeavesIdleFailedAndHandledCallsAlone) {
  struct Case {
    int from, to;
  } cases[] = {{CS_CONNECTED, CS_DISCONNECTED},
               {CS_RINGING, CS_DISCONNECTED},
               {CS_OUTGOING, CS_DISCONNECTED},
               {CS_IDLE, CS_IDLE},
               {CS_DISCONNECTED, CS_DISCONNECTED},
               {CS_DIAL_FAILED, CS_DIAL_FAILED},
               // A disconnect handler that hangs up must not re-trigger itself.
               {CS_DISCONNECT_HANDLING, CS_DISCONNECT_HANDLING}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.from);
    // The state is written directly, bypassing SetCallState, as another thread would write it.
    call.state = k.from;
    call.Hangup();
    EXPECT_EQ(call.GetCallState(), k.to);
  }
}

TEST_F(ZsCallTest, AbortFlagIsSeenAcrossThreads) {
  // The flag is raised on another thread and read after join, which orders the write before the
  // read.
  std::thread t([&] { call.SetAbort(true); });
  t.join();
  EXPECT_TRUE(call.GetAbort());
  call.SetAbort(false);
  EXPECT_FALSE(call.GetAbort());
}

// ---------------------------------------------------------------------------------------------
// PollLine and the maximum talk time

TEST_F(ZsCallTest, PollLineHangsUpAfterTheMaximumTalkTime) {
  // The first PollLine notices the connection and starts counting. At exactly 60 seconds the call
  // is still allowed; at 61 PollLine hangs up, answers false, and logs the limit.
  EXPECT_EQ(call.SetMaxTalkTime(60), 60);
  call.WaitRing(0);
  EXPECT_TRUE(call.PollLine());  // sees the new state and counts from now
  EXPECT_EQ(call.prevState, CS_CONNECTED);
  AdvanceSec(60);
  EXPECT_TRUE(call.PollLine());
  EXPECT_EQ(call.GetCallState(), CS_CONNECTED);
  AdvanceSec(1);
  EXPECT_FALSE(call.PollLine());
  EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
  EXPECT_EQ(call.prevState, CS_DISCONNECTED);
  EXPECT_TRUE(f.log.Has("lcnt=7, Hangup On MaxTalkTime(60)."));
}

// Any change of state restarts the count. After 50 seconds a switch to ringing and back to
// connected starts from the reconnection, so a further 60 seconds pass before the hang-up at 61.
TEST_F(ZsCallTest, AStateChangeRestartsTheTalkTimeCount) {
  call.SetMaxTalkTime(60);
  call.WaitRing(0);
  call.PollLine();
  AdvanceSec(50);
  call.state = CS_RINGING;  // written by another thread, e.g. the board's event thread
  call.PollLine();
  AdvanceSec(1);
  call.state = CS_CONNECTED;
  EXPECT_TRUE(call.PollLine());
  AdvanceSec(60);
  EXPECT_TRUE(call.PollLine());
  AdvanceSec(1);
  EXPECT_FALSE(call.PollLine());
  EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
}

// A limit of 0 never hangs up, even after 100000 seconds. While the call is ringing, PollLine
// answers false but hangs up nothing and logs nothing.
TEST_F(ZsCallTest, NoTalkTimeLimitOrNotConnectedNeverHangsUp) {
  call.WaitRing(0);
  call.PollLine();
  AdvanceSec(100000);
  EXPECT_TRUE(call.PollLine());
  call.SetMaxTalkTime(60);
  call.state = CS_RINGING;
  call.PollLine();
  AdvanceSec(1000);
  EXPECT_FALSE(call.PollLine());
  EXPECT_EQ(call.GetCallState(), CS_RINGING);
  EXPECT_TRUE(f.log.lines.empty());
}

// A limit between 1 and 59 is raised to 60 and does not restart the count. A limit of 0 or below
// gives 0, no limit. A limit of 60 or more restarts the count from now.
TEST_F(ZsCallTest, SetMaxTalkTimeRules) {
  call.connectTime = 5;
  EXPECT_EQ(call.SetMaxTalkTime(30), 60);
  EXPECT_EQ(call.connectTime.load(), 5);  // below 60: the count is not restarted
  EXPECT_EQ(call.SetMaxTalkTime(0), 0);
  EXPECT_EQ(call.SetMaxTalkTime(-3), 0);
  EXPECT_EQ(call.SetMaxTalkTime(120), 120);
  EXPECT_EQ(call.connectTime.load(), f.clock.now.load());
}

// A limit set 500 seconds into a call counts from that moment, so the hang-up comes 121 seconds
// later, not at once.
TEST_F(ZsCallTest, LimitSetDuringACallCountsFromThatMoment) {
  call.WaitRing(0);
  call.PollLine();
  AdvanceSec(500);
  call.SetMaxTalkTime(120);
  AdvanceSec(120);
  EXPECT_TRUE(call.PollLine());
  AdvanceSec(1);
  EXPECT_FALSE(call.PollLine());
  EXPECT_TRUE(f.log.Has("lcnt=7, Hangup On MaxTalkTime(120)."));
}

// ---------------------------------------------------------------------------------------------
// Loop play

TEST_F(ZsCallTest, StopAndResumeLoopPlayKeepThePosition) {
  // Before any loop play there is nothing to resume, so ReLoopPlay answers -2. StartLoopPlay opens
  // at offset 0 with volume 100 and leaves the player's own looping off.
  EXPECT_EQ(call.ReLoopPlay(), -2);  // nothing to resume yet
  ASSERT_EQ(call.StartLoopPlay("music.wav", 0), 0);
  ASSERT_EQ(f.player.opens.size(), 1u);
  EXPECT_EQ(f.player.opens[0].file, "music.wav");
  EXPECT_EQ(f.player.opens[0].offset, 0);
  EXPECT_EQ(f.player.opens[0].volume, 100);
  EXPECT_FALSE(f.player.loop);
  EXPECT_EQ(call.loopPlay, 1);

  Advance(2500);
  call.StopPlay();
  // The position advances 8 bytes per millisecond: 2500 ms gives 20000. StopPlay stops the player
  // once and destroys it.
  EXPECT_EQ(call.loopPos, 20000);
  EXPECT_EQ(call.loopPlay, 0);
  EXPECT_EQ(f.player.alive, 0);
  EXPECT_EQ(f.player.stops, 1);

  // ReLoopPlay reopens the same file at the saved offset and returns that offset. While the loop
  // plays it answers -1.
  EXPECT_EQ(call.ReLoopPlay(), 20000);
  ASSERT_EQ(f.player.opens.size(), 2u);
  EXPECT_EQ(f.player.opens[1].file, "music.wav");
  EXPECT_EQ(f.player.opens[1].offset, 20000);
  EXPECT_EQ(call.ReLoopPlay(), -1);  // already playing

  Advance(1000);
  call.StopPlay();
  // Positions add up: another 1000 ms gives 20000 + 8000 = 28000. A stop with no loop playing adds
  // nothing.
  EXPECT_EQ(call.loopPos, 28000);
  call.StopPlay();  // a second stop adds nothing
  EXPECT_EQ(call.loopPos, 28000);
}

// KeysLen also looks after loop play. While the player runs, nothing is reopened; once it has
// ended, the file is reopened from offset 0, and loopStart moves to the current tick.
TEST_F(ZsCallTest, KeysLenRestartsAnEndedLoopPlayFromTheStart) {
  ASSERT_EQ(call.StartLoopPlay("music.wav", 0), 0);
  Advance(700);
  EXPECT_EQ(call.KeysLen(), 0);
  EXPECT_EQ(f.player.opens.size(), 1u);  // still playing
  f.player.ended = true;
  Advance(300);
  EXPECT_EQ(call.KeysLen(), 0);
  ASSERT_EQ(f.player.opens.size(), 2u);
  EXPECT_EQ(f.player.opens[1].file, "music.wav");
  EXPECT_EQ(f.player.opens[1].offset, 0);
  EXPECT_EQ(call.loopPos, 0);
  EXPECT_EQ(call.loopStart, f.clock.tick.load());
  EXPECT_EQ(call.loopFile, "music.wav");
}

// The elapsed time is taken in unsigned 32-bit arithmetic. The tick starts at 0xFFFFFF00 and wraps
// to 0x100, yet the difference is still 0x200 ms, which gives 4096 bytes.
TEST_F(ZsCallTest, LoopPositionSurvivesTheTickWrapping) {
  f.clock.tick = 0xFFFFFF00u;
  call.StartLoopPlay("a.wav", 0);
  Advance(0x200);  // wraps past zero
  call.StopPlay();
  EXPECT_EQ(call.loopPos, 0x200 * 8);
}

// When the open fails, StartLoopPlay, PcPlay and PlayFile answer -2, keep no player, and clear the
// loop file. A failed reopen in ReLoopPlay answers -3 and destroys its player.
TEST_F(ZsCallTest, PlayerFailuresGiveTheSoundCardCodes) {
  f.player.openResult = -1;
  EXPECT_EQ(call.StartLoopPlay("missing.wav", 0), -2);
  EXPECT_EQ(call.player, nullptr);
  EXPECT_EQ(call.loopFile, "");
  EXPECT_EQ(call.PcPlay("missing.wav", 0, 1, 1), -2);
  EXPECT_EQ(call.PlayFile("missing.wav", 1, 0), -2);
  EXPECT_EQ(call.player, nullptr);
  EXPECT_EQ(call.IsPcPlayEnd(), 1);

  f.player.openResult = 0;
  ASSERT_EQ(call.StartLoopPlay("a.wav", 0), 0);
  call.StopPlay();
  f.player.openResult = -2;
  EXPECT_EQ(call.ReLoopPlay(), -3);
  EXPECT_EQ(call.player, nullptr);
  EXPECT_EQ(f.player.alive, 0);
}

// A call without a player factory answers as if the file could not be opened. Without a speaker
// factory, TxtSpeak answers -1.
TEST_F(ZsCallTest, WithoutASoundCardPlayAnswersAsForAFileThatCannotOpen) {
  TagZsCall c;
  c.clock = &f.clock;
  EXPECT_EQ(c.StartLoopPlay("a.wav", 0), -2);
  EXPECT_EQ(c.PcPlay("a.wav", 0, 1, 0), -2);
  EXPECT_EQ(c.PlayFile("a.wav", 1, 0), -2);
  EXPECT_EQ(c.ReLoopPlay(), -2);
  EXPECT_EQ(c.IsPcPlayEnd(), 1);
  EXPECT_EQ(c.TxtSpeak("hello", 0, 0, 1), -1);  // no speech engine either
}

// ---------------------------------------------------------------------------------------------
// PcPlay and the waits

TEST_F(ZsCallTest, PcPlayModes) {
  // A looping PcPlay returns without waiting. A later PcPlay reuses the same player with looping
  // off.
  EXPECT_EQ(call.PcPlay("a.wav", 1, 1, 0), 0);  // loop: returns at once
  EXPECT_TRUE(f.player.loop);
  EXPECT_EQ(call.PcPlay("b.wav", 0, 0, 0), 0);  // no wait
  EXPECT_FALSE(f.player.loop);
  EXPECT_EQ(f.player.alive, 1);  // one player, reused
  EXPECT_EQ(f.player.opens.back().file, "b.wav");

  // The player ends after 5 checks. No stop is counted, so the wait ended because the player
  // finished, not because it was stopped.
  f.player.endAfterChecks = 5;
  EXPECT_EQ(call.PcPlay("c.wav", 0, 1, 0), 0);  // waits for the end
  EXPECT_TRUE(f.player.ended);
  EXPECT_EQ(f.player.stops, 0);
}

// With its last argument set, PcPlay pauses a running loop play: after 1000 ms the position 8000
// is saved, and ReLoopPlay later resumes there.
TEST_F(ZsCallTest, PcPlayTakingOverTheLoopPlayPausesIt) {
  call.StartLoopPlay("music.wav", 0);
  Advance(1000);
  f.player.endAfterChecks = 3;
  EXPECT_EQ(call.PcPlay("prompt.wav", 0, 1, 1), 0);  // would never end if music restarted
  EXPECT_EQ(call.loopPlay, 0);
  EXPECT_EQ(call.loopPos, 8000);
  EXPECT_EQ(call.ReLoopPlay(), 8000);
}

// Reports a fixed key count while still running the base KeysLen, which looks after loop play.
class KeyedCall : public TagZsCall {
public:
  int keys = 0;
  int KeysLen() override {
    TagZsCall::KeysLen();
    return keys;
  }
};

// With the break flag set, a pending key stops the waiting play: one stop, and the player is kept.
// With the flag clear, the play runs its 40 checks to the end.
TEST_F(ZsCallTest, AKeyBreaksAWaitingPlayOnlyWithTheBreakFlag) {
  KeyedCall c;
  f.Wire(c);
  c.keys = 1;
  f.player.endAfterChecks = 40;
  EXPECT_EQ(c.PlayFile("a.wav", 1, 0), 0);
  EXPECT_EQ(f.player.stops, 1);
  EXPECT_NE(c.player, nullptr);  // stopped, not destroyed

  f.player.stops = 0;
  EXPECT_EQ(c.PlayFile("a.wav", 0, 0), 0);  // plays to its end
  EXPECT_EQ(f.player.stops, 1);             // only PlayFile's own StopPlay of the old player
}

// The call is already 61 seconds past a 60-second limit. The waiting PlayFile polls the line, so
// the call is hung up during play.
TEST_F(ZsCallTest, WaitingPlayPollsTheLine) {
  call.SetMaxTalkTime(60);
  call.WaitRing(0);
  call.PollLine();
  AdvanceSec(61);
  f.player.endAfterChecks = 2;
  call.PlayFile("a.wav", 0, 0);
  EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
}

// Start answers the given code, and the speech never finishes, so only an abort can end a wait on
// it.
class NeverDoneSpeaker : public ZsSpeaker {
public:
  explicit NeverDoneSpeaker(int r) : r_(r) {}
  int Start(const char *, bool, bool) override { return r_; }
  bool IsDone() override { return false; }
  void Stop() override {}

private:
  int r_;
};

// The blocking operations return within a polling period of the abort flag being raised from
// another thread (real clock: these are the waits the line manager relies on at shutdown).
TEST_F(ZsCallTest, BlockingOperationsReturnOnAbort) {
  // Each operation would wait forever on a player or speaker that never ends. Another thread
  // raises abort after 80 ms, and each operation must return 0 well within one second.
  struct Case {
    const char *op;
    std::function<int(TagZsCall &)> run;
    int result;
  };
  const Case cases[] = {
      {"PcPlay", [](TagZsCall &c) { return c.PcPlay("a.wav", 0, 1, 0); }, 0},
      {"PlayFile", [](TagZsCall &c) { return c.PlayFile("a.wav", 1, 0); }, 0},
      {"TxtSpeak", [](TagZsCall &c) { return c.TxtSpeak("hi", 0, 0, 1); }, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    PlayerRecord rec;  // never ends by itself
    TagZsCall c;
    c.playerFactory = FakePlayerFactory(rec);
    c.speakerFactory = [](const TagZsCall &) { return std::make_unique<NeverDoneSpeaker>(0); };
    auto t0 = std::chrono::steady_clock::now();
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      c.SetAbort(true);
    });
    EXPECT_EQ(k.run(c), k.result);
    aborter.join();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 1000);
  }
}

// With the last argument 0, TxtSpeak answers -1 without starting. A failed start returns the
// speaker's code without waiting; since FakeClock's Sleep advances the tick, an unchanged tick
// shows that no sleep happened.
TEST_F(ZsCallTest, TxtSpeakResults) {
  EXPECT_EQ(call.TxtSpeak("hi", 0, 0, 0), -1);  // not allowed
  call.speakerFactory = [](const TagZsCall &) { return std::make_unique<NeverDoneSpeaker>(-5); };
  uint32_t before = f.clock.tick;
  EXPECT_EQ(call.TxtSpeak("hi", 0, 0, 1), -5);  // failed start: no waiting
  EXPECT_EQ(f.clock.tick.load(), before);
}

// ---------------------------------------------------------------------------------------------
// Settings and neutral results

TEST_F(ZsCallTest, NeutralResultsOfTheBaseOperations) {
  // The outputs start with values, so the test can see which operations clear them.
  std::string s1 = "x", s2 = "y", s3, s4;
  int i1 = 9, i2 = 9;
  std::vector<int> va{1}, vb{1}, vc{1};
  const char *req[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Case {
    const char *op;
    std::function<int()> run;
    int result;
  };
  // Most operations answer 0. SetCharge answers 1, and Answer echoes its argument. The SIP address
  // lookups and the conference operations fail with -1, and IsMediaOk reports true.
  const Case cases[] = {
      {"SetCharge", [&] { return call.SetCharge(0); }, 1},
      {"Answer", [&] { return call.Answer(7); }, 7},
      {"SipGetPeerMsg", [&] { return call.SipGetPeerMsg(s1, s2, 4096); }, 0},
      {"PlayVoice", [&] { return call.PlayVoice("abc", 0, 3, 0, 1); }, 0},
      {"Record", [&] { return call.Record("r.wav", 5, 1); }, 0},
      {"StartRecord", [&] { return call.StartRecord("r.wav", 5); }, 0},
      {"GetKeys", [&] { return call.GetKeys(s3, 4, 10, '#'); }, 0},
      {"SetKeys", [&] { return call.SetKeys("12"); }, 0},
      {"KeysLen", [&] { return call.KeysLen(); }, 0},
      {"GetCallerId", [&] { return call.GetCallerId(s1); }, 0},
      {"GetCalleeId", [&] { return call.GetCalleeId(s2); }, 0},
      {"GetFirstCalleeId", [&] { return call.GetFirstCalleeId(s4); }, 0},
      {"SendFax", [&] { return call.SendFax("f.tif"); }, 0},
      {"RecvFax", [&] { return call.RecvFax("f.tif"); }, 0},
      {"TxtSpeakToFile", [&] { return call.TxtSpeakToFile("t", "f.wav", 1, 0); }, 0},
      {"LinkTo", [&] { return call.LinkTo(3, 0); }, 0},
      {"UnlinkTo", [&] { return call.UnlinkTo(3, 0); }, 0},
      {"UnlinkAll", [&] { return call.UnlinkAll(); }, 0},
      {"ListenTo", [&] { return call.ListenTo(3, 0); }, 0},
      {"GetLinkList", [&] { return call.GetLinkList(va, vb, vc); }, 0},
      {"Dial", [&] { return call.Dial("123"); }, 0},
      {"ImSend", [&] { return call.ImSend("to", 1, "body", 4); }, 0},
      {"ImTest", [&] { return call.ImTest(); }, 0},
      {"ImMakeReq", [&] { return call.ImMakeReq(req, s3); }, 0},
      {"ImFileCheck", [&] { return call.ImFileCheck(1, i1, i2); }, 0},
      {"MakeRing", [&] { return call.MakeRing("123"); }, 0},
      {"TransferTo", [&] { return call.TransferTo("123"); }, 0},
      {"LinkPeer", [&] { return call.LinkPeer(&call); }, 0},
      {"StartRtp", [&] { return call.StartRtp(); }, 0},
      {"EndRtp", [&] { return call.EndRtp(); }, 0},
      {"GetCallType", [&] { return call.GetCallType(); }, 0},
      {"SendFskMsg", [&] { return call.SendFskMsg(1, "x", 2); }, 0},
      {"SipGetDestAddr", [&] { return call.SipGetDestAddr("k", s3); }, -1},
      {"SipGetAccAddr", [&] { return call.SipGetAccAddr("u", "d", s3, i1); }, -1},
      {"SipSetDialRoute", [&] { return call.SipSetDialRoute("a", "b"); }, 0},
      {"SetOnSipGetAccPwd", [&] { return call.SetOnSipGetAccPwd(nullptr); }, 0},
      {"SetOnSipRegisterNotify", [&] { return call.SetOnSipRegisterNotify(nullptr); }, 0},
      {"ConfJoinRoom", [&] { return call.ConfJoinRoom(1, 0, 0); }, -1},
      {"ConfCheckRoomPlay", [&] { return call.ConfCheckRoomPlay(1, 0, 1); }, -1},
      {"SipProxySend", [&] { return call.SipProxySend(1, "d"); }, 0},
      {"SipSetRtpAddr", [&] { return call.SipSetRtpAddr("1.2.3.4", 5, "8"); }, 0},
      {"SetSigParaText", [&] { return call.SetSigParaText(1, "x"); }, 0},
      {"SipGetAccStat", [&] { return call.SipGetAccStat("u"); }, 0},
      {"IsMediaOk", [&] { return call.IsMediaOk() ? 1 : 0; }, 1},
      {"GetChState", [&] { return call.GetChState(); }, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.op);
    EXPECT_EQ(k.run(), k.result);
  }
  EXPECT_EQ(i1, 9);  // SipGetAccAddr leaves the port for the builtin's default
  // The string outputs of the peer-message and number lookups were emptied, and GetLinkList
  // emptied all three lists.
  EXPECT_TRUE(s1.empty() && s2.empty());
  EXPECT_TRUE(va.empty() && vb.empty() && vc.empty());
  EXPECT_EQ(call.GetCallState(), CS_IDLE);  // none of them touched the call state
  EXPECT_EQ(call.player, nullptr);
}

// These operations clear their outputs even when they report failure, such as the -1 from the
// conference calls.
TEST_F(ZsCallTest, OutputsOfTheNeutralOperationsAreCleared) {
  int total = 5, freeCount = 5, a = 5, b = 5;
  std::string text = "x";
  call.GetFaxResource(total, freeCount);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(freeCount, 0);
  EXPECT_EQ(call.RecvFskMsg(a, text, 0), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(text, "");
  int sip = 5, sess = 5, h = 5;
  EXPECT_EQ(call.ConfCreateRoom(sip, sess), -1);
  EXPECT_EQ(sip, 0);
  EXPECT_EQ(sess, 0);
  EXPECT_EQ(call.ConfStartRoomRecord(1, 0, "f", h), -1);
  EXPECT_EQ(h, 0);
  a = b = 5;
  EXPECT_EQ(call.SipGetRtpCount(a, b), 0);
  EXPECT_EQ(a + b, 0);
}

// The base IsRinging fills both numbers through the overridable lookups, answers 1 and enters the
// ringing state. The caller lookup's result 3 is not passed on.
TEST_F(ZsCallTest, IsRingingFillsTheNumbersFromTheIdOperations) {
  class Numbered : public TagZsCall {
  public:
    int GetCallerId(std::string &number) override {
      number = "100";
      return 3;
    }
    int GetCalleeId(std::string &number) override {
      number = "200";
      return 0;
    }
  } c;
  std::string caller, callee;
  EXPECT_EQ(c.IsRinging(caller, callee), 1);
  EXPECT_EQ(caller, "100");
  EXPECT_EQ(callee, "200");
  EXPECT_EQ(c.GetCallState(), CS_RINGING);
}

// SetNobkringAns(5) reads back as 1. CloseLine and OpenLine switch closed between 1 and 0. A null
// caller id stores an empty string.
TEST_F(ZsCallTest, StoredSettings) {
  call.SetCallerId("8001");
  call.SetSubAddr("a", "b");
  call.SetFirstCalleeId("9", 4);
  call.SetKeyTime(3);
  call.SetNobkringAns(5);
  call.SetBreak(0);
  call.CloseLine();
  EXPECT_EQ(call.callerId, "8001");
  EXPECT_EQ(call.subAddr[1], "b");
  EXPECT_EQ(call.firstCalleeId, "9");
  EXPECT_EQ(call.firstCalleeValue, 4);
  EXPECT_EQ(call.keyTime, 3);
  EXPECT_EQ(call.GetNobkringAns(), 1);
  EXPECT_EQ(call.breakFlag, 0);
  EXPECT_EQ(call.closed.load(), 1);
  call.OpenLine();
  EXPECT_EQ(call.closed.load(), 0);
  call.SetCallerId(nullptr);
  EXPECT_EQ(call.callerId, "");

  TagZsCall peer;
  call.linkPeer = &peer;
  EXPECT_EQ(call.UnlinkPeer(), 0);
  EXPECT_EQ(call.linkPeer.load(), nullptr);
}

// Kind 1 goes to volume[1], kind 2 to volume[2], and kind 3 to volume[0]. SetSigPara accepts only
// indexes 1 and 2, stored in sigPara[0] and sigPara[1].
TEST_F(ZsCallTest, VolumeAndSignallingParameters) {
  call.SetVolume(40, 1);
  call.SetVolume(60, 2);
  call.SetVolume(50, 3);
  EXPECT_EQ(call.volume[0], 50);
  EXPECT_EQ(call.volume[1], 40);
  EXPECT_EQ(call.volume[2], 60);
  call.PcPlay("a.wav", 0, 0, 0);
  // Sound-card playback opens with volume[1], which is 40 here.
  EXPECT_EQ(f.player.opens.back().volume, 40);  // sound-card playback uses volume 1

  EXPECT_EQ(call.SetSigPara(3, 7), -1);
  EXPECT_EQ(call.SetSigPara(0, 7), -1);
  EXPECT_EQ(call.SetSigPara(2, 7), 0);
  EXPECT_EQ(call.SetSigPara(1, 8), 0);
  EXPECT_EQ(call.sigPara[0], 8);
  EXPECT_EQ(call.sigPara[1], 7);
}

// A virtual line always reports off hook. An A_EX line reports 0 while idle and 1 once connected.
TEST_F(ZsCallTest, GetHookState) {
  call.lineType = LINE_VIR;
  EXPECT_EQ(call.GetHookState(), 1);
  call.lineType = LINE_A_EX;
  EXPECT_EQ(call.GetHookState(), 0);
  call.WaitRing(0);
  EXPECT_EQ(call.GetHookState(), 1);
}

// Tones are keyed by v[0], which must lie between 250 and 256 inclusive. The whole 10-value set is
// stored, and setting the same key again replaces it.
TEST_F(ZsCallTest, SetTonesAcceptsOnlyTones250To256) {
  int32_t v[10] = {249, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(call.SetTones(v), -1);
  v[0] = 257;
  EXPECT_EQ(call.SetTones(v), -1);
  EXPECT_TRUE(call.tones.empty());
  v[0] = 250;
  EXPECT_EQ(call.SetTones(v), 0);
  v[0] = 256;
  EXPECT_EQ(call.SetTones(v), 0);
  v[1] = 42;
  EXPECT_EQ(call.SetTones(v), 0);  // same tone again replaces it
  ASSERT_EQ(call.tones.size(), 2u);
  EXPECT_EQ(call.tones[256].v[0], 256);
  EXPECT_EQ(call.tones[256].v[1], 42);
  EXPECT_EQ(call.tones[256].v[9], 9);
  call.ClearTones();
  EXPECT_TRUE(call.tones.empty());
}

// SetSigRawData accepts 0 to 300 bytes. 301 gives -2 and keeps the data already stored. A negative
// length, or null with a positive length, gives -1, while null with length 0 gives 0.
TEST_F(ZsCallTest, SigRawDataLimits) {
  std::string big(301, 'x');
  EXPECT_EQ(call.SetSigRawData(big.data(), 300), 300);
  EXPECT_EQ(call.sigRawLen, 300);
  EXPECT_EQ(call.SetSigRawData(big.data(), 301), -2);
  EXPECT_EQ(call.sigRawLen, 300);  // unchanged by the refused data
  EXPECT_EQ(call.SetSigRawData(big.data(), -1), -1);
  EXPECT_EQ(call.SetSigRawData(nullptr, 4), -1);
  const uint8_t bytes[] = {1, 2, 0x0a, 0xff};
  EXPECT_EQ(call.SetSigRawData(bytes, 4), 4);
  EXPECT_EQ(0, memcmp(call.sigRawData, bytes, 4));
  EXPECT_EQ(call.SetSigRawData(nullptr, 0), 0);

  // When nothing has been received, GetSigRawData answers 0 and leaves the output as it was.
  // Received data is handed out, logged with its length, and then gone.
  std::string out = "keep";
  EXPECT_EQ(call.GetSigRawData(out), 0);  // nothing received
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(call.StoreReceivedSigRawData(bytes, 4), 4);
  EXPECT_EQ(call.GetSigRawData(out), 4);
  EXPECT_EQ(out, std::string("\x01\x02\x0a\xff", 4));
  EXPECT_TRUE(f.log.Has("lcnt=7, GetSigRawData=4"));
  EXPECT_EQ(call.GetSigRawData(out), 0);  // handed out once
}

// Each line is prefixed "lcnt=<lineNo>, ", and lines written with always set get a leading "!"
// from LogCapture. A formatted line is cut to 2047 characters. LineLog takes plain text, so "%" is
// not read as a directive.
TEST_F(ZsCallTest, LineLogPrefixesTheLineNumber) {
  call.LineLogf("Dial(%s)...", "123");
  call.LineLogAlwaysf("Assert Failed: line=%d", 12);
  ASSERT_EQ(f.log.lines.size(), 2u);
  EXPECT_EQ(f.log.lines[0], "lcnt=7, Dial(123)...");
  EXPECT_EQ(f.log.lines[1], "!lcnt=7, Assert Failed: line=12");
  std::string longText(5000, 'a');
  call.LineLogf("%s", longText.c_str());  // cut, not overrun
  EXPECT_EQ(f.log.lines[2].size(), 2047u);
  call.LineLog("100% done", false);  // plain text: no format directives
  call.LineLog("sysQuit", true);
  EXPECT_EQ(f.log.lines[3], "lcnt=7, 100% done");
  EXPECT_EQ(f.log.lines[4], "!lcnt=7, sysQuit");
}

// Type codes 0 to 8 have four-character names. Any other code, such as 9 or 255, gives "OTH ".
TEST(LineType, ShortNames) {
  const char *names[] = {"VIR ", "A_EX", "A_IN", "REC ", "DIG ", "H323", "SIP ", "VOIP", "FAX "};
  for (int t = 0; t < 9; ++t) EXPECT_STREQ(LineTypeShortName(t), names[t]);
  EXPECT_STREQ(LineTypeShortName(9), "OTH ");
  EXPECT_STREQ(LineTypeShortName(255), "OTH ");
}

}  // namespace
