// The board card as a line source, against the real zadiz-boardsim: lines, their call objects,
// the call states the board events store, failed devices and freeing lines.
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "tests/xms/SimBoard.h"

#include "virline/VirCard.h"
#include "tests/support/Process.h"
#include "xms/DjXmsCall.h"
#include "xms/XmsCard.h"
#include "xms/XmsCardInstall.h"
#include "xms/XmsLogOut.h"
#include "tests/support/ScopedHook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace zadiz_test;

TEST(XmsCard, LinesCarryBoardCallsThatFollowTheFarEnd) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  ASSERT_NE(sim.Ctl("fail-open 3").find("OK"), std::string::npos);
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim);
  TagXmsCard card(ctx);
  ASSERT_EQ(card.state, 0);
  ASSERT_EQ(card.telCount, 30);
  EXPECT_EQ(card.CreateLine(30, 30), nullptr);
  EXPECT_EQ(card.CreateLine(-1, 0), nullptr);

  std::vector<TagTelLine *> lines;
  for (int ch = 0; ch < card.telCount; ++ch) lines.push_back(card.CreateLine(ch, ch));
  TagTelLine *line0 = lines[0], *line3 = lines[3], *line5 = lines[5];
  EXPECT_STREQ(line0->name, "INTCH.CAS.1.0.0");
  EXPECT_STREQ(line5->call->name, "INTCH.CAS.1.0.5");
  EXPECT_EQ(line5->call->card, &card);
  EXPECT_EQ(line5->call->GetLineType(), LINE_DIG);
  EXPECT_EQ(line5->call->GetCallState(), CS_IDLE);
  EXPECT_EQ(line5->call->IsBlocked(), 0);
  auto *call5 = dynamic_cast<TagDjXmsCall *>(line5->call);
  ASSERT_NE(call5, nullptr);
  EXPECT_EQ(call5->Device(), card.Drive().Device(5));
  EXPECT_EQ(call5->Device()->call.load(), static_cast<TagXmsCallSink *>(call5));

  // The device that failed to open: its line is named "FailDev!" and its call is blocked.
  EXPECT_STREQ(line3->name, "FailDev!");
  EXPECT_STREQ(line3->call->name, "FailDev!");
  EXPECT_EQ(line3->call->IsBlocked(), 1);

  // The far end calls line 5 and hangs up: the event thread moves the call's state.
  ASSERT_NE(sim.Ctl("call 5 --from 1380000 --to 95555").find("OK"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return line5->call->GetCallState() == CS_RINGING; }));
  sim.Ctl("hangup 5");
  EXPECT_TRUE(WaitUntil([&] { return line5->call->GetCallState() == CS_DISCONNECTED; }));

  // A freed line's device no longer points to its call; events for it find no call.
  TagBaseDev *dev5 = call5->Device();
  card.FreeLine(line5);
  lines[5] = nullptr;
  EXPECT_EQ(dev5->call.load(), nullptr);
  ASSERT_NE(sim.Ctl("call 5 --from 1380001 --to 95556").find("OK"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return dev5->callInPending.load() == 1; }));
  for (TagTelLine *l : lines) card.FreeLine(l);
}

TEST(XmsCard, LinesFreedWhileTheFarEndCallsAreNeverReachedAfterwards) {
  // Calls arrive on every channel while the lines are made and freed again and again; the event
  // thread must never store into a freed call (the sanitizer build reports it if it does).
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim);
  TagXmsCard card(ctx);
  ASSERT_EQ(card.telCount, 30);
  std::atomic<bool> stop{false};
  std::thread farEnd([&] {
    for (int round = 0; !stop.load(); ++round)
      for (int ch = 0; ch < 30 && !stop.load(); ch += 3)
        sim.Ctl((round % 2 ? "hangup " : "call ") + std::to_string(ch));
  });
  for (int round = 0; round < 20; ++round) {
    std::vector<TagTelLine *> lines;
    for (int ch = 0; ch < card.telCount; ++ch) lines.push_back(card.CreateLine(ch, ch));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (TagTelLine *l : lines) card.FreeLine(l);
  }
  stop = true;
  farEnd.join();
  for (int ch = 0; ch < card.telCount; ++ch)
    EXPECT_EQ(card.Drive().Device(ch)->call.load(), nullptr);
}

TEST(XmsCard, NoBoardServerGivesACardWithoutLines) {
  auto quiet = QuietBoardMessages();
  BoardSimProcess sim;
  TagXmsContext ctx;
  ctx.cfg.serverAddr = "127.0.0.1";
  ctx.cfg.serverPort = sim.Port();
  ctx.cfg.userName = "zadiz";
  ctx.cfg.userPwd = "wrong";
  ctx.evtLog.SetFolder(sim.Dir() + "/Log");
  TagXmsCard card(ctx);
  EXPECT_EQ(card.state, -1);
  EXPECT_EQ(card.telCount, 0);
  std::string name;
  EXPECT_EQ(card.ChannelName(0, name), -1);
  EXPECT_EQ(card.CreateLine(0, 0), nullptr);
}

TEST(XmsCard, LineManagerNumbersBoardLinesFirstAndSeesTheFailedLineBlocked) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  ASSERT_NE(sim.Ctl("fail-open 3").find("OK"), std::string::npos);
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim);
  TempRunFolder run{TempRunFolder::kEnter};
  TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = 2\n");
  TempRunFolder::WriteFile("idle.zs", "a = 1\n");
  {
    struct CardTypes {
      ~CardTypes() { TagTelDrive::ClearCardTypes(); }
    } cardTypes;
    TagTelDrive::RegisterCardType(
        CARD_BOARD, "board", [&](const TagRunCfg *) { return std::make_unique<TagXmsCard>(ctx); });
    RegisterVirtualCard();
    TagRunCfg cfg;
    TagTelDrive drive("ZaDizRun.cfg", &cfg);
    ASSERT_EQ(drive.state.load(), 0);
    ASSERT_EQ(drive.LinesCount(), 32);
    int kind = -1;
    EXPECT_NE(dynamic_cast<TagDjXmsCall *>(drive.GetCall(29, &kind)), nullptr);
    EXPECT_EQ(kind, CARD_BOARD);
    drive.GetCall(30, &kind);
    EXPECT_EQ(kind, CARD_VIRTUAL);
    ASSERT_EQ(drive.LoadLine(3, "idle.zs", false), 0);
    ASSERT_EQ(drive.LoadLine(4, "idle.zs", false), 0);
    EXPECT_EQ(drive.IsBlocked(3), 1);
    EXPECT_EQ(drive.IsBlocked(4), 0);
    int ex = 0, in = 0, vir = 0, ip = 0;
    EXPECT_EQ(drive.CountLines(ex, in, vir, ip), 32);
    EXPECT_EQ(ex, 30);
    EXPECT_EQ(vir, 2);
  }
  // The lines were freed before the card closed the board: no device still points to a call.
  for (TagDspDev *dsp : ctx.pbx.Dsps())
    for (int i = 0; i < dsp->trunks.Count(); ++i) {
      EXPECT_EQ(dsp->trunks.At(i)->call.load(), nullptr);
      EXPECT_EQ(dsp->trunks.At(i)->openState.load(), i == 3 ? DEV_OPEN_FAILED : DEV_CLOSED);
    }
}
