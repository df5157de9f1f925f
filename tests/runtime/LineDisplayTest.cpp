// Scripts on real virtual lines of the line manager, with the display model installed as the
// application installs it: the display builtins, the statement display and the debugger.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "platform/Platform.h"
#include "linebuiltins/DisplayBuiltins.h"
#include "linebuiltins/PrintBuiltins.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "virline/VirCard.h"
#include "linebuiltins/VoiceBuiltins.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

using zadiz_test::TempRunFolder;
using zadiz_test::WaitUntil;

namespace {

// The line manager with `lines` virtual lines and the display model, both from ZaDizRun.cfg.
struct Platform {
  TagRunCfg cfg;
  std::unique_ptr<TagTelDrive> drive;
  std::unique_ptr<TagMonitor> monitor;

  Platform(int lines, const std::string &assignments, const std::string &dispSente) {
    TempRunFolder::WriteFile("ZaDizRun.cfg", "VIR_LINES_NUM = " + std::to_string(lines) +
                                                 "\nLOAD_DELAY = 5\nSOUND_DEVICE = null\n"
                                                 "IS_DISP_SENTE = " +
                                                 dispSente + "\n" + assignments);
    RegisterVirtualCard();
    drive = std::make_unique<TagTelDrive>("ZaDizRun.cfg", &cfg);
    TagMonitorSettings s;
    s.dispSente = cfg.isDispSente;
    monitor = std::make_unique<TagMonitor>(drive->LinesCount(), s);
    SetCurrentMonitor(monitor.get());
    EXPECT_TRUE(drive->StartMainRunThread("ZaDizRun.cfg"));
    EXPECT_TRUE(WaitUntil([&] { return drive->LoadedLinesCount() == lines; }));
  }
  ~Platform() {
    drive->CloseAllTelLine();
    drive.reset();
    monitor.reset();
  }
  // One refresh of the model, as the application's timer does it.
  void Refresh() {
    monitor->RefreshActivity([](int) { return TagLineActivity{}; });
  }
  std::string Cell(int line, int field) { return monitor->GetText(line, field); }
  // Runs fn on the line's program while the line manager keeps it.
  void With(int line, const std::function<void(TagTelBasic &)> &fn) {
    drive->WithProgram(line, [&](TagTelBasic *p) {
      ASSERT_NE(p, nullptr);
      fn(*p);
    });
  }
};

struct LineDisplayTest : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  static void SetUpTestSuite() {
    RegisterVoiceBuiltins();
    RegisterDisplayBuiltins();
    RegisterPrintBuiltins();
  }
  void SetUp() override { SetLogLevel(0); }
};

}  // namespace

TEST_F(LineDisplayTest, DisplayBuiltinsWriteTheirLinesCellsAndColours) {
  TempRunFolder::WriteFile(
      "a.zs",
      "r0 = DispInfo(0, \"hello\")\n"
      "r2 = DispInfo(2, 42)\n"
      "r3 = DispInfo(3, \"nowhere\")\n"
      "rs = DispInfo(-4, \"script cell\")\n"
      "c1 = SetDispColor(2, 14)\n"
      "c2 = SetDispColor(20, 4)\n"
      "m = SetDispKeys(2)\n"
      "k0 = PcSetKeys(0, \"123456789012345678901234\")\n"
      "k1 = PcSetKeys(1, 5678)\n"
      "Print(\"\" + r0 + \",\" + r2 + \",\" + r3 + \",\" + rs + \",\" + c1 + \",\" + c2 + "
      "\",\" + m + \",\" + k0 + \",\" + k1)\n"
      "Sleep(0)\n");
  TempRunFolder::WriteFile("b.zs", "Sleep(0)\n");
  Platform p(2, "0 = a.zs\n1 = b.zs\n", "YES");
  ASSERT_TRUE(WaitUntil([] { return !TempRunFolder::ReadFile("_stdout0.txt").empty(); }));
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout0.txt"), "0,0,-1,0,0,0,2,0,0");
  EXPECT_EQ(p.Cell(0, kFieldUser1), "hello");
  EXPECT_EQ(p.Cell(0, kFieldUser2), "");
  EXPECT_EQ(p.Cell(0, kFieldUser3), "42");
  EXPECT_EQ(p.Cell(0, kFieldScript), "script cell");
  // 20 keeps the earlier foreground; the user colours reach fields 5 to 7 only.
  TagColourPair user = p.monitor->GetColourIndices(0, kFieldUser2);
  EXPECT_EQ(user.fg, kColGreen);
  EXPECT_EQ(user.bg, kColRed);
  TagCellColours drawn = p.monitor->GetColours(0, kFieldUser3);
  EXPECT_EQ(drawn.fg, kColourTable[kColGreen]);
  EXPECT_EQ(drawn.bg, kColourTable[kColRed]);
  EXPECT_EQ(p.monitor->GetColourIndices(1, kFieldUser1).bg, kColWhite);
  // The script's own keys mode masks (at most 20 stars); the other line still shows its keys.
  EXPECT_EQ(p.monitor->GetKeysMode(0), kKeysMasked);
  EXPECT_EQ(p.Cell(0, kFieldKeys), std::string(20, '*'));
  EXPECT_EQ(p.Cell(1, kFieldKeys), "5678");
}

TEST_F(LineDisplayTest, StatementDisplayShowsTheRunningStatementByMode) {
  struct Case {
    const char *mode;
    const char *shown;
  };
  const Case cases[] = {
      {"YES", "Sleep(0)  // waiting here"},
      {"NOTE", " waiting here"},
      {"NO", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    TempRunFolder::WriteFile("s.zs", "n = 1\nPrint(\"up\")\nSleep(0)  // waiting here\n");
    Platform p(1, "0 = s.zs\n", c.mode);
    ASSERT_TRUE(WaitUntil([] { return TempRunFolder::ReadFile("_stdout0.txt") == "up"; }));
    if (*c.shown) {
      // The line sleeps in its last statement; the next refresh shows it.
      EXPECT_TRUE(WaitUntil([&] {
        p.Refresh();
        return p.Cell(0, kFieldRunInfo) == c.shown;
      })) << p.Cell(0, kFieldRunInfo);
    } else {
      // The line has reached its last statement without a word to the model.
      ASSERT_TRUE(WaitUntil([&] {
        int index = -1;
        p.With(0, [&](TagTelBasic &prog) { index = prog.CurrentIndex(); });
        return index == 2;
      }));
      p.Refresh();
      EXPECT_EQ(p.Cell(0, kFieldRunInfo), "");
    }
  }
}

TEST_F(LineDisplayTest, DebuggerStopsStepsThroughBracesAndBreaksInFunctionsOnALine) {
  TempRunFolder::WriteFile("d.zs",
                           "function f(a)\n"
                           "{\n"
                           "b = a + 1\n"
                           "return(b)\n"
                           "}\n"
                           "n = 0\n"
                           "while (1)\n"
                           "{\n"
                           "n = f(n)\n"
                           "}\n");
  Platform p(1, "0 = d.zs\n", "NO");
  // A breakpoint on the function's "b = a + 1" stops the line there.
  TagTelBasic *func = nullptr;
  int bodyIndex = -1;
  p.With(0, [&](TagTelBasic &prog) {
    func = prog.FindFunction("f");
    ASSERT_NE(func, nullptr);
    for (int i = 0; i < func->StatementCount(); ++i)
      if (func->Statement(i)->text == "b = a + 1") bodyIndex = i;
    ASSERT_GE(bodyIndex, 0);
    func->SetBreakpoint(bodyIndex, true);
  });
  ASSERT_TRUE(WaitUntil([&] {
    bool stopped = false;
    p.With(0, [&](TagTelBasic &prog) {
      stopped = prog.GetPause() && func->CurrentIndex() == bodyIndex;
    });
    return stopped;
  }));

  // Stepping from there visits every statement of the loop, braces included.
  std::set<std::string> seen;
  p.With(0, [&](TagTelBasic &prog) {
    prog.ClearBreakpoints();
    for (int step = 0; step < 12; ++step) {
      const int fi = func->CurrentIndex();
      if (fi >= 0) seen.insert("f:" + func->Statement(fi)->text);
      const int mi = prog.CurrentIndex();
      if (fi < 0 && mi >= 0) seen.insert(prog.Statement(mi)->text);
      const int before = fi * 1000 + mi;
      prog.RequestStep();
      WaitUntil([&] { return func->CurrentIndex() * 1000 + prog.CurrentIndex() != before; },
                std::chrono::seconds(2));
    }
  });
  EXPECT_TRUE(seen.count("f:return(b)")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count("f:}") || seen.count("f:{")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count("{")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count("}")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count("n = f(n)")) << ::testing::PrintToString(seen);
  p.With(0, [](TagTelBasic &prog) { prog.SetPause(false); });
}
