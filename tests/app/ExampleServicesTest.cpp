// The three example services of the manual (docs/examples.md), taken from the page as written,
// run on virtual lines of the real platform with the keys a caller would type.
#include <gtest/gtest.h>
#include <glob.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/Process.h"

using namespace zadiz_test;

namespace {

// The zs block of docs/examples.md whose first line is "// NAME: ...".
std::string ServiceScript(const std::string &name) {
  std::istringstream in(
      TempRunFolder::ReadFile(std::string(ZADIZ_SOURCE_DIR) + "/docs/examples.md"));
  std::string line, body;
  bool inside = false, wanted = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```zs") {
      inside = true;
      body.clear();
      wanted = false;
      continue;
    }
    if (inside && line == "```") {
      inside = false;
      if (wanted) return body;
      continue;
    }
    if (inside) {
      if (body.empty()) wanted = line.rfind("// " + name + ":", 0) == 0;
      body += line + "\n";
    }
  }
  return {};
}

bool Has(const std::string &file, const std::string &text) {
  return TempRunFolder::ReadFile(file).find(text) != std::string::npos;
}

TEST(ExampleServices, KeyMenuVoicemailAndLookupServeTheirCallers) {
  TempRunFolder dir{TempRunFolder::kEnter};
  for (const char *name : {"menu.zs", "voicemail.zs", "lookup.zs"}) {
    std::string script = ServiceScript(name);
    ASSERT_FALSE(script.empty()) << name << " not found in docs/examples.md";
    TempRunFolder::WriteFile(name, script);
  }
  std::filesystem::create_directory("snd");  // as the page says: the voicemail records there
  TempRunFolder::WriteFile("ZaDizRun.cfg",
                           "VIR_LINES_NUM = 3\nSOUND_DEVICE = null\nLANGUAGE_TYPE = English\n"
                           "LOAD_DELAY = 5\nDISP_DELAY = 100\n"
                           "0 = menu.zs\n1 = voicemail.zs\n2 = lookup.zs\n");
  pid_t pid = Spawn({"--headless", "--dir", dir.Path()}, "run");
  ASSERT_TRUE(WaitUntil([] { return ShowsStarted(TempRunFolder::ReadFile("run.out")); }))
      << TempRunFolder::ReadFile("run.err");
  auto ctl = [&](const std::vector<std::string> &args) {
    std::vector<std::string> a{"--ctl"};
    a.insert(a.end(), args.begin(), args.end());
    a.insert(a.end(), {"--dir", dir.Path()});
    return RunZadiz(a, "ctl");
  };

  // The look-up's caller types right away; the number waits in the line's key cell.
  EXPECT_EQ(ctl({"keys", "2", "1002#"}), 0);

  // Key menu: a wrong key, then 2.
  ASSERT_TRUE(WaitUntil([] { return Has("_stdout0.txt", "call"); }));
  EXPECT_EQ(ctl({"keys", "0", "7"}), 0);
  EXPECT_TRUE(WaitUntil([] { return Has("msg_log.txt", "invalid"); }, std::chrono::seconds(20)))
      << "the invalid-key prompt was not played";
  EXPECT_EQ(ctl({"keys", "0", "2"}), 0);
  EXPECT_TRUE(
      WaitUntil([] { return Has("_stdout0.txt", "chose address"); }, std::chrono::seconds(20)))
      << TempRunFolder::ReadFile("_stdout0.txt");

  // Voicemail: records MAXSEC seconds of what the (silent) sound device gives.
  EXPECT_TRUE(
      WaitUntil([] { return Has("_stdout1.txt", "recorded about"); }, std::chrono::seconds(30)))
      << TempRunFolder::ReadFile("_stdout1.txt") << TempRunFolder::ReadFile("errmsg1.txt");
  glob_t g{};
  EXPECT_EQ(glob("snd/vm-unknown-*.wav", 0, nullptr, &g), 0) << "no recording file";
  globfree(&g);

  // Text look-up.
  EXPECT_TRUE(WaitUntil([] { return Has("_stdout2.txt", "balance of 1002: 1999"); },
                        std::chrono::seconds(20)))
      << TempRunFolder::ReadFile("_stdout2.txt");

  EXPECT_EQ(ctl({"quit"}), 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
}

}  // namespace
