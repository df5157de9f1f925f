// The compiler's diagnostics: every message of the failure table with its exact text and kind,
// checked through check mode (the error-log entries as written).
#include <gtest/gtest.h>

#include "engine/CheckMode.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

// One script with the log entries it must produce; each entry is looked for as a substring of the
// whole log, so other entries around it, including the closing summary, do not matter.
struct DiagCase {
  const char *script;
  std::vector<std::string> entries;  // "@" stands for the script path
  int errors;                        // -1: the failed line's follow-up errors are not counted here
};

// Puts the path in place of each '@' and copies every other byte unchanged, so "[Error]@(2)" with
// path P becomes "[Error]P(2)"; only the pattern is scanned, so an '@' inside the path itself is
// never replaced again.
std::string Expand(const std::string &s, const std::string &path) {
  std::string out;
  for (char c : s) {
    if (c == '@')
      out += path;
    else
      out += c;
  }
  return out;
}

// Built once before the tests run: the first argument has no comma and each later one is ",1",
// giving "Play(1,1,…,1)\n" with 41 ones; the entry that uses it below rebuilds the same text by
// cutting the final newline off and adding it back after the message.
const std::string k41 = [] {
  std::string s = "Play(";
  for (int i = 0; i < 41; ++i) s += i ? ",1" : "1";
  return s + ")\n";
}();

const std::vector<DiagCase> kCases = {
    {"1a++\n", {"[Error]@(1): 自加或自减的变量名不合法, 1a++\n"}, 1},
    {"5 = 3\n", {"[Error]@(1): 常量不可以赋值或者是非法的变量名, 5 = 3\n"}, 1},
    {"true = 3\n", {"[Error]@(1): 常量不可以赋值, true = 3\n"}, 1},
    {"d[1 = 3\n", {"[Error]@(1): 下标[]语法错误:, d[1 = 3\n"}, 1},
    {"d[k] = 1\n", {"[Error]@(1): 表达式中的变量没有预先赋值:, d[k] = 1\n"}, 1},
    {"d['a'] = 1\n", {"[Error]@(1): 语法错误:, d['a'] = 1\n"}, 1},
    {"d[a+1] = 1\n", {"[Error]@(1): 不可辨识的关键字, d[a+1] = 1\n"}, 1},
    {"x = y\n",
     {"[Error]@(1): 表达式中的变量没有预先赋值, y\n", "[Error]@(1): 语法错, x = y\n"},
     1},
    {"x = 12ab\n", {"[Error]@(1): 语法错, x = 12ab\n"}, 1},
    {"const A = 1 + 2\n", {"[Error]@(1): 常量定义错误，不能运算, const A = 1 + 2\n"}, 1},
    {"y = 1\nconst B = y\n", {"[Error]@(2): 常量定义错误，=号右边必须为常量, const B = y\n"}, 1},
    {"const N = 5\nconst N = 5\n", {"[Warning]@(2): 常量重复定义, const N = 5\n"}, 0},
    {"const N = 5\nconst N = 6\n", {"[Error]@(2): 常量重复定义, const N = 6\n"}, 1},
    {"a = 1\nx = a + a * a\n", {"[Error]@(2): 缺少结束的分号, x = a + a * a\n"}, 1},
    // A missing final ')' is accepted, with a warning pointing at it.
    {"a = 1\nif (a == 1\n{\n}\n", {"[Warning]@(2): 缺少结束的')', if (a == 1\n"}, 0},
    {"a = 1\nx = a + a + \"abc\n",
     {"[Error]@(2): 语法错误: 字符串没有结束, x = a + a + \"abc\n"},
     1},
    {"a = 1\nx = a + a + {a};\n",
     {"[Error]@(2): 语法错误: '{'或'}'必需单独一行, x = a + a + {a};\n"},
     1},
    {"x = \n", {"[Error]@(1): 表达式为空, x =\n"}, 1},
    {"for(i = 1 + 2 + 3; i < 3; i++)\n",
     {"[Error]@(1): 操作符错误: 出现多个操作符, for(i = 1 + 2 + 3; i < 3; i++)\n"},
     1},
    {"for(i; i < 3; i++)\n", {"[Error]@(1): 语法错误, for(i; i < 3; i++)\n"}, 1},
    {"for(x of y)\n", {"[Error]@(1): for语句语法错误, for(x of y)\n"}, 1},
    {k41.c_str(),
     {"[Error]@(1): 语法错误: 太多的参数, " + k41.substr(0, k41.size() - 1) + "\n"},
     1},
    {"Play(,x)\n", {"[Error]@(1): 参数不可以为空, Play(,x)\n"}, 1},
    {"Play(\"abc)\n", {"[Error]@(1): 语法错误: 字符串没有结束, Play(\"abc)\n"}, 1},
    {"Hangup(5)\n", {"[Error]@(1): 操作参数太多, Hangup(5)\n"}, 1},
    {"Play()\n", {"[Error]@(1): 操作参数不够, Play()\n"}, 1},
    {"Play(1)\n", {"[Error]@(1): 系统函数尚未实现: Play(, Play(1)\n"}, 1},
    {"foo bar\n", {"[Error]@(1): 不可辨识的关键字, foo bar\n"}, 1},
    {"f(1)\nfunction f(a)\n{\n}\n", {"[Error]@(1): 不可辨识的关键字, f(1)\n"}, 1},
    {"else\n", {"[Error]@(1): 找不到匹配的if语句, else\n"}, 1},
    {"case(1)\n", {"[Error]@(1): 找不到匹配的switch语句, case(1)\n"}, 1},
    {"default()\n", {"[Error]@(1): 找不到匹配的switch语句, default()\n"}, 1},
    {"break;\n", {"[Error]@(1): 找不到匹配的while语句, break;\n"}, 1},
    {"continue;\n", {"[Error]@(1): 找不到匹配的while语句或for语句, continue;\n"}, 1},
    {"}\n", {"[Error]@(1): 找不到匹配的'{'语句, }\n"}, 1},
    {"x = 1\n{\n", {"[Error]@(2): '{'前面一行必须有相应的流程控制语句, {\n"}, 1},
    {"x = 1\nswitch(x)\n{\ndefault()\n{\n}\ndefault()\n{\n}\n}\n",
     {"[Error]@(8): 在一个switch块里不允许有多个default语句, {\n"},
     2},
    {"x = 1\nswitch(x)\n{\nx = 2\n}\n",
     {"[Error]@(4): 在一个switch块里只能有case和default语句, x = 2\n"},
     1},
    {"x = 1\nswitch(x)\nx = 2\n", {"[Error]@(3): 前面缺少'{'语句, x = 2\n"}, 2},
    {"x = "
     "1\nwhile(x)\n{\nswitch(x)\n{\ncase(1)\n{\nbreak;\n}\n}\n}\nswitch(x)\n{\ncase(1)\n{\nbreak;"
     "\n}\n}\n",
     {"[Error]@(16): 找不到匹配的while语句, break;\n"},
     1},
    {"x = 1\nif(x)\nwhile(x)\n", {"[Error]@(3): 前面缺少'{'语句, while(x)\n"}, 2},
    {"x = 1\nwhile(x)\n{ x = 2\n}\n", {"[Error]@(3): 语法错误: '{'必需单独一行, { x = 2\n"}, 0},
    {"x = 1\nwhile(x)\n{\n} x\n", {"[Error]@(4): 语法错误: '}'必需单独一行, } x\n"}, 0},
    {"function f\n", {"[Error]@(1): 函数定义错误: 语法错, function f\n"}, 1},
    {"function f()\n{\n}\nfunction f()\n{\n}\nf()\n",
     {"[Error]@(4): 函数定义错误: 重复定义, function f()\n"},
     -1},
    {"function Play(a)\n{\n}\n",
     {"[Error]@(1): 函数定义错误: 和系统函数重名, function Play(a)\n"},
     -1},
    {"function g(1a)\n{\n}\n", {"[Error]@(1): 函数定义错误: 参数名不合法, function g(1a)\n"}, -1},
    {"function g(a,)\n{\n}\n", {"[Error]@(1): 参数不可以为空, function g(a,)\n"}, -1},
    {"h = 1\nfunction h()\n{\n}\n",
     {"[Error]@(2): 函数定义错误: 函数名已经被定义为变量或常量, function h()\n"},
     1},
    {"function g()\n{\n#include \"x.zss\"\n}\ng()\n",
     {"[Error]@(3): 在函数里不可以使用包含文件语句, #include \"x.zss\"\n"},
     1},
    {"#include x\n", {"[Error]@(1): 语法错：得不到有效的文件名, #include x\n"}, 1},
    {"#include \"missing.zss\"\n", {"[Error]@(1): 打不开文件错误, missing.zss\n"}, 1},
    {"Close()\n",
     {"[Warning]@(1): 最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数\n\n"},
     0},
    {"q = 0\nIsSysQuit(q)\n",
     {"[Warning]@(2): 最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数\n\n"},
     0},
    {"x = 1\nif(x)\n", {"[Error]@(2): if语句没有结束 (行数:2), if(x)\n"}, 1},
    {"x = 1\nwhile(x)\n{\n",
     {"[Error]@(3): while语句没有结束 (行数:2), while(x)\n",
      "[Error]@(3): {语句没有相应的} (行数:3)\n\n"},
     2},
    {"x = 1\nswitch(x)\n", {"[Error]@(2): switch语句没有结束 (行数:2), switch(x)\n"}, 1},
    {"x = 1\n/* open\n", {"[Error]@(2): 注释没有结束\n\n"}, 1},
    {"*/\nx = 1\n", {"[Error]@(1): 找不到匹配的起始注释/*, */\n"}, 0},
    {"function g()\n{\nx = 1\n", {"[Error]@(3): 函数定义没有结束 (行数:1), function g()\n"}, 2},
    {"function g()\n{\nx = 1\n}\nfunction k()\n{\ng()\n}\n",
     {"[Warning]@(5): function k(), 该函数从来没有被调用过, 已被优化\n",
      "[Warning]@(1): function g(), 该函数从来没有被调用过, 已被优化\n"},
     0},
    // Expression diagnostics of the long parser.
    {"a = 1\nx = a + 12ab + a;\n", {"[Error]@(2): 语法错误, 缺少操作符!, x = a + 12ab + a;\n"}, 1},
    {"a = 1\nx = a a + a * a;\n", {"[Error]@(2): 语法错误, 缺少操作符:a a, x = a a + a * a;\n"}, 1},
    {"a = 1\nx = (a + a * a;\n", {"[Error]@(2): (没有匹配的括号 , x = (a + a * a;\n"}, 1},
    {"a = 1\nx = a + a * a);\n", {"[Error]@(2): )没有匹配的括号 , x = a + a * a);\n"}, 1},
    {"s = 1\nif (Len(s) > 2)\n",
     {"[Error]@(2): 复杂表达式内暂不支持函数调用 , if (Len(s) > 2)\n"},
     1},
    {"a = 1\nx = a + a * zz;\n",
     {"[Error]@(2): 表达式中的变量没有预先赋值:zz, x = a + a * zz;\n"},
     1},
    {"a = 1\nx = a + a * ;\n", {"[Error]@(2): 没有可操作的变量., x = a + a * ;\n"}, 1},
    {"a = 1\nx = a + \xC4\xE3 * a;\n", {"[Error]@(2): 非法字符, x = a + \xC4\xE3 * a;\n"}, 1},
    {"x = 1\nif (x = 1)\nx = 2\n",
     {"[Warning]@(2): '='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较, if (x = 1)\n"},
     0},
    {"#include \"t.zss\"\n", {"[Warning]t.zss(1): 重复包含文件, t.zss\n"}, 0},
};

// Every case reuses one folder and the file name t.zss; CheckDiagnostics empties the compiled
// cache before each compile, so each script is compiled from its own new text.
TEST(CompilerDiag, EveryMessageWithItsTextAndKind) {
  TempDir dir;
  for (const DiagCase &c : kCases) {
    int errors = -1;
    std::string out = CheckDiagnostics(dir, c.script, &errors);
    // Must equal the path dir.Write returns for "t.zss" inside CheckDiagnostics, or no expanded
    // entry can match.
    std::string path = dir.Path() + "/t.zss";
    for (const std::string &e : c.entries) {
      std::string want = Expand(e, path);
      // find rather than equality, because out holds the whole log: other entries and the summary
      // come with the wanted one.
      EXPECT_NE(out.find(want), std::string::npos) << "script:\n"
                                                   << c.script << "\nwant:\n"
                                                   << want << "\ngot:\n"
                                                   << out;
    }
    // For -1 the case only requires that the script failed; the follow-up errors after its failing
    // line are not pinned to a number.
    if (c.errors >= 0)
      EXPECT_EQ(errors, c.errors) << c.script << "\n" << out;
    else
      EXPECT_GT(errors, 0) << c.script;
  }
}

TEST(CompilerDiag, SummaryEntryAndCheckModeExitStatus) {
  TempDir dir;
  // These two files are only for the command-line check mode below; the summary part compiles the
  // same text again through CheckDiagnostics as t.zss.
  std::string bad = dir.Write("bad.zss", "x = 1\nfoo bar\n");
  std::string good = dir.Write("good.zss", "x = 1\n");
  int errors = 0;
  std::string out = CheckDiagnostics(dir, "x = 1\nfoo bar\n", &errors);
  // The summary starts on a new line with the script path, then the two totals, then the compile
  // time.
  std::string head = "\n" + dir.Path() + "/t.zss: 总错误数: 1; 总警告数: 0; 编译时间: ";
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  std::string tail = out.substr(at + head.size());
  // "%.3f秒, 编译结束\n" closes the log.
  size_t dot = tail.find('.');
  ASSERT_NE(dot, std::string::npos);
  // The time has three decimals, so skipping the point and three digits lands on the closing text:
  // for a tail "0.012秒, 编译结束\n" the point is at 1 and substr(5) is "秒, 编译结束\n". The first '.' is
  // the decimal point because the tail starts with the time.
  EXPECT_EQ(tail.substr(dot + 4), "秒, 编译结束\n") << out;

  // argv needs writable char pointers, so the literals go into arrays and each path into a vector
  // with a terminating zero.
  char prog[] = "zadiz", check[] = "--check";
  std::vector<char> b(bad.begin(), bad.end()), g(good.begin(), good.end());
  b.push_back(0);
  g.push_back(0);
  char *argvBad[] = {prog, check, b.data()};
  char *argvGood[] = {prog, check, g.data()};
  testing::internal::CaptureStdout();
  // Check mode prints the log to stdout and returns 1 for the script with an error; the good one
  // below must return 0.
  EXPECT_EQ(RunCheckMode(3, argvBad), 1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("不可辨识的关键字, foo bar\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("总错误数: 1"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunCheckMode(3, argvGood), 0);
  // A clean script gets the summary alone, so that the check is seen to have run.
  printed = testing::internal::GetCapturedStdout();
  // rfind from position 0 checks that the printed output starts with the summary line.
  EXPECT_EQ(printed.rfind("\n" + good + ": 总错误数: 0; 总警告数: 0; 编译时间: ", 0), 0u)
      << printed;
  EXPECT_EQ(printed.find("[Error]"), std::string::npos) << printed;
}

TEST(CompilerDiag, RunModeWritesErrorsToTheLineLogButNoWarnings) {
  TempDir dir;
  std::string path = dir.Write("r.zss", "Close()\nfoo bar\n");
  TestCall call;
  {
    // The inner block destroys the program before the log file is opened, so the file is read only
    // after the program is gone; the test expects a program built with 3 as its second argument to
    // write errmsg3.txt in the working folder.
    TagTelBasic prog(path, 3, &call, true);
    EXPECT_EQ(prog.InitRet(), -2);
    // The Close() warning is counted here and in the file's summary (total warnings 1), yet no
    // warning entry is written to that file.
    EXPECT_EQ(prog.WarningCount(), 1);
  }
  std::ifstream in(dir.Path() + "/errmsg3.txt", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_NE(log.find("[Error]" + path + "(2): 不可辨识的关键字, foo bar\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\n" + path + ": 总错误数: 1; 总警告数: 1; "), std::string::npos) << log;
}

}  // namespace

namespace {

// Seventy nested parentheses must give exactly one syntax error naming the '(', while twenty
// compile without error, so the nesting limit lies between the two.
TEST(CompilerDiag, DeepNestingIsRefusedNotRecursedWithoutBound) {
  TempDir dir;
  std::string deep = "a = 1\nx = " + std::string(70, '(') + "a" + std::string(70, ')') + " + 1;\n";
  int errors = 0;
  std::string out = CheckDiagnostics(dir, deep, &errors);
  EXPECT_EQ(errors, 1);
  // The entry is matched from "): " on because the path and line number come before it.
  EXPECT_NE(out.find("): 语法错误:(, x = ((("), std::string::npos) << out;
  // Starts at -1 so that the check below proves a count was written and that it was zero.
  int ok = -1;
  CheckDiagnostics(
      dir, "a = 1\nx = " + std::string(20, '(') + "a" + std::string(20, ')') + " + 1;\n", &ok);
  EXPECT_EQ(ok, 0);
}

}  // namespace
