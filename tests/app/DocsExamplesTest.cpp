// Every script shown in the manual (a fenced block marked zs in docs/) passes `zadiz --check`
// without errors and runs on a virtual line of the real platform until it prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

struct Example {
  std::string where;  // docs file and line, for messages
  std::string script;
};

std::vector<Example> DocExamples() {
  std::vector<Example> out;
  const fs::path docs = fs::path(ZADIZ_SOURCE_DIR) / "docs";
  for (const auto &f : fs::recursive_directory_iterator(docs)) {
    if (f.path().extension() != ".md") continue;
    std::istringstream in(TempRunFolder::ReadFile(f.path().string()));
    std::string line, body;
    int lineNo = 0, start = 0;
    bool inside = false;
    while (std::getline(in, line)) {
      ++lineNo;
      if (!inside && line == "```zs") {
        inside = true;
        start = lineNo;
        body.clear();
      } else if (inside && line == "```") {
        inside = false;
        out.push_back({fs::relative(f.path(), docs).string() + ":" + std::to_string(start), body});
      } else if (inside) {
        body += line + "\n";
      }
    }
  }
  return out;
}

TEST(DocsExamples, EveryExampleChecksCleanAndRunsOnAVirtualLine) {
  std::vector<Example> examples = DocExamples();
  ASSERT_GE(examples.size(), 10u) << "the manual's examples were not found";
  TempRunFolder dir{TempRunFolder::kEnter};
  std::string cfg = "VIR_LINES_NUM = " + std::to_string(examples.size()) +
                    "\nSOUND_DEVICE = null\nLANGUAGE_TYPE = English\nLOAD_DELAY = 5\n"
                    "DISP_DELAY = 100\n";
  for (size_t i = 0; i < examples.size(); ++i) {
    // A script that reaches its end starts again at once: an example that never waits spins and
    // starves the loading of every other line.
    const std::string &text = examples[i].script;
    EXPECT_TRUE(text.find("Sleep(0)") != std::string::npos ||
                text.find("WaitRing(") != std::string::npos)
        << examples[i].where << ": an example waits (Sleep(0) or WaitRing) instead of restarting";
    std::string name = "ex" + std::to_string(i) + ".zs";
    TempRunFolder::WriteFile(name, examples[i].script);
    cfg += std::to_string(i) + " = " + name + "\n";
    std::string tag = "check" + std::to_string(i);
    EXPECT_EQ(RunZadiz({"--check", name}, tag), 0) << examples[i].where << "\n"
                                                   << TempRunFolder::ReadFile(tag + ".out");
  }
  TempRunFolder::WriteFile("ZaDizRun.cfg", cfg);
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] { return ShowsStarted(TempRunFolder::ReadFile("run.out")); }))
      << TempRunFolder::ReadFile("run.err");
  // Examples that read keys get them, as an operator would type them.
  for (size_t i = 0; i < examples.size(); ++i)
    RunZadiz({"--ctl", "keys", std::to_string(i), "1#", "--dir", dir.Path()}, "keys");
  for (size_t i = 0; i < examples.size(); ++i) {
    std::string out = "_stdout" + std::to_string(i) + ".txt";
    EXPECT_TRUE(
        WaitUntil([&] { return !TempRunFolder::ReadFile(out).empty(); }, std::chrono::seconds(20)))
        << examples[i].where << " printed nothing; errors: "
        << TempRunFolder::ReadFile("errmsg" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(RunZadiz({"--ctl", "quit", "--dir", dir.Path()}, "quit"), 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
}

}  // namespace
