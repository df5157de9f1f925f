// One line's runaway script against the rest of the platform: a small per-line memory bound
// refuses growth with an entry in the line log, an allocation failure stops only the line that
// met it, and the other lines go on and quit stays prompt; print output stays within its bound
// and a full disk is said once; deeply nested blocks load and run.
#include <string>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

// Runs `grow` (a statement adding to d or s) in batches of 1000 until a batch changes nothing,
// then prints the length reached and "#", and stays.
std::string GrowUntilRefused(const std::string &grow) {
  return "i = 0\nn = 0\nlast = -1\nk = 0\ns = \"\"\nt = \"0123456789abcdef0123456789abcdef\"\n"
         "while (n != last)\n{\nlast = n\nk = 0\nwhile (k < 1000)\n{\n" +
         grow + "\ni++\nk++\n}\nLen(" + (grow[0] == 'd' ? "d" : "s") +
         ", n)\n}\nPrint(n)\nPrint(\"#\")\nwhile (1)\n{\nSleep(1)\n}\n";
}

std::string Nested(int depth) {
  std::string s = "a = 1\n";
  for (int i = 0; i < depth; ++i) s += "if (a == 1)\n{\n";
  s += "Print(\"deep#\")\n";
  for (int i = 0; i < depth; ++i) s += "}\n";
  return s + "while (1)\n{\nSleep(1)\n}\n";
}

}  // namespace

TEST_F(LinesPlatform, MemoryBoundRefusesGrowthAndStopsOnlyTheLineThatFails) {
  Configure(4, "LINE_MEM_LIMIT = 8\n", "0 = dict.zs\n1 = str.zs\n2 = oom.zs\n3 = alive.zs\n");
  TempRunFolder::WriteFile("dict.zs", GrowUntilRefused("d[i] = t"));
  TempRunFolder::WriteFile("str.zs", GrowUntilRefused("s = s + t"));
  // Repeatstr builds its string in one go, past the bound by more than half: the allocation
  // itself fails.
  TempRunFolder::WriteFile("oom.zs",
                           "s = \"\"\nPrint(\"start|\")\nRepeatstr(s, \"x\", 20000000)\n"
                           "Print(\"survived|\")\nwhile (1)\n{\nSleep(1)\n}\n");
  TempRunFolder::WriteFile("alive.zs", "while (1)\n{\nPrint(\"a\")\nSleep(0.02)\n}\n");
  Start();

  for (int line : {0, 1}) {
    std::string out = OutputWhenEnds(line, "#", 60000);
    ASSERT_FALSE(out.empty()) << "line " << line << ": " << Errors(line);
    long n = std::stol(out);
    EXPECT_GT(n, 1000) << line;
    EXPECT_LT(n, 8l << 20) << line;
  }
  ASSERT_TRUE(WaitUntil([] { return MainLogText().find("Line 2 stopped") != std::string::npos; },
                        std::chrono::seconds(30)))
      << MainLogText();
  std::string log = MainLogText();
  EXPECT_NE(log.find("lcnt=0, Line memory bound reached: dictionary entry refused"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("lcnt=1, Line memory bound reached: string growth refused"), std::string::npos)
      << log;
  EXPECT_NE(log.find("lcnt=2, Line 2 stopped: out of memory (LINE_MEM_LIMIT = 8 MiB)"),
            std::string::npos)
      << log;
  EXPECT_EQ(TempRunFolder::ReadFile("_stdout2.txt"), "start|");
  // The other lines run on after line 2 stopped.
  size_t printed = TempRunFolder::ReadFile("_stdout3.txt").size();
  EXPECT_TRUE(
      WaitUntil([&] { return TempRunFolder::ReadFile("_stdout3.txt").size() > printed + 5; }));

  RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "ctl");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
  pid = -1;
  EXPECT_EQ(TempRunFolder::ReadFile("run.err").find("Sanitizer"), std::string::npos);
}

// A deep program compiles on its line's thread and counts against its memory: the default bound.
TEST_F(LinesPlatform, DeeplyNestedBlocksLoadAndRun) {
  Configure(1, "", "0 = deep.zs\n");
  TempRunFolder::WriteFile("deep.zs", Nested(20000));
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "deep#", 60000), "deep#") << Errors(0) << MainLogText();
  EXPECT_EQ(Quit(), 0);
}

// Line 0 floods its print output past a 1 MiB bound; line 1 prints to a full disk (/dev/full)
// twice, then to a good file.
TEST_F(LinesPlatform, PrintOutputIsBoundedAndAFullDiskIsSaidOnce) {
  Configure(2, "STDOUT_SIZE = 1\n", "0 = flood.zs\n1 = full.zs\n");
  const char *stay = "while (1)\n{\nSleep(1)\n}\n";
  TempRunFolder::WriteFile("flood.zs",
                           std::string("s = \"\"\nr = 0\nk = 0\nRepeatstr(s, \"p\", 40960)\n"
                                       "while (k < 100)\n{\nr = Print(s)\nk++\n}\n"
                                       "SetPrintTo(\"flood-done.txt\")\nPrint(r)\n") +
                               stay);
  TempRunFolder::WriteFile("full.zs", std::string("a = 0\nb = 0\nSetPrintTo(\"/dev/full\")\n"
                                                  "a = Print(\"x\")\nb = Print(\"y\")\n"
                                                  "SetPrintTo(\"ok.txt\")\nPrint(a)\nPrint(\",\")\n"
                                                  "Print(b)\nPrint(\"#\")\n") +
                                          stay);
  Start();
  ASSERT_TRUE(WaitUntil([] {
    return TempRunFolder::ReadFile("flood-done.txt") == "-1" &&
           TempRunFolder::ReadFile("ok.txt") == "-1,-1#";
  })) << TempRunFolder::ReadFile("flood-done.txt")
      << " / " << TempRunFolder::ReadFile("ok.txt");
  std::string out = TempRunFolder::ReadFile("_stdout0.txt");
  const std::string cut = "\n[print output cut: STDOUT_SIZE reached]\n";
  EXPECT_EQ(out.size(), 25u * 40960 + cut.size());
  EXPECT_EQ(out.substr(out.size() - cut.size()), cut);

  ASSERT_TRUE(WaitUntil([] {
    return MainLogText().find("Writing print output of line 1 works again") != std::string::npos;
  })) << MainLogText();
  std::string log = MainLogText();
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Line 0: print output cut at STDOUT_SIZE = 1 MiB; later prints are dropped"), 1u);
  EXPECT_EQ(count("Writing print output of line 1 failed (No space left on device)"), 1u);
  EXPECT_NE(TempRunFolder::ReadFile("run.err").find("Writing print output of line 1 failed"),
            std::string::npos);
  EXPECT_EQ(Quit(), 0);
}
