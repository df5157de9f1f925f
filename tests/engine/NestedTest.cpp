// Script text compiled and run while a program runs: Eval, RunLine, RunZss and SetRunZssEnvt,
// with the per-line extensions that RunZss restores and the quit, stop and hang-up handling of
// nested programs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/EngineBuiltins.h"
#include "engine/LineExt.h"
#include "engine/NestedBuiltins.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/WaitUntil.h"

namespace {

// A per-line setting that scripts change through a stand-in builtin ("SelectLan(").
struct LangExt : TagLineExt {
  int lang = 0;
  std::unique_ptr<TagLineExt> Snapshot() const override {
    auto c = std::make_unique<LangExt>();
    c->lang = lang;
    return c;
  }
  void Restore(const TagLineExt &s) override { lang = static_cast<const LangExt &>(s).lang; }
};

// Compiled in place of SelectLan(: it writes its argument into the root program's slot-1 LangExt.
struct SetLangProbe : TagOper {
  TagVar *arg = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override {
    // Relies on the suite's factory registration to have given every root program a LangExt in
    // slot 1.
    static_cast<LangExt *>(root->GetLineExt(LINE_EXT_SLOT_1))->lang = arg->ToInt();
    return 0;
  }
};

// Stand-in for a hang-up seen by a builtin ("Hangup(").
struct HangupProbe : TagOper {
  TagTelBasic *root = nullptr;
  int32_t Execute() override {
    // Marks the call disconnected, so the running program reacts as to a hang-up and turns to its
    // OnDisconn() part.
    root->Call()->SetCallState(CS_DISCONNECTED);
    return 0;
  }
};

class Nested : public ::testing::Test {
protected:
  // Runs once, before any TestProgram is built, so every root program gets a LangExt and every
  // script compiles SelectLan( and Hangup( to the probes. Neither registration is undone.
  static void SetUpTestSuite() {
    RegisterLineExtFactory(LINE_EXT_SLOT_1,
                           [](TagTelBasic &) { return std::make_unique<LangExt>(); });
    OverrideBuiltin("SelectLan(", [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
      auto op = std::make_unique<SetLangProbe>();
      op->arg = c.args[0];
      op->root = c.root;
      return op;
    });
    OverrideBuiltin("Hangup(", [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
      auto op = std::make_unique<HangupProbe>();
      op->root = c.root;
      return op;
    });
  }
  TempDir dir;
  int Lang(TestProgram &t) {
    return static_cast<LangExt *>(t.prog->GetLineExt(LINE_EXT_SLOT_1))->lang;
  }
};

struct Case {
  const char *name;
  const char *script;
  std::vector<std::pair<const char *, const char *>> expect;  // variable -> text form
};

TEST_F(Nested, EvalAndRunLine) {
  // "1 + 2 * 3" gives 7, so precedence holds, and Eval's value reaches both _retVal and the
  // assignment. RunLine gives -999 for text that makes no runnable statement and otherwise that
  // statement's value, 0 for an assignment. In the last case n = 1 + 2 + 3 = 6.
  const std::vector<Case> cases = {
      {"eval arithmetic, result and code",
       "s = \"1 + 2 * 3\"\nEval(s)\nr1 = _retVal\nx = Eval(s)\nc = "
       "RunLine(\"Eval(s)\")\nreturn(0)\n",
       {{"r1", "7"}, {"x", "7"}, {"c", "7"}}},
      {"eval of a string variable returns 0",
       "a = \"abc\"\nx = Eval(\"a\")\nc = RunLine(\"Eval(\\\"a\\\")\")\nreturn(0)\n",
       {{"x", "abc"}, {"c", "0"}}},
      {"eval inside a function sees its parameters",
       "function f(p)\n{\nq = Eval(\"p * 2\")\nreturn(q)\n}\nr = f(21)\nreturn(0)\n",
       {{"r", "42"}}},
      {"runline assigns in the main program",
       "x = 1\nc = RunLine(\"x = 5\")\nreturn(0)\n",
       {{"x", "5"}, {"c", "0"}}},
      {"runline inside a function works in the main scope",
       "function f()\n{\nRunLine(\"y = 7\")\n}\nf()\nreturn(0)\n",
       {{"y", "7"}}},
      {"runline of texts that make no runnable statement",
       "c1 = RunLine(\"const K = 3\")\nc2 = RunLine(\"if (c1 == 1)\")\nc3 = RunLine(\"{\")\n"
       "c4 = RunLine(\"x = = 1\")\nc5 = RunLine(\"\")\nc6 = RunLine(\"return(4)\")\nc7 = "
       "RunLine(\"/* open\")\n"
       "c8 = RunLine(\"z = 2\")\nreturn(0)\n",
       {{"c1", "-999"},
        {"c2", "-999"},
        {"c3", "-999"},
        {"c4", "-999"},
        {"c5", "-999"},
        {"c6", "-999"},
        {"c7", "-999"},
        {"c8", "0"},
        {"z", "2"}}},
      {"runline keeps functions nothing references",
       "z = 0\nfunction g()\n{\nz = 3\nreturn(8)\n}\nc = RunLine(\"g()\")\nreturn(0)\n",
       {{"z", "3"}, {"c", "8"}}},
      {"runline with an expression argument, run each time",
       "n = 0\ni = 0\nwhile (i < 3)\n{\ni++\nRunLine(\"n = n + i\")\n}\nreturn(0)\n",
       {{"n", "6"}}},
  };
  for (const Case &c : cases) {
    TestProgram t(dir, c.script);
    ASSERT_EQ(t.prog->InitRet(), 0) << c.name << "\n" << t.echo;
    // The count is taken before running. An equal count afterwards shows that text compiled by
    // Eval and RunLine leaves no statements in the program.
    const int stmts = t.prog->StatementCount();
    t.prog->RunLoop();
    EXPECT_EQ(t.prog->StatementCount(), stmts) << c.name;
    for (auto &e : c.expect) EXPECT_EQ(t.Text(e.first), e.second) << c.name << ": " << e.first;
  }
}

TEST_F(Nested, EvalNullResultAndNoGrowthInALoop) {
  // nosuch is undefined, so Eval yields a null value that replaces the 5 instead of leaving x
  // untouched.
  TestProgram t(dir, "x = 5\nx = Eval(\"nosuch + 1\")\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  t.prog->RunLoop();
  EXPECT_EQ(t.Var("x")->Type(), VT_NULL);

  TestProgram loop(
      dir, "i = 0\nwhile (i < 10)\n{\ni++\nv = Eval(\"(i + 1) * (i - 1) + 2\")\n}\nreturn(v)\n");
  ASSERT_EQ(loop.prog->InitRet(), 0) << loop.echo;
  EXPECT_EQ(loop.prog->RunLoop(), 101);
  const int values = loop.prog->ValueCount();
  loop.prog->RunLoop();
  // A second full run adds no values, so each Eval call must reuse its temporaries rather than
  // allocate new ones.
  EXPECT_EQ(loop.prog->ValueCount(), values);  // the temporaries of Eval are reused
}

TEST_F(Nested, RunLineErrorsGoToTheLineErrorLog) {
  TestProgram t(dir, "c = RunLine(\"x = nosuch\")\nreturn(c)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), -999);
  std::ifstream in(TagTelBasic::ErrorLogPath(1));
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("nosuch"), std::string::npos) << log;
  EXPECT_NE(log.find("(1):"), std::string::npos) << log;
  EXPECT_EQ(t.prog->ErrorCount(), 0);
}

// An unreferenced g is dropped in a plain program but kept when RunLine appears, because RunLine
// text may call it by name, as g() did above.
TEST_F(Nested, UnreferencedFunctionsRemovedWithoutRunLine) {
  TestProgram keep(dir, "function g()\n{\nz = 3\n}\nRunLine(\"x = 1\")\nreturn(0)\n");
  EXPECT_NE(keep.prog->FindFunction("g"), nullptr);
  TestProgram drop(dir, "function g()\n{\nz = 3\n}\nx = 1\nreturn(0)\n");
  EXPECT_EQ(drop.prog->FindFunction("g"), nullptr);
}

TEST_F(Nested, RunZssResultsEnvironmentAndSettings) {
  // sub.zss sets language 7 and reads v. Without the caller's environment v is undefined there and
  // the run gives -999. With it, v is a copy, so setting v = 0 inside leaves the caller's 10.
  const std::string sub = dir.Write("sub.zss", "SelectLan(7)\nw = v + 1\nv = 0\nreturn(w)\n");
  dir.Write("own.zss", "v = 40\nreturn(v)\n");
  dir.Write("bad.zss", "x = = 1\nreturn(1)\n");
  const std::vector<Case> cases = {
      {"without the environment the nested script cannot see v",
       "v = 10\nr = RunZss(\"sub.zss\")\nreturn(0)\n",
       {{"r", "-999"}, {"v", "10"}}},
      {"with the environment it sees v, by copy",
       "v = 10\nSetRunZssEnvt(1)\nr = RunZss(\"sub.zss\")\nreturn(0)\n",
       {{"r", "11"}, {"v", "10"}}},
      {"switched off again",
       "v = 10\nSetRunZssEnvt(1)\ne = SetRunZssEnvt(0)\nr = RunZss(\"sub.zss\")\nreturn(0)\n",
       {{"r", "-999"}, {"e", "0"}}},
      {"its own variables stay its own",
       "v = 1\nr = RunZss(\"own.zss\")\nreturn(0)\n",
       {{"r", "40"}, {"v", "1"}}},
      {"bad and missing files",
       "a = RunZss(\"bad.zss\")\nb = RunZss(\"missing.zss\")\nreturn(0)\n",
       {{"a", "-999"}, {"b", "-999"}}},
      {"path from an expression",
       "n = \"own\"\nr = RunZss(n + \".zss\")\nreturn(0)\n",
       {{"r", "40"}}},
  };
  for (const Case &c : cases) {
    TestProgram t(dir, c.script);
    ASSERT_EQ(t.prog->InitRet(), 0) << c.name << "\n" << t.echo;
    // Set after init and before the run, so reading 3 afterwards shows that RunZss restored the
    // per-line extension the nested SelectLan(7) changed.
    static_cast<LangExt *>(t.prog->GetLineExt(LINE_EXT_SLOT_1))->lang = 3;
    t.prog->RunLoop();
    for (auto &e : c.expect) EXPECT_EQ(t.Text(e.first), e.second) << c.name << ": " << e.first;
    EXPECT_EQ(Lang(t), 3) << c.name;  // the nested SelectLan(7) did not survive
  }
  (void)sub;
}

TEST_F(Nested, ASelfRunningScriptIsCutOff) {
  // Each nested level returns its inner result plus one, and the level cut off at the depth limit
  // gives -999. The outer result is therefore -999 + kMaxNestDepth.
  dir.Write("self.zss", "r = RunZss(\"self.zss\")\nreturn(r + 1)\n");
  TestProgram t(dir, "r = RunZss(\"self.zss\")\nreturn(r)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), -999 + kMaxNestDepth);
}

TEST_F(Nested, RunZssRereadsAnEditedFile) {
  dir.Write("ver.zss", "return(3)\n");
  TestProgram t(dir, "r = RunZss(\"ver.zss\")\nreturn(r)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), 3);
  dir.Write("ver.zss", "x = 1\nreturn(45)\n");
  // The same program, run again, picks up the new file text, so RunZss does not reuse the first
  // compiled copy.
  EXPECT_EQ(t.prog->RunLoop(), 45);
}

TEST_F(Nested, NestedHangupLeavesTheCallerItsOwnHandler) {
  // After Hangup() the nested script skips x = 1 and runs its own OnDisconn part, returning 7 to
  // the caller. The caller then skips after = 1 and runs its own handler, so h is 1 and the result
  // is 9. handled counts both handlers.
  dir.Write("hang.zss", "Hangup()\nx = 1\nreturn(1)\nOnDisconn()\nreturn(7)\n");
  TestProgram t(dir,
                "r = RunZss(\"hang.zss\")\nafter = 1\nreturn(r)\nOnDisconn()\nh = 1\nreturn(9)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), 9);
  EXPECT_EQ(t.Text("r"), "7");
  EXPECT_EQ(t.Text("h"), "1");
  EXPECT_EQ(t.Text("after"), "0");
  EXPECT_EQ(t.call.handled.load(), 2);
}

TEST_F(Nested, CallerQuitAndStopEndANestedLoop) {
  dir.Write("spin.zss", "i = 0\nwhile (1)\n{\ni++\n}\n");
  // Mode 0 asks to quit and mode 1 asks to stop; either one must end the endless loop inside
  // spin.zss.
  for (int mode = 0; mode < 2; ++mode) {
    TestProgram t(dir, "r = RunZss(\"spin.zss\")\ndone = 1\n");
    ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
    std::thread th([&] {
      // The run loop clears both requests as it starts: ask once it is in RunZss.
      zadiz_test::WaitUntil([&] { return t.prog->CurrentIndex() == 0; });
      if (mode == 0)
        t.prog->SetQuit(true);
      else
        t.prog->SetStop(true);
    });
    auto t0 = std::chrono::steady_clock::now();
    t.prog->RunLoop();
    th.join();
    // spin.zss never ends by itself, so finishing within five seconds shows that the request
    // reached the nested program.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << mode;
    EXPECT_TRUE(t.prog->IsFinished());
  }
}

}  // namespace
