#include "engine/CheckMode.h"

#include <algorithm>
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
  return RunCheckFiles(files);
}

int RunCheckFiles(const std::vector<std::string> &files,
                  const std::function<std::string(const std::string &entry)> &explain) {
  int status = 0;
  for (const std::string &f : files) {
    std::string echo;
    TagNoLineCall call;
    SetDiagnosticEcho(&echo);
    TagTelBasic prog(f, 0, &call, false);
    SetDiagnosticEcho(nullptr);
    if (!explain) {
      std::fwrite(echo.data(), 1, echo.size(), stdout);
    } else {
      size_t pos = 0;
      while (pos < echo.size()) {
        size_t end = echo.find('\n', pos);
        if (end == std::string::npos) end = echo.size();
        std::string line = echo.substr(pos, end - pos);
        std::fwrite(echo.data() + pos, 1, std::min(end + 1, echo.size()) - pos, stdout);
        if (!line.empty()) {
          std::string text = explain(line);
          if (!text.empty()) std::fputs(text.c_str(), stdout);
        }
        pos = end + 1;
      }
    }
    if (prog.ErrorCount() > 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}
