// LANGUAGE_TYPE English: what an operator reads of the real platform is English.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempRunFolder.h"
#include "tests/support/Process.h"

using namespace zadiz_test;

namespace {

// Substring test shared by every check in this file.
bool Has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// Any byte of a multi-byte UTF-8 character: Chinese text left in an English reading.
bool HasNonAscii(const std::string &text) {
  // ASCII stops at 0x7F, and each byte of a multi-byte UTF-8 character is 0x80 or more, so a
  // single untranslated character fails the check.
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

TEST(EnglishPlatform, FailedCompileStatusLinesListAndErrorFileAreEnglish) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  zadiz_test::TempRunFolder::WriteFile(
      "ZaDizRun.cfg",
      "LANGUAGE_TYPE = English\nVIR_LINES_NUM = 2\nDISP_DELAY = 100\n"
      "SOUND_DEVICE = nul\n0 = bad.zs\n1 = idle.zs\n");
  // The second statement gives exactly one error, which the "errors: 1; warnings: 0" checks rely
  // on.
  zadiz_test::TempRunFolder::WriteFile("bad.zs", "x = 1\nx = = 2\n");
  zadiz_test::TempRunFolder::WriteFile("idle.zs", "while (1)\n{\n  Sleep(1)\n}\n");
  // The tag "run" names the captured streams run.out and run.err.
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] {
    return ShowsStarted(zadiz_test::TempRunFolder::ReadFile("run.out"));
  })) << zadiz_test::TempRunFolder::ReadFile("run.err");
  // The compile failure is reported after the start message, so run.err is polled rather than read
  // once.
  EXPECT_TRUE(WaitUntil([] {
    return Has(zadiz_test::TempRunFolder::ReadFile("run.err"),
               "line 0: script bad.zs did not compile");
  })) << zadiz_test::TempRunFolder::ReadFile("run.err");
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    RunZadiz({"--ctl", "status", "--dir", dir.Path()}, "status");
    status = zadiz_test::TempRunFolder::ReadFile("status.out");
    return Has(status, "InitErr") && Has(status, "Running");
  })) << status;
  EXPECT_TRUE(Has(status, "yellow on red")) << status;  // the colours of a failed start

  // Read after the status poll, so the compile failure and the configuration warning are both in
  // it.
  const std::string err = zadiz_test::TempRunFolder::ReadFile("run.err");
  EXPECT_TRUE(Has(err, "SOUND_DEVICE = nul is not a value it knows (did you mean null?")) << err;
  EXPECT_TRUE(Has(err, "Error: errors: 1; warnings: 0")) << err;
  EXPECT_FALSE(HasNonAscii(err)) << err;
  EXPECT_FALSE(HasNonAscii(status)) << status;
  // The lines list written by the platform must use the English header.
  const std::string list = zadiz_test::TempRunFolder::ReadFile("LinesList.txt");
  EXPECT_TRUE(Has(list, "Line  Type  Name")) << list;
  EXPECT_FALSE(HasNonAscii(list)) << list;
  // The error file keeps its entries (tools read them) and explains each in English.
  const std::string errors = zadiz_test::TempRunFolder::ReadFile("errmsg0.txt");
  EXPECT_TRUE(Has(errors, "[Error]")) << errors;
  EXPECT_TRUE(Has(errors, "    means: ")) << errors;
  EXPECT_TRUE(Has(errors, "errors: 1; warnings: 0; compile time: ")) << errors;

  // Quitting must end the platform with status 0, even though one line failed.
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid), 0);
}

// The warning names the file and its line number and offers the closest known value. The platform
// still starts.
TEST(EnglishPlatform, MistypedLanguageIsWarnedWithTheNearestValue) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  zadiz_test::TempRunFolder::WriteFile("ZaDizRun.cfg",
                                       "LANGUAGE_TYPE = Englsh\nVIR_LINES_NUM = 1\n");
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] {
    return ShowsStarted(zadiz_test::TempRunFolder::ReadFile("run.out"));
  })) << zadiz_test::TempRunFolder::ReadFile("run.err");
  EXPECT_TRUE(Has(zadiz_test::TempRunFolder::ReadFile("run.err"),
                  "ZaDizRun.cfg line 1: LANGUAGE_TYPE = Englsh is not a value it knows (did you "
                  "mean English?"))
      << zadiz_test::TempRunFolder::ReadFile("run.err");
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid), 0);
}

}  // namespace
