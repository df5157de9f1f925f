#include "engine/CheckMode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Compiler.h"
#include "engine/CallIface.h"
#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"

int RunCheckMode(int argc, char **argv) {
  std::vector<std::string> files;
  int first = 1;
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--check") == 0) first = i + 1;
  for (int i = first; i < argc; ++i)
    if (argv[i] && std::strncmp(argv[i], "--", 2) != 0) files.emplace_back(argv[i]);
  int status = 0;
  for (const std::string &f : files) {
    std::string echo;
    TagNoLineCall call;
    SetDiagnosticEcho(&echo);
    TagTelBasic prog(f, 0, &call, false);
    SetDiagnosticEcho(nullptr);
    std::fwrite(echo.data(), 1, echo.size(), stdout);
    if (prog.ErrorCount() > 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}
