#pragma once
// Helpers for engine tests: scripts written to a temporary folder, a call object without
// telephony, compiling in check mode with the diagnostics captured.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/CallIface.h"
#include "engine/Compiler.h"
#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"
#include "tests/support/TempRunFolder.h"

class TestCall : public TagCallIface {
public:
  int32_t GetCallState() const override { return state.load(); }
  // Read directly by the run loop, as a line's call object is.
  const std::atomic<int32_t> *StateWord() const override { return &state; }
  void SetCallState(int32_t s) override {
    state.store(s);
    if (s == CS_DISCONNECT_HANDLING) ++handled;
  }
  bool GetAbort() const override { return abort.load(); }
  void SetAbort(bool on) override { abort.store(on); }
  int32_t GetLineType() const override { return lineType; }
  int32_t GetInitRet() const override { return initRet; }
  void LineLog(const char *text, bool) override {
    std::lock_guard<std::mutex> g(lock);
    log.emplace_back(text);
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(lock);
    return log;
  }
  std::atomic<int32_t> state{-1};
  std::atomic<bool> abort{false};
  std::atomic<int> handled{0};
  int32_t lineType = 1;
  int32_t initRet = 0;
  std::mutex lock;
  std::vector<std::string> log;
};

// A temporary folder that is also the working directory while the test runs (error logs land
// there), removed afterwards.
class TempDir : public zadiz_test::TempRunFolder {
public:
  TempDir() : TempRunFolder(kEnter, "zadiz-engine") {}
};

// Compiles `text` in check mode; returns the diagnostics exactly as the error log holds them.
inline std::string CheckDiagnostics(const TempDir &dir, const std::string &text,
                                    int *errors = nullptr, const std::string &name = "t.zss") {
  std::string path = dir.Write(name, text);
  EmptyCache();  // the same file name is reused with new text
  std::string echo;
  TestCall call;
  SetDiagnosticEcho(&echo);
  {
    TagTelBasic prog(path, 0, &call, false);
    if (errors) *errors = prog.ErrorCount();
  }
  SetDiagnosticEcho(nullptr);
  return echo;
}

// A compiled run-mode program on a test call.
struct TestProgram {
  TestCall call;
  std::unique_ptr<TagTelBasic> prog;
  std::string echo;
  TestProgram(const TempDir &dir, const std::string &text, TagLineHost *line = nullptr) {
    std::string path = dir.Write("run.zss", text);
    EmptyCache();
    SetDiagnosticEcho(&echo);
    prog = std::make_unique<TagTelBasic>(path, 1, &call, true, nullptr, line);
    SetDiagnosticEcho(nullptr);
  }
  TagVar *Var(const std::string &name) { return prog->FindValue(name); }
  std::string Text(const std::string &name) {
    TagVar *v = Var(name);
    return v ? v->ToText(false) : "<missing>";
  }
};

// Runs prog's loop until its script's Exit asks the platform to quit.
inline void RunUntilExit(TagTelBasic &prog) {
  EngineHooks().postQuit = [&prog](int) { prog.SetQuit(true); };
  prog.RunLoop();
  EngineHooks().postQuit = nullptr;
}

// Compiles text with a final Exit(0) and runs it once; the families it calls must be registered.
inline std::unique_ptr<TestProgram> RunOnce(const TempDir &dir, const std::string &text) {
  auto t = std::make_unique<TestProgram>(dir, text + "Exit(0)\n");
  EXPECT_EQ(t->prog->InitRet(), 0) << t->echo;
  RunUntilExit(*t->prog);
  return t;
}
