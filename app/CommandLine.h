#pragma once
#include <string>
#include <vector>

// zadiz [--dir DIR] [--config DIR] [--log-dir DIR] [--headless]
// zadiz --ctl show|quit|reload|status|keys N TEXT|hangup N [--dir DIR]
// zadiz --check [--lang en|zh] FILE...
// zadiz --keywords
// zadiz --version | --help
struct CommandLine {
  enum Mode {
    kRun,
    kControl,
    kCheck,
    kKeywords,
    kVersion,
    kHelp
  };
  Mode mode = kRun;
  std::string dir;        // run folder; empty: the current directory
  std::string configDir;  // ZaDizRun.cfg, SIP.cfg, XMS.cfg...; empty: the run folder
  std::string logDir;     // main log, RawLog.txt, Log/; empty: the run folder
  bool headless = false;
  std::string command;             // kControl: the command line sent, e.g. "keys 3 12#"
  std::vector<std::string> files;  // kCheck
  std::string lang;                // kCheck: "en", "zh" or "" (decided by the locale)
};

// 0, or 2 (the usage exit status) with a message in error.
int ParseCommandLine(int argc, const char *const *argv, CommandLine &out, std::string &error);
const char *UsageText();
