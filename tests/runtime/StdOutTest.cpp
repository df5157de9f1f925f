// The print output of a line: default file, redirection, console and failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/StdOut.h"
#include "tests/support/TempRunFolder.h"

using zadiz_test::TempRunFolder;

TEST(StdOut, OpensLineFileRedirectsAndReportsFailure) {
  TempRunFolder dir{TempRunFolder::kEnter};
  TStdOut out;
  EXPECT_EQ(out.Print(7, std::string_view("a\0b", 3)), 0);  // bytes as they are
  EXPECT_EQ(out.Print(7, "c"), 0);
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout7.txt"), std::string("a\0bc", 4));

  std::filesystem::create_directory("sub");
  TempRunFolder::WriteFile("sub/out.txt", "old text");
  EXPECT_EQ(out.SetPrintTo("sub\\out.txt"), 0);
  EXPECT_EQ(out.Print(7, "new"), 0);
  EXPECT_EQ(TempRunFolder::ReadFile("sub/out.txt"), "new");

  EXPECT_EQ(out.SetPrintTo("no/such/dir/x.txt"), 0);
  EXPECT_EQ(out.Print(7, "lost"), -1);
  EXPECT_EQ(out.SetPrintTo(""), 0);
  EXPECT_EQ(out.GetState(), TStdOut::kConsole);

  // After a run ends the output is closed: the next Print starts the line's file afresh.
  out.Close();
  EXPECT_EQ(out.Print(7, "run2"), 0);
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout7.txt"), "run2");
  EXPECT_EQ(TempRunFolder::ReadFile("sub/out.txt"), "new");
}
