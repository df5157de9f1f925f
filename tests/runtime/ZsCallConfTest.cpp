// Named conference rooms, cards and lines, and the native SIP callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/TagTelBasic.h"

#include "runtime/NameConf.h"
#include "runtime/SipCallbacks.h"
#include "runtime/ZsCall.h"
#include "runtime/ZsCard.h"
#include "tests/runtime/ZsCallFakes.h"

namespace {

// A line type with conference media: sessions count up, every step is recorded.
class ConfCall : public TagZsCall {
public:
  // These counters are static, shared by every ConfCall and never reset. Sessions and handles are
  // therefore distinct across the whole test program, and the tests compare against nextHandle
  // rather than fixed numbers.
  static inline int nextSession = 100;
  static inline int nextHandle = 500;
  int joinResult = 0;
  int playChecksUntilDone = 0;
  std::vector<std::string> ops;

  // Records the step, then hands out a fresh session and reports a non-SIP room.
  int ConfCreateRoom(int &sipFlag, int &session) override {
    ops.push_back("create");
    sipFlag = 0;
    session = nextSession++;
    return 0;
  }
  int ConfJoinRoom(int session, int, int) override {
    ops.push_back("join");
    confSession = session * 10 + lineNo;
    return joinResult;
  }
  int ConfLeaveRoom(int, int) override {
    ops.push_back("leave");
    return 0;
  }
  int ConfCloseRoom(int, int) override {
    ops.push_back("close");
    return 0;
  }
  int ConfStartRoomRecord(int, int, const char *, int &handle) override {
    ops.push_back("rec");
    handle = nextHandle++;
    return 0;
  }
  int ConfStopRoomRecord(int, int, int) override {
    ops.push_back("stoprec");
    return 0;
  }
  int ConfStartLineRecord(int memberSession, const char *, int &handle) override {
    ops.push_back("linerec " + std::to_string(memberSession));
    handle = nextHandle++;
    return 0;
  }
  int ConfStopLineRecord(int) override {
    ops.push_back("stoplinerec");
    return 0;
  }
  int ConfStartRoomPlay(int, int, const char *, int &handle) override {
    ops.push_back("play");
    handle = nextHandle++;
    return 0;
  }
  // Counts down once per check and reports 1, done, when the count reaches zero or below. With 3,
  // the third check ends the play, and a count of 0 ends it at once.
  int ConfCheckRoomPlay(int, int, int) override { return --playChecksUntilDone <= 0 ? 1 : 0; }
  int ConfStopRoomPlay(int, int, int) override {
    ops.push_back("stopplay");
    return 0;
  }
};

class NameConfTest : public ::testing::Test {
protected:
  // Also points the call at this test's TagNameConfCtrl, so every call wired in one test shares
  // the same registry of named rooms.
  void Wire(TagZsCall &c, int line) {
    f.Wire(c, line);
    c.confCtrl = &ctrl;
  }
  CallFixtureParts f;
  TagNameConfCtrl ctrl;
};

// The base call has no conference media. ConfCreateRoom fails with -1, which is logged, and
// CreateConfRoom answers -2 without registering a room. The other operations then give their
// answers for a line that belongs to no room.
TEST_F(NameConfTest, WithoutConferenceMediaNoRoomIsEverRegistered) {
  TagZsCall c;
  Wire(c, 3);
  EXPECT_EQ(c.CreateConfRoom("\"sales\"", 0), -2);
  EXPECT_TRUE(f.log.Has("lcnt=3, CreateConfRoom(isSipConf=0): ret=-1, sess=0"));
  EXPECT_EQ(ctrl.RoomCount(), 0u);
  EXPECT_EQ(c.ExitNameConf(), 0);
  EXPECT_EQ(c.ConfMemberCount("\"sales\"", nullptr), 0);
  EXPECT_EQ(c.ConfRecord("\"sales\"", "r.wav"), -1);
  EXPECT_EQ(c.ConfPlay("\"sales\"", "p.wav", 1), -1);
  int s = 1, l = 1;
  std::string room = "x";
  EXPECT_EQ(c.ConfMembership(3, s, l, room), 0);
  EXPECT_EQ(room, "");

  // With no confCtrl wired at all, the same two operations still give -2 and 0.
  TagZsCall noRegistry;  // a call the line manager has not wired
  EXPECT_EQ(noRegistry.CreateConfRoom("r", 0), -2);
  EXPECT_EQ(noRegistry.ExitNameConf(), 0);
}

// CreateConfRoom returns the member count after joining: 1 for the line that creates the room, 2
// for the line that joins it. The member map pairs each line with the listen flag it joined with.
// ExitNameConf returns the room's session. Only the last member to leave closes the room; before
// closing, it leaves and stops the room recording.
TEST_F(NameConfTest, TwoLinesShareARoomUntilTheLastLeaves) {
  ConfCall a, b;
  Wire(a, 1);
  Wire(b, 2);
  EXPECT_EQ(a.CreateConfRoom("room", 0), 1);
  EXPECT_EQ(b.CreateConfRoom("room", 1), 2);
  EXPECT_EQ(b.ops, (std::vector<std::string>{"join"}));  // the room already existed

  std::map<int, int> members;
  EXPECT_EQ(a.ConfMemberCount("room", &members), 2);
  EXPECT_EQ(members, (std::map<int, int>{{1, 0}, {2, 1}}));
  int session = 0, listen = 0;
  std::string room;
  EXPECT_EQ(a.ConfMembership(2, session, listen, room), 1);
  EXPECT_EQ(room, "room");
  EXPECT_EQ(listen, 1);
  const int roomSession = session;

  // The first line to leave keeps the room registered and does not count as the last exit.
  EXPECT_EQ(a.ExitNameConf(), roomSession);
  EXPECT_EQ(ctrl.RoomCount(), 1u);
  EXPECT_EQ(a.isLastExitConf, 0);
  EXPECT_EQ(a.ExitNameConf(), 0);  // no longer in a room

  const int rec = b.ConfRecord("room", "r.wav");
  EXPECT_EQ(rec, ConfCall::nextHandle - 1);
  EXPECT_EQ(b.ExitNameConf(), roomSession);
  EXPECT_EQ(ctrl.RoomCount(), 0u);
  EXPECT_EQ(b.isLastExitConf, 1);
  EXPECT_EQ(b.ops, (std::vector<std::string>{"join", "rec", "leave", "stoprec", "close"}));
  EXPECT_TRUE(f.log.Has("lcnt=2, ExitNameConf (session=" + std::to_string(roomSession) +
                        ", isSipConf=0, isClosed=1, rec=" + std::to_string(rec) + ", play=0)"));
}

// When a join fails on a room this call just created, that room is closed again and never
// registered, and the result is -3. When the room already existed, only the join is tried and the
// room survives.
TEST_F(NameConfTest, AFailedJoinLeavesNoRoomBehind) {
  ConfCall a;
  Wire(a, 1);
  a.joinResult = -1;
  EXPECT_EQ(a.CreateConfRoom("room", 0), -3);
  EXPECT_EQ(ctrl.RoomCount(), 0u);
  EXPECT_EQ(a.ops, (std::vector<std::string>{"create", "join", "close"}));

  ConfCall b, c;
  Wire(b, 2);
  Wire(c, 3);
  ASSERT_EQ(b.CreateConfRoom("room", 0), 1);
  c.joinResult = -1;
  EXPECT_EQ(c.CreateConfRoom("room", 0), -3);  // existing room stays, not closed
  EXPECT_EQ(ctrl.RoomCount(), 1u);
  EXPECT_EQ(c.ops, (std::vector<std::string>{"join"}));
}

// ConfRecord answers -1 for an unknown room, a handle for the first recording, and -2 while a
// recording runs. ConfLineRecord answers -1 for a line that is not a member, and 0 without any
// media call for an empty file name. Once a line recording is running, it answers the milliseconds
// elapsed: the tick moved 1234, so 1234.
TEST_F(NameConfTest, RecordingAndPlayingResults) {
  ConfCall a;
  Wire(a, 4);
  EXPECT_EQ(a.ConfRecord("nope", "r.wav"), -1);
  ASSERT_EQ(a.CreateConfRoom("room", 0), 1);
  EXPECT_GT(a.ConfRecord("room", "r.wav"), 0);
  EXPECT_EQ(a.ConfRecord("room", "r.wav"), -2);

  EXPECT_EQ(a.ConfLineRecord("room", 9, "l.wav"), -1);  // not a member
  EXPECT_EQ(a.ConfLineRecord("room", 4, ""), 0);        // nothing to record
  EXPECT_EQ(a.ConfLineRecord("room", 4, "l.wav"), 0);
  EXPECT_EQ(a.ops.back(), "linerec " + std::to_string(a.confSession));
  f.clock.tick += 1234;
  EXPECT_EQ(a.ConfLineRecord("room", 4, "l.wav"), 1234);  // already running: elapsed ms

  // Connecting the call lets the waiting play poll until the media reports done, after which the
  // play is stopped.
  a.WaitRing(0);
  a.playChecksUntilDone = 3;
  int h = a.ConfPlay("room", "p.wav", 1);
  EXPECT_GT(h, 0);
  EXPECT_EQ(a.ops.back(), "stopplay");
  int h2 = a.ConfPlay("room", "p.wav", 0);  // the finished play freed its slot
  EXPECT_GT(h2, h);
  // The second play was started without waiting and is still running, so a third play is refused.
  EXPECT_EQ(a.ConfPlay("room", "p.wav", 0), -2);

  a.ops.clear();
  // Leaving stops the line recording before leaving, then stops the room recording and play before
  // closing.
  EXPECT_GT(a.ExitNameConf(), 0);
  EXPECT_EQ(a.ops,
            (std::vector<std::string>{"stoplinerec", "leave", "stoprec", "stopplay", "close"}));
}

// Without WaitRing the call stays idle. The waiting play therefore stops even though the media
// never reports done.
TEST_F(NameConfTest, WaitingRoomPlayEndsWhenTheCallIsDown) {
  ConfCall a;
  Wire(a, 4);
  ASSERT_EQ(a.CreateConfRoom("room", 0), 1);
  a.playChecksUntilDone = 1000000;  // never ends by itself; the call is not connected
  EXPECT_GT(a.ConfPlay("room", "p.wav", 1), 0);
  EXPECT_EQ(a.ops.back(), "stopplay");
}

// ---------------------------------------------------------------------------------------------
// Cards and lines

struct CountedCall : TagZsCall {
  // Counts live CountedCall objects, so the tests can see that FreeLine deletes the line's call.
  static inline int alive = 0;
  CountedCall() { ++alive; }
  ~CountedCall() override { --alive; }
};

class TestCard : public TagZsCard {
public:
  // Two channels. Any other index is refused, and channel 1 gets a name of 110 characters:
  // "TestLine1#" followed by 100 'x'.
  TestCard() { telCount = 2; }
  int ChannelName(int ch, std::string &name) override {
    if (ch < 0 || ch >= telCount) return -1;
    name = "TestLine" + std::to_string(ch) + "#" + std::string(ch * 100, 'x');
    return 0;
  }

protected:
  // CreateLine makes the line's call through this hook.
  TagZsCall *NewCall(int, int) override { return new CountedCall; }
};

// Channels -1 and 2 lie outside telCount 2 and give no line. The 110-character name of channel 1
// is cut to 83 characters in the line and to 80 in the call.
TEST(ZsCard, CreateLineMakesTheLineAndItsCall) {
  TestCard card;
  EXPECT_EQ(card.CreateLine(-1, 0), nullptr);
  EXPECT_EQ(card.CreateLine(2, 0), nullptr);
  TagTelLine *line = card.CreateLine(0, 30);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->lineNo, 30);
  EXPECT_STREQ(line->name, "TestLine0#");
  EXPECT_EQ(line->card, &card);
  ASSERT_NE(line->call, nullptr);
  EXPECT_EQ(line->call->lineNo, 30);
  EXPECT_EQ(line->call->card, &card);
  EXPECT_STREQ(line->call->name, "TestLine0#");
  EXPECT_EQ(line->program, nullptr);

  TagTelLine *longName = card.CreateLine(1, 31);  // names are cut to their buffers
  EXPECT_EQ(strlen(longName->name), 83u);
  EXPECT_EQ(strlen(longName->call->name), 80u);

  EXPECT_EQ(CountedCall::alive, 2);
  card.FreeLine(line);
  card.FreeLine(longName);
  EXPECT_EQ(CountedCall::alive, 0);
}

// The program's destruction raises its call's abort flag: FreeLine must not free the call first.
TEST(ZsCard, FreeLineDestroysTheProgramBeforeTheCall) {
  const std::string script = ::testing::TempDir() + "zscard_free.zs";
  std::ofstream(script) << "x = 1\n";
  TestCard card;
  TagTelLine *line = card.CreateLine(0, 3);
  ASSERT_NE(line, nullptr);
  // From here the program belongs to the line, and FreeLine deletes it.
  line->program = new TagTelBasic(script, 3, line->call, false);
  EXPECT_EQ(line->program->InitRet(), 0);
  card.FreeLine(line);  // ASan reports a use after free if the order is wrong
  EXPECT_EQ(CountedCall::alive, 0);
  std::remove(script.c_str());
}

// The interpreter drives a line through the call interface: a program start clears the abort
// flag and leaves the line idle.
TEST(ZsCard, AProgramRunsOnTheLinesCall) {
  const std::string script = ::testing::TempDir() + "zscard_run.zs";
  std::ofstream(script) << "x = 1\nreturn(x)\n";
  TestCard card;
  TagTelLine *line = card.CreateLine(0, 3);
  ASSERT_NE(line, nullptr);
  // The call is left disconnected with abort raised, to show that starting the program resets
  // both.
  line->call->SetCallState(CS_DISCONNECTED);
  line->call->SetAbort(true);
  line->program = new TagTelBasic(script, 3, line->call, true);
  ASSERT_EQ(line->program->InitRet(), 0);
  EXPECT_EQ(line->program->RunLoop(), 1);
  EXPECT_EQ(line->call->GetCallState(), CS_IDLE);
  EXPECT_FALSE(line->call->GetAbort());
  card.FreeLine(line);
  std::remove(script.c_str());
}

// TagSipNoneDrive has telCount 0, so even channel 0 has no name and no line.
TEST(ZsCard, SipCardHasNoLines) {
  TagSipNoneDrive sip;
  std::string name;
  EXPECT_EQ(sip.telCount, 0);
  EXPECT_EQ(sip.ChannelName(0, name), -1);
  EXPECT_EQ(sip.CreateLine(0, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// SIP callbacks

class FakeSipHandler : public ZsSipScriptHandler {
public:
  // IsFunction and ParamCount let a test make the native callbacks refuse the handler. Run keeps
  // the arguments, writes "out<i>" into each string argument after the first, and returns 17.
  bool isFunction = true;
  int params = 4;
  std::vector<ZsSipArg> seen;
  bool IsFunction() const override { return isFunction; }
  int ParamCount() const override { return params; }
  int Run(std::vector<ZsSipArg> &args) override {
    seen = args;
    for (size_t i = 1; i < args.size(); ++i)
      if (!args[i].isInt) args[i].s = "out" + std::to_string(i);
    return 17;
  }
};

TEST(SipCallbacks, NativeCallbacksRunTheRegisteredHandler) {
  std::string a, b, c;
  // With no handler registered for the event, the native callback answers -100.
  RegisterSipHandler(ZsSipEvent::GetAccPwd, nullptr);
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), -100);

  auto h = std::make_shared<FakeSipHandler>();
  RegisterSipHandler(ZsSipEvent::GetAccPwd, h);
  RegisterSipHandler(ZsSipEvent::GetAccPwdIp, h);
  RegisterSipHandler(ZsSipEvent::RegisterNotify, h);
  // Argument 0 carries the user name in, and the two string outputs come back filled by the
  // handler.
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), 17);
  EXPECT_EQ(h->seen[0].s, "alice");
  EXPECT_EQ(a, "out1");
  EXPECT_EQ(b, "out2");
  c = "192.0.2.9";  // outputs are in-out: the function sees what they held
  EXPECT_EQ(NativeSipGetAccPwdIp("bob", a, b, c), 17);
  EXPECT_EQ(h->seen[3].s, "192.0.2.9");
  EXPECT_EQ(c, "out3");
  // RegisterNotify answers 0 rather than the handler's 17. Its two integer arguments are passed
  // flagged as integers.
  EXPECT_EQ(NativeSipRegisterNotify("x", "y", 3, 4), 0);
  ASSERT_EQ(h->seen.size(), 4u);
  EXPECT_TRUE(h->seen[2].isInt);
  EXPECT_EQ(h->seen[3].i, 4);

  // Three parameters are enough for the three-argument callback but not for the four-argument
  // ones, which answer -102. A handler that is not a function gives -101.
  h->params = 3;
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), 17);
  EXPECT_EQ(NativeSipGetAccPwdIp("bob", a, b, c), -102);
  EXPECT_EQ(NativeSipRegisterNotify("x", "y", 3, 4), -102);
  h->isFunction = false;
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), -101);

  TagZsCall call;  // the call objects of ZaDiz accept the callbacks and keep them unused
  EXPECT_EQ(call.SetOnSipGetAccPwd(&NativeSipGetAccPwd), 0);
  EXPECT_EQ(call.SetOnSipGetAccPwdIp(&NativeSipGetAccPwdIp), 0);
  EXPECT_EQ(call.SetOnSipRegisterNotify(&NativeSipRegisterNotify), 0);
  // The handler table is global, so it is cleared to keep these handlers out of other tests.
  for (auto e : {ZsSipEvent::GetAccPwd, ZsSipEvent::GetAccPwdIp, ZsSipEvent::RegisterNotify})
    RegisterSipHandler(e, nullptr);
}

}  // namespace
