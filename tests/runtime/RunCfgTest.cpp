/*
 * Exercises the run-configuration reader and the parsers around it. These are ReadRunCfgFile
 * filling a TagRunCfg with clamped values, ReadLineAssignments for the line manager,
 * ParseLineList, TagMapCfg, and the unknown-key warnings. Each fixture test runs in a fresh
 * temporary folder that is entered as the current directory, writes ZaDizRun.cfg there and reads
 * it back. Reading also sets process-wide values such as the log level, database settings and file
 * bounds, so tests put these back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/ShowError.h"
#include "runtime/CfgKeys.h"
#include "runtime/CfgLine.h"
#include "runtime/MapCfg.h"
#include "runtime/RunCfg.h"
#include "runtime/StdOut.h"
#include "tests/support/TempRunFolder.h"

using zadiz_test::TempRunFolder;

namespace {

struct RunCfgTest : ::testing::Test {
  // Entering the folder makes the relative file names, including the raw log, land in the
  // temporary folder.
  TempRunFolder dir{TempRunFolder::kEnter};
  // The log level (set by IS_WRITE_LOG) and the show-error hook are global, so both are reset
  // after every test.
  ~RunCfgTest() override {
    SetLogLevel(0);
    SetShowErrorHook(nullptr);
  }
  // The file is rewritten on every call, so one record can be read several times to see which
  // fields a later file keeps.
  int Read(const std::string &text, TagRunCfg &cfg) {
    TempRunFolder::WriteFile("ZaDizRun.cfg", text);
    return ReadRunCfgFile("ZaDizRun.cfg", &cfg);
  }
};

}  // namespace

// The cases show values being clamped or falling back rather than rejected. LOG_SIZE 100 becomes
// 80 MiB, 1 is raised to 2 MiB, and 10 stays 10 MiB. COL_GROUP_NUM outside 1..10 becomes 1.
// MONITOR_PORT 0 or 70000 falls back to 2004. MONITOR_MAX_CONN 11 becomes 0. LOAD_DELAY 2 is
// raised to 5. DISP_DELAY is held between 100 and 15000.
TEST_F(RunCfgTest, ValueRulesClampsAndComments) {
  struct Case {
    const char *text;
    std::function<void(const TagRunCfg &)> check;
  } cases[] = {
      {"IS_SHOW_FORM = yes", [](auto &c) { EXPECT_EQ(c.isShowForm, 1); }},
      {"IS_SHOW_FORM = True", [](auto &c) { EXPECT_EQ(c.isShowForm, 1); }},
      {"IS_SHOW_FORM = 0", [](auto &c) { EXPECT_EQ(c.isShowForm, 0); }},
      {"IS_SHOW_FORM = on", [](auto &c) { EXPECT_EQ(c.isShowForm, 0); }},
      {"IS_DISP_SENTE = 2", [](auto &c) { EXPECT_EQ(c.isDispSente, 0); }},
      {"IS_DISP_SENTE = note", [](auto &c) { EXPECT_EQ(c.isDispSente, 2); }},
      {"IS_DISP_SENTE = YES", [](auto &c) { EXPECT_EQ(c.isDispSente, 1); }},
      {"IS_IMMEDIATE_LOG = false", [](auto &c) { EXPECT_EQ(c.isImmediateLog, 0); }},
      {"IS_DISP_TALKTIME = 7", [](auto &c) { EXPECT_EQ(c.isDispTalkTime, 7); }},
      {"IS_WRITE_LOG = 3x", [](auto &c) { EXPECT_EQ(c.isWriteLog, 3); }},
      {"LANGUAGE_TYPE = en", [](auto &c) { EXPECT_EQ(c.languageType, 1); }},
      {"LANGUAGE_TYPE = English", [](auto &c) { EXPECT_EQ(c.languageType, 1); }},
      {"LANGUAGE_TYPE = 1", [](auto &c) { EXPECT_EQ(c.languageType, 0); }},
      {"LOG_SIZE = 100", [](auto &c) { EXPECT_EQ(c.logSize, 80u * 1048576u); }},
      {"log_size = 1", [](auto &c) { EXPECT_EQ(c.logSize, 2u * 1048576u); }},
      {"LOG_SIZE = 10", [](auto &c) { EXPECT_EQ(c.logSize, 10u * 1048576u); }},
      {"COL_GROUP_NUM = 11", [](auto &c) { EXPECT_EQ(c.colGroupNum, 1); }},
      {"COL_GROUP_NUM = 0", [](auto &c) { EXPECT_EQ(c.colGroupNum, 1); }},
      {"COL_GROUP_NUM = 10", [](auto &c) { EXPECT_EQ(c.colGroupNum, 10); }},
      {"MONITOR_PORT = 0", [](auto &c) { EXPECT_EQ(c.monitorPort, 2004); }},
      {"MONITOR_PORT = 70000", [](auto &c) { EXPECT_EQ(c.monitorPort, 2004); }},
      {"MONITOR_PORT = 5000", [](auto &c) { EXPECT_EQ(c.monitorPort, 5000); }},
      {"MONITOR_MAX_CONN = 11", [](auto &c) { EXPECT_EQ(c.monitorMaxConn, 0); }},
      {"MONITOR_MAX_CONN = 10", [](auto &c) { EXPECT_EQ(c.monitorMaxConn, 10); }},
      {"MONITOR_ALLOW = 127.0.0.1, 10.0.0.0/8",
       [](auto &c) { EXPECT_EQ(c.monitorAllow, "127.0.0.1,10.0.0.0/8"); }},
      {"LOAD_DELAY = 2", [](auto &c) { EXPECT_EQ(c.loadDelay, 5); }},
      {"DISP_DELAY = 50", [](auto &c) { EXPECT_EQ(c.dispDelay, 100); }},
      {"DISP_DELAY = 20000", [](auto &c) { EXPECT_EQ(c.dispDelay, 15000); }},
      {"VIR_LINES_NUM = abc", [](auto &c) { EXPECT_EQ(c.virLinesNum, 0); }},
      // A typo in a line count is clamped to what a line list can name, never allocated.
      {"TOTAL_LINES_NUM = 99999999999", [](auto &c) { EXPECT_EQ(c.totalLinesNum, 5120); }},
      {"VIR_LINES_NUM = 99999999999999999999", [](auto &c) { EXPECT_EQ(c.virLinesNum, 5120); }},
      {"VIR_LINES_NUM = -4", [](auto &c) { EXPECT_EQ(c.virLinesNum, -4); }},
      {"VIR_LINES_NUM = 5120", [](auto &c) { EXPECT_EQ(c.virLinesNum, 5120); }},
      {"FORM_TITLE = My Title", [](auto &c) { EXPECT_EQ(c.formTitle, "MyTitle"); }},
      {"TITLE1 = Caller // who rang", [](auto &c) { EXPECT_EQ(c.title1, "Caller"); }},
      {"TITLE1 = a/b // note", [](auto &c) { EXPECT_EQ(c.title1, "a/b//note"); }},
      {"// TITLE1 = commented", [](auto &c) { EXPECT_EQ(c.title1, "用户消息1"); }},
      {"TITLE1 without equals", [](auto &c) { EXPECT_EQ(c.title1, "用户消息1"); }},
      {"NO_SUCH_KEY = 1\nLOG_FILE = Main.Log", [](auto &c) { EXPECT_EQ(c.logFile, "Main.Log"); }},
      {"LOG_FILE = win.txt\r\nVIR_LINES_NUM = 4\r\n",
       [](auto &c) {
         EXPECT_EQ(c.logFile, "win.txt");
         EXPECT_EQ(c.virLinesNum, 4);
       }},
      {"SOUND_DEVICE = file:/tmp/audio\nCODE_PAGE = GBK",
       [](auto &c) {
         EXPECT_EQ(c.soundDevice, "file:/tmp/audio");
         EXPECT_EQ(c.codePage, "GBK");
       }},
      // Bounds of memory and of the files the platform writes: clamped, and handed on.
      {"LINE_MEM_LIMIT = -5\nRAW_LOG_SIZE = 99999999999\nLOG_FILES_KEPT = 0\nSTDOUT_SIZE = 3",
       [](auto &c) {
         EXPECT_EQ(c.lineMemLimit, 0);
         EXPECT_EQ(c.rawLogSize, 1 << 20);
         EXPECT_EQ(c.logFilesKept, 1);
         EXPECT_EQ(c.stdoutSize, 3);
         EXPECT_EQ(GetLineMemLimitMiB(), 0);
         // The bounds are the fields turned from MiB to bytes: RAW_LOG_SIZE clamped to 2^20 MiB
         // gives 2^40 bytes, and STDOUT_SIZE 3 gives 3 << 20.
         EXPECT_EQ(RawLogBound(), uint64_t(1) << 40);
         EXPECT_EQ(LogFilesKept(), 1);
         EXPECT_EQ(PrintOutputBound(), uint64_t(3) << 20);
       }},
      {"",
       [](auto &c) {
         // An empty file leaves these four fields at their defaults.
         EXPECT_EQ(c.lineMemLimit, 512);
         EXPECT_EQ(c.rawLogSize, 20);
         EXPECT_EQ(c.logFilesKept, 10);
         EXPECT_EQ(c.stdoutSize, 16);
       }},
  };
  // Each case starts from a fresh record, so its check sees the defaults plus that one file. The
  // read must return 0 even for bad values.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TagRunCfg cfg;
    ASSERT_EQ(Read(c.text, cfg), 0);
    c.check(cfg);
  }
  // Rereading the default values puts back the process-wide bounds that the bounds case changed,
  // so later tests see the defaults.
  TagRunCfg defaults;
  ASSERT_EQ(Read("LINE_MEM_LIMIT = 512\nRAW_LOG_SIZE = 20\nLOG_FILES_KEPT = 10\nSTDOUT_SIZE = 16",
                 defaults),
            0);
}

TEST_F(RunCfgTest, DefaultsOfTheAddedKeys) {
  TagRunCfg cfg;
  EXPECT_EQ(cfg.soundDevice, "default");
  EXPECT_EQ(cfg.codePage, "UTF-8");
  // The default is a byte count, whereas a LOG_SIZE that is read is always a whole number of MiB.
  EXPECT_EQ(cfg.logSize, 2100000u);
  EXPECT_EQ(cfg.logFile, "msg_log.txt");
}

TEST_F(RunCfgTest, SettingsOutsideTheRecordAndTheLogLevel) {
  TagRunCfg cfg;
  ASSERT_EQ(
      Read("IS_WRITE_LOG = true\nDB_MAX_CONN = 6\nDB_BITFIELD_IS_DIGIT = 5\nMAX_MSG_NUM = 100",
           cfg),
      0);
  // "true" gives log level 1, and DB_BITFIELD_IS_DIGIT 5 reads as true. MAX_MSG_NUM reaches both
  // the record and the system-wide value.
  EXPECT_EQ(GetLogLevel(), 1);
  EXPECT_EQ(GetDbMaxConn(), 6);
  EXPECT_TRUE(GetDbBitfieldIsDigit());
  EXPECT_EQ(cfg.maxMsgNum, 100);
  EXPECT_EQ(GetSysMaxMsgNum(), 100);
  // The global value follows each read, so a later "no" turns it off again.
  ASSERT_EQ(Read("DB_BITFIELD_IS_DIGIT = no", cfg), 0);
  EXPECT_FALSE(GetDbBitfieldIsDigit());
}

TEST_F(RunCfgTest, RereadKeepsAbsentKeysButResetsAssignments) {
  TagRunCfg cfg;
  ASSERT_EQ(Read("VIR_LINES_NUM = 8\n0-3 = first.zs\n7 = second.zs", cfg), 0);
  EXPECT_EQ(cfg.maxAssignedLine, 7);
  EXPECT_EQ(cfg.scripts, (std::vector<std::string>{"FIRST.ZS", "SECOND.ZS"}));
  ASSERT_EQ(Read("1+4 = Other.zs", cfg), 0);
  EXPECT_EQ(cfg.virLinesNum, 8);
  EXPECT_EQ(cfg.maxAssignedLine, 3);
  EXPECT_EQ(cfg.scripts, (std::vector<std::string>{"OTHER.ZS"}));
}

TEST_F(RunCfgTest, OverlappingLinesFailWithMinusThreeAndStopReading) {
  // The reader only reports; the caller shows the text once (it reads the file twice).
  std::string shown;
  SetShowErrorHook(
      [&](const std::string &text, const std::string &caption) { shown = caption + "|" + text; });
  TagRunCfg cfg;
  EXPECT_EQ(Read("0-3 = a.zs\n3 = b.zs\nVIR_LINES_NUM = 9", cfg), -3);
  EXPECT_EQ(shown, "");
  // The message names the file as "ZaDizRun.Cfg" whatever the case of the path passed in.
  EXPECT_EQ(RunCfgOpenError("ZaDizRun.cfg", -3), "Error : ZaDizRun.Cfg : lines overlap");
  EXPECT_EQ(cfg.virLinesNum, 2);
  EXPECT_EQ(Read("1+4 = a.zs\n2 = b.zs", cfg), 0);  // 1+4 is 1 and 3 only
}

TEST_F(RunCfgTest, OverLongLinesAreIgnoredWholeNeverSplit) {
  // A commented-out assignment at the end of a long comment must not run.
  std::string longComment = "// " + std::string(70000, 'x') + " 1 = evil.zs";
  std::string longValue = "TITLE1 = " + std::string(600, 'y');
  TagRunCfg cfg;
  ASSERT_EQ(Read(longComment + "\n" + longValue + "\n0 = good.zs\n", cfg), 0);
  EXPECT_EQ(cfg.scripts, (std::vector<std::string>{"GOOD.ZS"}));
  EXPECT_EQ(cfg.title1, std::string(600, 'y'));  // longer than the old 511-byte buffer, read whole
  std::vector<LineAssignment> lines;
  // The line manager's reader must skip the long comment in the same way.
  ASSERT_EQ(ReadLineAssignments("ZaDizRun.cfg", lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].script, "good.zs");
}

TEST_F(RunCfgTest, OnlyRegularFilesAreRead) {
  // A directory, a FIFO (would block) and /dev/zero (would never end) each fail at once.
  ASSERT_EQ(mkdir("dir.cfg", 0700), 0);
  ASSERT_EQ(mkfifo("fifo.cfg", 0600), 0);
  TagRunCfg cfg;
  for (const char *path : {"dir.cfg", "fifo.cfg", "/dev/zero"}) {
    SCOPED_TRACE(path);
    // Each path that is not a regular file is refused with -4 by the record reader, while
    // ReadLineAssignments reports -2 as it does for a missing file.
    EXPECT_EQ(ReadRunCfgFile(path, &cfg), -4);
    std::vector<LineAssignment> lines;
    EXPECT_EQ(ReadLineAssignments(path, lines), -2);
  }
  EXPECT_EQ(RunCfgOpenError("dir.cfg", -4), "\"dir.cfg\" is a directory.");
  EXPECT_EQ(RunCfgOpenError("fifo.cfg", -4), "\"fifo.cfg\" is not a regular file.");
  EXPECT_EQ(RunCfgOpenError("absent.cfg", -2), "\"absent.cfg\" File Open Error.");
  TagMapCfg map("fifo.cfg");
  // A map over a FIFO loads nothing, so any key reads as -1.
  EXPECT_EQ(map.Get("X"), -1);
}

TEST_F(RunCfgTest, MissingFileAndMissingRecord) {
  // Level 2 makes the raw log record the read error.
  SetLogLevel(2);
  TagRunCfg cfg;
  // A null record is refused with -1 before the file is looked at: no ZaDizRun.cfg exists here,
  // yet the result is not -2.
  EXPECT_EQ(ReadRunCfgFile("ZaDizRun.cfg", nullptr), -1);
  EXPECT_EQ(ReadRunCfgFile("absent.cfg", &cfg), -2);
  EXPECT_NE(TempRunFolder::ReadFile(kRawLogName).find("[ReadCfgFile Err]"), std::string::npos);
}

TEST_F(RunCfgTest, LineManagerViewKeepsScriptCase) {
  TempRunFolder::WriteFile("ZaDizRun.cfg", "IS_WRITE_LOG=1\n\n0*4 = Ivr\\Main.zs // demo\n");
  std::vector<LineAssignment> lines;
  ASSERT_EQ(ReadLineAssignments("ZaDizRun.cfg", lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].lines, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(lines[0].script, "Ivr\\Main.zs");
  EXPECT_EQ(ReadLineAssignments("absent.cfg", lines), -2);
}

// "a-b" is an inclusive range, and a reversed range is empty. "a+b" gives the odd numbers above a
// up to b, and "a*b" the even numbers from a up to b. Duplicates are kept, empty items are
// skipped, "-5" reads as 5, and an overflowing number becomes INT_MAX.
TEST(LineList, Syntax) {
  struct Case {
    const char *text;
    std::vector<int> expected;
  } cases[] = {
      {"1,3,8", {1, 3, 8}},
      {"0+7", {1, 3, 5, 7}},
      {"0*7", {0, 2, 4, 6}},
      {"2-4,1", {2, 3, 4, 1}},
      {"5-3", {}},
      {"3,3", {3, 3}},
      {"", {}},
      {",,7,", {7}},
      {"-5", {5}},
      {"99999999999", {INT_MAX}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLineList(c.text), c.expected);
  }
  EXPECT_EQ(ParseLineList("0-29").size(), 30u);
  // However large the range, a list is cut at kMaxLinesPerList entries.
  EXPECT_EQ(ParseLineList("0-99999").size(), kMaxLinesPerList);
  EXPECT_EQ(ParseLineList("0+2000000000").size(), kMaxLinesPerList);
}

TEST(MapCfg, LoadGetSetSave) {
  TempRunFolder dir{TempRunFolder::kEnter};
  TempRunFolder::WriteFile("FormPos.dat",
                           "WinY = 20\nWinX=10 // left\nWinX = 15\nbroken line\nGridWid0 = abc\n");
  // Of the two WinX lines, the later one wins. A trailing comment is dropped, and a line without
  // '=' is ignored.
  TagMapCfg map("FormPos.dat");
  EXPECT_EQ(map.Get("WinX"), 15);
  EXPECT_EQ(map.Get("WinY"), 20);
  // A non-numeric value reads as 0, but its text is kept: Save writes "abc" back.
  EXPECT_EQ(map.Get("GridWid0"), 0);
  EXPECT_EQ(map.Get("WinWidth"), -1);
  map.Set("WinWidth", 800);
  // Save returns the number of items and writes them sorted by key.
  EXPECT_EQ(map.Save(), 4);
  EXPECT_EQ(TempRunFolder::ReadFile("FormPos.dat"),
            "GridWid0 = abc\nWinWidth = 800\nWinX = 15\nWinY = 20\n");
  EXPECT_EQ(TagMapCfg("FormPos.dat").Get("WinWidth"), 800);
  EXPECT_TRUE(TagMapCfg("absent.dat").Items().empty());
  // A folder that does not exist makes Save fail with -1.
  EXPECT_EQ(TagMapCfg("no/such/dir/x.dat").Save(), -1);
}

TEST(CfgKeys, UnknownKeysAreNamedWithTheNearestKnownOne) {
  // For the run file, keys match without regard to case, and lines starting with a digit are line
  // assignments, not keys.
  CfgKeyRules run{RunCfgKeyNames(), false, true};
  std::vector<std::string> w = UnknownCfgKeys("ZaDizRun.cfg",
                                              "// comment = x\n"
                                              "vir_lines_num = 2\n"  // case does not matter here
                                              "VIR_LINE_NUM = 2\n"   // misspelt
                                              "0-3 = a.zs\n"         // a line assignment
                                              "no equals sign\n"
                                              "MONITOR_PORTS=2004 // trailing comment\n"
                                              "COMPLETELY_OTHER = 1\n",
                                              run);
  // Only VIR_LINE_NUM, MONITOR_PORTS and COMPLETELY_OTHER are reported. Line numbers count from 1,
  // including the comment line.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0],
            "ZaDizRun.cfg line 3: unknown key VIR_LINE_NUM (did you mean VIR_LINES_NUM?); "
            "the line is ignored");
  EXPECT_NE(w[1].find("line 6: unknown key MONITOR_PORTS (did you mean MONITOR_PORT?)"),
            std::string::npos);
  // No known key is close enough to COMPLETELY_OTHER to be suggested.
  EXPECT_EQ(w[2].find("did you mean"), std::string::npos) << w[2];

  CfgKeyRules xms{{"SERVER_ADDR", "SERVER_PORT"}, true, false};
  w = UnknownCfgKeys("XMS.cfg", "server_port = 9000\n1 = x\nSERVER_ADDR = 127.0.0.1\n", xms);
  // With case-sensitive keys and no assignments, "server_port" and "1" are both unknown.
  ASSERT_EQ(w.size(), 2u);  // case matters, and digits are no assignments here
  EXPECT_NE(w[0].find("did you mean SERVER_PORT? keys are case-sensitive"), std::string::npos);
}
