#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <functional>
#include <string>

#include "app/CommandLine.h"
#include "app/Families.h"
#include "app/Glossary.h"
#include "app/KeywordList.h"
#include "app/LineApp.h"
#include "engine/CheckMode.h"
#include "runtime/MapCfg.h"
#include "runtime/TelDrive.h"
#include "virline/VirCard.h"
#include "platform/ControlSocket.h"
#include "platform/RunFolder.h"
#include "sip/SipCard.h"
#include "xms/XmsCardInstall.h"

#ifndef ZADIZ_VERSION
#define ZADIZ_VERSION "0.0.0"
#endif

namespace {

int RunControlClient(const CommandLine &cl) {
  std::string reply;
  int rc = SendControlCommand(kControlSocketName, cl.command, &reply);
  if (rc == 0) {
    std::printf("%s\n", reply.c_str());
    return 0;
  }
  if (rc == -1)
    std::fprintf(stderr, "zadiz: no running copy in %s\n", CurrentRunFolder().c_str());
  else if (rc == -2)
    std::fprintf(stderr, "zadiz: no answer from the running copy\n");
  else
    std::fprintf(stderr, "zadiz: %s\n", reply.c_str());
  return 1;
}

#ifdef ZADIZ_WITH_CONSOLE
// The window module takes the platform's code from this executable, which links only what it
// uses itself: keep here what only the window uses (FormPos.dat is read and written by it alone).
[[gnu::used]] int (TagMapCfg::*const kKeepMapCfgSave)() const = &TagMapCfg::Save;

// A window needs a screen: an X or Wayland display, or a Qt platform named outright (offscreen).
bool DisplayAvailable() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The window module beside the executable; null (with the reason on stderr) when it cannot load.
using RunWindowFn = int (*)(int, char **);
RunWindowFn LoadWindow() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = 0;
  std::string folder(self);
  folder = folder.substr(0, folder.rfind('/') + 1);
  // Beside the executable in a build tree; once installed, in the package's library folder
  // beside bin/ (/usr/bin -> /usr/lib/<multiarch>/zadiz).
  std::string path = folder + "zadiz-console.so";
  if (access(path.c_str(), F_OK) != 0) path = folder + "../" ZADIZ_MODULE_DIR "/zadiz-console.so";
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!module) {
    std::fprintf(stderr, "zadiz: no window (%s); running headless\n", dlerror());
    return nullptr;
  }
  auto fn = reinterpret_cast<RunWindowFn>(dlsym(module, "ZadizRunWindow"));
  if (!fn) std::fprintf(stderr, "zadiz: no window (%s); running headless\n", dlerror());
  return fn;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  CommandLine cl;
  std::string error;
  if (ParseCommandLine(argc, argv, cl, error) != 0) {
    std::fprintf(stderr, "zadiz: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  switch (cl.mode) {
    case CommandLine::kVersion: std::printf("zadiz %s\n", ZADIZ_VERSION); return 0;
    case CommandLine::kHelp: std::printf("%s", UsageText()); return 0;
    case CommandLine::kCheck: {
      RegisterAllBuiltinFamilies();
      std::function<std::string(const std::string &)> explain;
      if (WantEnglishExplanations(cl.lang))
        explain = [](const std::string &entry) {
          return ExplainDiagnostic(entry, BuiltinGlossary());
        };
      return RunCheckFiles(cl.files, explain);
    }
    case CommandLine::kKeywords:
      RegisterAllBuiltinFamilies();
      PrintKeywordTable(stdout);
      return 0;
    default: break;
  }
  // Both are taken from the current directory when relative, so they come before the run folder.
  if (SetConfigFolder(cl.configDir, &error) != 0 || SetLogFolder(cl.logDir, &error) != 0 ||
      EnterRunFolder(cl.dir, &error) != 0) {
    std::fprintf(stderr, "zadiz: %s\n", error.c_str());
    return 1;
  }
  if (cl.mode == CommandLine::kControl) return RunControlClient(cl);
  RegisterAllBuiltinFamilies();
  SetVersionText(std::string("ZaDiz ") + ZADIZ_VERSION + "-DjXms");
  // The line types, in the order their lines are numbered: board, SIP, virtual. Board lines
  // come from the board card, set up from XMS.cfg; without that file there is
  // no board server to reach, and the platform runs its other lines without the board's failure
  // messages. SIP lines come from SIP.cfg; without it there are none. Both are read in the
  // configuration folder (the run folder unless --config names another).
  InstallXmsBoardCard(access(ConfigPath("XMS.cfg").c_str(), F_OK) == 0);
  InstallSipCard();
  RegisterVirtualCard();
#ifdef ZADIZ_WITH_CONSOLE
  if (!cl.headless && DisplayAvailable())
    if (RunWindowFn runWindow = LoadWindow()) return runWindow(argc, argv);
#endif
  TagLineApp app;
  return app.Run();
}
