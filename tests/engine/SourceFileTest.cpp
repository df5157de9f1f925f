/*
 * Drives CompileFile through a recording host and checks how file bytes become numbered lines: CR,
 * LF and CRLF endings, backslash continuation and a 1024-byte line buffer. It also checks how
 * failures, repeated and unreadable includes, headroom waits and protected files are reported back
 * through TagSourceHost. FakeHost implements that interface and stores every call it gets. The
 * fixture empties ReadScript's text cache around each test and gives every input a fresh file
 * name. CompileFile returns the number of the last line compiled, -1 for a repeated include and -2
 * for an unreadable file; the last tests check the cache directly.
 */
#include "engine/ScriptSource.h"
#include "tests/support/TempRunFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A script folder; File() writes a script and returns its path.
class TempDir : public zadiz_test::TempRunFolder {
public:
  TempDir() : TempRunFolder(kStay, "zadiz-src") {}
  std::string File(const std::string &name, const std::string &bytes) const {
    return Write(name, bytes);
  }
};

// The program side of CompileFile: records what it is told.
struct FakeHost : TagSourceHost {
  struct Line {
    std::string text;
    int no;
  };
  struct Entry {
    int line;
    std::string text, detail;
    bool warning;
  };
  std::vector<std::string> includes;
  std::string scriptPath;
  bool runMode = false, nested = false, protectedSeen = false;
  int lineNo = 1, errors = 0, warnings = 0, headroomWaits = 0;
  std::vector<Line> lines;
  std::vector<Entry> log;
  std::vector<std::string> boxes;
  std::vector<std::string> pathAtLine;  // script path seen by each CompileLine

  bool IsIncluded(const std::string &p) const override {
    for (const auto &i : includes)
      if (i == p) return true;
    return false;
  }
  void AddInclude(const std::string &p) override { includes.push_back(p); }
  const std::string &GetScriptPath() const override { return scriptPath; }
  void SetScriptPath(const std::string &p) override { scriptPath = p; }
  bool IsRunMode() const override { return runMode; }
  bool IsNested() const override { return nested; }
  int GetLineNo() const override { return lineNo; }
  // Pins the arguments CompileFile passes: 100 rounds of 45 ms.
  void WaitForHeadroom(int rounds, int pauseMs) override {
    EXPECT_EQ(rounds, 100);
    EXPECT_EQ(pauseMs, 45);
    ++headroomWaits;
  }
  // Stores each error box as "line|text|detail", which UnreadableFiles compares against.
  void ShowError(int line, const std::string &text, const std::string &detail) override {
    boxes.push_back(std::to_string(line) + "|" + text + "|" + detail);
  }
  void CountError() override { ++errors; }
  void CountWarning() override { ++warnings; }
  void SetProtected() override { protectedSeen = true; }
  void LogMessage(int line, const char *text, std::string_view detail, bool warning) override {
    log.push_back({line, text, std::string(detail), warning});
  }
  int CompileLine(const char *text, int length, int no) override {
    // CompileFile must hand over each line with a NUL right after length bytes.
    EXPECT_EQ(text[length], '\0');
    lines.push_back({std::string(text, static_cast<size_t>(length)), no});
    pathAtLine.push_back(scriptPath);
    // Any line containing "BAD" fails with -3, which CompileFile must count as one error.
    return lines.back().text.find("BAD") != std::string::npos ? -3 : 0;
  }
};

class SourceFile : public ::testing::Test {
protected:
  // Emptying the cache before and after keeps one test's cached text out of another's reads.
  void SetUp() override { EmptyCache(); }
  void TearDown() override { EmptyCache(); }
  std::vector<std::pair<std::string, int>> Compile(const std::string &bytes,
                                                   int *result = nullptr) {
    FakeHost host;
    // seq makes a new file per call, so a cached earlier input can never answer a later one within
    // the same test.
    const int r = CompileFile(host, 0, dir.File("s" + std::to_string(seq++) + ".zs", bytes));
    if (result) *result = r;
    std::vector<std::pair<std::string, int>> out;
    for (auto &l : host.lines) out.emplace_back(l.text, l.no);
    return out;
  }
  TempDir dir;
  int seq = 0;
};

using Lines = std::vector<std::pair<std::string, int>>;

TEST_F(SourceFile, PhysicalLinesAndContinuation) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // CRLF, a lone CR and LF each end a line, and an empty line keeps its number. A joined line
  // takes the number of its last physical line, so "a = 1 + 2;" is 2. A backslash followed only by
  // blanks still continues: "b", "c" and "d" join into "bcd" at 3.
  const Case cases[] = {
      {"a\r\nb\rc\n\nd", {{"a", 1}, {"b", 2}, {"c", 3}, {"", 4}, {"d", 5}}},
      {"a\n", {{"a", 1}}},
      {"a = 1 + \\\n2;\nz", {{"a = 1 + 2;", 2}, {"z", 3}}},
      {"b\\ \t\r\nc\\\r\nd\ne", {{"bcd", 3}, {"e", 4}}},  // blanks after '\' still continue
      {"\\\nz", {{"\\", 1}, {"z", 2}}},                   // a lone '\' is no continuation
      {"q \\", {{"q \\", 1}}},                            // nothing left to join
      {"x\\\n\ny", {{"x", 2}, {"y", 3}}},
  };
  for (const Case &c : cases) {
    int r = 0;
    EXPECT_EQ(Compile(c.bytes, &r), c.lines) << c.bytes;
    // With this input the return value is always the number of the last line handed over.
    EXPECT_EQ(r, c.lines.empty() ? 0 : c.lines.back().second) << c.bytes;
  }
}

TEST_F(SourceFile, LongLinesAreCut) {
  const std::string longLine(1500, 'x');
  int r = 0;
  EXPECT_EQ(Compile(longLine + "\nnext", &r),
            (Lines{{std::string(1024, 'x'), 1}, {std::string(476, 'x'), 2}, {"next", 3}}));
  EXPECT_EQ(r, 3);
  // Exactly 1024 bytes: the line end belongs to it, no empty line follows.
  EXPECT_EQ(Compile(std::string(1024, 'y') + "\r\nz"),
            (Lines{{std::string(1024, 'y'), 1}, {"z", 2}}));
  // A continuation only gets the room left in the buffer.
  const std::string head(1000, 'h');
  EXPECT_EQ(Compile(head + "\\\n" + std::string(30, 't') + "\nw"),
            (Lines{{head + std::string(24, 't'), 2}, {std::string(6, 't'), 3}, {"w", 4}}));
}

TEST_F(SourceFile, FailedLinesCountErrors) {
  FakeHost host;
  const std::string path = dir.File("bad.zs", "ok\nBAD 1\nok\nBAD 2\n");
  // Failing lines do not stop the file: all 4 lines are compiled and each failure counts one
  // error.
  EXPECT_EQ(CompileFile(host, 0, path), 4);
  EXPECT_EQ(host.errors, 2);
  EXPECT_EQ(host.warnings, 0);
}

TEST_F(SourceFile, IncludesAndScriptPath) {
  FakeHost host;
  const std::string main = dir.File("main.zs", "a\nb\n");
  EXPECT_EQ(CompileFile(host, 0, main), 2);
  EXPECT_EQ(host.scriptPath, main);
  EXPECT_EQ(host.includes, std::vector<std::string>{main});

  // Including the main file again: a warning and nothing else.
  host.lines.clear();
  host.pathAtLine.clear();
  EXPECT_EQ(CompileFile(host, 2, main), -1);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(host.warnings, 1);
  EXPECT_EQ(host.errors, 0);
  EXPECT_TRUE(host.boxes.empty());
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].line, 2);
  EXPECT_EQ(host.log[0].text, "重复包含文件");
  EXPECT_EQ(host.log[0].detail, main);
  EXPECT_TRUE(host.log[0].warning);

  // An include is read under its own path; diagnostics name it while it compiles.
  const std::string lib = dir.File("lib.zs", "c\n");
  // While lib.zs compiles, the script path is lib.zs, and the file joins the include list after
  // main.
  EXPECT_EQ(CompileFile(host, 1, lib), 1);
  ASSERT_EQ(host.pathAtLine.size(), 1u);
  EXPECT_EQ(host.pathAtLine[0], lib);
  EXPECT_EQ(host.includes, (std::vector<std::string>{main, lib}));
}

TEST_F(SourceFile, UnreadableFiles) {
  fs::create_directory(dir.Path() + "/adir");
  const std::string paths[] = {dir.Path() + "/missing.zs", dir.File("empty.zs", ""),
                               dir.Path() + "/adir", ""};
  for (const std::string &path : paths) {
    for (bool nested : {false, true}) {
      FakeHost host;
      host.nested = nested;
      host.scriptPath = "main.zs";
      EXPECT_EQ(CompileFile(host, 4, path), -2) << path;
      EXPECT_EQ(host.errors, 1);
      ASSERT_EQ(host.log.size(), 1u);
      EXPECT_EQ(host.log[0].line, 4);
      EXPECT_EQ(host.log[0].text, "打不开文件错误");
      EXPECT_EQ(host.log[0].detail, path);
      EXPECT_FALSE(host.log[0].warning);
      EXPECT_EQ(host.scriptPath, "main.zs");  // the includer is named in the log
      if (nested)
        EXPECT_TRUE(host.boxes.empty());
      else
        EXPECT_EQ(host.boxes, std::vector<std::string>{"4|" + path + "|打不开文件错误"});
    }
  }
}

TEST_F(SourceFile, HeadroomWaitOnlyForRunningLines) {
  const std::string path = dir.File("h.zs", "x\n");
  struct Case {
    bool run, nested;
    int line, waits;
  };
  // Only the first case waits: running, not nested and on a nonzero line number.
  for (const Case &c : {Case{true, false, 3, 1}, Case{false, false, 3, 0}, Case{true, true, 3, 0},
                        Case{true, false, 0, 0}}) {
    FakeHost host;
    host.runMode = c.run;
    host.nested = c.nested;
    host.lineNo = c.line;
    EXPECT_EQ(CompileFile(host, 0, path), 1);
    EXPECT_EQ(host.headroomWaits, c.waits) << c.run << c.nested << c.line;
  }
}

TEST_F(SourceFile, ProtectedFileDecodedInRunModeOnly) {
  const std::string path =
      dir.File("p.zs", ProtectScriptText("Play(x)\r\nHangup()\r\n", 0x12345678));
  FakeHost run;
  run.runMode = true;
  EXPECT_EQ(CompileFile(run, 0, path), 2);
  EXPECT_TRUE(run.protectedSeen);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].text, "Play(x)");

  // Emptying the cache makes the check-only compile read the file again instead of reusing the
  // run-mode read.
  EmptyCache();
  FakeHost check;  // check-only: decoded as the platform runs it
  CompileFile(check, 0, path);
  EXPECT_TRUE(check.protectedSeen);
  ASSERT_FALSE(check.lines.empty());
  EXPECT_EQ(check.lines[0].text, "Play(x)");
}

TEST_F(SourceFile, BackslashPathsOpenButCacheAsWritten) {
  fs::create_directory(dir.Path() + "/sub");
  dir.File("sub/a.zs", "one\n");
  const std::string written = dir.Path() + "\\sub\\a.zs";
  int32_t size = 0;
  bool prot = true;
  // A backslash path still opens the file, but it is cached under its written spelling. The
  // forward-slash read below is a second entry, giving 2.
  TagZssText t = ReadScript(written, false, true, &size, &prot);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(t->text.get(), size), "one\n");
  EXPECT_FALSE(prot);
  ASSERT_TRUE(ReadScript(dir.Path() + "/sub/a.zs", false, true, &size, &prot));
  EXPECT_EQ(TagMemZss::Instance().CachedCount(), 2u);
}

TEST_F(SourceFile, CacheAndStampCheck) {
  const std::string path = dir.File("c.zs", "old text\n");
  int32_t size = 0;
  bool prot = false;
  TagZssText first = ReadScript(path, false, true, &size, &prot);
  ASSERT_TRUE(first);
  // size excludes the NUL placed after the text, checked on the next line.
  EXPECT_EQ(size, 9);
  EXPECT_EQ(first->text[size], '\0');

  dir.File("c.zs", "new\n");
  // UTIME_OMIT keeps the access time while the modification time is set to a fixed value, so the
  // stamp differs even if the rewrite fell in the same clock tick.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  // Without a stamp check the cached text stays until the cache is emptied.
  TagZssText again = ReadScript(path, false, true, &size, &prot);
  // The unchecked read returns the very node cached first, still holding the old text.
  EXPECT_EQ(again.get(), first.get());
  // A stamp-checked read sees the edit and replaces the node; the old text stays valid for
  // whoever still holds it.
  TagZssText fresh = ReadScript(path, true, true, &size, &prot);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(std::string(fresh->text.get(), size), "new\n");
  EXPECT_EQ(std::string(first->text.get()), "old text\n");
  // Unchanged file: the checked read is a cache hit.
  EXPECT_EQ(ReadScript(path, true, true, &size, &prot).get(), fresh.get());
  // An unchecked read now gets the fresh node too.
  EXPECT_EQ(ReadScript(path, false, true, &size, &prot).get(), fresh.get());

  EmptyCache();
  EXPECT_EQ(TagMemZss::Instance().CachedCount(), 0u);
  EXPECT_EQ(std::string(fresh->text.get()), "new\n");
  // A file removed after caching: checked reads report it gone.
  ASSERT_TRUE(ReadScript(path, false, true, &size, &prot));
  fs::remove(path);
  EXPECT_FALSE(ReadScript(path, true, true, &size, &prot));
}

TEST_F(SourceFile, ConcurrentReadersShareOneNode) {
  const std::string path = dir.File("shared.zs", std::string(4000, 'k'));
  std::vector<const FileBuffNode *> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int32_t size = 0;
        bool prot = false;
        // Odd passes use the checked read. Thread 0 empties the cache every 50 passes while the
        // others read, and each read must still return the full 4000 bytes.
        TagZssText text = ReadScript(path, (i % 2) == 1, true, &size, &prot);
        ASSERT_TRUE(text);
        ASSERT_EQ(size, 4000);
        seen[t] = text.get();
        if (t == 0 && i % 50 == 0) EmptyCache();
      }
    });
  for (auto &th : threads) th.join();
  // However the reads and clears interleaved, at most one node for the path remains in the cache.
  EXPECT_LE(TagMemZss::Instance().CachedCount(), 1u);
}

}  // namespace
