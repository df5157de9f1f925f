// The operator's window, driven as an operator would on Qt's offscreen platform: the platform
// runs in this process on a temporary run folder, with its real line manager and scripts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "app/Families.h"
#include "console/DebugPages.h"
#include "engine/TagTelBasic.h"
#include "console/MainWindow.h"
#include "monitor/Monitor.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"
#include "virline/VirCard.h"
#include "tests/support/Process.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/WaitUntil.h"

using namespace zadiz_test;

// Qt's font caches live as long as the application, which the test program never ends.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:QFontEngine\n";
}

namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "test_console";
  static char *argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  // The screenshots for the manual are taken on a real display (Xvfb); tests draw offscreen.
  if (!std::getenv("ZADIZ_SCREENSHOT_DIR")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(argc, argv);  // lives as long as the test program
}

// Waits for cond while the window's events (its refresh timer among them) are handled.
bool Pump(const std::function<bool()> &cond,
          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return WaitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        return cond();
      },
      limit);
}

QString Cell(QTableWidget *grid, int row, int col) {
  QTableWidgetItem *item = grid->item(row, col);
  return item ? item->text() : QString();
}

// The colour the grid painted in a cell, away from its text.
QColor PaintedBackground(QTableWidget *grid, int row, int col) {
  QImage image = grid->viewport()->grab().toImage();
  QRect r = grid->visualRect(grid->model()->index(row, col));
  return image.pixelColor(r.right() - 3, r.bottom() - 2);
}

class Console : public ::testing::Test {
protected:
  void Start(const std::string &cfg) {
    EnsureApplication();
    static const bool registered = (RegisterAllBuiltinFamilies(), RegisterVirtualCard(), true);
    (void)registered;
    GetRunCfg() = TagRunCfg{};  // every test starts from the defaults
    app_ = std::make_unique<TagWindowApp>();
    ASSERT_EQ(app_->Begin(), -1);
    form_ = std::make_unique<TForm1>(*app_);
    (void)cfg;
  }
  void TearDown() override {
    if (form_) {
      form_->ExitPlatform();
      QApplication::processEvents();
      app_->Finish();
      form_.reset();
    }
    app_.reset();
  }
  TempRunFolder dir_{TempRunFolder::kEnter, "zadiz-console"};
  std::unique_ptr<TagWindowApp> app_;
  std::unique_ptr<TForm1> form_;
};

constexpr const char *kLoop = "n = 0\nwhile (1)\n{\n  n = n + 1\n  Sleep(0.04)\n}\n";

TEST_F(Console, GridShowsEveryLineKeysReachPcGetKeysAndTrayTurnsRedWhenAScriptStops) {
  dir_.Write("ZaDizRun.cfg",
             "VIR_LINES_NUM = 4\nCOL_GROUP_NUM = 2\nLANGUAGE_TYPE = English\nTITLE1 = Caller\n"
             "SOUND_DEVICE = null\nLOAD_DELAY = 5\nDISP_DELAY = 100\n"
             "0 = info.zs\n1 = keys.zs\n2 = loop.zs\n3 = stops.zs\n");
  dir_.Write("info.zs", std::string("DispInfo(0, \"hello\")\nSetDispColor(1, 14)\n") + kLoop);
  dir_.Write("keys.zs", std::string("k = \"\"\nr = PcGetKeys(k, 3, 30)\nPrint(k)\n") + kLoop);
  dir_.Write("loop.zs", kLoop);
  dir_.Write("stops.zs", "// nothing to do: the script ends at once\n");
  Start("");
  QTableWidget *grid = form_->LineGrid();
  ASSERT_TRUE(Pump([&] {
    return Cell(grid, 0, 2) == "Running" && Cell(grid, 0, 10) == "Running" &&
           Cell(grid, 1, 2) == "Running";
  }));

  // Two groups per row: 16 columns, 2 rows, titles repeated per group.
  EXPECT_EQ(grid->columnCount(), 16);
  EXPECT_EQ(grid->rowCount(), 2);  // 4 lines, 2 per row
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Line");
  EXPECT_EQ(grid->horizontalHeaderItem(8)->text(), "Line");
  EXPECT_EQ(grid->horizontalHeaderItem(13)->text(), "Caller");
  EXPECT_EQ(form_->LineCountText(), "Lines:4: Ex:0, In:0, Vir:4, Ip:0");

  // Every line's fields: line 1 is the second group of row 0, line 2 the first of row 1.
  ASSERT_TRUE(Pump([&] { return Cell(grid, 0, 5) == "hello"; })) << Cell(grid, 0, 5).toStdString();
  struct {
    int row, col;
    QString text;
  } cells[] = {
      {0, 1, "info.zs"},  {0, 2, "Running"}, {0, 9, "keys.zs"},
      {0, 10, "Running"}, {1, 1, "loop.zs"}, {1, 2, "Running"},
  };
  for (auto &c : cells) EXPECT_EQ(Cell(grid, c.row, c.col), c.text) << c.row << "," << c.col;
  EXPECT_TRUE(Cell(grid, 0, 0).startsWith("0 : ")) << Cell(grid, 0, 0).toStdString();
  EXPECT_TRUE(Cell(grid, 1, 0).startsWith("2 : "));
  ASSERT_TRUE(Pump([&] {
    return Cell(grid, 1, 4).contains("Sleep(0.04)") || Cell(grid, 1, 4).contains("n = n + 1");
  })) << "the statement being run shows in Run Info";

  // Cells are painted in the line's colours: SetDispColor(1, 14) gives the user fields a
  // yellow background, the status area of an idle running line stays white.
  form_->Timer1Timer();
  EXPECT_EQ(PaintedBackground(grid, 0, 5), QColor(255, 255, 0));
  EXPECT_EQ(PaintedBackground(grid, 0, 2), QColor(255, 255, 255));

  // Keys typed into line 1's Keys cell reach its PcGetKeys.
  form_->SelectLineCell(1, kFieldKeys);
  QTest::keyClicks(grid, "42#");
  ASSERT_TRUE(Pump([&] { return dir_.Read("_stdout1.txt").find("42") != std::string::npos; }))
      << dir_.Read("_stdout1.txt");

  // Line 3's script has stopped: the tray is red with its warning. Made normal by hand, the
  // next refresh turns it red again, since the line is still stopped.
  ASSERT_TRUE(Pump([&] { return form_->TrayColour() == kTrayRed; }))
      << Cell(grid, 1, 10).toStdString();
  EXPECT_EQ(form_->TrayTip(), "Err: Lines Block or Quit!");
  EXPECT_EQ(Cell(grid, 1, 10), "End");
  form_->Blue1Click();
  EXPECT_EQ(form_->TrayColour(), kTrayNormal);
  EXPECT_EQ(form_->TrayTip(), "Corvane CTI Server");
  form_->Timer1Timer();
  EXPECT_EQ(form_->TrayColour(), kTrayRed);
}

TEST_F(Console, ChineseMenusAndDebugMenuFollowTheConfiguration) {
  dir_.Write("ZaDizRun.cfg",
             "VIR_LINES_NUM = 1\nSOUND_DEVICE = null\nIS_DISP_SENTE = 2\n"
             "LOAD_DELAY = 5\nDISP_DELAY = 100\n");
  Start("");
  EXPECT_EQ(form_->windowTitle(), "Corvane语音系统 运行平台");
  EXPECT_EQ(form_->LineGrid()->horizontalHeaderItem(2)->text(), "状态");
  EXPECT_FALSE(form_->DebugEnabled()) << "debugging needs IS_DISP_SENTE = 1";
  form_->ToggleStatusArea();
  EXPECT_FALSE(form_->StatusAreaVisible());
  auto *entry = form_->findChild<QAction *>("N14");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "显示状态区(&A)");
}

// The window's texts are English in the code and Chinese through its compiled translation: each
// language shows its own captions, menus and tray tip, and a form of one language after a form of
// the other keeps nothing of it.
TEST_F(Console, CaptionsFollowTheLanguage) {
  const struct {
    const char *language;
    QString title, fileMenu, exit, trayTip;
  } cases[] = {
      {"Chinese", "Corvane语音系统 运行平台", "文件(&F)", "退出(&X)", "Corvane语音平台"},
      {"English", "Corvane CTI Server", "&File", "E&xit", "Corvane CTI Server"},
      {"Chinese", "Corvane语音系统 运行平台", "文件(&F)", "退出(&X)", "Corvane语音平台"},
  };
  for (const auto &c : cases) {
    dir_.Write("ZaDizRun.cfg",
               std::string("VIR_LINES_NUM = 1\nSOUND_DEVICE = null\n") +
                   "LOAD_DELAY = 5\nDISP_DELAY = 100\nLANGUAGE_TYPE = " + c.language + "\n");
    Start("");
    EXPECT_EQ(form_->windowTitle(), c.title) << c.language;
    auto *file = form_->findChild<QMenu *>("F1");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), c.fileMenu) << c.language;
    auto *exit = form_->findChild<QAction *>("X1");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), c.exit) << c.language;
    form_->Blue1Click();
    EXPECT_EQ(form_->TrayTip(), c.trayTip) << c.language;
    TearDown();
  }
}

// ---- the debugger ----

// Reads the line's program under the line manager's lock.
template <typename T>
T OnProgram(int line, T (*fn)(TagTelBasic &)) {
  T out{};
  GetTelDrive()->WithProgram(line, [&](TagTelBasic *p) {
    if (p) out = fn(*p);
  });
  return out;
}
bool Paused(int line) {
  return OnProgram<bool>(line, [](TagTelBasic &p) { return p.GetPause(); });
}
int CurrentIndex(int line) {
  return OnProgram<int>(line, [](TagTelBasic &p) { return p.CurrentIndex(); });
}

int NodeOf(QTreeWidget *tree, const QString &start) {
  auto items = tree->findItems(start, Qt::MatchStartsWith | Qt::MatchRecursive);
  return items.isEmpty() ? -1 : items.front()->data(0, Qt::UserRole + 1).toInt();
}

// The value shown for a name in a variable grid, "" when the name is not listed.
QString GridValue(QTableWidget *grid, const QString &name) {
  for (int r = 0; r < grid->rowCount(); ++r)
    if (grid->item(r, 1) && grid->item(r, 1)->text() == name)
      return grid->item(r, 2) ? grid->item(r, 2)->text() : QString();
  return {};
}

class Debugger : public Console {
protected:
  void Open(int line) {
    ASSERT_TRUE(Pump([&] { return Cell(form_->LineGrid(), line, 2) == "Running"; }));
    form_->show();
    QApplication::setActiveWindow(form_.get());
    form_->SelectLineCell(line, kFieldLine);
    form_->OpenDebugPage();
    ASSERT_EQ(form_->CtrlPages()->PageCount(), 1);
    page_ = form_->CtrlPages()->Current();
    ASSERT_NE(page_, nullptr);
    EXPECT_TRUE(form_->DebugPanel()->isVisible());
  }
  // Selects the node and presses F6 with its tree focused.
  void ToggleAt(QTreeWidget *tree, int node) {
    auto items = tree->findItems("", Qt::MatchContains | Qt::MatchRecursive);
    for (QTreeWidgetItem *i : items)
      if (i->data(0, Qt::UserRole + 1).toInt() == node) tree->setCurrentItem(i);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F6);
  }
  TagPage *page_ = nullptr;
};

constexpr const char *kDebugCfg =
    "VIR_LINES_NUM = 1\nSOUND_DEVICE = null\nLANGUAGE_TYPE = English\nIS_DISP_SENTE = 1\n"
    "LOAD_DELAY = 5\nDISP_DELAY = 100\n0 = dbg.zs\n";

TEST_F(Debugger, BreakpointPausesF8StepsOneStatementF9RunsOnClosingReleasesTheLine) {
  dir_.Write("ZaDizRun.cfg", kDebugCfg);
  // The line waits in two places of each round, so that the page, which shows the latest
  // statement whenever it gets to it, can catch it in either however late it runs.
  dir_.Write("dbg.zs",
             "n = 0\nwhile (1)\n{\n  n = n + 1\n  Sleep(0.01)\n  m = n * 2\n  Sleep(0.02)\n}\n");
  Start("");
  Open(0);
  QTreeWidget *tree = page_->MainTree();
  const int bp = NodeOf(tree, "m = n * 2"), next = NodeOf(tree, "Sleep(0.02)");
  ASSERT_GE(bp, 0);
  ASSERT_EQ(next, bp + 1);

  // F5 on a running line shows its values, read at a statement boundary; the line goes on.
  QTest::keyClick(form_.get(), Qt::Key_F5);
  ASSERT_TRUE(Pump([&] { return GridValue(page_->MainVars(), "n").toInt() > 0; }));
  EXPECT_TRUE(Pump([&] { return !Paused(0); }));

  // Auto Flush: the page follows the running line from statement to statement.
  form_->AutoFlushBox()->setChecked(true);
  std::set<int> seen;
  EXPECT_TRUE(Pump([&] {
    if (page_->MainHighlighted() >= 0) seen.insert(page_->MainHighlighted());
    return seen.size() >= 2;
  }));
  form_->AutoFlushBox()->setChecked(false);

  // A breakpoint stops the line on that statement, which the tree marks as current.
  ToggleAt(tree, bp);
  EXPECT_TRUE(OnProgram<bool>(0, [](TagTelBasic &p) {
    for (int i = 0; i < p.StatementCount(); ++i)
      if (p.GetBreakpoint(i)) return true;
    return false;
  }));
  ASSERT_TRUE(Pump([&] { return Paused(0) && CurrentIndex(0) == bp; }));
  ASSERT_TRUE(Pump([&] { return page_->MainHighlighted() == bp; }));
  const int n = GridValue(page_->MainVars(), "n").toInt();
  EXPECT_GT(n, 0);

  // F8: one statement (m = n * 2), and the line stops again before the next one.
  QTest::keyClick(form_.get(), Qt::Key_F8);
  ASSERT_TRUE(Pump([&] { return Paused(0) && CurrentIndex(0) == next; }));
  ASSERT_TRUE(Pump([&] { return page_->MainHighlighted() == next; }));
  EXPECT_EQ(GridValue(page_->MainVars(), "m").toInt(), 2 * n);
  EXPECT_EQ(GridValue(page_->MainVars(), "n").toInt(), n) << "only one statement ran";

  // F9 runs on, to the breakpoint again one round later.
  QTest::keyClick(form_.get(), Qt::Key_F9);
  ASSERT_TRUE(Pump([&] { return GridValue(page_->MainVars(), "n").toInt() == n + 1; }));
  ASSERT_TRUE(Pump([&] { return Paused(0) && CurrentIndex(0) == bp; }));

  // Closing the page lets the paused line go on at once, without its breakpoints.
  QTest::keyClick(form_.get(), Qt::Key_F2);
  EXPECT_EQ(form_->CtrlPages()->PageCount(), 0);
  EXPECT_FALSE(form_->DebugPanel()->isVisible());
  EXPECT_FALSE(Paused(0));
  EXPECT_FALSE(OnProgram<bool>(0, [](TagTelBasic &p) {
    for (int i = 0; i < p.StatementCount(); ++i)
      if (p.GetBreakpoint(i)) return true;
    return p.DebuggerWatching();
  }));
  EXPECT_TRUE(Pump([&] { return CurrentIndex(0) != bp || !Paused(0); }));
}

TEST_F(Debugger, CallStackListsAtMost31Functions) {
  // F40 is called through F39 ... F1 from the main flow: 40 functions deep.
  std::string script = "function F40()\n{\n  x = 1\n  return (x);\n}\n";
  for (int i = 39; i >= 1; --i)
    script += "function F" + std::to_string(i) + "()\n{\n  r = F" + std::to_string(i + 1) +
              "()\n  return (r);\n}\n";
  script += "while (1)\n{\n  r = F1()\n  Sleep(0.02)\n}\n";
  dir_.Write("ZaDizRun.cfg", kDebugCfg);
  dir_.Write("dbg.zs", script);
  Start("");
  Open(0);
  QTreeWidget *funcs = page_->FuncTree();
  const int node = NodeOf(funcs, "x = 1");
  ASSERT_GE(node, 0) << "the function tree lists every function's statements";
  ToggleAt(funcs, node);
  ASSERT_TRUE(Pump([&] { return Paused(0); }));
  ASSERT_TRUE(Pump([&] { return page_->FuncHighlighted() == node; }));

  QTest::keyClick(form_.get(), Qt::Key_F4);
  TCallStackForm *stack = form_->CtrlPages()->CallStackForm();
  ASSERT_TRUE(Pump([&] { return stack->CallTree()->topLevelItemCount() > 0; }));
  EXPECT_EQ(stack->CallTree()->topLevelItemCount(), 31);
  EXPECT_EQ(stack->CallTree()->topLevelItem(0)->text(0), "F40");
  EXPECT_EQ(stack->CallTree()->topLevelItem(30)->text(0), "F10");
  EXPECT_EQ(stack->SubFuncLab()->text(), "F40");
  EXPECT_EQ(GridValue(stack->Grid(), "x"), "1");
  // Sorting by name: descending, then ascending.
  stack->SortBy(1);
  EXPECT_EQ(stack->Grid()->horizontalHeaderItem(1)->text(), "Name↓");
  stack->SortBy(1);
  EXPECT_EQ(stack->Grid()->horizontalHeaderItem(1)->text(), "Name↑");
  stack->hide();
  form_->CloseAllDebugPages();
  EXPECT_TRUE(Pump([&] { return !Paused(0); }));
}

// Not a test: the pictures of the manual's console page, taken when ZADIZ_SCREENSHOT_DIR names
// the folder to write them to (scripts/console-screenshots.sh runs it under Xvfb).
TEST_F(Debugger, DISABLED_Screenshots) {
  const char *out = std::getenv("ZADIZ_SCREENSHOT_DIR");
  if (!out) GTEST_SKIP() << "ZADIZ_SCREENSHOT_DIR is not set";
  dir_.Write("ZaDizRun.cfg",
             "VIR_LINES_NUM = 10\nSOUND_DEVICE = null\nLANGUAGE_TYPE = English\n"
             "IS_DISP_SENTE = 1\nLOAD_DELAY = 5\nDISP_DELAY = 200\nTITLE1 = Caller\n"
             "TITLE2 = Menu\nTITLE3 = Queue\nMONITOR_MAX_CONN = 4\nMONITOR_PORT = 0\n"
             "0 = ivr.zs\n1 = ivr.zs\n2 = ivr.zs\n3 = agent.zs\n4 = agent.zs\n5 = keys.zs\n"
             "6 = done.zs\n7 = ivr.zs\n8 = ivr.zs\n");
  dir_.Write("ivr.zs",
             "function Announce(caller, menu)\n{\n  DispInfo(0, caller)\n  DispInfo(1, menu)\n"
             "  waited = 0\n  while (waited < 3)\n  {\n    waited = waited + 1\n"
             "    Sleep(0.3) // playing the welcome prompt\n  }\n  return (waited);\n}\n"
             "calls = 0\nwhile (1)\n{\n  calls = calls + 1\n  caller = \"0755-8812\" + calls\n"
             "  r = Announce(caller, \"main menu\")\n  text = \"calls: \" + calls\n"
             "  DispInfo(2, text)\n}\n");
  dir_.Write("agent.zs",
             "SetDispColor(1, 14)\nDispInfo(0, \"agent desk\")\nDispInfo(2, \"2 waiting\")\n"
             "while (1)\n{\n  Sleep(0.5) // waiting for a queued call\n}\n");
  dir_.Write("keys.zs", "k = \"\"\nwhile (1)\n{\n  r = PcGetKeys(k, 8, 60)\n  DispInfo(1, k)\n}\n");
  dir_.Write("done.zs", "// finished its work\n");
  Start("");
  form_->resize(1180, 430);
  form_->show();
  QApplication::setActiveWindow(form_.get());
  form_->SelectLineCell(5, kFieldKeys);
  QTest::keyClicks(form_->LineGrid(), "12");
  Pump([&] { return Cell(form_->LineGrid(), 0, 6).startsWith("main"); });
  QTest::qWait(1500);
  form_->Timer1Timer();
  form_->grab().save(QString(out) + "/console-main-window.png");

  form_->resize(1400, 620);
  form_->SelectLineCell(0, kFieldLine);
  form_->OpenDebugPage();
  page_ = form_->CtrlPages()->Current();
  ASSERT_NE(page_, nullptr);
  ToggleAt(page_->FuncTree(), NodeOf(page_->FuncTree(), "waited = waited + 1"));
  Pump([&] { return Paused(0); });
  QTest::qWait(500);
  QTest::keyClick(form_.get(), Qt::Key_F8);
  QTest::qWait(600);
  form_->Timer1Timer();
  form_->grab().save(QString(out) + "/console-debugger.png");
  QTest::keyClick(form_.get(), Qt::Key_F4);
  QTest::qWait(500);
  form_->CtrlPages()->CallStackForm()->grab().save(QString(out) + "/console-call-stack.png");
  form_->CtrlPages()->CallStackForm()->hide();
}

// The real zadiz with a screen opens its window; a second copy brings the first one up; quitting
// takes the window down first and keeps its geometry in FormPos.dat.
TEST(ConsoleProcess, WindowOpensShowsOnSecondCopyAndKeepsItsPlace) {
  TempRunFolder dir(TempRunFolder::kEnter, "zadiz-console");
  dir.Write("ZaDizRun.cfg",
            "VIR_LINES_NUM = 1\nSOUND_DEVICE = null\nIS_WRITE_LOG = 2\n"
            "LOAD_DELAY = 5\nDISP_DELAY = 100\nLANGUAGE_TYPE = English\n");
  dir.Write("FormPos.dat",
            "WinX = 20\nWinY = 30\nWinWidth = 800\nWinHeight = 500\nGridWid4 = 300\n");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pid_t first = Spawn({"--dir", dir.Path()}, dir.File("run"));
  // The mode line comes after the started line.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string out = dir.Read("run.out");
    return ShowsStarted(out) && ShowsMainLog(out);
  })) << dir.Read("run.err");
  EXPECT_NE(dir.Read("run.out").find("running windowed"), std::string::npos) << dir.Read("run.out");

  EXPECT_EQ(RunZadiz({"--dir", dir.Path()}, dir.File("second")), 1);
  EXPECT_NE(dir.Read("second.err").find("程序已经启动！"), std::string::npos);
  EXPECT_EQ(RunZadiz({"--ctl", "show", "--dir", dir.Path()}, dir.File("show")), 0);
  EXPECT_EQ(dir.Read("show.out"), "OK window shown\n");

  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, dir.File("quit")), 0);
  EXPECT_EQ(WaitExit(first, std::chrono::seconds(30)), 0) << dir.Read("run.err");
  const std::string pos = dir.Read("FormPos.dat");
  EXPECT_NE(pos.find("GridWid4 = 300"), std::string::npos) << pos;
  EXPECT_NE(pos.find("WinWidth = 800"), std::string::npos) << pos;
  const std::string raw = dir.Read("RawLog.txt");
  size_t at = 0;
  for (const char *step : {"[delete pCtrlPages...]", "[ModifyTrayIcon()...]", "[SavePost()...]",
                           "[delete pTelDrive;]", "[delete pMonitor;]", "[Close Ok.]"}) {
    size_t found = raw.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << " in order in\n" << raw;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
