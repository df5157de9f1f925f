// The builtins bound by the real compiler and run by the real run loop.
#include <gtest/gtest.h>

#include "builtins/StringFamily.h"
#include "engine/EngineHooks.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

// Most integer results are read back through _retVal, which the run loop sets after every builtin.

void Register() {
  static const int registered = zadiz::builtins::RegisterStringFamily();
  EXPECT_EQ(registered, 32);
}

TEST(ScriptBuiltins, ResultsThroughAssignmentRetValAndOutputs) {
  Register();
  TempDir dir;
  auto t = RunOnce(dir,
                   "s = \"\"\nr = \"\"\nh = \"\"\np = \"\"\nd = \"\"\nds = \"\"\nb = \"\"\nn = 0\n"
                   "items = 0\ng = 0\n"
                   "x = Str(3, 0, 2, s)\n"
                   "Str(1.5, 6, 2, r)\n"
                   "v1 = _retVal\n"
                   "Hex(255, 4, h)\nhx = _retVal\n"
                   "Int(\"0x1F\", n)\ni = _retVal\n"
                   "ps = Substr(\"abcdef\", 4, 10, p)\n"
                   "Strcmp(\"abc\", \"ABD\", 0, 1)\nc = _retVal\n"
                   "AnlyStr(\"a,,b\", \",\", items)\nk = _retVal\n"
                   "a0 = items[0];\n"
                   "a2 = items[2];\n"
                   "Ereg(\"ab12-34\", 0, \"([0-9]+)-([0-9]+)\", g)\ne = _retVal\n"
                   "g2 = g[2];\n"
                   "AfterDaysDate(20240228, 1, d)\nad = _retVal\n"
                   "GetDateStr(\"%Y-%m-%d %T\", 0, 1, ds)\ngd = _retVal\n"
                   "StrToUnicode(\"abc\", 4, b)\nbl = _retVal\n"
                   "Type(5, 7)\nty = _retVal\n"
                   "Repeatstr(\"lit\", \"ab\", 2)\nrk = _retVal\n"
                   "EregRepl(s, \"[.]\", \",\", -1)\ner = _retVal\n"
                   // Literals used as outputs are shared constants: they must not have changed.
                   "seven = 7\n"
                   "lit = \"lit\"\n"
                   // Code results also land in an assignment target, element targets included.
                   "m = 0\n"
                   "direct = Strstr(\"abcabc\", \"c\", m)\n"
                   "arr = 0\n"
                   "arr[\"k\"] = Asc(\"A\", 0, m)\n"
                   "ak = arr[\"k\"];\n");
  struct Want {
    const char *name;
    const char *text;
  } wants[] = {{"s", "3,00"},     {"x", "3.00"},      {"r", "  1.50"},
               {"v1", "  1.50"},  {"h", "00ff"},      {"hx", "0"},
               {"n", "31"},       {"i", "31"},        {"p", "ef"},
               {"ps", "ef"},      {"k", "3"},         {"a0", "a"},
               {"a2", "b"},       {"e", "3"},         {"g2", "34"},
               {"d", "20240229"}, {"ad", "20240229"}, {"ds", "1970-01-01 00:00:00"},
               {"gd", "0"},       {"b", "YWJj"},      {"bl", "4"},
               {"ty", "2"},       {"rk", "-1"},       {"er", "1"},
               {"seven", "7"},    {"lit", "lit"},     {"direct", "3"},
               {"ak", "65"}};
  for (const auto &w : wants) EXPECT_EQ(t->Text(w.name), w.text) << w.name;
  EXPECT_LT(t->Var("c")->ToInt(), 0);
}

}  // namespace
