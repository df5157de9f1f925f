// Plug-ins built from C source by the test, loaded by scripts on the real headless platform.
#include <cstdlib>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

// Loading and unloading leave marks in a file, so that the scripts can see when the module is
// really loaded and unloaded.
const char *kPluginSource = R"(#include <stdio.h>
#include <string.h>
#include "zadiz/dllapi.h"
static void mark(const char *what) {
  FILE *f = fopen("marks.txt", "a");
  if (f) { fputs(what, f); fclose(f); }
}
__attribute__((constructor)) static void loaded(void) { mark("load;"); }
__attribute__((destructor)) static void unloaded(void) { mark("unload;"); }
/* Type codes of every argument as decimal digits, and a check of each value. */
int32_t types(int32_t n, ZsDllArg *a) {
  int32_t r = 0;
  for (int i = 0; i < n; ++i) r = r * 10 + a[i].type;
  return r;
}
int32_t values(int32_t n, ZsDllArg *a) {
  if (n != 5) return -1;
  int ok = a[0].type == 0 && a[1].str && strcmp(a[1].str, "abc") == 0 && a[1].ival == 4 &&
           a[2].ival == 7 && a[3].fval == 2.5 && a[4].ival > 0;
  return ok ? 1 : 0;
}
int32_t to_float(int32_t n, ZsDllArg *a) {
  a[0].type = ZS_FLOAT;
  a[0].fval = a[0].ival + 0.25;
  return 0;
}
int32_t shorten(int32_t n, ZsDllArg *a) { a[0].str[1] = 0; return 0; }
int32_t to_string(int32_t n, ZsDllArg *a) { a[0].type = ZS_STR; return 0; }
int32_t crash(int32_t n, ZsDllArg *a) { volatile int *p = 0; return *p; }
)";

int Compile(const std::string &source, const std::string &out) {
  std::string cmd = "cc -shared -fPIC -I" + std::string(ZADIZ_SOURCE_DIR) + "/include -o " + out +
                    " " + source + " 2> cc.err";
  return std::system(cmd.c_str());
}

}  // namespace

TEST_F(LinesPlatform, PluginsAreLoadedCalledAndUnloadedAfterTheLastUser) {
  TempRunFolder::WriteFile("plug.c", kPluginSource);
  ASSERT_EQ(Compile("plug.c", "plug.so"), 0) << TempRunFolder::ReadFile("cc.err");
  ASSERT_EQ(Compile(std::string(ZADIZ_SOURCE_DIR) + "/demo/plugins/sample_plugin.c", "sample.so"),
            0)
      << TempRunFolder::ReadFile("cc.err");
  Configure(2, "", "0 = first.zs\n1 = second.zs\n");
  // nv: a NULL value (a message field never set).
  const char *vars =
      "hd = 0\nh2 = 0\nr = 0\nd = 0\nd[1] = 1\nx = 7\ns = \"hello\"\nm = \"\"\nf = 0\n"
      "nv = GetMsgFieldVal(20)\n";
  TempRunFolder::WriteFile(
      "first.zs",
      std::string(kPrintHelper) + vars +
          "function fn()\n{\nreturn(0)\n}\nf = fn\n"
          "DllFunction(hd, \"types\", 6)\nDllFunction(hd, \"values\", 5)\n"
          "DllFunction(hd, \"to_float\", 1)\nDllFunction(hd, \"shorten\", 1)\n"
          "DllFunction(hd, \"to_string\", 1)\nDllFunction(hd, \"crash\", 0)\n"
          "DllFunction(hd, \"missing\", 1)\nDllFunction(h2, \"add_numbers\", 2)\n"
          "DllFunction(h2, \"halve\", 1)\nDllFunction(h2, \"shout\", 1)\n"
          "DllFunction(hd, \"late\", 1)\n" +
          Results({
              "DllLoad(\"plug.so\", hd)",
              "DllLoad(\"plug.so\", hd)",
              "DllLoad(\"no-such-plugin.so\", h2)",
              "DllLoad(\"sample.so\", h2)",
              // Every value type, and the values themselves.
              "types(nv, \"abc\", 7, 2.5, d, f)",
              "values(nv, \"abc\", x, 2.5, d)",
          }) +
          "" +
          Results({
              // Resolved at DllFunction's execution: calls before it return -1.
              "to_float(x)",
          }) +
          "SetShareMem(-1, \"early\", 1)\n"
          "DllFunction(hd, \"types\", 6)\nDllFunction(hd, \"values\", 5)\n"
          "DllFunction(hd, \"to_float\", 1)\nDllFunction(hd, \"shorten\", 1)\n"
          "DllFunction(hd, \"to_string\", 1)\nDllFunction(hd, \"crash\", 0)\n"
          "DllFunction(hd, \"missing\", 1)\nDllFunction(h2, \"add_numbers\", 2)\n"
          "DllFunction(h2, \"halve\", 1)\nDllFunction(h2, \"shout\", 1)\n"
          // Declared with 1 at compile time, resolved with 2: calls give -1.
          "DllFunction(hd, \"late\", 2)\n" +
          Results({
              "types(nv, \"abc\", 7, 2.5, d, f)",
              "values(nv, \"abc\", x, 2.5, d)",
              "to_float(x)",
              "x",
              "to_float(7)",
              "shorten(s)",
              "s",
              "to_string(x)",
              "x",
              "missing(x)",
              "late(x)",
              "crash()",
              "add_numbers(2, 3.5)",
              "halve(x)",
              "x",
              "shout(s)",
              "s",
              "DllFree(h2)",
          }) +
          "x = -1\nwhile (x < 0)\n{\nx = GetShareMem(-1, \"loaded\", r)\nSleep(0.01)\n}\n" +
          Results({"DllFree(hd)"}) + "SetShareMem(-1, \"freed\", 1)\nPrint(\"end\")\nSleep(0)\n");
  // The second script loads the plug-in too, waits for the first to free it, checks that it is
  // still loaded, frees it, and checks that it is gone.
  TempRunFolder::WriteFile(
      "second.zs",
      std::string(kPrintHelper) + vars + "DllFunction(hd, \"to_float\", 1)\n" +
          Results({"DllLoad(\"plug.so\", hd)", "DllLoad(\"plug.so\", hd)"}) +
          // A resolved function serves every line: resolving it here before the first script's
          // early call would make that call succeed.
          "x = -1\nwhile (x < 0)\n{\nx = GetShareMem(-1, \"early\", r)\nSleep(0.01)\n}\n"
          "DllFunction(hd, \"to_float\", 1)\nSetShareMem(-1, \"loaded\", 1)\n"
          "x = -1\nwhile (x < 0)\n{\nx = GetShareMem(-1, \"freed\", r)\nSleep(0.01)\n}\n"
          "x = 3\n" +
          Results({"to_float(x)", "x", "FileOpen(\"marks.txt\", \"r\", h2)", "FileRead(h2, 0, m)",
                   "m", "FileClose(h2)", "DllFreeAll()", "to_float(x)",
                   "FileOpen(\"marks.txt\", \"r\", h2)", "FileRead(h2, 0, m)", "m"}) +
          "Print(\"end\")\nSleep(0)\n");
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "end"),
            "0|0|-1|1|-1|-1|-1|"
            "12345|1|0|7.25|0|0|h|0|7.25|-1|-1|-100|5|0|3.625|1|H|0|0|end")
      << Errors(0);
  EXPECT_EQ(OutputWhenEnds(1, "end"), "0|0|0|3.25|0|5|load;|0|0|-1|1|12|load;unload;|end")
      << Errors(1);
  EXPECT_EQ(Quit(), 0) << TempRunFolder::ReadFile("run.err");
  EXPECT_NE(MainLogText().find("'missing' Not found for DLL."), std::string::npos);
}
