// The line manager in-process: numbering over cards, LinesList.txt, statistics, reload and close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/EngineBuiltins.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "platform/Platform.h"
#include "linebuiltins/PrintBuiltins.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "virline/VirCard.h"
#include "runtime/ZsCall.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

using zadiz_test::TempRunFolder;

using zadiz_test::WaitUntil;

namespace {

// A board card whose channels carry the given line types.
class FakeBoardCard : public TagZsCard {
public:
  // Each entry of the vector becomes one channel, so telCount equals its size: UseBoard with 30
  // LINE_A_EX entries gives a board of 30 lines.
  explicit FakeBoardCard(std::vector<uint8_t> types) : types_(std::move(types)) {
    telCount = static_cast<int>(types_.size());
  }
  // Out-of-range channels give -1; the others are named "Board.<ch>", the names the drive's lines
  // then carry (Line(0) is "Board.0").
  int ChannelName(int ch, std::string &name) override {
    if (ch < 0 || ch >= telCount) return -1;
    name = "Board." + std::to_string(ch);
    return 0;
  }

protected:
  // The line type of channel ch is taken from the vector at that index; the second argument is not
  // used.
  TagZsCall *NewCall(int ch, int) override {
    auto *call = new TagZsCall;
    call->lineType = types_[size_t(ch)];
    return call;
  }

private:
  std::vector<uint8_t> types_;
};

// The board's kind as the board lines register it.
constexpr int CARD_BOARD = 1;

// Board lines of the given types, numbered before the virtual lines.
void UseBoard(std::vector<uint8_t> types) {
  // Clearing first drops the virtual card registered in SetUp, so the board registers ahead of it
  // and its lines are numbered first; the virtual card is then registered again after it.
  TagTelDrive::ClearCardTypes();
  // The lambda keeps its own copy of the types, so each drive built later in the test gets a fresh
  // FakeBoardCard with the same channels.
  TagTelDrive::RegisterCardType(
      CARD_BOARD, "board",
      [types](const TagRunCfg *) { return std::make_unique<FakeBoardCard>(types); }, "PhyCard");
  RegisterVirtualCard();
}

// WaitRing( and Hangup( through the base call object, so that a script can hold a connected call.
template <int (*Op)(TagZsCall &)>
class CallOp : public TagOper {
public:
  // root_ is the running program; Execute applies Op to that program's call object each time the
  // builtin runs.
  explicit CallOp(TagTelBasic *root) : root_(root) {}
  int32_t Execute() override { return Op(*static_cast<TagZsCall *>(root_->Call())); }

private:
  TagTelBasic *root_;
};
int DoWaitRing(TagZsCall &c) { return c.WaitRing(0); }

// The run folder is entered, so the relative names used below (ZaDizRun.cfg, _stdout<n>.txt,
// LinesList.txt) all resolve inside it.
struct TelDriveTest : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  TagRunCfg cfg;
  static void SetUpTestSuite() {
    RegisterPrintBuiltins();
    // Registered once per suite: every script in these tests runs this WaitRing( instead of the
    // built-in one.
    OverrideBuiltin("WaitRing(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
      return std::make_unique<CallOp<DoWaitRing>>(ctx.root);
    });
  }
  void SetUp() override {
    SetLogLevel(0);
    // TearDown clears all card types, so each test starts with the virtual card alone, and
    // UseBoard rebuilds the order when a board is wanted.
    RegisterVirtualCard();
  }
  void TearDown() override { TagTelDrive::ClearCardTypes(); }
};

}  // namespace

TEST_F(TelDriveTest, BoardLinesFirstThenVirtualGetCallKindsAndLimit) {
  // 30 board lines plus VIR_LINES_NUM 2 gives 32 lines: 0 to 29 on the board, 30 and 31 virtual.
  UseBoard(std::vector<uint8_t>(30, LINE_A_EX));
  TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 2\nLANGUAGE_TYPE = English\n");
  {
    TagTelDrive drive("ZaDizRun.cfg", &cfg);
    ASSERT_EQ(drive.state.load(), 0);
    ASSERT_EQ(drive.LinesCount(), 32);
    EXPECT_STREQ(drive.Line(0)->name, "Board.0");
    EXPECT_STREQ(drive.Line(31)->name, "VirtualLine1#");
    int kind = -1;
    EXPECT_EQ(drive.GetCall(31, &kind), drive.Line(31)->call);
    EXPECT_EQ(kind, CARD_VIRTUAL);
    EXPECT_EQ(drive.GetCall(29, &kind), drive.Line(29)->call);
    EXPECT_EQ(kind, CARD_BOARD);
    // One past the last line, or a negative number, gives no call, and the kind is reset to
    // CARD_NONE.
    EXPECT_EQ(drive.GetCall(32, &kind), nullptr);
    EXPECT_EQ(kind, CARD_NONE);
    EXPECT_EQ(drive.GetCall(-1, &kind), nullptr);
    EXPECT_EQ(drive.Line(31)->call->lineNo, 31);
    EXPECT_EQ(drive.Line(31)->call->card, drive.Card(CARD_VIRTUAL));
  }
  // TOTAL_LINES_NUM hides the lines beyond it; destruction still frees all 32 (leak check).
  TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 2\nTOTAL_LINES_NUM = 10\n");
  // With TOTAL_LINES_NUM 10, LinesCount is 10, Line(10) is null and LinesList.txt reports 10,
  // although all 32 lines are built.
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  EXPECT_EQ(drive.LinesCount(), 10);
  EXPECT_EQ(drive.Line(10), nullptr);
  EXPECT_EQ(TempRunFolder::ReadFile("LinesList.txt").rfind("linesCount: 10\n", 0), 0u);
}

// Zero virtual lines leave nothing to run, so Run fails with -1; a negative count still yields one
// line; without LANGUAGE_TYPE the names are Chinese.
TEST_F(TelDriveTest, VirtualLineCountAndNames) {
  struct Case {
    const char *cfg;
    int lines;
    const char *firstName;
  } cases[] = {
      {"VIR_LINES_NUM = 0\n", 0, nullptr},
      {"VIR_LINES_NUM = -3\n", 1, "虚拟线路0#"},
      {"VIR_LINES_NUM = 3\nLANGUAGE_TYPE = English\n", 3, "VirtualLine0#"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cfg);
    TempRunFolder::WriteFile("ZaDizRun.cfg", c.cfg);
    TagTelDrive drive("ZaDizRun.cfg", &cfg);
    ASSERT_EQ(drive.LinesCount(), c.lines);
    if (c.firstName) {
      EXPECT_STREQ(drive.Line(0)->name, c.firstName);
    }
    if (c.lines == 0) {
      EXPECT_EQ(drive.Run("ZaDizRun.cfg"), -1);
    }
  }
}

// The list gives the count, a block of lines for each card, then each type's range with its size,
// e.g. "0-1 = A_EX (2)" for the two board lines.
TEST_F(TelDriveTest, LinesListGroupsByTypeInKeyOrder) {
  UseBoard({LINE_A_EX, LINE_A_EX});
  TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 1\nLANGUAGE_TYPE = English\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  EXPECT_EQ(TempRunFolder::ReadFile("LinesList.txt"),
            "linesCount: 3\n"
            "Line  Type  Name\n"
            "------------------------------------\n"
            "     0  A_EX  Board.0\n"
            "     1  A_EX  Board.1\n"
            "------------------------------------\n"
            "     2  VIR   VirtualLine0#\n"
            "==============================================\n"
            "Lines by type:\n"
            "0-1 = A_EX (2)\n"
            "2-2 = VIR  (1)\n"
            "==============================================\n");
}

// Seven board lines plus one virtual make 8; the four groups take 2+1+1+2 = 6 of them, so two
// lines belong to no group.
TEST_F(TelDriveTest, StatisticsGroupLineTypes) {
  UseBoard({LINE_A_EX, LINE_DIG, LINE_A_IN, LINE_REC, LINE_SIP, 9, 200});
  TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 1\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  int ex, in, vir, ip;
  EXPECT_EQ(drive.CountLines(ex, in, vir, ip), 8);
  EXPECT_EQ((std::vector<int>{ex, in, vir, ip}), (std::vector<int>{2, 1, 1, 2}));

  const int states[] = {CS_CONNECTED, CS_OUTGOING,  CS_CONNECTED, CS_CONNECTED,
                        CS_OUTGOING,  CS_CONNECTED, CS_CONNECTED, CS_CONNECTED};
  for (int i = 0; i < 8; ++i) drive.Line(i)->call->SetCallState(states[i]);
  // ex, in and vir were 2, 1 and 1 and come back as 1, 1 and 1, so they are overwritten, while ip
  // goes from 5 to 6.
  ip = 5;  // only added to
  EXPECT_EQ(drive.CountConnected(ex, in, vir, ip), 4);
  EXPECT_EQ((std::vector<int>{ex, in, vir, ip}), (std::vector<int>{1, 1, 1, 6}));
  // CountCalling adds as well: each of ex and ip goes from 1 to 2, one per outgoing line.
  ex = 1, ip = 1;
  EXPECT_EQ(drive.CountCalling(ex, ip), 2);
  EXPECT_EQ(ex, 2);
  EXPECT_EQ(ip, 2);

  // Without programs a line is neither blocked nor talking.
  int sec = 0;
  int64_t startTime = 0;
  EXPECT_EQ(drive.IsBlocked(0), -1);
  EXPECT_EQ(drive.IsBlocked(99), -1);
  EXPECT_FALSE(drive.GetTalkTime(0, sec, startTime));
  EXPECT_EQ(drive.LoadLine(0, "none.zs", false), -2);  // built here, check-only
  // Setting the call's blocked flag by hand is enough for IsBlocked to report 1 and for
  // GetTalkTime to report from the connect time.
  drive.Line(0)->call->blocked.store(1);
  EXPECT_EQ(drive.IsBlocked(0), 1);
  EXPECT_TRUE(drive.GetTalkTime(0, sec, startTime));
  EXPECT_GE(sec, 0);
  EXPECT_EQ(startTime, drive.Line(0)->call->GetConnectTime());
}

TEST_F(TelDriveTest, OverlappingAssignmentsFailConstruction) {
  TempRunFolder::WriteFile("ZaDizRun.cfg", "5-7 = a.zs\n6 = b.zs\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  EXPECT_EQ(drive.state.load(), -100);
  EXPECT_EQ(drive.Card(CARD_VIRTUAL), nullptr);
  EXPECT_EQ(drive.LinesCount(), 0);
}

TEST_F(TelDriveTest, ReloadWaitsForAConnectedCallToEnd) {
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n0 = talk.zs\n1 = idle.zs\n");
  TempRunFolder::WriteFile("talk.zs",
                           "WaitRing(1)\nwhile (1)\n{\nPrint(\"old \")\nSleep(0.02)\n}\n");
  TempRunFolder::WriteFile("idle.zs", "Print(\"idle1 \")\nSleep(0.02)\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  ASSERT_TRUE(drive.StartMainRunThread("ZaDizRun.cfg"));
  ASSERT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("_stdout0.txt").rfind("old ", 0) == 0 &&
           TempRunFolder::ReadFile("_stdout1.txt").rfind("idle1 ", 0) == 0;
  }));
  EXPECT_EQ(drive.Line(0)->call->GetCallState(), CS_CONNECTED);
  EXPECT_EQ(drive.LoadedLinesCount(), 2);

  TempRunFolder::WriteFile("talk.zs", "Print(\"new \")\nSleep(0.02)\n");
  TempRunFolder::WriteFile("idle.zs", "Print(\"idle2 \")\nSleep(0.02)\n");
  ASSERT_TRUE(drive.StartReload());
  // The idle line is rebuilt; the talking one keeps its program and counts as waiting.
  ASSERT_TRUE(
      WaitUntil([] { return TempRunFolder::ReadFile("_stdout1.txt").rfind("idle2 ", 0) == 0; }));
  EXPECT_EQ(drive.CountWaitingReload(), 1);
  SleepMs(200);
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout0.txt").rfind("old old ", 0), 0u);

  // Ending the call lets the waiting reload apply; the new program's output starts _stdout0.txt
  // afresh, so it begins with "new ".
  drive.Line(0)->call->Hangup();
  ASSERT_TRUE(
      WaitUntil([] { return TempRunFolder::ReadFile("_stdout0.txt").rfind("new ", 0) == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return drive.CountWaitingReload() == 0; }));
}

// bad.zs does not compile, yet all three lines count as loaded; closing must wake the two lines
// held in Sleep(0) so that OnSysQuit prints "bye".
TEST_F(TelDriveTest, CloseStopsScriptsAndRunsOnSysQuit) {
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "VIR_LINES_NUM = 3\nLOAD_DELAY = 5\n0-1 = wait.zs\n2 = bad.zs\n");
  TempRunFolder::WriteFile("wait.zs", "Print(\"up \")\nSleep(0)\nOnSysQuit()\nPrint(\"bye\")\n");
  TempRunFolder::WriteFile("bad.zs", "x = (\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  ASSERT_TRUE(drive.StartMainRunThread("ZaDizRun.cfg"));
  ASSERT_TRUE(WaitUntil([] { return TempRunFolder::ReadFile("_stdout1.txt") == "up "; }));
  ASSERT_TRUE(WaitUntil([&] { return drive.LoadedLinesCount() == 3; }));
  int ret = 0;
  drive.WithProgram(2, [&](TagTelBasic *p) { ret = p ? p->InitRet() : 99; });
  EXPECT_EQ(ret, -2);
  uint32_t start = GetTickCount32();
  drive.CloseAllTelLine();
  // The whole close has to take under three seconds.
  EXPECT_LT(int(GetTickCount32() - start), 3000);
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout0.txt"), "up bye");
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout1.txt"), "up bye");
  for (int i = 0; i < 3; ++i) drive.WithProgram(i, [](TagTelBasic *p) { EXPECT_EQ(p, nullptr); });
}

namespace {

// A line type the platform does not ship, registered from here alone: its card, its calls and
// its kind number.
constexpr int kStandInKind = 7;

// StandInCard has one line more than VIR_LINES_NUM (two here), named "Web<ch>", and every one of
// its calls is LINE_VOIP.
class StandInCard : public TagZsCard {
public:
  explicit StandInCard(int lines) { telCount = lines; }
  int ChannelName(int ch, std::string &name) override {
    if (ch < 0 || ch >= telCount) return -1;
    name = "Web" + std::to_string(ch);
    return 0;
  }

protected:
  TagZsCall *NewCall(int, int) override {
    auto *call = new TagZsCall;
    call->lineType = LINE_VOIP;
    return call;
  }
};

}  // namespace

TEST_F(TelDriveTest, AStandInLineTypeIsNumberedInRegistrationOrderAndRunsAScript) {
  UseBoard({LINE_A_EX});
  TagTelDrive::RegisterCardType(kStandInKind, "web", [](const TagRunCfg *cfg) {
    return std::make_unique<StandInCard>(cfg->virLinesNum + 1);
  });
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "VIR_LINES_NUM = 1\nLOAD_DELAY = 5\n3 = hello.zs\n");
  zadiz_test::TempRunFolder::WriteFile("hello.zs", "Print(\"hello \")\nSleep(0.02)\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  ASSERT_EQ(drive.LinesCount(), 4);
  ASSERT_EQ(drive.Cards().size(), 3u);
  const int firsts[] = {0, 1, 2}, counts[] = {1, 1, 2};
  const char *names[] = {"board", "virtual", "web"};
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(drive.Cards()[c].firstLine, firsts[c]);
    EXPECT_EQ(drive.Cards()[c].lines, counts[c]);
    EXPECT_EQ(drive.Cards()[c].name, names[c]);
  }
  int kind = -1;
  EXPECT_EQ(drive.GetCall(3, &kind), drive.Line(3)->call);
  EXPECT_EQ(kind, kStandInKind);
  EXPECT_EQ(drive.Card(kStandInKind), drive.Line(3)->card);
  EXPECT_STREQ(drive.CardName(3), "web");
  EXPECT_STREQ(drive.CardName(4), "-");
  int ex, in, vir, ip;
  EXPECT_EQ(drive.CountLines(ex, in, vir, ip), 4);
  EXPECT_EQ((std::vector<int>{ex, in, vir, ip}), (std::vector<int>{1, 0, 1, 2}));
  std::string list = zadiz_test::TempRunFolder::ReadFile("LinesList.txt");
  EXPECT_NE(list.find("     3  VOIP  Web1\n"), std::string::npos) << list;
  EXPECT_NE(list.find("2-3 = VOIP (2)\n"), std::string::npos) << list;

  ASSERT_TRUE(drive.StartMainRunThread("ZaDizRun.cfg"));
  EXPECT_TRUE(WaitUntil(
      [] { return zadiz_test::TempRunFolder::ReadFile("_stdout3.txt").rfind("hello ", 0) == 0; }));
}

TEST_F(TelDriveTest, ReloadStartsFailedLinesAndRefusesABrokenConfiguration) {
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n0 = s.zs\n");
  zadiz_test::TempRunFolder::WriteFile("s.zs", "x = (\n");
  TagTelDrive drive("ZaDizRun.cfg", &cfg);
  ASSERT_TRUE(drive.StartMainRunThread("ZaDizRun.cfg"));
  ASSERT_TRUE(WaitUntil([&] { return drive.LoadedLinesCount() == 1; }));

  zadiz_test::TempRunFolder::WriteFile("s.zs", "Print(\"fixed \")\nSleep(0)\n");
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n0-1 = s.zs\n");
  std::string report;
  ASSERT_TRUE(drive.StartReload(&report));
  EXPECT_EQ(report, "reloading 2 lines");
  for (const char *out : {"_stdout0.txt", "_stdout1.txt"})
    EXPECT_TRUE(WaitUntil([&] { return zadiz_test::TempRunFolder::ReadFile(out) == "fixed "; }))
        << out;
  drive.WaitReloadApplied();

  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 3\n0-1 = s.zs\n1 = t.zs\n");
  EXPECT_FALSE(drive.StartReload(&report));
  EXPECT_EQ(report,
            "the running configuration stays: Error : ZaDizRun.Cfg : lines overlap (line 1)");
  EXPECT_EQ(drive.LinesCount(), 2);
  EXPECT_EQ(cfg.virLinesNum, 2);
}

TEST_F(TelDriveTest, BusyRunningLinesDoNotHoldBackTheStartOfOthers) {
  // The process stays above the headroom threshold, as it does with lines running busy scripts:
  // without an end to the wait, every line would wait its whole bound (two minutes and more).
  TagTelDrive::SetCpuSampler([] { return 180; });
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "VIR_LINES_NUM = 6\nLOAD_DELAY = 5\n0-5 = up.zs\n");
  zadiz_test::TempRunFolder::WriteFile("up.zs", "Print(\"up\")\nSleep(0)\n");
  {
    // The inner scope destroys the drive before the sampler is restored, so the stub is in place
    // for the drive's whole life.
    TagTelDrive drive("ZaDizRun.cfg", &cfg);
    ASSERT_TRUE(drive.StartMainRunThread("ZaDizRun.cfg"));
    EXPECT_TRUE(WaitUntil(
        [] {
          for (int i = 0; i < 6; ++i)
            if (zadiz_test::TempRunFolder::ReadFile("_stdout" + std::to_string(i) + ".txt") != "up")
              return false;
          return true;
        },
        std::chrono::seconds(30)));
  }
  TagTelDrive::SetCpuSampler(nullptr);
}
