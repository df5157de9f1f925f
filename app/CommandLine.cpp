/*
 * Parses the arguments into a CommandLine in one left-to-right pass. Folder options and flags can
 * appear in any order, at most one mode option may be chosen, and the --ctl and --check modes take
 * the arguments after them as their command or files. Checks that depend on the chosen mode run
 * only after the loop, because a mode option may come after the options it constrains.
 */
#include "app/CommandLine.h"

#include <cstring>
#include <utility>

#include "platform/ControlSocket.h"

namespace {
// An exact, case-sensitive match, so "--DIR" or "--dir=x" fall through to "unknown option".
bool Is(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }
}  // namespace

const char *UsageText() {
  return "usage: zadiz [--dir DIR] [--config DIR] [--log-dir DIR] [--headless]\n"
         "       zadiz --ctl show|quit|reload|status|keys N TEXT|hangup N [--dir DIR]\n"
         "       zadiz --check [--lang en|zh] FILE...\n"
         "       zadiz --keywords\n"
         "       zadiz --version | --help\n"
         "\n"
         "  --dir DIR     run folder (scripts, ZaDiz.lock, ZaDiz.ctl, and by default the\n"
         "                configuration and logs); default: the current directory\n"
         "  --config DIR  configuration folder (ZaDizRun.cfg, SIP.cfg, XMS.cfg and the files\n"
         "                they name); default: the run folder\n"
         "  --log-dir DIR log folder (the main log, RawLog.txt, the board event log Log/);\n"
         "                default: the run folder\n"
         "  --headless    run without a window (otherwise the window opens when there is a\n"
         "                screen and zadiz was built with it)\n"
         "  --ctl CMD     send a command to the copy running in the run folder\n"
         "  --check FILE  compile scripts and print their diagnostics\n"
         "  --lang en|zh  with --check: English explanations under each diagnostic, or none\n"
         "                (default: English unless the locale is Chinese)\n"
         "  --keywords    list the keyword table: row, name, family, built or not, source file\n";
}

int ParseCommandLine(int argc, const char *const *argv, CommandLine &out, std::string &error) {
  // Resets out, so a reused struct keeps nothing from an earlier parse and the mode starts as
  // kRun.
  out = CommandLine{};
  bool modeSet = false;
  // Repeating the same mode option is accepted; a second, different mode fails. For example,
  // "--check a.zs --keywords" gives "--keywords cannot be combined with the other options".
  auto setMode = [&](CommandLine::Mode m, const char *arg) {
    if (modeSet && out.mode != m) {
      error = std::string(arg) + " cannot be combined with the other options";
      return false;
    }
    out.mode = m;
    modeSet = true;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (Is(a, "--dir")) {
      if (i + 1 >= argc) {
        error = "--dir needs a folder";
        return 2;
      }
      // Unlike --config and --log-dir, an empty folder is accepted here, and it means the current
      // directory.
      out.dir = argv[++i];
    } else if (Is(a, "--config") || Is(a, "--log-dir")) {
      if (i + 1 >= argc || argv[i + 1][0] == 0) {
        error = std::string(a) + " needs a folder";
        return 2;
      }
      (Is(a, "--config") ? out.configDir : out.logDir) = argv[++i];
    } else if (Is(a, "--headless")) {
      out.headless = true;
    } else if (Is(a, "--version")) {
      if (!setMode(CommandLine::kVersion, a)) return 2;
    } else if (Is(a, "--help") || Is(a, "-h")) {
      if (!setMode(CommandLine::kHelp, a)) return 2;
    } else if (Is(a, "--keywords")) {
      if (!setMode(CommandLine::kKeywords, a)) return 2;
    } else if (Is(a, "--ctl")) {
      if (!setMode(CommandLine::kControl, a)) return 2;
      std::string cmd;
      // Every following argument up to a --dir is joined with single spaces into one command.
      // "--ctl keys 3 12# --dir /srv" gives "keys 3 12#", so --dir is the only option that can
      // follow --ctl.
      while (i + 1 < argc && !Is(argv[i + 1], "--dir")) {
        if (!cmd.empty()) cmd += ' ';
        cmd += argv[++i];
      }
      ControlRequest req;
      // The command is checked here only to fail early with status 2. The parsed req is dropped
      // and only the text is kept.
      if (!ParseControlCommand(cmd, req, error)) {
        error = "--ctl " + cmd + ": " + error;
        return 2;
      }
      out.command = cmd;
    } else if (Is(a, "--lang")) {
      if (i + 1 >= argc || (!Is(argv[i + 1], "en") && !Is(argv[i + 1], "zh"))) {
        error = "--lang needs en or zh";
        return 2;
      }
      out.lang = argv[++i];
    } else if (Is(a, "--check")) {
      if (!setMode(CommandLine::kCheck, a)) return 2;
      // Files are taken until the first argument that starts with "--".
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
        out.files.push_back(argv[++i]);
    } else if (modeSet && out.mode == CommandLine::kCheck && std::strncmp(a, "--", 2) != 0) {
      out.files.push_back(a);  // more files after another option: --check --lang en a.zs
    } else {
      error = std::string("unknown option ") + a;
      return 2;
    }
  }
  // These checks come after the loop because --lang and the run-only options may come before or
  // after the mode option.
  if (out.mode == CommandLine::kCheck && out.files.empty()) {
    error = "--check needs at least one script file";
    return 2;
  }
  if (!out.lang.empty() && out.mode != CommandLine::kCheck) {
    error = "--lang only applies to --check";
    return 2;
  }
  // Options that only matter to a running platform are refused in every other mode. For example,
  // "--headless --check a.zs" gives "--headless only applies when running the platform".
  if (out.mode != CommandLine::kRun) {
    for (auto [set, name] :
         {std::pair{out.headless, "--headless"}, std::pair{!out.configDir.empty(), "--config"},
          std::pair{!out.logDir.empty(), "--log-dir"}})
      if (set) {
        error = std::string(name) + " only applies when running the platform";
        return 2;
      }
  }
  return 0;
}
