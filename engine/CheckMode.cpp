/*
 * Compiles script files without a line and prints each file's diagnostics to stdout. RunCheckMode
 * picks the file arguments out of argv and hands them to RunCheckFiles. For each file, the
 * thread-local diagnostic echo collects every log entry into a string while a TagTelBasic is built
 * on a fresh TagNoLineCall. That text is printed whole, or line by line with an optional
 * explanation after each entry, and the exit status records whether any file had errors.
 */
#include "engine/CheckMode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
  // The last "--check" wins, and the files start after it; without one, first stays 1 so argv[0]
  // is skipped.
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
    // Set before the program is constructed so every entry its compile logs lands in echo, and
    // reset right after so later entries on this thread go to the log file again.
    SetDiagnosticEcho(&echo);
    const auto start = std::chrono::steady_clock::now();
    TagTelBasic prog(f, 0, &call, false);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    SetDiagnosticEcho(nullptr);
    if (echo.empty()) {
      // A clean script gets the summary a script with problems ends with, so a check that found
      // nothing is seen to have run.
      char summary[160];
      std::snprintf(summary, sizeof summary, "总错误数: 0; 总警告数: 0; 编译时间: %.3f秒",
                    took.count());
      echo = "\n" + f + ": " + summary + ", 编译结束\n";
    }
    if (!explain) {
      std::fwrite(echo.data(), 1, echo.size(), stdout);
    } else {
      size_t pos = 0;
      while (pos < echo.size()) {
        size_t end = echo.find('\n', pos);
        if (end == std::string::npos) end = echo.size();
        std::string line = echo.substr(pos, end - pos);
        // Prints the line with its '\n' when it has one; the min keeps a final unterminated line
        // from reading past the end.
        std::fwrite(echo.data() + pos, 1, std::min(end + 1, echo.size()) - pos, stdout);
        if (!line.empty()) {
          std::string text = explain(line);
          if (!text.empty()) std::fputs(text.c_str(), stdout);
        }
        pos = end + 1;
      }
    }
    // Only errors make the status 1; warnings alone leave it 0.
    if (prog.ErrorCount() > 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}
