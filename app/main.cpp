#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "app/CommandLine.h"
#include "app/Families.h"
#include "app/Glossary.h"
#include "app/KeywordList.h"
#include "app/LineApp.h"
#include "engine/CheckMode.h"
#include "runtime/TelDrive.h"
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
  if (EnterRunFolder(cl.dir, &error) != 0) {
    std::fprintf(stderr, "zadiz: %s\n", error.c_str());
    return 1;
  }
  if (cl.mode == CommandLine::kControl) return RunControlClient(cl);
  // Without a window toolkit in this build, the platform always runs headless.
  RegisterAllBuiltinFamilies();
  SetVersionText(std::string("ZaDiz ") + ZADIZ_VERSION + "-DjXms");
  // Board lines come from the board card, set up from XMS.cfg in the run folder. Without that
  // file there is no board server to reach: the platform runs its other lines without the
  // board's failure messages.
  if (access("XMS.cfg", F_OK) == 0) InstallXmsBoardCard();
  // SIP lines come from SIP.cfg in the run folder; without it the SIP card has no lines.
  InstallSipCard();
  TagLineApp app;
  return app.Run();
}
