// English explanations under `zadiz --check` diagnostics, from the manual's glossary.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "app/Glossary.h"

using namespace zadiz_test;

// ExplainDiagnostic picks the glossary entry whose text is the longest one found in the line. It
// returns a "means" line and a "fix" line, or an empty string when nothing matches.
TEST(Glossary, ExplainsEachDiagnosticByItsLongestMatchingText) {
  const std::vector<GlossaryEntry> &g = BuiltinGlossary();
  // Every entry must carry both halves, since each explanation prints both.
  ASSERT_GT(g.size(), 60u);
  for (const GlossaryEntry &e : g) {
    EXPECT_FALSE(e.means.empty()) << e.text;
    EXPECT_FALSE(e.fix.empty()) << e.text;
  }
  struct Case {
    std::string line, means;  // means: a word of the expected explanation; "" for none
  } cases[] = {
      {"[Error]a.zs(3): 缺少结束的分号, x = a + b * c", "semicolon"},
      // "语法错误: 字符串没有结束" is longer than "语法错误:" and "语法错误"
      {"[Error]a.zs(4): 语法错误: 字符串没有结束, s = \"abc", "string literal"},
      {"[Error]a.zs(9): if语句没有结束 (行数:7), if (a)", "open block"},
      {"[Warning]a.zs(12): function f(a, b), 该函数从来没有被调用过, 已被优化", "never called"},
      {"[Error]a.zs(5): 系统函数尚未实现: DbOpen(, DbOpen(1,2,3,4,5,h)", "not built"},
      {"a.zs: 总错误数: 2; 总警告数: 0; 编译时间: 0.004秒, 编译结束", "total errors"},
      {"[Error]a.zs(5): something nobody wrote", ""},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = ExplainDiagnostic(c.line, g);
    if (c.means.empty()) {
      // An unmatched diagnostic and an empty line both give no explanation at all.
      EXPECT_EQ(text, "");
    } else {
      // rfind with position 0 tests for a prefix: the explanation starts with the "means" line.
      EXPECT_EQ(text.rfind("    means: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.means), std::string::npos) << text;
      EXPECT_NE(text.find("\n    fix: "), std::string::npos) << text;
    }
  }
}

// Each error or warning of an English check is followed by explanation lines. Removing them leaves
// the Chinese output unchanged.
TEST(Glossary, CheckPrintsEntriesAsTheyAreWithExplanationsInEnglishOnly) {
  TempRunFolder dir{TempRunFolder::kEnter};
  // One line per kind of mistake a new user makes.
  TempRunFolder::WriteFile("bad.zs",
                           "a = 1\n"
                           "if (a == 1) {\n"
                           "x = a + b * c\n"
                           "s = \"open\n"
                           "Play(\"a\", 2)\n"
                           "Hangup(1)\n"
                           "Frobnicate(1)\n"
                           "break;\n"
                           "y = undefinedName\n"
                           "const C = 1\n"
                           "C = 2\n"
                           "function f(a\n"
                           "{\n"
                           "}\n"
                           "/* open comment\n");
  // Both languages exit with 1 on a script with errors.
  ASSERT_EQ(RunZadiz({"--check", "--lang", "en", "bad.zs"}, "en"), 1);
  ASSERT_EQ(RunZadiz({"--check", "--lang", "zh", "bad.zs"}, "zh"), 1);
  std::string en = TempRunFolder::ReadFile("en.out"), zh = TempRunFolder::ReadFile("zh.out");
  // Explanations appear with --lang en only.
  EXPECT_EQ(zh.find("means:"), std::string::npos);
  std::istringstream lines(en);
  std::string line, previous, entriesOnly;
  int entries = 0;
  // Explanation lines are left out of entriesOnly but remembered in previous, so the next line can
  // tell whether the entry before it was explained.
  while (std::getline(lines, line)) {
    if (line.rfind("    means: ", 0) == 0 || line.rfind("    fix: ", 0) == 0) {
      previous = line;
      continue;
    }
    // A non-explanation line that follows an [Error] or [Warning] line means that entry got no
    // explanation.
    if (!previous.empty() && previous.rfind("    ", 0) != 0 &&
        (previous.rfind("[Error]", 0) == 0 || previous.rfind("[Warning]", 0) == 0))
      ADD_FAILURE() << "no explanation under: " << previous;
    if (line.rfind("[Error]", 0) == 0 || line.rfind("[Warning]", 0) == 0) ++entries;
    entriesOnly += line + "\n";
    previous = line;
  }
  // The fifteen-line script must give at least 8 entries, so the pairing check above runs on more
  // than a few lines.
  EXPECT_GE(entries, 8) << en;
  // Without the explanation lines the English output is the Chinese one (but for the time taken).
  auto withoutTime = [](std::string s) {
    // Each output is cut at its timing text, since compile time differs between the two runs;
    // everything after the marker is dropped.
    size_t at = s.find("编译时间: ");
    return at == std::string::npos ? s : s.substr(0, at);
  };
  EXPECT_EQ(withoutTime(entriesOnly), withoutTime(zh));
}

// The fix suits the statement: the argument form of the function called, the nearest known
// keyword, or a rewrite of a compound assignment.
TEST(Glossary, FixNamesWhatFitsTheStatement) {
  struct Case {
    std::string line, fix;
  } cases[] = {
      {"[Error]a.zs(3): 操作参数不够, r = GetKeys(k, 3)",
       "    fix: the form is r = GetKeys(keys, maxlen, timeout). "},
      {"[Error]a.zs(3): 操作参数太多, Play(\"a\", 2)", "    fix: the form is r = Play(file). "},
      {"[Error]a.zs(4): 不可辨识的关键字, Prnt(\"x\")", "    fix: did you mean Print(? "},
      {"[Error]a.zs(5): 语法错, n += 1", "    fix: write n = n + 1."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = ExplainDiagnostic(c.line, BuiltinGlossary());
    // The fix is a line of its own, so a newline comes before it.
    EXPECT_NE(text.find("\n" + c.fix), std::string::npos) << text;
  }
}

// One mistake, one error: a brace on the line of its if is the whole story.
TEST(Glossary, BraceOnTheIfLineIsOneErrorAndACleanCheckSaysSo) {
  zadiz_test::TempRunFolder dir{zadiz_test::TempRunFolder::kEnter};
  zadiz_test::TempRunFolder::WriteFile("brace.zs",
                                       "keys = \"1\"\nif (keys == \"1\") {\n  Print(keys)\n}\n"
                                       "else {\n  Print(\"no\")\n}\n");
  zadiz_test::TempRunFolder::WriteFile("clean.zs", "x = 1\nPrint(x)\n");
  // --lang zh gives the bare entries, so the count below includes no explanation text.
  ASSERT_EQ(RunZadiz({"--check", "--lang", "zh", "brace.zs"}, "brace"), 1);
  std::string out = zadiz_test::TempRunFolder::ReadFile("brace.out");
  size_t errors = 0;
  // The search restarts one byte after each match, so every "[Error]" is counted once.
  for (size_t at = out.find("[Error]"); at != std::string::npos; at = out.find("[Error]", at + 1))
    ++errors;
  EXPECT_EQ(errors, 2u) << out;  // the if line and the else line, nothing after them
  EXPECT_NE(out.find("[Error]brace.zs(2): 语法错误: '{'或'}'必需单独一行, if (keys == \"1\") {"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[Error]brace.zs(5): 语法错误: '{'或'}'必需单独一行, else {"),
            std::string::npos)
      << out;
  // The brace errors must not cause follow-on warnings.
  EXPECT_EQ(out.find("[Warning]"), std::string::npos) << out;

  // A function called with the wrong count is called all the same: no "never called" warning.
  zadiz_test::TempRunFolder::WriteFile("fn.zs", "function f(a)\n{\n  return(a)\n}\nf(1, 2)\n");
  // Calling f with too many arguments is reported as an error, and f still counts as called.
  ASSERT_EQ(RunZadiz({"--check", "--lang", "zh", "fn.zs"}, "fn"), 1);
  EXPECT_NE(zadiz_test::TempRunFolder::ReadFile("fn.out").find("操作参数太多, f(1, 2)"),
            std::string::npos)
      << zadiz_test::TempRunFolder::ReadFile("fn.out");
  EXPECT_EQ(zadiz_test::TempRunFolder::ReadFile("fn.out").find("[Warning]"), std::string::npos)
      << zadiz_test::TempRunFolder::ReadFile("fn.out");

  // A clean script exits with 0 and still prints the totals line.
  ASSERT_EQ(RunZadiz({"--check", "--lang", "zh", "clean.zs"}, "clean"), 0);
  EXPECT_NE(zadiz_test::TempRunFolder::ReadFile("clean.out")
                .find("clean.zs: 总错误数: 0; 总警告数: 0; 编译时间: "),
            std::string::npos)
      << zadiz_test::TempRunFolder::ReadFile("clean.out");
}
