// Keys, dialling, talk time, raw signalling data, Sleep, SIP handlers and pass-throughs.
#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/SipCallbacks.h"
#include "tests/runtime/VoiceTestUtil.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ScopedHook.h"

namespace {

TEST_F(VoiceScriptTest, GetKeysRules) {
  struct Case {
    const char *setup;  // statements before GetKeys
    int maxLen;
    std::string delivered;
    int result;
    const char *keys;  // what the script receives
    int maxLenSeen;
    char endKey;
    std::vector<std::string> ops;
  } cases[] = {
      {"", 0, "1*2", 3, "1.2", 0, '#', {}},
      {"", 0, std::string(150, '5'), 150, "", 0, '#', {}},  // keys checked below: capped at 100
      {"", 3, "12345", 5, "123", 3, '#', {}},
      {"SetStarToPoint(0)", 5, "1.2*", 4, "1*2*", 5, '#', {}},
      {"SetEndKey(\"*\")", -4, "9", 1, "9", -4, '*', {}},
      // A failure plays the time-out voice from the sound directory without barge-in, then hangs
      // up; the keys gathered so far are handed over.
      {"", 4, "12", -1, "12", 4, '#', {"PlayFile snd/timeout.wav 0", "Hangup"}},
      {"SetTimeoutVoc(\"bye\")", 4, "", -2, "", 4, '#', {"PlayFile snd/bye.WAV 0", "Hangup"}},
      {"SetTimeoutVoc(0)", 4, "7", -1, "7", 4, '#', {}},
  };
  for (const Case &c : cases) {
    call.ops.clear();
    call.keys = c.delivered;
    call.keysResult = c.result;
    ASSERT_TRUE(Run("k = \"old\"\nSetSndDir(\"snd\", \"\", \"\")\n" + std::string(c.setup) +
                    "\nr = GetKeys(k, " + std::to_string(c.maxLen) + ", 10)\n"))
        << echo;
    if (c.delivered.size() == 150)
      EXPECT_EQ(Text("k"), std::string(100, '5'));
    else
      EXPECT_EQ(Text("k"), c.keys) << c.setup << " " << c.delivered;
    EXPECT_EQ(Int("r"), c.result);
    EXPECT_EQ(call.maxLenSeen, c.maxLenSeen);
    EXPECT_EQ(call.endKeySeen, c.endKey);
    EXPECT_EQ(call.ops, c.ops) << c.setup;
  }
}

TEST_F(VoiceScriptTest, GetKeysOnAVirtualLineBindsTheSoundCardClass) {
  call.lineType = LINE_VIR;
  SetPcGetKeysFactory(nullptr);
  EXPECT_FALSE(Run("k = 0\nGetKeys(k, 5, 10)\n"));
  EXPECT_NE(echo.find("PcGetKeys"), std::string::npos) << echo;

  int made = 0;
  {
    auto factory = zadiz_test::ScopedHook(
        SetPcGetKeysFactory, [&made](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
          ++made;
          EXPECT_EQ(ctx.args.size(), 3u);
          struct Fixed : TagOper {
            int32_t Execute() override { return 42; }
          };
          return std::make_unique<Fixed>();
        });
    ASSERT_TRUE(Run("k = 0\nr = GetKeys(k, 5, 10)\n")) << echo;
    EXPECT_EQ(made, 1);
    EXPECT_EQ(Int("r"), 42);
  }
  call.lineType = LINE_A_IN;
  ASSERT_TRUE(Run("k = 0\nr = GetKeys(k, 5, 10)\n")) << echo;  // a board line: no hook needed
}

TEST_F(VoiceScriptTest, DialFailures) {
  struct Case {
    const char *stmt;
    int failedTo;
    int dialResult;
    int result;
    int lastDial;
    int state;
  } cases[] = {
      {"OutCall(\"123\")", 0, -3, -3, -3, CS_IDLE},
      {"OutCall(\"123\")", 1, -3, -3, -3, CS_DIAL_FAILED},  // stored before the mode test
      {"OutCall(\"123\")", 0, 2, 2, 2, CS_IDLE},            // every result is stored
      {"Dial(\"123\")", 0, -5, -5, -5, CS_IDLE},
      {"Dial(\"123\")", 1, -5, -5, 0, CS_DIAL_FAILED},
      {"Dial(\"123\")", 0, 1, 1, 0, CS_IDLE},
      {"CheckDial()", 0, -2, -2, -2, CS_IDLE},
      {"CheckDial()", 1, -2, -2, 0, CS_DIAL_FAILED},
  };
  for (const Case &c : cases) {
    call.dialResult = c.dialResult;
    ASSERT_TRUE(
        Run("f = SetDialFailedTo(" + std::to_string(c.failedTo) + ")\nr = " + c.stmt + "\n"))
        << echo;
    EXPECT_EQ(Int("f"), c.failedTo);
    EXPECT_EQ(Int("r"), c.result) << c.stmt << " " << c.failedTo;
    EXPECT_EQ(prog->LastDialResult(), c.lastDial) << c.stmt << " " << c.failedTo;
    EXPECT_EQ(call.GetCallState(), c.state) << c.stmt << " " << c.failedTo;
  }
  // A number of 100 bytes is refused before dialling.
  call.ops.clear();
  ASSERT_TRUE(Run("r = Dial(\"" + std::string(100, '1') + "\")\nq = Dial(\"" +
                  std::string(99, '1') + "\")\n"));
  EXPECT_EQ(Int("r"), -100);
  ASSERT_EQ(call.ops.size(), 1u);
  EXPECT_EQ(call.ops[0], "Dial " + std::string(99, '1'));
}

TEST_F(VoiceScriptTest, MaxTalkTime) {
  struct Case {
    int sec;
    int limit;
    bool restartsCount;
  } cases[] = {{30, 60, false}, {0, 0, false},  {-5, 0, false},
               {59, 60, false}, {60, 60, true}, {120, 120, true}};
  for (const Case &c : cases) {
    call.connectTime = 5;
    ASSERT_TRUE(Run("r = SetMaxTalkTime(" + std::to_string(c.sec) + ")\n")) << echo;
    EXPECT_EQ(Int("r"), c.limit) << c.sec;
    EXPECT_EQ(call.maxTalkTime, c.limit) << c.sec;
    EXPECT_EQ(call.GetConnectTime(), c.restartsCount ? parts.clock.now.load() : 5) << c.sec;
  }
}

TEST_F(VoiceScriptTest, SetSigRawData) {
  struct Case {
    std::string data;  // script expression
    int len;
    int result;
    std::string stored;
  } cases[] = {
      {"\"01 02 0a ff\"", 99, 4, std::string("\x01\x02\x0a\xff", 4)},
      {"\"0102030\"", 0, 4, std::string("\x01\x02\x03\x00", 4)},  // a final single digit is a byte
      {"\"01 0 2 FF\"", 0, 3, std::string("\x01\x02\xff", 3)},
      {"\"01 02 zz\"", 0, -1, ""},  // not hex after all
      {"\"abc\"", 2, 2, "ab"},
      {"\"abc\"", 0, 3, "abc"},
      {"\"abc\"", 4, 4, std::string("abc\0", 4)},  // the terminator counts in the size
      {"\"abc\"", 5, -1, ""},
      {"12", 1, -1, ""},
      {"\"" + std::string(301, 'x') + "\"", 0, -2, ""},
      {"\"" + std::string(300, 'x') + "\"", 0, 300, std::string(300, 'x')},
  };
  for (const Case &c : cases) {
    call.sigRawLen = 0;
    ASSERT_TRUE(Run("r = SetSigRawData(" + c.data + ", " + std::to_string(c.len) + ")\n")) << echo;
    EXPECT_EQ(Int("r"), c.result) << c.data.substr(0, 20);
    if (c.result >= 0) {
      ASSERT_EQ(call.sigRawLen, c.result);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(call.sigRawData), size_t(call.sigRawLen)),
                c.stored);
    } else {
      EXPECT_EQ(call.sigRawLen, 0);
    }
  }
  // Received data is handed out once.
  call.StoreReceivedSigRawData("\x05\x06", 2);
  ASSERT_TRUE(Run("d = \"none\"\na = GetSigRawData(d)\nd2 = \"none\"\nb = GetSigRawData(d2)\n"))
      << echo;
  EXPECT_EQ(Int("a"), 2);
  EXPECT_EQ(Text("d"), "\x05\x06");
  EXPECT_EQ(Int("b"), 0);
  EXPECT_EQ(Text("d2"), "none");
}

// ---- Sleep -------------------------------------------------------------------------------------

// Time moves only when the script sleeps, and seconds move with the milliseconds.
class SteppingClock : public FakeClock {
public:
  void Sleep(int ms) override {
    tick += static_cast<uint32_t>(ms);
    sub += ms;
    if (sub >= 1000) {
      now += sub / 1000;
      sub %= 1000;
    }
  }
  int sub = 0;
};

TEST_F(VoiceScriptTest, SleepLimitsAndTalkTime) {
  SteppingClock clock;
  call.clock = &clock;
  struct Case {
    const char *stmt;
    uint32_t minMs, maxMs;
  } cases[] = {
      {"Sleep(0.5)", 501, 520},
      {"Sleep(2)", 2001, 2020},
      {"Sleep(-1)", 0, 0},
      {"Sleep(0.0004)", 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t start = clock.tick;
    ASSERT_TRUE(Run(std::string("r = ") + c.stmt + "\n")) << echo;
    EXPECT_EQ(Int("r"), 0);
    uint32_t took = clock.tick - start;
    EXPECT_GE(took, c.minMs) << c.stmt;
    EXPECT_LE(took, c.maxMs) << c.stmt;
  }
  // Sleep(0) has no limit of its own; the talk-time check it runs hangs up, which ends the wait.
  uint32_t start = clock.tick;
  ASSERT_TRUE(Run("WaitRing(1)\nSetMaxTalkTime(60)\nSleep(0)\n")) << echo;
  EXPECT_TRUE(parts.log.Has("lcnt=5, Hangup On MaxTalkTime(60)."));
  EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
  EXPECT_GE(clock.tick - start, 60000u);
  EXPECT_LE(clock.tick - start, 61100u);
}

TEST_F(VoiceScriptTest, SleepEndsOnHaltNotOnAbort) {
  call.clock = &RealCallClock();
  std::string path = dir.Write("voice.zss", "Sleep(0)\nExit(0)\n");
  EmptyCache();
  prog = std::make_unique<TagTelBasic>(path, 5, &call, true);
  ASSERT_EQ(prog->InitRet(), 0);
  TagTelBasic *p = prog.get();
  EngineHooks().postQuit = [p](int) { p->SetQuit(true); };
  std::atomic<bool> done{false};
  auto t0 = std::chrono::steady_clock::now();
  std::thread runner([&] {
    p->RunLoop();
    done = true;
  });
  // The run loop clears the abort flag as it starts: raise it once the line is in Sleep(0).
  EXPECT_TRUE(zadiz_test::WaitUntil([&] { return p->CurrentIndex() == 0; }));
  call.SetAbort(true);  // what a reload raises
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // Raised until seen: a run loop that started late clears the flag it finds.
  while (!done.load()) {
    p->SetHalt(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  runner.join();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

// ---- SIP handlers -----------------------------------------------------------------------------

TEST_F(VoiceScriptTest, SipHandlersRunTheRegisteredFunction) {
  ASSERT_TRUE(Run(R"(function Pwd(acc, pwd, realm)
{
  pwd = acc + "-pw"
  realm = "example"
  return(7)
}
function Short(acc)
{
  return(1)
}
function Notify(a, b, c, d)
{
  return(1)
}
function Again(acc, pwd, realm)
{
  SetOnSipGetAccPwd(Pwd)
  return(3)
}
r = SetOnSipGetAccPwd(Again)
SetOnSipRegisterNotify(Notify)
SetOnSipGetAccPwdIp(Short)
)")) << echo;
  EXPECT_EQ(Int("r"), 0);
  prog->SetQuit(false);  // the script's Exit ended the run; a running line has no quit flag
  std::string a, b, c;
  // A handler may replace itself while it runs.
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), 3);
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), 7);
  EXPECT_EQ(a, "alice-pw");
  EXPECT_EQ(b, "example");
  EXPECT_EQ(NativeSipGetAccPwdIp("alice", a, b, c), -102);  // too few parameters
  EXPECT_EQ(NativeSipRegisterNotify("x", "y", 1, 2), 0);

  // A value that is not a function is accepted and refused when the event comes.
  ASSERT_TRUE(Run("x = 5\nSetOnSipGetAccPwd(x)\n")) << echo;
  EXPECT_EQ(NativeSipRegisterNotify("x", "y", 1, 2), -100);  // went with the first program
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), -101);
  // The registering program is gone: as if nothing were registered.
  prog.reset();
  EXPECT_EQ(NativeSipGetAccPwd("alice", a, b), -100);
  EXPECT_EQ(NativeSipRegisterNotify("x", "y", 1, 2), -100);
}

// ---- Pass-throughs ---------------------------------------------------------------------------

TEST_F(VoiceScriptTest, PassThroughConversionsAndOutputs) {
  ASSERT_TRUE(Run(R"(a = 0
b = 0
c = 0
addr = ""
port = 0
caller = "keep"
callee = "keep"
s1 = SetSigPara(2, 7)
s2 = SetSigPara(3, 7)
s3 = SetSigPara(1, "text")
n = 0
s4 = SetSigPara(1, n)
t1 = SetTones(249, 1, 2, 3, 4, 5, 6, 7, 8, 9)
t2 = SetTones(250, 1, 2, 3, 4, 5, 6, 7, 8, "ab")
l = GetLinkList(a, b, c)
a1 = a[1];
b1 = b[1];
c1 = c[1];
g = SipGetAccAddr("bob", "dom", addr, port)
i = ImSend(")" + std::string(100, 'x') +
                  R"(", 1, "body")
h = SetHangupCause(16)
ct = SetCallType(1)
d = SetDialOn(1, 9)
v = SetVolume(50, 3)
j = JoinConf("room", 0)
e = ExitConf()
rg = IsRinging(caller, callee)
)")) << echo;
  EXPECT_EQ(Int("s1"), 0);
  EXPECT_EQ(call.sigPara[1], 7);
  EXPECT_EQ(Int("s2"), -1);
  EXPECT_EQ(Int("s3"), 0);  // text form: the base accepts it
  EXPECT_EQ(Int("t1"), -1);
  EXPECT_EQ(Int("t2"), 0);
  ASSERT_EQ(call.tones.count(250), 1u);
  EXPECT_EQ(call.tones[250].v[9], 3);  // a slot parameter: a string gives its size
  EXPECT_EQ(call.tones.count(249), 0u);
  EXPECT_EQ(Int("l"), 2);
  EXPECT_EQ(Int("a1"), 4);
  EXPECT_EQ(Int("b1"), 0);
  EXPECT_EQ(Int("c1"), 8);
  EXPECT_EQ(Int("g"), 0);
  EXPECT_EQ(Text("addr"), "sip:bob");
  EXPECT_EQ(Int("port"), 999999);
  EXPECT_EQ(Int("i"), -100);
  EXPECT_EQ(Int("h"), 16);
  EXPECT_EQ(call.hangupCause, 16);
  EXPECT_EQ(Int("ct"), 1);
  EXPECT_EQ(Int("d"), 1);
  EXPECT_EQ(call.dialOn.load(), 1);
  EXPECT_EQ(call.dialOnValue, 9);
  EXPECT_EQ(call.volume[0], 50);
  EXPECT_EQ(Int("j"), -2);  // no conference registry on this call
  EXPECT_EQ(Int("e"), 0);
  EXPECT_EQ(Int("rg"), 1);  // the base rings with empty numbers ...
  EXPECT_EQ(Text("caller"), "");
}

TEST(VoiceCheckMode, CompilesWithoutATelephonyCall) {
  VoiceRowsRegistered();
  TempDir dir;
  TestCall call;  // not a telephony call object
  call.lineType = LINE_A_EX;
  std::string path = dir.Write("c.zss", "r = Play(\"x\")\nq = SelectLan(1)\nExit(0)\n");
  EmptyCache();
  TagTelBasic prog(path, 1, &call, true);
  ASSERT_EQ(prog.InitRet(), 0);
  TagTelBasic *p = &prog;
  EngineHooks().postQuit = [p](int) { p->SetQuit(true); };
  prog.RunLoop();
  EngineHooks().postQuit = nullptr;
  EXPECT_EQ(prog.FindValue("r")->ToInt(), -3);
  EXPECT_EQ(prog.FindValue("q")->ToInt(), 1);
}

}  // namespace
