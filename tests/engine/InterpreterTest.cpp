// Compiled programs run without telephony: value and operator rules, precedence, loops, switch,
// for ... in, script functions, restart, handlers, timers and the debugger interface.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/BuiltinArgs.h"
#include "engine/EngineBuiltins.h"
#include "engine/EngineHooks.h"
#include "platform/Platform.h"
#include "tests/engine/EngineTestUtil.h"
#include "tests/support/WaitUntil.h"

using zadiz_test::WaitUntil;

namespace {

// One run-mode script and the text forms its variables must have once RunLoop returns.
struct RunCase {
  const char *name;
  const char *script;  // must end with return(...) so that RunLoop returns
  std::vector<std::pair<const char *, const char *>> expect;  // variable -> text form
};

// Traced values: "1" + 2 joins to "12" while 1 + "2" adds to 3; r1 = 1 || 0 && 0 gives 0, as (1 ||
// 0) && 0 would, not 1 as 1 || (0 && 0) would; dividing by 0, and also by 0.0005, leaves the
// target at its old 5; -7 % 3 is -1; 1 << 33 gives 2; "ab" * 3 repeats to "ababab" and "ab" * -1
// is empty; 1 ! 2 compares as unequal.
const std::vector<RunCase> kRunCases = {
    {"value rules",
     "s1 = \"1\" + 2\ni1 = 1 + \"2\"\nf1 = \"a\" + 2.0\nf2 = \"a\" + 0.25\nf3 = 2.0 + 0\n"
     "e1 = 12 == \"12\"\ne2 = \"12\" == \"12.0\"\ne3 = 1 == 1.0\ne4 = 0 == \"abc\"\n"
     "e5 = NULL == 0\ne6 = NULL == \"\"\ne7 = NULL == NULL\nt1 = \"abc\" - 1\nreturn(0)\n",
     {{"s1", "12"},
      {"i1", "3"},
      {"f1", "a2."},
      {"f2", "a0.25"},
      {"f3", "2."},
      {"e1", "1"},
      {"e2", "0"},
      {"e3", "1"},
      {"e4", "1"},
      {"e5", "0"},
      {"e6", "0"},
      {"e7", "1"}}},
    {"precedence and operators",
     "a = 1\nb = 0\nc = 0\nr1 = a || b && c;\nr2 = 1 + 2 * 3;\nr3 = (1 + 2) * 3;\nr4 = 2 & 1 == "
     "1;\n"
     "d1 = 7 / 2\nd2 = 7.0 / 2\nd3 = 5\nd3 = 7 % 0\nd4 = 5\nd4 = 1.0 / 0.0005\nd5 = 5\nd5 = 7 / 0\n"
     "m1 = -7 % 3\nrep = \"ab\" * 3\nrep2 = \"ab\" * -1\ny = 2.5\nneg = -y\nsh = 1 << 33\nsr = -8 "
     ">> 1\n"
     "nt = !0\nbn = ~0\nlt = \"abc\" < \"abd\"\nge = 2 >= 2.0\nne = 1 ! 2\nreturn(0)\n",
     {{"r1", "0"},       {"r2", "7"},  {"r3", "9"},     {"r4", "0"}, {"d1", "3"},
      {"d2", "3.5"},     {"d3", "5"},  {"d4", "5"},     {"d5", "5"}, {"m1", "-1"},
      {"rep", "ababab"}, {"rep2", ""}, {"neg", "-2.5"}, {"sh", "2"}, {"sr", "-4"},
      {"nt", "1"},       {"bn", "-1"}, {"lt", "1"},     {"ge", "1"}, {"ne", "1"}}},
    {"loops",
     "n = 0\nwhile (n < 0)\n{\nn = 100\n}\nc = 0\nfor (i = 0; i < 5; i++)\n{\nif (i == "
     "2)\ncontinue;\nc = c + i\n}\n"
     "runs = 0\nj = 0\nwhile (j < 2)\n{\nj++\nfor (k = 0; k < 10; k++)\n{\nruns++\nif (k == "
     "1)\nbreak;\n}\n}\n"
     "w = 0\nwhile (w < 3)\nw++\nreturn(0)\n",
     {{"n", "0"}, {"c", "8"}, {"runs", "4"}, {"w", "3"}}},
    {"for in order",
     "d[2] = 1\nd[1] = 1\nd[\"a\"] = 1\ns = \"\"\nfor (k in d)\n{\ns = s + k\ns = s + \",\"\n}\n"
     "t = \"\"\nfor (ch in \"abc\")\n{\nt = t + ch\nt = t + \"-\"\n}\nbad = 5\nz = 0\nfor (q in "
     "bad)\n{\nz = 1\n}\n"
     "rv = _retVal\nar[3] = 5\nar[4] = 6\nks = \"\"\nfor (k in ar)\n{\nks = ks + k\nar[9] = "
     "1\n}\nreturn(0)\n",
     {{"s", "1,2,a,"}, {"t", "a-b-c-"}, {"z", "0"}, {"rv", "-1"}, {"ks", "34"}}},
    {"arrays rebuilt on released storage",
     "r = 0\nwhile (r < 3)\n{\nd = 0\ni = 0\nwhile (i < 300)\n{\nd[i] = \"x\" + r\ni++\n}\nr++\n}\n"
     "s = d[0] + d[299];\nc = 0\nfor (k in d)\n{\nc++\n}\nu = d[300];\nreturn(0)\n",
     {{"s", "x2x2"}, {"c", "300"}, {"u", "NULL"}}},
    {"switch",
     "x = 2\nr = \"\"\nswitch (x)\n{\ncase (1)\ncase (2)\n{\nr = r + \"A\"\n}\ncase (2)\n{\nr = r "
     "+ \"B\"\n}\n"
     "default ()\n{\nr = r + \"D\"\n}\n}\nr = r + \"|\"\nswitch (r)\n{\ncase (\"none\")\n{\nr = "
     "\"bad\"\n}\n"
     "default ()\n{\nr = r + \"d\"\n}\n}\nn = 0\nwhile (n < 10)\n{\nswitch (n)\n{\ncase "
     "(3)\n{\nbreak;\n}\n}\nn++\n}\n"
     "if (x == 1)\nr = r + \"1\"\nelse if (x == 2)\nr = r + \"2\"\nelse\nr = r + "
     "\"3\"\nreturn(0)\n",
     {{"r", "A|d2"}, {"n", "3"}}},
    {"script functions",
     "v = 1\nfunction setp(p)\n{\np = p + 10\n}\nfunction five()\n{\nreturn(5)\n}\nfunction "
     "last(a, b)\n{\nz = a + b\n}\n"
     "function keep(d)\n{\nd[\"k\"] = 1\n}\nsetp(v)\nsetp(3)\nconst C = 4\nsetp(C)\nx = five()\nr1 "
     "= _retVal\n"
     "y = last(2, 3)\nm[1] = 0\nkeep(m)\nmk = m[\"k\"];\ng = 0\nbad = g(1)\nreturn(0)\n",
     {{"v", "11"}, {"C", "4"}, {"x", "5"}, {"r1", "5"}, {"y", "0"}, {"mk", "1"}, {"bad", "-1"}}},
    {"dictionary returned by a function",
     "function mk(n)\n{\nd = 0\nd[1] = n\nreturn(d)\n}\nx = mk(5)\ny = x[1];\nz = mk(6)\nw = "
     "z[1];\nv = x[1];\n"
     "return(0)\n",
     {{"y", "5"}, {"w", "6"}, {"v", "5"}}},
    // A join is built in the target's own buffer only when the target is not an operand, and a
    // target holding a dictionary lets go of it instead of being written over.
    {"string joins into their target",
     "t = \"ab\"\ns = \"cd\"\ns = t + s\nu = \"x\"\nu = u + u\nu = u + 5\n"
     "d[1] = 1\ne = d\nd = \"p\" + \"q\"\ne1 = e[1];\nn = 7\nn = \"n\" + n\nc = 5\nc = t + 2.5\n"
     "w = \"w\"\nw = t + w + w;\nf = \"f\"\nf = f + t + f;\nv = \"v\"\nv = t + NULL\nreturn(0)\n",
     {{"s", "abcd"},
      {"u", "xx5"},
      {"d", "pq"},
      {"e1", "1"},
      {"n", "n7"},
      {"c", "ab2.5"},
      {"w", "abww"},
      {"f", "fabf"},
      {"v", "ab"}}},
    // Braces, case and else set _retVal to 0 even where the run loop passes over them.
    {"_retVal after braces",
     "function one()\n{\nreturn(7)\n}\nx = one()\nif (1)\n{\na = _retVal\n}\nb = 5\nswitch "
     "(b)\n{\ncase (5)\n{\n"
     "c = _retVal\n}\n}\nif (1)\n{\nx = one()\n}\nd = _retVal\n"
     "if (0)\n{\n}\nelse\n{\ne = _retVal + 1\n}\nreturn(0)\n",
     {{"x", "7"}, {"a", "0"}, {"c", "0"}, {"d", "0"}, {"e", "1"}}},
};

// Each case gets its own program in one shared folder. The dictionary count taken before compiling
// must be back to the same value after RunLoop, checked while the program still exists, so a
// dictionary still held shows as a difference. An ASSERT failure returns from this helper and
// skips the cases after it.
void RunCases(const std::vector<RunCase> &cases) {
  TempDir dir;
  for (const RunCase &c : cases) {
    const size_t liveBefore = TagMapObject::Instance().LiveCount();
    TestProgram t(dir, c.script);
    ASSERT_EQ(t.prog->InitRet(), 0) << c.name << "\n" << t.echo;
    t.prog->RunLoop();
    for (auto &e : c.expect) EXPECT_EQ(t.Text(e.first), e.second) << c.name << ": " << e.first;
    // Nothing keeps a dictionary once the run loop has ended.
    EXPECT_EQ(TagMapObject::Instance().LiveCount(), liveBefore) << c.name;
  }
}

// More traced results: for (k in d) visits 1, 2, then "a" although d[2] was set first; adding
// ar[9] inside the loop does not extend it, so ks is "34"; a break inside a switch inside a while
// leaves the while at n = 3; setp(v) changes v from 1 to 11, while setp(C) leaves the constant at
// 4; calling g, which holds 0, gives -1.
TEST(Interpreter, ScriptsComputeExpectedValues) { RunCases(kRunCases); }

// Loops over an integer counter run on a shortcut while the counter and the bound stay
// integers; whatever the body does to them, the loop must mean what the general path means.
const std::vector<RunCase> kCountedLoopCases = {
    {"shapes of the three-part for",
     "a = 0\nfor (i = 0; i < 10; i++)\na = a + i\nb = 0\nfor (i = 10; i > 0; i--)\nb = b + i\n"
     "c = 0\nfor (i = 0; i <= 20; i = i + 5)\n{\nc = c + i\n}\n"
     "d = 0\nfor (i = 10; i >= -10; i = i - 4)\n{\nd = d * 2 + i;\n}\n"
     "z = 0\nfor (i = 0; i < 0; i++)\nz = 1\nrv = _retVal\ntv = _tempVal\nzi = i\n"
     "e = 0\nn = 3\nfor (i = 0; i < n; i++)\n{\ne++\nif (n < 6)\nn = n + 1\n}\n"
     "g = 0\nfor (i = 0; 3 > i; i++)\ng++\nh = 0\nstep = 2\nfor (i = 0; i != 8; i = i + "
     "step)\nh++\n"
     "return(0)\n",
     {{"a", "45"},
      {"b", "55"},
      {"c", "50"},
      {"d", "402"},
      {"z", "0"},
      {"zi", "0"},
      {"rv", "1"},
      {"tv", "0"},
      {"e", "6"},
      {"n", "6"},
      {"g", "3"},
      {"h", "4"}}},
    {"the body writes the counter",
     "s = \"\"\nfor (i = 0; i < 10; i++)\n{\nif (i == 2)\ni = 7\ns = s + i\n}\n"
     "t = \"\"\nguard = 0\nfor (k = 0; k < 3; k++)\n{\nguard++\nif (guard > 20)\nbreak;\n"
     "t = t + k\nif (k == 1)\nk = \"5\"\n}\n"
     "cnt = 0\nfor (f = 0; f < 2; f++)\n{\ncnt++\nif (f == 0)\nf = 0.5\n}\n"
     "u = 0\nfor (q = 0; q < 3; q++)\n{\nq = NULL\nu++\nif (u > 5)\nbreak;\n}\n"
     "return(0)\n",
     {{"s", "01789"},
      {"i", "10"},
      {"t", "01"},
      {"k", "51"},
      {"guard", "2"},
      {"cnt", "2"},
      {"f", "2.5"},
      {"u", "6"},
      {"q", "NULL"}}},
    {"bounds that are no integers",
     "a = 0\nfor (i = 0; i < 2.5; i++)\na++\nb = 0\nfor (i = 0; i < \"3\"; i++)\nb++\n"
     "c = 0\nlim = 2\nfor (i = 0; i < lim; i++)\n{\nc++\nif (i == 0)\nlim = 3.5\n}\n"
     "return(0)\n",
     {{"a", "3"}, {"b", "3"}, {"c", "4"}}},
    {"break, continue and nesting",
     "r = \"\"\nfor (i = 0; i < 4; i++)\n{\nfor (j = 0; j < 4; j++)\n{\nif (j == i)\nbreak;\n"
     "if (j == 1)\ncontinue;\nr = r + i + j;\n}\n}\n"
     "w = 0\nx = 0\nwhile (x < 5)\n{\nw = w + x\nx++\n}\ny = 5\nwhile (y > 0)\ny = y - 2\n"
     "return(0)\n",
     {{"r", "10203032"}, {"j", "3"}, {"w", "10"}, {"x", "5"}, {"y", "-1"}}},
    // Integer arithmetic wraps: a counter stepping past the limit goes on from the other end.
    {"counter at the integer limit",
     "n = 0\nfor (i = 2147483645; i <= 2147483647; i++)\n{\nn++\nif (n > 5)\nbreak;\n}\n"
     "m = 0\nfor (j = -2147483647; j < 0; j--)\n{\nm++\nif (m > 5)\nbreak;\n}\n"
     "return(0)\n",
     {{"n", "6"}, {"i", "-2147483646"}, {"m", "2"}, {"j", "2147483647"}}},
};

// Traces: d steps i through 10, 6, 2, -2, -6, -10, giving 10, 26, 54, 106, 206, 402; the bound n
// is read again on each pass and grows to 6, so e is 6; setting k to "5" makes k++ give "51",
// which ends the loop with t at "01"; i goes 2147483645 to 2147483647, wraps to -2147483648, and
// the break at n = 6 leaves it at -2147483646; j-- from -2147483648 wraps to 2147483647, so m is
// 2.
TEST(Interpreter, CountedLoopsKeepTheirMeaning) { RunCases(kCountedLoopCases); }

// A stand-in library builtin that records the text form of its argument while the program runs.
std::vector<std::string> g_printed;

// Print( is replaced before TestProgram compiles the script; the probe keeps the argument variable
// it is given and records that variable's text each time the statement runs, so g_printed lists
// the printed values in order.
TEST(Interpreter, DictionariesThroughARegisteredBuiltin) {
  struct TagPrintProbe : TagOper {
    TagVar *arg = nullptr;
    int32_t Execute() override {
      g_printed.push_back(arg->ToText(false));
      return 0;
    }
  };
  ASSERT_TRUE(OverrideBuiltin("Print(", [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagPrintProbe>();
    op->arg = c.args[0];
    return op;
  }));
  TempDir dir;
  TestProgram t(
      dir,
      "d = 1\nx = d[5];\nPrint(x)\nPrint(d)\nk[5] = 1\nPrint(k)\na[1] = \"a\"\nb = a\nb[\"k\"] = "
      "2.5\nPrint(a)\n"
      "s = \"str\"\ns[0] = 1\nPrint(s)\nm[1] = 1\nm[\"1\"] = 2\nm[1.0] = 3\nPrint(m)\nself[1] = 0\n"
      "self[2] = self\nPrint(self)\nrm = m >> 1\nPrint(rm)\nu = a + m;\nPrint(u)\nv = m - "
      "a;\nPrint(v)\n"
      "w = m * a;\nPrint(w)\nPrint(a[\"k\"] + 1)\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  // Cleared after compiling, so only the prints made by RunLoop are compared.
  g_printed.clear();
  t.prog->RunLoop();
  // Some traced entries: d holds the integer 1, so d[5] is NULL; b = a shares one dictionary, so
  // b["k"] shows up in a; s[0] = 1 turns the string into {0:1}; 1, "1" and 1.0 are three separate
  // keys; a dictionary that holds itself prints its inner copy as {...}; the last entry is 2.5 +
  // 1.
  std::vector<std::string> want = {"NULL",
                                   "1",
                                   "{\r\n5:1\r\n}",
                                   "{\r\n1:\"a\",\r\n\"k\":2.5\r\n}",
                                   "{\r\n0:1\r\n}",
                                   "{\r\n1:1,\r\n\"1\":2,\r\n1.000000:3\r\n}",
                                   "{\r\n1:0,\r\n2:{...}\r\n}",
                                   "{\r\n\"1\":2,\r\n1.000000:3\r\n}",
                                   "{\r\n1:\"a\",\r\n\"1\":2,\r\n\"k\":2.5,\r\n1.000000:3\r\n}",
                                   "{\r\n\"1\":2,\r\n1.000000:3\r\n}",
                                   "{\r\n\r\n}",
                                   "3.5"};
  EXPECT_EQ(g_printed, want);
  // The run loop drops every dictionary reference when it ends; the self-referencing one stays.
  EXPECT_LE(TagMapObject::Instance().LiveCount(), 1u);
}

// The integer 12345 reports a Length of 4, not its five digits; a string's Length counts its
// embedded zero byte, and CopyFrom keeps all three bytes.
TEST(Interpreter, ValueLengthsAndDummy) {
  TagVar i, s, d;
  i.SetInt(12345);
  s.SetStrN("a\0b", 3);
  EXPECT_EQ(i.Length(), 4);
  EXPECT_EQ(s.Length(), 3);
  TagVar copy;
  copy.CopyFrom(s);
  EXPECT_EQ(copy.Bytes(), std::string_view("a\0b", 3));
  TagVar key;
  key.SetInt(1);
  d.Element(key).SetInt(7);
  // A key that is not present hands back the shared dummy, which is a constant and stays NULL.
  TagVar &missing = d.Lookup(i);
  EXPECT_TRUE(missing.IsConst());
  missing.SetInt(3);  // writes through the dummy have no effect
  EXPECT_EQ(TagVar::Dummy().Type(), VT_NULL);
  d.SetInt(0);
  EXPECT_EQ(TagMapObject::Instance().Count(key.ToInt()), -1);
}

// g = f puts the function into a variable, so the argument count is checked only as the call runs:
// two arguments for f's one make _retVal -2.
TEST(Interpreter, WrongArgumentCountAtRunTimeReturnsMinusTwo) {
  TempDir dir;
  TestProgram t(dir,
                "function f(a)\n{\nx = a\n}\ng = 0\ng = f\nr = g(1, 2)\nrv = _retVal\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  t.prog->RunLoop();
  EXPECT_EQ(t.Text("rv"), "-2");
}

// f calls itself; RunLoop returns n = 1, so the outer call ran n++ once and the nested call was
// refused before its body ran.
TEST(Interpreter, RecursiveCallIsRefusedInsteadOfOverflowingTheStack) {
  TempDir dir;
  TestProgram t(dir, "n = 0\nfunction f()\n{\nn++\nf()\n}\nf()\nreturn(n)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), 1);
}

// With no return reached, the loop starts again at statement 0: n goes 1, 2, 3 and return(3) ends
// the first RunLoop; the second starts with n at 3, so one pass returns 4. A script holding only a
// comment returns 0 and counts as finished.
TEST(Interpreter, RestartsAtStatementZeroKeepingVariables) {
  TempDir dir;
  TestProgram t(dir, "n++\nif (n >= 3)\nreturn(n)\n");
  EXPECT_EQ(t.prog->RunLoop(), 3);
  EXPECT_EQ(t.prog->RunLoop(), 4);  // a second run keeps the variables of the first
  TestProgram empty(dir, "// nothing\n");
  EXPECT_EQ(empty.prog->RunLoop(), 0);
  EXPECT_TRUE(empty.prog->IsFinished());
}

// The counter loop is long enough that the line is still inside it when the call is hung up.
// TestCall counts handled only when the state is set to CS_DISCONNECT_HANDLING, so handled = 1 and
// h = 1 show the OnDisconn part ran once; SetStop ends the restarted loop.
TEST(Interpreter, HangUpRunsOnDisconnExactlyOnce) {
  TempDir dir;
  TestProgram t(dir, "h = h + 0\nc = 0\nwhile (c < 2000000000)\n{\nc++\n}\nOnDisconn()\nh++\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  std::thread run([&] { t.prog->RunLoop(); });
  // The run loop sets the call idle as it starts: hang up once it is inside the while loop.
  EXPECT_TRUE(WaitUntil([&] { return t.prog->CurrentIndex() >= 2; }));
  t.call.SetCallState(CS_DISCONNECTED);
  EXPECT_TRUE(WaitUntil([&] { return t.call.handled.load() > 0; }));
  // The handler ends the flow and the loop starts over from the top: it must not run again.
  EXPECT_TRUE(WaitUntil([&] { return t.prog->CurrentIndex() >= 2 && t.prog->CurrentIndex() < 6; }));
  t.prog->SetStop(true);
  run.join();
  EXPECT_EQ(t.Var("h")->ToInt(), 1);
  EXPECT_EQ(t.call.handled.load(), 1);
  EXPECT_EQ(t.call.GetCallState(), CS_DISCONNECT_HANDLING);
}

// spin() never returns on its own; SetQuit makes the loop leave it for the OnSysQuit part, which
// sets q to 7, and RunLoop then returns with the program finished.
TEST(Interpreter, QuitRunsOnSysQuitAndEnds) {
  TempDir dir;
  TestProgram t(
      dir, "q = 0\nfunction spin()\n{\nwhile (1)\n{\nx = 1\n}\n}\nspin()\nOnSysQuit()\nq = 7\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  std::thread run([&] { t.prog->RunLoop(); });
  // The run loop clears the quit request as it starts: ask once it is in spin().
  EXPECT_TRUE(WaitUntil([&] { return t.prog->CurrentIndex() == 1; }));
  t.prog->SetQuit(true);
  run.join();
  EXPECT_EQ(t.Text("q"), "7");
  EXPECT_TRUE(t.prog->IsFinished());
}

// Records what the program reports to its line: the last status text and how many sentences were
// shown.
class RecordingLine : public TagLineHost {
public:
  std::atomic<int> reports{0};
  std::string status;
  void SetLineStatus(const char *s) override { status = s; }
  void DispSentence(const char *) override { ++reports; }
};

// Statements count from 0 with braces included: c = 0, while, '{', c++, '}', OnSysQuit(), so 5 is
// the quitindex the log names. While the call is connected, the reload neither sets abort nor ends
// the run within 50 ms; once the call is idle, it runs the OnSysQuit part, which returns 9.
TEST(Interpreter, ReloadWaitsWhileConnected) {
  TempDir dir;
  RecordingLine line;
  TestProgram t(dir, "c = 0\nwhile (1)\n{\nc++\n}\nOnSysQuit()\nreturn(9)\n", &line);
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  std::atomic<int> result{0};
  std::thread run([&] { result = t.prog->RunLoop(); });
  // The run loop sets the call idle as it starts: connect once it is in the while loop.
  EXPECT_TRUE(WaitUntil([&] { return t.prog->CurrentIndex() >= 1; }));
  t.call.SetCallState(CS_CONNECTED);
  t.prog->SetReload(true);
  EXPECT_FALSE(t.call.abort.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(t.prog->IsFinished());
  t.call.SetCallState(CS_IDLE);  // the call ends: now the reload proceeds
  run.join();
  EXPECT_EQ(result.load(), 9);
  auto log = t.call.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "IsReload..., quitindex=5");
  EXPECT_EQ(line.status, "已停止");
  EXPECT_GT(line.reports.load(), 0);
}

// tick runs every 0.05 s between statements, so n reaches 3 only after about three periods; the
// check asks for 140 ms, a little under 150. StopTimer(tick) sets _retVal to 0, and StartTimer on
// n, which is no function, gives -1.
TEST(Interpreter, TimersFireBetweenStatements) {
  TempDir dir;
  TestProgram t(
      dir,
      "n = 0\nfunction tick()\n{\nn++\n}\nStartTimer(tick, 0.05)\nwhile (n < 3)\n{\nx = 1\n}\n"
      "StopTimer(tick)\nr1 = _retVal\nStopTimer(0)\nr2 = StartTimer(n, 1)\nreturn(n)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  uint32_t t0 = GetTickCount32();
  EXPECT_EQ(t.prog->RunLoop(), 3);
  EXPECT_GE(GetTickCount32() - t0, 140u);
  EXPECT_EQ(t.Text("r1"), "0");
  EXPECT_EQ(t.Text("r2"), "-1");
}

// MainListing writes each statement with a tab for each level inside braces and bracketed numbers
// after it. The breakpoint on statement 1 pauses before it runs, so b still reads 0; one step runs
// it, giving b = 2 at index 2. RelatedVariables(1) lists the variables of b = a + 1 with their
// values. Resuming returns b, which is 2.
TEST(Interpreter, DebuggerPausesStepsAndDescribes) {
  TempDir dir;
  TestProgram t(dir, "a = 1\nb = a + 1\nif (b)\n{\nc = \"x\"\n}\nreturn(b)\n");
  ASSERT_EQ(t.prog->InitRet(), 0);
  EXPECT_EQ(t.prog->MainListing(),
            "a = 1  [0:1 -1]\nb = a + 1  [1:2 -1]\nif (b)  [2:3 -1]\n{  [3:4 2:5]\n\tc = \"x\"  "
            "[4:5 2]\n}  [5:6 2:3]\n"
            "return(b)  [6:7 -1]\n");
  t.prog->SetBreakpoint(1, true);
  EXPECT_TRUE(t.prog->GetBreakpoint(1));
  EXPECT_FALSE(t.prog->GetBreakpoint(99));
  std::atomic<int> result{-100};
  std::thread run([&] { result = t.prog->RunLoop(); });
  WaitUntil([&] { return t.prog->GetPause() && t.prog->CurrentIndex() == 1; });
  EXPECT_EQ(t.prog->CurrentIndex(), 1);
  EXPECT_EQ(t.Text("b"), "0");
  t.prog->ClearBreakpoints();
  t.prog->RequestStep();
  WaitUntil([&] { return t.prog->CurrentIndex() == 2; });
  EXPECT_EQ(t.prog->CurrentIndex(), 2);
  EXPECT_EQ(t.Text("b"), "2");
  std::string kind, value, note;
  // Returns 0 and a kind for variables and for constants such as true, and -1 with a message in
  // value for an unknown name.
  EXPECT_EQ(t.prog->DescribeVariable("b", kind, value, note), 0);
  EXPECT_EQ(kind, "变量: 整型");
  EXPECT_EQ(t.prog->DescribeVariable("true", kind, value, note), 0);
  EXPECT_EQ(kind, "常量: 整型");
  EXPECT_EQ(t.prog->DescribeVariable("nope", kind, value, note), -1);
  EXPECT_EQ(value, "变量名不存在.");
  std::string rel;
  t.prog->RelatedVariables(1, rel);
  EXPECT_EQ(rel, "a: 1\nb: 2");
  t.prog->SetPause(false);
  run.join();
  EXPECT_EQ(result.load(), 2);
}

// Braces are statements of their own, so a breakpoint on the '{' at index 2 stops there, and
// single steps go 2, 3, then 4, the '}'.
TEST(Interpreter, BreakpointsAndStepsStopOnBraces) {
  TempDir dir;
  TestProgram t(dir, "a = 1\nif (a)\n{\nb = 2\n}\nreturn(b)\n");
  ASSERT_EQ(t.prog->InitRet(), 0);
  t.prog->SetBreakpoint(2, true);  // the '{'
  std::atomic<int> result{-100};
  std::thread run([&] { result = t.prog->RunLoop(); });
  auto waitFor = [&](int index) {
    WaitUntil([&] { return t.prog->GetPause() && t.prog->CurrentIndex() == index; });
    return t.prog->CurrentIndex();
  };
  EXPECT_EQ(waitFor(2), 2);
  t.prog->RequestStep();
  EXPECT_EQ(waitFor(3), 3);
  t.prog->RequestStep();
  EXPECT_EQ(waitFor(4), 4);  // the '}'
  t.prog->SetBreakpoint(2, false);
  t.prog->SetPause(false);
  run.join();
  EXPECT_EQ(result.load(), 2);

  // A breakpoint inside a script function stops the line there.
  TestProgram g(dir, "function f(a)\n{\na = a + 1\n}\nx = 1\nf(x)\nreturn(x)\n");
  ASSERT_EQ(g.prog->InitRet(), 0);
  ASSERT_EQ(g.prog->FunctionCount(), 1);
  // Function(0) is the compiled function's own program with its own statement numbering, while the
  // pause flag is still read from the main program. f's change to a reaches x, as setp's does
  // above, so x reads 1 at the pause and return(x) gives 2.
  TagTelBasic *f = g.prog->Function(0);
  f->SetBreakpoint(1, true);
  std::thread runG([&] { result = g.prog->RunLoop(); });
  WaitUntil([&] { return g.prog->GetPause() && f->CurrentIndex() == 1; });
  EXPECT_TRUE(g.prog->GetPause());
  EXPECT_EQ(f->CurrentIndex(), 1);
  EXPECT_EQ(g.Text("x"), "1");
  f->SetBreakpoint(1, false);
  g.prog->SetPause(false);
  runG.join();
  EXPECT_EQ(result.load(), 2);
}

// The same text is compiled twice: in check mode as all.zss for the error count, and in run mode
// as run.zss; inc.zss is found in the shared folder for both. Traced: x goes 1, 2, 1; y = x + 2
// across the continued line is 3; z = 1 + "x" + 1 + 3 = 5; e = (1 + 3) * 2 - 1 = 7; the while
// raises x to 3, so the switch takes default and y becomes 2; return(s) gives add(1, 2) = 3.
TEST(Interpreter, EveryConstructCompilesAndRuns) {
  TempDir dir;
  dir.Write("inc.zss", "const INC = 3\n");
  const char *script =
      "#include \"inc.zss\"\n"
      "const NAME = \"x\"\n"
      "/* block\n comment */ x = 1 // trailing\n"
      "y = x + \\\n  2\n"
      "x++\n--x\n"
      "d[1] = x\nd[\"k\"] = NAME\n"
      "z = d[1] + d[\"k\"] + x + y;\n"
      "e = (x + y) * 2 - 1;\n"
      "function add(a, b)\n{\nreturn(a + b)\n}\n"
      "function tick()\n{\nt = 1\n}\n"
      "s = add(x, 2)\n"
      "StartTimer(tick, 10)\nStopTimer(tick)\n"
      "if (x == 1)\n{\nx = 1\n}\nelse if (x == 2)\nx = 2\nelse\n{\nx = 3\n}\n"
      "while (x < 3)\nx++\n"
      "for (i = 0; i < 3; i++)\n{\nif (i == 1)\ncontinue;\nif (i == 2)\nbreak;\n}\n"
      "for (k in d)\n{\nk = k\n}\n"
      "switch (x)\n{\ncase (1)\ncase (2)\n{\ny = 1\n}\ndefault ()\n{\ny = 2\n}\n}\n"
      "Assert(1)\nq = 0\nIsSysQuit(q)\n"
      "return(s)\n"
      "OnDisconn()\nx = 0\n"
      "OnSysQuit()\nx = 0\n";
  int errors = -1;
  std::string out = CheckDiagnostics(dir, script, &errors, "all.zss");
  EXPECT_EQ(errors, 0) << out;
  TestProgram t(dir, script);
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), 3);
  EXPECT_EQ(t.Text("INC"), "3");
  EXPECT_EQ(t.Text("y"), "2");
  EXPECT_EQ(t.Text("z"), "5");  // 1 + "x" adds the string's numeric value
  EXPECT_EQ(t.Text("e"), "7");
  EXPECT_EQ(t.Text("i"), "2");
}

}  // namespace

namespace {

TEST(Interpreter, ExitPostsTheQuitAndAssertLogs) {
  TempDir dir;
  std::vector<int> statuses;
  auto saved = EngineHooks().postQuit;
  EngineHooks().postQuit = [&](int status) { statuses.push_back(status); };
  TestProgram t(dir, "a = Exit(3)\nb = Exit(0)\nAssert(1)\nAssert(0)\nreturn(a)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  EXPECT_EQ(t.prog->RunLoop(), 3);
  EngineHooks().postQuit = saved;
  EXPECT_EQ(statuses, (std::vector<int>{10, 0}));
  EXPECT_EQ(t.Text("b"), "0");
  auto log = t.call.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Assert Failed: line=4");
}

}  // namespace

namespace {

// The probe stores its float result through StoreValueResult and returns 99, which is not stored.
// x and _retVal both get 2.5, and Float(7, y), a call with no target, still sets _retVal to 7.5.
TEST(Interpreter, ValueBuiltinResultsReachTargetAndRetVal) {
  struct TagFloatProbe : TagOper {
    TagVar *arg = nullptr;
    int32_t Execute() override {
      TagVar v;
      v.SetFloat(arg->ToFloat() + 0.5);
      StoreValueResult(*this, v);
      return 99;  // a value builtin's integer result is not stored
    }
  };
  ASSERT_TRUE(OverrideBuiltin("Float(", [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagFloatProbe>();
    op->arg = c.args[0];
    return op;
  }));
  TempDir dir;
  TestProgram t(dir,
                "y = 0\nx = Float(2, y)\nr1 = _retVal\nFloat(7, y)\nr2 = _retVal\nd[1] = Float(1, "
                "y)\nreturn(0)\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  t.prog->RunLoop();
  EXPECT_EQ(t.Text("x"), "2.5");
  EXPECT_EQ(t.Text("r1"), "2.5");
  EXPECT_EQ(t.Text("r2"), "7.5");
}

}  // namespace
