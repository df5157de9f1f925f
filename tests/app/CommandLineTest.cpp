/*
 * Tests ParseCommandLine on tables of argument lists, each with its expected result code and the
 * fields it should fill. ParsesAs adds the program name as argv[0], runs the parser and checks the
 * code; any nonzero code must come with an error text. Field values are compared only when both
 * the expected and the actual code are 0. The second table checks that --config and --log-dir are
 * taken only in run mode and are refused next to --ctl, --check or --version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

// Builds the trace label, with a space after each word: {"--check", "a.zs", "b.zs"} gives "--check
// a.zs b.zs ". The file-count check further down also searches it.
std::string Joined(const std::vector<const char *> &args) {
  std::string joined;
  for (auto *a : args) joined += std::string(a) + " ";
  return joined;
}

// Parses "zadiz args..." expecting `result`; true when it parsed, so that the caller checks what
// it read. A refusal must say why.
bool ParsesAs(const std::vector<const char *> &args, int result, CommandLine &cl) {
  // The parser reads options from index 1, as it would from a real main(), so the program name
  // goes first.
  std::vector<const char *> argv{"zadiz"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  const int got = ParseCommandLine(int(argv.size()), argv.data(), cl, error);
  // On a mismatch the parser's error text is printed, which shows why it refused or what it
  // accepted.
  EXPECT_EQ(got, result) << error;
  if (got != 0) {
    EXPECT_FALSE(error.empty());
  }
  // False whenever either code is nonzero. A case whose code already mismatched is reported once,
  // and its field values are not compared.
  return got == 0 && result == 0;
}

}  // namespace

TEST(CommandLine, OptionsAndUsageErrors) {
  // mode, dir, command and headless are read only for rows whose result is 0.
  struct Case {
    std::vector<const char *> args;
    int result;
    CommandLine::Mode mode;
    std::string dir, command;
    bool headless;
  } cases[] = {
      {{}, 0, CommandLine::kRun, "", "", false},
      {{"--headless", "--dir", "demo"}, 0, CommandLine::kRun, "demo", "", true},
      {{"--version"}, 0, CommandLine::kVersion, "", "", false},
      {{"--help"}, 0, CommandLine::kHelp, "", "", false},
      {{"--ctl", "quit", "--dir", "/srv/z"}, 0, CommandLine::kControl, "/srv/z", "quit", false},
      {{"--dir", "d", "--ctl", "keys", "3", "12#"},
       0,
       CommandLine::kControl,
       "d",
       "keys 3 12#",
       false},
      {{"--check", "a.zs", "b.zs"}, 0, CommandLine::kCheck, "", "", false},
      {{"--check", "--lang", "en", "a.zs"}, 0, CommandLine::kCheck, "", "", false},
      {{"--check", "a.zs", "--lang", "zh", "b.zs"}, 0, CommandLine::kCheck, "", "", false},
      {{"--check", "--lang", "fr", "a.zs"}, 2, CommandLine::kCheck, "", "", false},
      {{"--check", "--lang", "en"}, 2, CommandLine::kCheck, "", "", false},
      {{"--lang", "en"}, 2, CommandLine::kRun, "", "", false},
      {{"--keywords"}, 0, CommandLine::kKeywords, "", "", false},
      {{"--ctl", "status"}, 0, CommandLine::kControl, "", "status", false},
      {{"--ctl", "hangup", "4"}, 0, CommandLine::kControl, "", "hangup 4", false},
      {{"--ctl", "dance"}, 2, CommandLine::kControl, "", "", false},
      {{"--ctl"}, 2, CommandLine::kControl, "", "", false},
      {{"--dir"}, 2, CommandLine::kRun, "", "", false},
      {{"--check"}, 2, CommandLine::kCheck, "", "", false},
      {{"--frobnicate"}, 2, CommandLine::kRun, "", "", false},
      {{"--version", "--ctl", "quit"}, 2, CommandLine::kVersion, "", "", false},
      {{"--ctl", "quit", "--headless"}, 2, CommandLine::kControl, "", "", false},
  };
  for (const Case &c : cases) {
    const std::string joined = Joined(c.args);
    SCOPED_TRACE(joined);
    CommandLine cl;
    // Refused rows and rows whose code mismatched stop here.
    if (!ParsesAs(c.args, c.result, cl)) continue;
    EXPECT_EQ(cl.mode, c.mode);
    EXPECT_EQ(cl.dir, c.dir);
    // The words after "--ctl" are joined with single spaces: "--ctl keys 3 12#" gives command
    // "keys 3 12#".
    EXPECT_EQ(cl.command, c.command);
    EXPECT_EQ(cl.headless, c.headless);
    if (c.mode == CommandLine::kCheck) {
      // --lang and its value are not files: "--check a.zs --lang zh b.zs" has 2 files, and
      // "--check --lang en a.zs" has 1.
      EXPECT_EQ(cl.files.size(), joined.find("b.zs") != std::string::npos ? 2u : 1u);
    }
  }
}

// An empty --log-dir value is refused like a missing one, and so is either folder option with a
// non-run mode.
TEST(CommandLine, ConfigurationAndLogFoldersApplyToRunningOnly) {
  struct Case {
    std::vector<const char *> args;
    int result;
    std::string configDir, logDir;
  } cases[] = {
      {{"--headless", "--dir", "/var/lib/z", "--config", "/etc/z", "--log-dir", "/var/log/z"},
       0,
       "/etc/z",
       "/var/log/z"},
      {{"--config", "conf"}, 0, "conf", ""},
      {{"--log-dir", "logs", "--dir", "run"}, 0, "", "logs"},
      {{"--config"}, 2, "", ""},
      {{"--log-dir", ""}, 2, "", ""},
      {{"--config", "/etc/z", "--ctl", "status"}, 2, "", ""},
      {{"--log-dir", "/var/log/z", "--check", "a.zs"}, 2, "", ""},
      {{"--version", "--config", "/etc/z"}, 2, "", ""},
  };
  for (const Case &c : cases) {
    const std::string joined = Joined(c.args);
    SCOPED_TRACE(joined);
    CommandLine cl;
    if (!ParsesAs(c.args, c.result, cl)) continue;
    // Options not given stay empty strings.
    EXPECT_EQ(cl.configDir, c.configDir);
    EXPECT_EQ(cl.logDir, c.logDir);
  }
}
