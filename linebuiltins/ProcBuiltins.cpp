// Starting programs and the system figures a script can read.
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "linebuiltins/ProcBuiltins.h"

#include "linebuiltins/CoopOper.h"
#include "engine/EngineHooks.h"
#include "platform/Platform.h"
#include "runtime/TelDrive.h"
#include "runtime/ZsCall.h"

// The environment of this process; Exec passes it to posix_spawnp, so every child sees the same
// variables as the platform.
extern char **environ;

namespace {

// Splits a command line into arguments once, the way a program parses its own command line:
// blanks separate, double quotes group (a backslash before a quote makes it literal). Nothing
// else is interpreted: no shell, no wildcards, no variables, no redirections.
std::vector<std::string> SplitCommandLine(std::string_view s) {
  // Example: a "b c" d\"e gives three arguments: a, then b c, then d"e. A pair of quotes with
  // nothing between them gives an empty argument. A backslash that is not before a quote is kept
  // as it is. A quote that is never closed runs to the end of the text.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Blanks at the end stop the loop here, so trailing blanks add no empty argument.
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
        arg += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg += c;
      }
    }
    // The argument is pushed even when empty, so "" still counts as an argument.
    out.push_back(std::move(arg));
  }
  return out;
}

// Children that were not waited for to the end: reaped whenever Exec runs, so that none stays
// a zombie for long.
std::mutex g_unreapedLock;
std::vector<pid_t> g_unreaped;

// Each waitpid with WNOHANG returns 0 while the child runs. It returns the pid once the child has
// ended (and reaps it), or -1 for a pid that can no longer be waited for. Any non-zero result
// drops the entry.
void ReapFinished() {
  std::lock_guard<std::mutex> g(g_unreapedLock);
  for (size_t i = 0; i < g_unreaped.size();) {
    if (waitpid(g_unreaped[i], nullptr, WNOHANG) != 0) {
      // The entry is removed by moving the last entry into its place. i is not advanced, so the
      // moved entry is checked next.
      g_unreaped[i] = g_unreaped.back();
      g_unreaped.pop_back();
    } else {
      ++i;
    }
  }
}

void LeaveRunning(pid_t pid) {
  std::lock_guard<std::mutex> g(g_unreapedLock);
  g_unreaped.push_back(pid);
}

// Exec(command, seconds, flag). It returns -1 when there is nothing to start or the spawn fails.
// It returns 0 when the child ended within the limit, with its status in argument 2. It returns 1
// when the child was killed at the limit, and 2 when it is left running.
class TagExec : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    ReapFinished();
    // Argument 2 is both an input (end the child on time-out) and the output for the exit status,
    // so it must be read before the wait can overwrite it.
    const bool endOnTimeOut = A(2).ToInt() != 0;
    std::vector<std::string> args;
    const TagVar &cmd = A(0);
    if (cmd.Type() == VT_MAP) {
      // A dictionary gives the arguments one by one, taken exactly as they are.
      TagVar key, value;
      // ItemAt is called with positions 0, 1, 2, and so on, until it returns a negative number.
      // Values that are not strings become arguments through ToText(false).
      for (int32_t pos = 0; cmd.ItemAt(pos, key, value) >= 0; ++pos)
        args.push_back(value.Type() == VT_STR ? std::string(value.CStr()) : value.ToText(false));
      key.SetNull();
      value.SetNull();
    } else {
      args = SplitCommandLine(cmd.CStr());
    }
    // A blank command line or an empty dictionary starts nothing.
    if (args.empty()) return -1;
    std::vector<char *> argv;
    // argv points into the strings held by args, which live until Execute returns, past the spawn.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps standard input and output only: never the platform's sockets, logs or
    // its run-folder lock.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a time-out ends whatever it started too.
    posix_spawnattr_setpgroup(&attr, 0);
    // An empty mask, so the child does not inherit signals blocked in the spawning thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // These four signals get their default action back in the child, whatever the platform set for
    // them.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags, posix_spawn ignores the group, mask and default settings above.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]. On failure no child exists, so nothing is recorded
    // for reaping.
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;

    const double sec = A(1).ToFloat();
    // A limit of zero or less does not wait at all. The child is recorded so that a later Exec
    // reaps it.
    if (sec <= 0) {
      LeaveRunning(pid);
      return 2;
    }
    // Unsigned subtraction of tick counts stays right across a wrap. For example, seconds 1.5
    // gives limitMs 1500.
    const uint32_t start = GetTickCount32();
    const double limitMs = sec * 1000.0;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // An exit gives its code. A signal gives 128 plus its number; for example, SIGKILL (9)
        // gives 137.
        A(2).SetInt(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return 0;
      }
      // A failed waitpid returns 0 and leaves argument 2 holding the flag it came in with.
      if (r < 0) return 0;
      if (double(GetTickCount32() - start) > limitMs || root_->GetHalt()) break;
      // Pauses between polls through the root's halt wait, so a halt ends the loop without waiting
      // for the limit.
      root_->WaitForHalt(20);
    }
    // Only a real time-out kills. After a halt the child is left running and 2 is returned.
    if (endOnTimeOut && !root_->GetHalt()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      // The child was spawned with its own process group, so -pid reaches everything it started.
      // The blocking waitpid then reaps the child at once.
      waitpid(pid, nullptr, 0);
      return 1;
    }
    LeaveRunning(pid);
    return 2;
  }
};

// GetDiskSpace(folder, total, free). The sizes are given in MiB; an empty folder means the working
// folder. It returns 1, or 0 when statvfs fails, in which case both outputs are left unchanged.
class TagGetDiskSpace : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const char *given = A(0).CStr();
    std::string dir(*given ? given : ".");
    // Backslashes in Windows-style paths are turned into slashes.
    for (char &c : dir)
      if (c == '\\') c = '/';
    struct statvfs s {};
    if (::statvfs(dir.c_str(), &s) != 0) return 0;
    const double mib = 1048576.0;
    // For example, 1,000,000 blocks of 4096 bytes is 4,096,000,000 / 1,048,576 = 3906.25, which
    // becomes 3906. The free figure uses f_bavail, the space open to unprivileged users.
    A(1).SetInt(static_cast<int32_t>(double(s.f_blocks) * double(s.f_frsize) / mib));
    A(2).SetInt(static_cast<int32_t>(double(s.f_bavail) * double(s.f_frsize) / mib));
    return 1;
  }
};

// VmRSS, VmHWM, VmSize and VmPeak of this process, in KiB.
void ReadMemInfo(int32_t &rss, int32_t &hwm, int32_t &size, int32_t &peak) {
  // All four are zeroed first, so a field that is absent or a file that cannot be opened reports
  // 0.
  rss = hwm = size = peak = 0;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    auto field = [&](const char *name, int32_t &out) {
      size_t n = std::strlen(name);
      // atol skips the blanks after the name and stops at the unit. For example, "VmRSS:   12345
      // kB" gives 12345.
      if (line.compare(0, n, name) == 0) out = static_cast<int32_t>(std::atol(line.c_str() + n));
    };
    field("VmRSS:", rss);
    field("VmHWM:", hwm);
    field("VmSize:", size);
    field("VmPeak:", peak);
  }
}

class TagGetMemInfo : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    int32_t rss, hwm, size, peak;
    ReadMemInfo(rss, hwm, size, peak);
    A(0).SetInt(rss);
    A(1).SetInt(hwm);
    A(2).SetInt(size);
    A(3).SetInt(peak);
    // The resident size is also the return value.
    return rss;
  }
};

// The position of each name is the case number in SysInfoValue. Items 9 to 11 and 13 to 14 also
// choose which figures are read from the drive, so the order must stay the same as the switch.
const char *const kSysInfoNames[] = {
    "Version",
    "AcmBci1",
    "AcmBci2",
    "CauseId",
    "IsLastExitConf",
    "IsMediaOk",
    "ChState",
    "CallType",
    "DbErrInfo",
    "ExLineConnectedNum",
    "InLineConnectedNum",
    "VoipConnectedNum",
    "IsBlock",
    "TalkTime",
    "ConnectedTime1",
};

// The value of item i for the line of root.
void SysInfoValue(TagTelBasic *root, size_t i, TagVar &out) {
  // The call is null when the line's call object is not a TagZsCall. Each call-based item then
  // reports 0.
  auto *call = dynamic_cast<TagZsCall *>(root->Call());
  TagTelDrive *drive = GetTelDrive();
  const int line = root->LineNo();
  int ex = 0, in = 0, vir = 0, ip = 0;
  // The connected counts are read only for items 9 to 11, and the talk time only for items 13 and
  // 14.
  if (i >= 9 && i <= 11 && drive) drive->CountConnected(ex, in, vir, ip);
  int seconds = 0;
  int64_t startTime = 0;
  if (i >= 13 && drive) drive->GetTalkTime(line, seconds, startTime);
  switch (i) {
    case 0: out.SetStr(VersionText()); break;
    case 1: out.SetInt(call ? call->acmBci1 : 0); break;
    case 2: out.SetInt(call ? call->acmBci2 : 0); break;
    case 3: out.SetInt(call ? call->causeId : 0); break;
    case 4: out.SetInt(call ? call->isLastExitConf : 0); break;
    case 5: out.SetInt(call && call->IsMediaOk() ? 1 : 0); break;
    case 6: out.SetInt(call ? call->GetChState() : 0); break;
    case 7: out.SetInt(call ? call->GetCallType() : 0); break;
    case 8: {
      auto &hooks = EngineHooks();
      // With no hook set, the item is an empty string.
      out.SetStr(hooks.dbErrInfo ? hooks.dbErrInfo(*root) : std::string());
      break;
    }
    case 9: out.SetInt(ex); break;
    case 10: out.SetInt(in); break;
    case 11: out.SetInt(ip); break;
    case 12: out.SetInt(drive ? drive->IsBlocked(line) : 0); break;
    case 13: out.SetInt(seconds); break;
    // The start time is cast down to 32 bits.
    case 14: out.SetInt(static_cast<int32_t>(startTime)); break;
    default: out.SetNull(); break;
  }
}

// GetSysInfo(dict). It writes every named item into the dictionary under its name. A constant
// argument is left alone and 0 is returned. Otherwise it returns the size of the dictionary, which
// also counts any keys that were there before.
class TagGetSysInfo : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    TagVar &dict = A(0);
    if (dict.IsConst()) return 0;
    TagVar key;
    for (size_t i = 0; i < std::size(kSysInfoNames); ++i) {
      key.SetStr(kSysInfoNames[i]);
      SysInfoValue(root_, i, dict.Element(key));
    }
    key.SetNull();
    return dict.Type() == VT_MAP ? static_cast<int32_t>(dict.MapItem()->Size()) : 0;
  }
};

class TagGetSysInfoVal : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const char *name = A(0).CStr();
    for (size_t i = 0; i < std::size(kSysInfoNames); ++i) {
      // Names are compared without regard to case; for example, "talktime" finds TalkTime.
      if (strcasecmp(name, kSysInfoNames[i]) != 0) continue;
      SysInfoValue(root_, i, A(1));
      return 0;
    }
    // An unknown name leaves argument 1 unchanged.
    return -1;
  }
};

}  // namespace

// The result counts only the rows whose bind succeeded: 5 when all succeed.
int RegisterProcessBuiltins() {
  const bool done[] = {
      BindCoop<TagExec>("Exec("),
      BindCoop<TagGetDiskSpace>("GetDiskSpace("),
      BindCoop<TagGetMemInfo>("GetMemInfo("),
      BindCoop<TagGetSysInfo>("GetSysInfo("),
      BindCoop<TagGetSysInfoVal>("GetSysInfoVal("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
