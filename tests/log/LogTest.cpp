/*
 * Tests the log writer and the process-wide logging that sits on top of it. Covered are the
 * buffered file writer TagWriteLog with fixed or timestamped names and size limits, the
 * level-gated entry points that feed the main and raw logs, and bounded file rotation. Also
 * covered are write-failure tracking, concurrency while flushing or replacing the main log, and
 * ShowError's hook. Each test runs in its own temp folder. The fixture's destructor puts the
 * shared state back, so one test's level, bounds or open main log cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/ShowError.h"
#include "log/WriteHealth.h"
#include "log/WriteLog.h"
#include "platform/Platform.h"
#include "tests/support/TempRunFolder.h"
#include "tests/support/ScopedHook.h"

using zadiz_test::TempRunFolder;

namespace fs = std::filesystem;

namespace {

// The search resumes one past each match's start, so overlapping matches count: CountOf("aaa",
// "aa") is 2.
int CountOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// '#' in pattern matches one decimal digit, every other character itself.
bool MatchesDigits(const std::string &text, const std::string &pattern) {
  // Equal lengths are required, so the pattern must describe the whole text, not a prefix.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The char is cast to unsigned char because std::isdigit on a negative value is undefined.
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                          : text[i] != pattern[i])
      return false;
  }
  return true;
}

// rfind(prefix, 0) == 0 tests for a prefix. The result is sorted because directory_iterator gives
// no order and the tests compare against fixed vectors.
std::vector<std::string> FilesStartingWith(const std::string &prefix) {
  std::vector<std::string> out;
  for (auto &e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct LogTest : ::testing::Test {
  TempRunFolder dir{TempRunFolder::kEnter};
  // Resets the shared logging state: the main log is closed, the level goes to 0 and the bounds go
  // to 20 << 20 = 20971520 bytes and 10 files.
  ~LogTest() override {
    DeleteLogFp();
    SetLogLevel(0);
    SetLogFileBounds(uint64_t(20) << 20, 10);
  }
};

}  // namespace

// Flush returns 1 when it wrote pending entries and 0 when there were none. The banner is written
// on open and the closing line on destruction. Each entry is a millisecond timestamp, the thread
// id in hex, and the message in brackets.
TEST_F(LogTest, LineFormatBannerAndClosing) {
  {
    TagWriteLog log("msg.txt", 0, false, true);
    EXPECT_EQ(log.Add("Run Start ..."), 0);
    EXPECT_EQ(log.Flush(), 1);
    EXPECT_EQ(log.Flush(), 0);
  }
  std::string text = TempRunFolder::ReadFile("msg.txt");
  char tid[16];
  // The thread id appears as plain %x after "0x": lower case with no padding.
  std::snprintf(tid, sizeof tid, "%x", CurrentThreadId());
  std::string expected = std::string("\nSystem Start...\n####-##-## ##:##:##.### 0x") + tid +
                         " [Run Start ...]\nSystem Closed.\n";
  EXPECT_TRUE(MatchesDigits(text, expected)) << text;
}

// Levels 0 and below drop WriteLog. Level 1 lets WriteLog reach the main log. Level 2 also lets
// WriteRawLog reach the raw log. Level 3 and above also copy main-log entries into the raw log.
// WriteLogAlways always reaches the main log, and raw entries never do.
TEST_F(LogTest, LevelDecidesWhichEntryPointsReachWhichFile) {
  struct Case {
    int level;
    bool mainHasWriteLog, rawHasDirect, rawHasMainCopies;
  } cases[] = {
      {-1, false, false, false}, {0, false, false, false}, {1, true, false, false},
      {2, true, true, false},    {3, true, true, true},    {7, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    // Both files are removed first, so each case's counts see only its own entries.
    std::remove(kRawLogName);
    std::remove("m.txt");
    SetLogLevel(c.level);
    SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
    WriteLog("gated entry");
    WriteLogAlways("always entry");
    WriteRawLog("raw entry");
    DeleteLogFp();
    std::string main = TempRunFolder::ReadFile("m.txt");
    std::string raw = TempRunFolder::ReadFile(kRawLogName);
    EXPECT_EQ(CountOf(main, "[gated entry]"), c.mainHasWriteLog ? 1 : 0);
    EXPECT_EQ(CountOf(main, "[always entry]"), 1);
    EXPECT_EQ(CountOf(main, "raw entry"), 0);
    EXPECT_EQ(CountOf(raw, "[raw entry]"), c.rawHasDirect ? 1 : 0);
    EXPECT_EQ(CountOf(raw, "[gated entry]"), c.rawHasMainCopies ? 1 : 0);
    EXPECT_EQ(CountOf(raw, "[always entry]"), c.rawHasMainCopies ? 1 : 0);
  }
}

// With no main log set, the entry points return -1 and the entry is lost; it is not kept for a log
// set later.
TEST_F(LogTest, EntriesBeforeTheMainLogExistsAreDropped) {
  SetLogLevel(1);
  WriteLog("early");
  EXPECT_EQ(AddToLogFp("early"), -1);
  EXPECT_EQ(FlushLogFp(), -1);
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, false, true));
  WriteLog("late");
  EXPECT_EQ(FlushLogFp(), 1);
  DeleteLogFp();
  std::string main = TempRunFolder::ReadFile("m.txt");
  EXPECT_EQ(CountOf(main, "early"), 0);
  EXPECT_EQ(CountOf(main, "[late]"), 1);
}

// The buffer holds forty entries. Adding the forty-first first writes all forty in order, then the
// new entry waits in the emptied buffer until the next Flush.
TEST_F(LogTest, FortyFirstEntryFlushesAllPendingThenLandsInSlotZero) {
  TagWriteLog log("m.txt", 0, false, true);
  for (int i = 1; i <= 40; ++i) log.Add(("entry " + std::to_string(i)).c_str());
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile("m.txt"), "[entry "), 0)
      << "nothing may reach the disk before a flush";
  log.Add("entry 41");
  std::string text = TempRunFolder::ReadFile("m.txt");
  EXPECT_EQ(CountOf(text, "[entry "), 40);
  EXPECT_EQ(CountOf(text, "[entry 41]"), 0);
  EXPECT_LT(text.find("[entry 1]"), text.find("[entry 40]"));
  EXPECT_EQ(log.Flush(), 1);
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile("m.txt"), "[entry 41]"), 1);
}

// The same 200-character message is cut to its first 127 characters in the main log but kept whole
// in the raw log at level 3.
TEST_F(LogTest, LongMessageIsCutInMainLogButWholeInRawLog) {
  SetLogLevel(3);
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
  std::string msg;
  for (int i = 0; i < 200; ++i) msg.push_back(char('a' + i % 26));
  WriteLogAlways(msg.c_str());
  DeleteLogFp();
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile("m.txt"), "[" + msg.substr(0, 127) + "]\n"), 1);
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile(kRawLogName), "[" + msg + "]\n"), 1);
}

// The long message is split into several entries. Each is at most 127 characters and none ends in
// a blank. Every follow-on entry starts with "... ". Joining the entries with single spaces gives
// back the message exactly, so cuts fall only at blanks and the blank at each cut is dropped.
TEST_F(LogTest, LongSentenceGoesOnInFurtherEntriesCutAtBlanks) {
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
  std::string msg =
      "zadiz: warning: XMS.cfg is present but the board server gave no lines; see the "
      "main log for the reason. Lines are numbered without them: the virtual lines "
      "are now 0-1, so scripts assigned to line numbers in ZaDizRun.cfg may run on "
      "other lines than intended.";
  WriteLogAlways(msg.c_str());
  DeleteLogFp();
  std::vector<std::string> entries;
  std::string text = zadiz_test::TempRunFolder::ReadFile("m.txt");
  // Each entry is read from '[' up to the next "]\n". This works because the message itself
  // contains no '['.
  for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1))
    entries.push_back(text.substr(at + 1, text.find("]\n", at) - at - 1));
  ASSERT_GE(entries.size(), 2u) << text;
  std::string joined = entries[0];
  for (size_t i = 1; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].rfind("... ", 0), 0u) << entries[i];
    joined += " " + entries[i].substr(4);
  }
  for (const std::string &e : entries) {
    EXPECT_LE(e.size(), 127u);
    EXPECT_NE(e.back(), ' ');
  }
  EXPECT_EQ(joined, msg);
}

// At construction with a fixed name, a file over the limit (3000 > 1000 bytes) replaces the
// existing .bak. The older backup is lost and a fresh file is started. A file under the limit is
// kept and appended to.
TEST_F(LogTest, FixedNameMovesAnOversizedFileToBakAtStart) {
  TempRunFolder::WriteFile("m.txt", std::string(3000, 'x'));
  TempRunFolder::WriteFile("m.txt.bak", "older backup");
  { TagWriteLog log("m.txt", 1000, true, true); }
  EXPECT_EQ(TempRunFolder::ReadFile("m.txt.bak"), std::string(3000, 'x'));
  EXPECT_EQ(TempRunFolder::ReadFile("m.txt"), "\nSystem Start...\nSystem Closed.\n");
  // A file under the limit is appended to.
  { TagWriteLog log("m.txt", 1000, true, true); }
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile("m.txt"), "System Start..."), 2);
}

// Five 100-byte entries plus headers pass the 500-byte limit. The fixed-name file is then neither
// truncated nor backed up. The next flush writes from offset 0 over the oldest bytes, so the size
// stays the same.
TEST_F(LogTest, FixedNameWrapsToTheStartOfTheSameFilePastTheLimit) {
  TagWriteLog log("m.txt", 500, false, true);
  std::string filler(100, 'f');
  for (int i = 0; i < 5; ++i) log.Add(filler.c_str());
  log.Flush();  // about 700 bytes: past the limit, the next write starts at the beginning
  auto sizeBefore = fs::file_size("m.txt");
  log.Add("WRAPPED");
  log.Flush();
  std::string text = TempRunFolder::ReadFile("m.txt");
  // The first bracketed entry in the file must now be WRAPPED, which shows the write began at the
  // very start.
  EXPECT_EQ(text.find("[WRAPPED]"), text.find(" [") + 1) << "first line was not overwritten";
  EXPECT_EQ(fs::file_size("m.txt"), sizeBefore) << "the file must not be truncated";
  EXPECT_TRUE(FilesStartingWith("m.txt.bak").empty());
}

// With the last argument false, the run's start is inserted before the extension as 8 digits, an
// underscore and 6 digits. A dot in a folder name is not taken as an extension.
TEST_F(LogTest, TimestampedNamesCarryTheStartTime) {
  struct Case {
    const char *name, *pattern;
  } cases[] = {
      {"msg_log.txt", "msg_log########_######.txt"},
      {"plainlog", "plainlog########_######"},
      {"sub.d/app", "app########_######"},  // the dot of a folder is not an extension
  };
  fs::create_directory("sub.d");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TagWriteLog log(c.name, 0, true, false);
    std::string file = fs::path(log.FileName()).filename().string();
    EXPECT_TRUE(MatchesDigits(file, c.pattern)) << file;
    EXPECT_TRUE(log.IsOpen());
  }
}

// Six entries of about 130 bytes pass the 600-byte limit, so a new timestamped file is opened
// mid-run. The two files together hold every entry, and the closing line appears once, in the last
// file.
TEST_F(LogTest, TimestampedLogStartsANewFilePastTheLimitAndLosesNothing) {
  {
    TagWriteLog log("t.log", 600, false, false);
    std::string first = log.FileName();
    std::string filler(120, 'g');
    for (int i = 0; i < 6; ++i) log.Add((std::to_string(i) + filler).c_str());
    log.Flush();
    EXPECT_NE(log.FileName(), first);
    log.Add("after rotation");
    log.Flush();
  }
  auto files = FilesStartingWith("t");
  ASSERT_EQ(files.size(), 2u);
  std::string all = TempRunFolder::ReadFile(files[0]) + TempRunFolder::ReadFile(files[1]);
  EXPECT_EQ(CountOf(all, std::string(120, 'g') + "]"), 6);
  EXPECT_EQ(CountOf(all, "[after rotation]"), 1);
  EXPECT_EQ(CountOf(all, "System Closed."), 1);
}

// With bounds of 1000 bytes and 2 files, the raw log rotates through RawLog.1.txt and
// RawLog.2.txt, keeping three files in all. A file may pass 1000 bytes by at most about one entry,
// hence the 120-byte slack.
TEST_F(LogTest, RawLogAndTimestampedLogsKeepABoundedNumberOfFiles) {
  SetLogFileBounds(1000, 2);
  SetLogLevel(2);
  // Level 2 is the lowest at which WriteRawLog writes to the raw log.
  for (int i = 0; i < 100; ++i) WriteRawLog((std::to_string(i) + std::string(60, 'r')).c_str());
  EXPECT_EQ(FilesStartingWith("RawLog"),
            (std::vector<std::string>{"RawLog.1.txt", "RawLog.2.txt", "RawLog.txt"}));
  for (const std::string &f : FilesStartingWith("RawLog"))
    EXPECT_LE(fs::file_size(f), 1000u + 120u) << f;
  // The newest entries survive the turns, in order.
  std::string newest =
      TempRunFolder::ReadFile(RawLogOlderName(1)) + TempRunFolder::ReadFile(kRawLogName);
  EXPECT_NE(newest.find("[98r"), std::string::npos);
  EXPECT_LT(newest.find("[98r"), newest.find("[99r"));

  // Earlier runs' timestamped logs beyond the kept number go; other files stay.
  for (const char *old : {"m20200101_000000.txt", "m20200101_000000_2.txt",
                          "m20200101_000000_10.txt", "m20210101_000000.txt", "m_notes.txt"})
    TempRunFolder::WriteFile(old, "old");
  // Opening a timestamped log prunes earlier ones with the same base down to the kept number: of
  // the four, only _10 and 20210101 stay. So a numeric suffix _10 ranks newer than _2, which plain
  // text order would not give. m_notes.txt does not match the pattern and stays.
  TagWriteLog log("m.txt", 0, true, false);
  EXPECT_EQ(FilesStartingWith("m"),
            (std::vector<std::string>{"m20200101_000000_10.txt", "m20210101_000000.txt",
                                      log.FileName(), "m_notes.txt"}));
}

// /dev/full opens, but every write fails. Flush still returns 1 because failed entries are
// dropped, not retried for ever. The failure is tracked under a text naming the log. NoteWriteOk
// clears that text, and then no failure is reported at all.
TEST_F(LogTest, FullDiskIsReportedOnceAndRecoveryToo) {
  const std::string what = "the main log /dev/full";
  {
    TagWriteLog log("/dev/full", 0, false, true);
    ASSERT_TRUE(log.IsOpen());
    for (int i = 0; i < 3; ++i) {
      log.Add(std::string(100, 'f').c_str());
      EXPECT_EQ(log.Flush(), 1);  // dropped, not kept for ever
      EXPECT_TRUE(IsWriteFailing(what));
    }
  }
  NoteWriteOk(what);
  EXPECT_FALSE(IsWriteFailing(what));
  EXPECT_FALSE(AnyWriteFailing());
}

// An unopenable path still accepts entries (Add returns 0), even past the forty-entry point that
// forces a flush. Flush reports -1.
TEST_F(LogTest, UnopenableFileKeepsEntriesAndNeverCrashes) {
  TagWriteLog log("no/such/folder/m.txt", 1000, false, true);
  EXPECT_FALSE(log.IsOpen());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(log.Add("x"), 0);
  EXPECT_EQ(log.Flush(), -1);
}

// Eight writers log 500 numbered entries each while another thread flushes in a loop. Each
// thread's numbers must appear in sequence from 0, with 4000 entries in all: none lost, doubled or
// reordered within a thread.
TEST_F(LogTest, ConcurrentWritersKeepPerThreadOrderWhileAFlusherRuns) {
  SetLogLevel(1);
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, false, true));
  constexpr int kThreads = 8, kEach = 500;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) FlushLogFp();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      char buf[64];
      for (int i = 0; i < kEach; ++i) {
        std::snprintf(buf, sizeof buf, "w%d %d", t, i);
        WriteLog(buf);
      }
    });
  for (auto &w : writers) w.join();
  done = true;
  flusher.join();
  DeleteLogFp();
  std::string text = TempRunFolder::ReadFile("m.txt");
  std::map<int, int> next;
  int total = 0;
  for (size_t p = text.find("[w"); p != std::string::npos; p = text.find("[w", p + 1)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + p, "[w%d %d]", &t, &i), 2);
    // next[t] starts at 0 through the map's default, so each thread's first entry must be number
    // 0.
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

// The main log is replaced twenty times while four threads write. Each deletion writes a closing
// line, so exactly twenty of them means every log was closed once and properly.
TEST_F(LogTest, DeletingTheMainLogWhileThreadsWriteIsSafe) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      while (!stop) WriteLogAlways("busy");
    });
  for (int i = 0; i < 20; ++i) {
    SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, i % 2 == 0, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    DeleteLogFp();
  }
  stop = true;
  for (auto &w : writers) w.join();
  EXPECT_EQ(CountOf(TempRunFolder::ReadFile("m.txt"), "System Closed."), 20);
}

// Without a hook, ShowError's text lands in the main log. With a hook installed, the hook gets the
// text and a fixed caption, and nothing reaches the main log. ScopedHook removes the hook when its
// scope ends.
TEST_F(LogTest, ShowErrorGoesToTheHookOrToStderrAndMainLog) {
  SetLogFp(std::make_unique<TagWriteLog>("m.txt", 0, true, true));
  ShowError("headless problem");
  std::string seen;
  {
    auto hook = zadiz_test::ScopedHook(
        SetShowErrorHook,
        [&](const std::string &text, const std::string &caption) { seen = caption + "|" + text; });
    ShowError("boxed problem");
  }
  DeleteLogFp();
  EXPECT_EQ(seen, "Corvane System|boxed problem");
  std::string main = TempRunFolder::ReadFile("m.txt");
  EXPECT_EQ(CountOf(main, "[headless problem]"), 1);
  EXPECT_EQ(CountOf(main, "boxed problem"), 0);
}
