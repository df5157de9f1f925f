// Script files through a real program: how physical lines, continuations, comments and protected
// files become statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ScriptSource.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

TEST(SourceCompile, LogicalLinesBecomeStatements) {
  TempDir dir;
  const std::string text = "x = 1" + std::string(1019, ' ') + std::string(471, ' ') +
                           "y = 2\n"                                 // 1500 bytes: lines 1, 2
                           "a = 1 + \\\n"                            // 3
                           "  2;\n"                                  // 4: a = 1 + 2;
                           "z = 3 // note /* not a block comment\n"  // 5
                           "/* block\n"                              // 6
                           " still */ w = 4\n"                       // 7
                           "*/\n"                                    // 8: logged, not counted
                           "v = 5\n";                                // 9
  const std::string path = dir.Write("lines.zss", text);
  EmptyCache();
  TestCall call;
  TagTelBasic prog(path, 0, &call, false);
  EXPECT_EQ(prog.ErrorCount(), 0);
  EXPECT_EQ(prog.InitRet(), 0);
  const std::vector<int> expectedLines = {1, 2, 4, 5, 7, 9};
  ASSERT_EQ(prog.StatementCount(), static_cast<int>(expectedLines.size()));
  for (size_t i = 0; i < expectedLines.size(); ++i)
    EXPECT_EQ(prog.Statement(static_cast<int>(i))->srcLine, expectedLines[i]) << i;
}

TEST(SourceCompile, ProtectedScriptRunsButIsNotChecked) {
  TempDir dir;
  const std::string path =
      dir.Write("p.zss", ProtectScriptText("x = 1\r\ny = x + 1\r\n", 0x00F00000));
  TestCall call;
  EmptyCache();
  {
    TagTelBasic run(path, 0, &call, true);
    EXPECT_EQ(run.InitRet(), 0);
    EXPECT_EQ(run.ErrorCount(), 0);
    EXPECT_TRUE(run.IsProtected());
    EXPECT_EQ(run.StatementCount(), 2);
  }
  // Check-only builds read a protected script as the platform runs it.
  EmptyCache();
  TagTelBasic check(path, 0, &call, false);
  EXPECT_TRUE(check.IsProtected());
  EXPECT_EQ(check.ErrorCount(), 0);
}

// 100,000 levels of if (and 20,000 of while, and an else-if chain as long) compile without
// error, in time linear in the depth (a quadratic step took a minute here) and without deep
// recursion.
TEST(SourceCompile, DeepNestingCompiles) {
  TempDir dir;
  auto nested = [](const std::string &open, int depth) {
    std::string s = "a = 0\n";
    for (int i = 0; i < depth; ++i) s += open + "\n{\n";
    s += "a = 2\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
  };
  std::string chain = "a = 0\nif (a == 1)\n{\n}\n";
  for (int i = 0; i < 20000; ++i) chain += "else if (a == 2)\n{\n}\n";
  for (const std::string &text :
       {nested("if (a == 0)", 100000), nested("while (a < 1)", 20000), chain}) {
    const std::string path = dir.Write("deep.zs", text);
    EmptyCache();
    TestCall call;
    TagTelBasic prog(path, 0, &call, false);
    EXPECT_EQ(prog.ErrorCount(), 0) << text.substr(0, 40);
    EXPECT_EQ(prog.InitRet(), 0);
  }
}

}  // namespace
