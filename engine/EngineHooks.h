#pragma once
// Process-wide hooks through which the engine reaches things outside it (the application's quit,
// operator boxes, the processor-use sampler). Set once at start-up, before any line compiles.
// Every hook is optional; the defaults suit a headless process.
#include <functional>
#include <string>

class TagTelBasic;

struct TagEngineHooks {
  // Ends the whole platform in an orderly way. `exitStatus` is 10 after Exit(x) with x != 0
  // (tell a supervisor not to restart), else 0. Default: nothing.
  std::function<void(int exitStatus)> postQuit;
  // Operator error box (title "出错了"); `text` is already formatted. Default: stderr + main log.
  std::function<void(const std::string &text)> showError;
  // "Assert Failed" box for a line with an open debugger page. Default: like showError.
  std::function<void(const std::string &text, const std::string &caption)> showAssert;
  // Opens a file with the desktop's default program (the error log after a failed compile).
  std::function<void(const std::string &path)> openFile;
  // Waits until the process's processor use is below 55 percent, at most rounds x pauseMs.
  std::function<void(int rounds, int pauseMs)> waitHeadroom;
  // Number of lines of the line manager (the _linesCount system variable).
  std::function<int()> linesCount;
  // Runs on the line's thread each time a line's own program starts running (not for nested
  // programs): per-line state that restarts with the script, such as the random generator.
  std::function<void()> onRunStart;
  // The last database error text of a line's program (GetSysInfo's "DbErrInfo"); set by the
  // database family. Default: empty text.
  std::function<std::string(const TagTelBasic &root)> dbErrInfo;
  // Statement display (IS_DISP_SENTE): when false statements keep no text.
  bool keepStatementText = true;
  // LANGUAGE_TYPE English: what an operator reads of a failed compile is English (the summary,
  // the error box); the entries of errmsg<N>.txt keep their text and get explainDiagnostic's
  // lines under them.
  bool english = false;
  // The English explanation of one diagnostic entry ("    means: ...\n"), "" for none.
  std::function<std::string(const std::string &entry)> explainDiagnostic;
};

TagEngineHooks &EngineHooks();
