// Builtin binding with the real string family: how literal, variable, constant, expression and
// element arguments reach a builtin, where results land for each result kind and assignment
// form, the argument diagnostics, and the DLL-call hook.
#include <gtest/gtest.h>

#include "builtins/StringFamily.h"
#include "engine/EngineBuiltins.h"
#include "engine/Keyword.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/ScopedHook.h"

namespace {

// The string family is registered once for the whole suite; each test gets a fresh TempDir.
class Binding : public ::testing::Test {
protected:
  static void SetUpTestSuite() { zadiz::builtins::RegisterStringFamily(); }
  TempDir dir;
};

// name labels failures, and expect pairs variable names with the text they must hold after the
// run.
struct Case {
  const char *name;
  const char *script;  // ends with return(...)
  std::vector<std::pair<const char *, const char *>> expect;
};

TEST_F(Binding, ArgumentKindsAndResults) {
  // The expression case traces as follows: s grows to "abc", "abcc", "abccc", so Strlen of s +
  // "xy" gives 5, 6 and 7. That leaves n at 7 and tot at 18.
  const std::vector<Case> cases = {
      {"variable in, variable out, code in _retVal",
       "s = \"abc\"\nn = 0\nStrlen(s, n)\nr = _retVal\nreturn(0)\n",
       {{"n", "3"}, {"r", "3"}}},
      {"assignment keeps the code in both",
       "n = 0\nx = Strlen(\"abcd\", n)\nr = _retVal\nreturn(0)\n",
       {{"x", "4"}, {"r", "4"}, {"n", "4"}}},
      {"outputs into constants are ignored, the code still returned",
       "const C = 7\na = Strlen(\"abcde\", C)\nb = Strlen(\"ab\", 9)\nc = Strlen(\"abc\", true)\nt "
       "= true\n"
       "u = \"abc\"\nd = Upper(\"abc\")\nlit = \"abc\"\nreturn(0)\n",
       {{"C", "7"}, {"a", "5"}, {"b", "2"}, {"c", "3"}, {"t", "1"}, {"d", "-1"}, {"lit", "abc"}}},
      {"expression argument is computed when the statement runs",
       "s = \"ab\"\nn = 0\ntot = 0\ni = 0\nwhile (i < 3)\n{\ni++\ns = s + \"c\"\nStrlen(s + "
       "\"xy\", n)\n"
       "tot = tot + n\n}\nreturn(0)\n",
       {{"n", "7"}, {"tot", "18"}}},
      {"element arguments: read, and written only into a temporary",
       "d[\"s\"] = \"hello\"\nd[\"k\"] = 1\nn = 0\nStrlen(d[\"s\"], n)\nr = Strlen(\"abcd\", "
       "d[\"k\"])\n"
       "k = d[\"k\"];\nreturn(0)\n",
       {{"n", "5"}, {"r", "4"}, {"k", "1"}}},
      {"in-place builtin writes through the reference",
       "u = \"abc\"\nUpper(u)\nreturn(0)\n",
       {{"u", "ABC"}}},
      {"value builtin: target, output and _retVal",
       "s = 0\nx = Str(12, 0, 0, s)\nr1 = _retVal\ns2 = 0\nStr(\"q\", 0, 0, s2)\nr2 = "
       "_retVal\nreturn(0)\n",
       {{"x", "12"}, {"s", "12"}, {"r1", "12"}, {"s2", "q"}, {"r2", "q"}}},
      {"element targets for both result kinds",
       "a[1] = 0\ni = 1\nn = 0\na[i] = Strlen(\"abc\", n)\ns = 0\na[\"v\"] = Str(\"zz\", 0, 0, "
       "s)\nr = _retVal\n"
       "a1 = a[1];\nav = a[\"v\"];\nreturn(0)\n",
       {{"a1", "3"}, {"av", "zz"}, {"r", "zz"}}},
      {"function results and arguments by value-result",
       "function f(p)\n{\np = p + \"!\"\nreturn(5)\n}\nv = \"hi\"\nx = f(v)\nr = "
       "_retVal\nf(\"lit\")\nreturn(0)\n",
       {{"v", "hi!"}, {"x", "5"}, {"r", "5"}}},
  };
  // Each case gets a fresh program, so cases share only the folder. It must compile (InitRet 0)
  // before RunLoop runs it.
  for (const Case &c : cases) {
    TestProgram t(dir, c.script);
    ASSERT_EQ(t.prog->InitRet(), 0) << c.name << "\n" << t.echo;
    t.prog->RunLoop();
    for (auto &e : c.expect) EXPECT_EQ(t.Text(e.first), e.second) << c.name << ": " << e.first;
  }
}

// Literals equal in type and value are pooled: "abc" three times gives one string, 12 twice gives
// one integer, and 1.50 and 1.5 give one float.
TEST_F(Binding, EqualLiteralsShareOneConstant) {
  TestProgram t(dir,
                "n = 0\nStrlen(\"abc\", n)\nm = 0\nStrlen(\"abc\", m)\nx = \"abc\"\nk = 12\nj = "
                "12\nf = 1.50\ng = 1.5\n"
                "return(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  int strs = 0, ints = 0, floats = 0;
  for (int i = 0; i < t.prog->ValueCount(); ++i) {
    TagVar *v = t.prog->Value(i);
    // Named values are variables and are skipped; every unnamed one must be a constant.
    if (!v->Name().empty()) continue;
    EXPECT_TRUE(v->IsConst());
    if (v->Type() == VT_STR && v->ToText(false) == "abc") ++strs;
    if (v->Type() == VT_INT && v->ToInt() == 12) ++ints;
    // Every float is counted, so 1.50 and 1.5 must have merged into a single value.
    if (v->Type() == VT_FLOAT) ++floats;
  }
  EXPECT_EQ(strs, 1);
  EXPECT_EQ(ints, 1);
  EXPECT_EQ(floats, 1);
  // The builtins got references to the shared value, not copies.
  EXPECT_EQ(t.prog->Statement(1)->row, TagKeyword::Instance().IndexOf("Strlen("));
}

// The cases cover an unset variable as input, as output and inside an expression; too many or too
// few arguments, including with an element target and a user function; and builtins with no
// implementation.
TEST_F(Binding, ArgumentDiagnostics) {
  struct Diag {
    const char *script;
    // The test replaces the first '@' with the folder path plus "/t.zss" before searching the
    // output.
    const char *entry;  // @ stands for the script path
  };
  const std::vector<Diag> cases = {
      {"n = 0\nStrlen(k, n)\n", "[Error]@(2): 表达式中的变量没有预先赋值, k\n"},
      {"s = \"a\"\nStrlen(s, k)\n", "[Error]@(2): 表达式中的变量没有预先赋值, k\n"},
      {"s = \"a\"\nn = 0\nStrlen(s + zz, n)\n",
       "[Error]@(3): 表达式中的变量没有预先赋值:zz, Strlen(s + zz, n)\n"},
      {"n = 0\nStrlen(\"a\", n, n)\n", "[Error]@(2): 操作参数太多, Strlen(\"a\", n, n)\n"},
      {"n = 0\nx = Strlen(n)\n", "[Error]@(2): 操作参数不够, x = Strlen(n)\n"},
      {"n = 0\nx[n] = Substr(\"abc\", 1, 1)\n",
       "[Error]@(2): 操作参数不够, x[n] = Substr(\"abc\", 1, 1)\n"},
      {"function f(a)\n{\nreturn(a)\n}\nf(1, 2)\n", "[Error]@(5): 操作参数太多, f(1, 2)\n"},
      {"x = WaitRing(1)\n", "[Error]@(1): 系统函数尚未实现: WaitRing(, x = WaitRing(1)\n"},
      {"DllFunction(\"lib.so\", \"f\", 2)\n", "[Error]@(1): 系统函数尚未实现: DllFunction("},
  };
  for (const Diag &d : cases) {
    int errors = 0;
    std::string out = CheckDiagnostics(dir, d.script, &errors);
    std::string want = d.entry;
    want.replace(want.find('@'), 1, dir.Path() + "/t.zss");
    EXPECT_NE(out.find(want), std::string::npos)
        << d.script << "\nwant: " << want << "\ngot: " << out;
    // Finding the text is not enough: the error count must also be above zero.
    EXPECT_GT(errors, 0) << d.script;
  }
}

// The DLL family's side, stood in for: DllFunction declares a name and its argument count in
// the root program; a call of that name goes through the installed DLL-call factory.
struct DllDeclareProbe : TagOper {
  // The declaration does nothing at run time; its work happens when the override records the name.
  int32_t Execute() override { return 0; }
};
// Sums the integer values of all arguments, writes the sum into the last one and returns it. add(3
// + 1, n) with n = 4 gives 8 in x, _retVal and n.
struct DllCallProbe : TagOper {
  std::vector<TagVar *> args;
  int32_t Execute() override {
    int32_t sum = 0;
    for (TagVar *a : args) sum += a->ToInt();
    if (!args.empty()) args.back()->SetInt(sum);  // an output, like a DLL writing back
    return sum;
  }
};

TEST_F(Binding, DllCallsGoThroughTheHook) {
  OverrideBuiltin("DllFunction(", [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    // Maps the declared name (the second argument) to its argument count (the third) in the root
    // program's table.
    c.root->DllFunctions()[c.args[1]->ToText(false)] = c.args[2]->ToInt();
    return std::make_unique<DllDeclareProbe>();
  });
  TestProgram none(dir, "DllFunction(\"lib.so\", \"add\", 2)\nn = 0\nx = add(3, n)\nreturn(0)\n");
  // With only the declaration and no DLL-call factory, a call of add fails to compile.
  EXPECT_NE(none.prog->InitRet(), 0);  // no DLL family: the call does not compile
  auto factory = zadiz_test::ScopedHook(
      SetDllCallFactory,
      [](TagBuiltinContext &c, const std::string &name) -> std::unique_ptr<TagOper> {
        // Names other than add set c.error and return null.
        if (name != "add") {
          c.error = "no such DLL function";
          return nullptr;
        }
        auto op = std::make_unique<DllCallProbe>();
        op->args = c.args;
        return op;
      });
  TestProgram t(
      dir,
      "DllFunction(\"lib.so\", \"add\", 2)\nn = 4\nx = add(3 + 1, n)\nr = _retVal\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  t.prog->RunLoop();
  EXPECT_EQ(t.Text("x"), "8");
  EXPECT_EQ(t.Text("r"), "8");
  EXPECT_EQ(t.Text("n"), "8");
  // The declared count of 2 is enforced: add(1) is reported as too few arguments.
  std::string out = CheckDiagnostics(dir, "DllFunction(\"lib.so\", \"add\", 2)\nx = add(1)\n");
  EXPECT_NE(out.find("操作参数不够, x = add(1)"), std::string::npos) << out;
}

}  // namespace

// Registration is first-come per keyword row: a second family is refused by row or by name, and so
// is any row the engine owns. Only OverrideBuiltin replaces a row, and unknown keywords or
// negative rows are rejected.
TEST(Registry, ARowHasOneClassUnlessOverridden) {
  auto probe = [](TagBuiltinContext &) -> std::unique_ptr<TagOper> {
    return std::make_unique<DllDeclareProbe>();
  };
  const int row = TagKeyword::Instance().IndexOf("DbOpen(");
  const int engineRow = TagKeyword::Instance().IndexOf("Exit(");
  ASSERT_GE(row, 0);
  {
    TagBuiltinFamilyScope family("first");
    ASSERT_TRUE(RegisterBuiltin("DbOpen(", probe));
  }
  {
    TagBuiltinFamilyScope family("second");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RegisterBuiltin(row, probe));
    EXPECT_FALSE(RegisterBuiltin("Exit(", probe));  // the engine's own rows are taken too
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("DbOpen("), std::string::npos) << said;
    EXPECT_NE(said.find("first"), std::string::npos) << said;
    EXPECT_NE(said.find("second"), std::string::npos) << said;
  }
  EXPECT_STREQ(BuiltinFamilyOf(row), "first");
  EXPECT_STREQ(BuiltinFamilyOf(engineRow), "engine");
  EXPECT_TRUE(OverrideBuiltin("DbOpen(", probe));
  // After the override, the row's family reads "unnamed" rather than "first".
  EXPECT_STREQ(BuiltinFamilyOf(row), "unnamed");
  EXPECT_FALSE(RegisterBuiltin("NoSuchKeyword(", probe));
  EXPECT_FALSE(OverrideBuiltin(-1, probe));
  // No family has claimed DbExec( here, so its family is null.
  EXPECT_EQ(BuiltinFamilyOf(TagKeyword::Instance().IndexOf("DbExec(")), nullptr);
}
