#pragma once
// One compiled script: a line's main program, a script function, or a nested program built by
// RunZss. Owns its statements, values and script functions; runs on its line's thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/CallIface.h"
#include "engine/LineExt.h"
#include "engine/ScriptSource.h"
#include "engine/TagOper.h"
#include "engine/TagVar.h"
#include "platform/LineWaker.h"

class TagSysTimers;
class TagCall;
struct TagCompileState;

// One run-state flag kept as a bit of its program's flag word, with the interface of an
// atomic<bool>. The run loops read the whole word once per statement boundary: nothing set
// costs one load and one test instead of one per flag.
class TagFlagBit {
public:
  TagFlagBit(std::atomic<uint32_t> &word, uint32_t bit) : word_(word), bit_(bit) {}
  TagFlagBit(const TagFlagBit &) = delete;
  TagFlagBit &operator=(const TagFlagBit &) = delete;
  bool load(std::memory_order o = std::memory_order_seq_cst) const {
    return (word_.load(o) & bit_) != 0;
  }
  // A store of the value already held is a no-op (function calls clear flags on every entry).
  void store(bool on, std::memory_order o = std::memory_order_seq_cst) {
    if (((word_.load(std::memory_order_relaxed) & bit_) != 0) == on) return;
    if (on)
      word_.fetch_or(bit_, o);
    else
      word_.fetch_and(~bit_, o);
  }

private:
  std::atomic<uint32_t> &word_;
  const uint32_t bit_;
};

constexpr int kMaxParams = 40;

// The line as the program sees it beyond the call object: the grid row and the debugger page.
// The line runtime implements it; every member has a do-nothing default.
class TagLineHost {
public:
  virtual ~TagLineHost() = default;
  virtual void SetLineStatus(const char *) {}
  // Console refresh suspended: the debugger is not told about statements.
  virtual bool RefreshSuspended() const { return false; }
  // The statement about to run, on the run thread, only while the program's statement display
  // is on (SetStatementDisplay): it is called for every statement, so it must stay cheap.
  virtual void DispSentence(const char *) {}
  // The debugger's statement reports: only while a debugger page watches (SetDebuggerWatch),
  // the program is paused or has a breakpoint.
  virtual void FollowMain(int /*index*/) {}
  virtual void FollowFunction(TagTelBasic * /*func*/, int /*index*/, bool /*isCall*/,
                              bool /*prevIsCall*/) {}
  // Refresh the line's variable views (the line stopped in the debugger, or a function runs).
  virtual void RefreshVariables(TagTelBasic * /*program*/) {}
  virtual void ShowFunctionLabel(const std::string &) {}
};

// One entry of a variable view.
struct TagVarView {
  std::string name;
  std::string typeName;
  std::string text;
};

class TagTelBasic : public TagSourceHost {
public:
  // Main (or nested, when parent is given) program: compiles `path` at once; InitRet() tells.
  TagTelBasic(const std::string &path, int lineNo, TagCallIface *call, bool runMode,
              TagTelBasic *parent = nullptr, TagLineHost *line = nullptr);
  // Script-function program (made by the compiler at a function definition).
  TagTelBasic(const std::string &path, const std::string &funcName, TagTelBasic *mainProg);
  ~TagTelBasic() override;
  TagTelBasic(const TagTelBasic &) = delete;
  TagTelBasic &operator=(const TagTelBasic &) = delete;

  // ---- Running ----
  int32_t RunLoop();
  int32_t RunFunction(TagTelBasic *caller);

  // ---- Flags (other threads) ----
  void SetStop(bool on) {
    stop_.store(on);
    if (on) WakeHaltWaiters();
  }
  void SetHalt(bool on) {
    halt_.store(on);
    if (on) WakeHaltWaiters();
  }
  // Waits at most `ms` milliseconds; returns at once when the halt flag is (or becomes) set.
  // Lets a sleeping line stay asleep instead of polling the flag.
  void WaitForHalt(uint32_t ms);
  void SetQuit(bool on) {
    quit_.store(on);
    if (on) WakeHaltWaiters();
  }
  // The line's wake-up path: the call object's when it has one, else the root program's own.
  // Every flag above wakes it; a waiting builtin sleeps on it.
  zadiz::LineWaker &Waker();
  void SetReload(bool on);
  bool IsFinished() const { return finished_.load(); }
  bool GetQuit() const { return quit_.load(); }
  bool GetHalt() const { return halt_.load(); }
  bool GetReload() const { return reload_.load(); }
  bool ReloadCondition() const {
    return reload_.load(std::memory_order_relaxed) && line_ != nullptr && call_ &&
           call_->GetCallState() != CS_CONNECTED;
  }
  bool QuitRequested() const {
    if (quit_.load(std::memory_order_relaxed) || ReloadCondition()) return true;
    return parent_ &&
           (parent_->quit_.load(std::memory_order_relaxed) || parent_->ReloadCondition());
  }
  void SetLineHost(TagLineHost *line) { line_ = line; }
  // Whether the line's statement display wants every statement (the line manager sets it from the
  // display model's mode; on by default for a program built with a line host).
  void SetStatementDisplay(bool on);
  // A debugger page watches the program: every statement is reported to it.
  void SetDebuggerWatch(bool on);
  bool DebuggerWatching() const { return debugWatch_.load(std::memory_order_relaxed); }
  TagLineHost *LineHost() const { return Root()->line_; }

  // ---- Debugger (window thread) ----
  void SetPause(bool on);
  void RequestStep() {
    step_.store(true);
    WakeHaltWaiters();
  }
  bool GetPause() const { return pause_.load(); }
  void SetBreakpoint(int index, bool on);
  bool GetBreakpoint(int index) const;
  void SetBreakpointAt(int row, bool on);
  bool GetBreakpointAt(int row) const;
  void ClearBreakpoints();
  int CurrentIndex() const { return curIndex_.load(); }
  std::string CurrentFunctionLabel() const;
  // The script function the line is running, or null in the main flow.
  TagTelBasic *CurrentFunction() const { return Main()->curFunc_.load(); }
  std::string MainListing() const;
  std::string FunctionListing();
  int DescribeVariable(const std::string &name, std::string &kindText, std::string &valueText,
                       std::string &note) const;
  void RelatedVariables(int index, std::string &out) const;
  std::vector<TagVarView> ParamView() const;
  std::vector<TagVarView> ConstView() const;
  std::vector<TagVarView> VariableView() const;
  bool IsProtected() const { return protected_; }

  // ---- Program queries ----
  int32_t InitRet() const { return initRet_; }
  TagVar *FindValue(const std::string &name, int *index = nullptr);
  TagTelBasic *FindFunction(const std::string &name) const;
  void SetRetVal(const TagVar &v) { retVal_->CopyFrom(v); }
  TagVar &RetVal() { return *retVal_; }
  TagVar &TempVal() { return *tempVal_; }
  void ShowError(int line, const std::string &text, const std::string &detail) override;
  TagTelBasic *Main() { return mainProg_ ? mainProg_ : this; }
  const TagTelBasic *Main() const { return mainProg_ ? mainProg_ : this; }
  // The program whose line resources builtins use.
  TagTelBasic *Root() {
    TagTelBasic *m = Main();
    return m->parent_ ? m->parent_ : m;
  }
  const TagTelBasic *Root() const {
    const TagTelBasic *m = Main();
    return m->parent_ ? m->parent_ : m;
  }
  TagCallIface *Call() const { return Main()->call_; }
  const std::string &Name() const { return name_; }
  const std::string &DefinitionText() const { return defText_; }
  const std::string &ScriptPath() const { return scriptPath_; }
  int LineNo() const { return lineNo_; }
  int ErrorCount() const { return errors_; }
  int WarningCount() const { return warnings_; }
  int StatementCount() const { return static_cast<int>(stmts_.size()); }
  TagOper *Statement(int i) const {
    return i >= 0 && i < StatementCount() ? stmts_[size_t(i)].get() : nullptr;
  }
  int FunctionCount() const { return static_cast<int>(funcs_.size()); }
  TagTelBasic *Function(int i) const { return funcs_[size_t(i)].get(); }
  int ParamCount() const { return static_cast<int>(paramNames_.size()); }
  TagVar &Param(int i) { return params_[size_t(i)]; }
  TagSysTimers &Timers() { return *Main()->timers_; }
  int OnDisconnIndex() const { return onDisconnPos_; }
  int OnSysQuitIndex() const { return onSysQuitPos_; }
  int32_t &LastDialResult() { return Root()->lastDial_; }
  // OnSysQuit() marks its program as inside the quit handler: no further jump to it or to the
  // disconnect handler.
  static constexpr uint8_t kInQuitHandler = 7;
  void SetInQuitHandler(uint8_t v) { quitMarker_.store(v); }
  void SetCurrentFunction(TagTelBasic *f) { curFunc_.store(f, std::memory_order_relaxed); }
  TagTelBasic *Caller() const { return caller_; }
  bool RunMode() const { return runMode_; }
  bool EnvtFlag() const { return envt_; }
  void SetEnvtFlag(bool on) { envt_ = on; }
  bool KeepRefs() const { return keepRefs_; }
  void SetKeepRefs(bool on) { keepRefs_ = on; }
  // DLL functions declared with DllFunction (name -> argument count), kept in the root program.
  std::map<std::string, int> &DllFunctions() { return Root()->dllFuncs_; }
  // Per-line extensions of builtin families (engine/LineExt.h), kept in the root program:
  // any program of the line reaches its root's. nullptr when the slot has no extension.
  TagLineExt *GetLineExt(int slot) const {
    return slot >= 0 && slot < LINE_EXT_SLOTS ? Root()->lineExt_[slot].get() : nullptr;
  }
  void SetLineExt(int slot, std::unique_ptr<TagLineExt> ext) {
    if (slot >= 0 && slot < LINE_EXT_SLOTS) Root()->lineExt_[slot] = std::move(ext);
  }
  // Snapshots of the root's extensions (empty entries for empty slots), and their restoration.
  std::vector<std::unique_ptr<TagLineExt>> SnapshotLineExts() const;
  void RestoreLineExts(const std::vector<std::unique_ptr<TagLineExt>> &snap);
  // Run-time state of the debugger wait, for builtins that stop the line (Assert).
  void DebuggerWait();

  // Values: every value the program made, in creation order.
  TagVar *NewValue(const std::string &name);
  TagVar *Literal(int type, const std::string &bytes);  // shared constant literal
  TagVar *NewTemporary();
  // Removes the most recently created value (only when it is `v`).
  void DropValue(TagVar *v);
  int ValueCount() const { return static_cast<int>(values_.size()); }
  TagVar *Value(int i) const { return values_[size_t(i)].get(); }

  // ---- Compiler (Compiler.cpp) ----
  int CompileLine(const char *text, int length, int lineNo) override;
  // Compiles one logical line into this program (no routing into open function definitions).
  int CompileStatement(const char *text, int length, int lineNo);
  void LogMessage(int line, const char *text, std::string_view detail, bool warning) override;
  void FinishCompile(int lastLine);
  // RunLine: compiles one line of text into this (main) program for a single execution. The
  // statement is taken out of the program again at once and handed over; the program's
  // statement list, links, comment state and counts are as before. nullptr when the text made
  // no statement, did not compile, or is a control statement, brace, definition or handler
  // (which mean nothing on their own). Diagnostics go to the line's error log.
  std::unique_ptr<TagOper> CompileTransient(const std::string &text, int lineNo);
  void CountError() override { ++Main()->errors_; }
  void CountWarning() override { ++Main()->warnings_; }
  void Warn(int line, const char *text, std::string_view detail);  // writes and counts a warning
  // Path of the error log file for a line number.
  static std::string ErrorLogPath(int lineNo);

  // TagSourceHost
  bool IsIncluded(const std::string &path) const override;
  void AddInclude(const std::string &path) override;
  const std::string &GetScriptPath() const override { return scriptPath_; }
  void SetScriptPath(const std::string &path) override { scriptPath_ = path; }
  bool IsRunMode() const override { return runMode_; }
  bool IsNested() const override { return Main()->parent_ != nullptr; }
  int GetLineNo() const override { return lineNo_; }
  void WaitForHeadroom(int rounds, int pauseMs) override;
  void SetProtected() override { protected_ = true; }

private:
  friend class TagCall;
  friend struct TagCompiler;
  void CreateSystemVariables();
  void SplitViews();
  void ReleaseDictionaries();
  void RemoveUnreferencedFunctions();
  TagOper *Step(TagOper *&op, TagOper *last, uint32_t flags, TagVar &retVal, TagSysTimers &timers,
                int32_t &result, bool &returned);
  void WatchStatement(TagOper *op, TagOper *last, uint32_t flags);
  // Tells the line host about the statement about to run (statement display and debugger).
  void ReportStatement(TagOper *op, bool isCall, bool prevIsCall, uint32_t flags);

  // Identity and links
  std::string scriptPath_;
  int lineNo_ = 0;
  std::string name_ = "_main_";
  std::string defText_;
  TagCallIface *call_ = nullptr;
  // The call's state word, if it has one (see TagCallIface::StateWord); fixed with call_.
  const std::atomic<int32_t> *callState_ = nullptr;
  TagTelBasic *mainProg_ = nullptr;
  TagTelBasic *parent_ = nullptr;
  TagTelBasic *caller_ = nullptr;
  std::atomic<TagTelBasic *> curFunc_{nullptr};
  TagLineHost *line_ = nullptr;
  bool runMode_ = false;
  bool envt_ = false;
  bool keepRefs_ = true;
  bool protected_ = false;
  bool inCall_ = false;  // a script function is running (calls into it are refused)
  int defLine_ = 0;      // line of a script function's definition

  // Code
  std::vector<std::unique_ptr<TagOper>> stmts_;
  std::vector<std::unique_ptr<TagTelBasic>> funcs_;
  std::vector<std::string> paramNames_;
  std::vector<TagVar> params_;
  std::map<std::string, int> callSites_;
  std::vector<std::string> includes_;
  std::map<std::string, int> dllFuncs_;
  std::vector<std::unique_ptr<TagOper>> pendingPre_;
  std::unique_ptr<TagCompileState> cs_;
  TagCommentState comments_;
  int tempCounter_ = 0;
  int errors_ = 0;
  int warnings_ = 0;

  // Values
  std::vector<std::unique_ptr<TagVar>> values_;
  std::unordered_map<std::string, TagVar *> byName_;
  std::map<std::string, TagVar *> strLits_;
  std::map<int32_t, TagVar *> intLits_;
  std::map<double, TagVar *> floatLits_;
  std::vector<TagVar *> constView_;
  std::vector<TagVar *> varView_;
  TagVar *tempVal_ = nullptr;
  TagVar *retVal_ = nullptr;

  // Run state
  int32_t initRet_ = 0;
  std::atomic<int> curIndex_{-1};
  // Bits of runFlags_: stop, halt, quit, reload, pause, breakpoints set (main program only),
  // statement display on, debugger page watching.
  static constexpr uint32_t kStopBit = 1, kHaltBit = 2, kQuitBit = 4, kReloadBit = 8,
                            kPauseBit = 16, kBreakBit = 32, kDisplayBit = 64, kDebugBit = 128;
  // Statements' skip links are followed only while the debugger cannot stop the program.
  static constexpr uint32_t kNoSkipMask = kPauseBit | kBreakBit;
  static constexpr uint32_t kReportMask = kDisplayBit | kDebugBit;
  // Anything set here makes a statement boundary look beyond the statement itself.
  static constexpr uint32_t kWatchMask = kReportMask | kPauseBit | kBreakBit;
  std::atomic<uint32_t> runFlags_{0};
  TagFlagBit stop_{runFlags_, kStopBit}, halt_{runFlags_, kHaltBit}, quit_{runFlags_, kQuitBit},
      reload_{runFlags_, kReloadBit};
  std::atomic<bool> finished_{true};
  std::atomic<uint8_t> quitMarker_{0};
  TagFlagBit pause_{runFlags_, kPauseBit};
  TagFlagBit breakSet_{runFlags_, kBreakBit};
  TagFlagBit display_{runFlags_, kDisplayBit};
  TagFlagBit debugWatch_{runFlags_, kDebugBit};
  std::atomic<int> breakCount_{0};  // statements with a breakpoint, this program and its functions
  std::atomic<bool> step_{false};
  zadiz::LineWaker ownWaker_;  // used when the call object has no waker
  void WakeHaltWaiters() { Waker().Wake(); }
  // Whether QuitRequested may be true: a quit or reload flag of this program or its parent.
  bool QuitHint() const {
    constexpr uint32_t m = kQuitBit | kReloadBit;
    return (runFlags_.load(std::memory_order_relaxed) & m) ||
           (parent_ && (parent_->runFlags_.load(std::memory_order_relaxed) & m));
  }
  int onDisconnPos_ = -1;
  int onSysQuitPos_ = -1;
  int32_t lastDial_ = 0;
  std::unique_ptr<TagSysTimers> timers_;
  std::unique_ptr<TagLineExt> lineExt_[LINE_EXT_SLOTS];

public:
  // Compile-time registration used by the engine builtins.
  void SetOnDisconnIndex(int i) { onDisconnPos_ = i; }
  void SetOnSysQuitIndex(int i) { onSysQuitPos_ = i; }
  int NextTempNumber() { return Main()->tempCounter_++; }
  int &TempCounter() { return Main()->tempCounter_; }
  std::vector<std::unique_ptr<TagOper>> &PendingPre() { return pendingPre_; }
  std::map<std::string, int> &CallSites() { return callSites_; }
  TagCompileState *CompileStateOf() { return cs_.get(); }
  // Compiling text at run time (RunLine): a fresh block state around the compilation.
  void BeginRuntimeCompile();
  void EndRuntimeCompile();
  void AddFunction(std::unique_ptr<TagTelBasic> f) { funcs_.push_back(std::move(f)); }
  void AddParam(const std::string &n) { paramNames_.push_back(n); }
  void SetDefinitionText(const std::string &t, int line) {
    defText_ = t;
    defLine_ = line;
  }
  void FinishFunctionViews() { SplitViews(); }
  std::vector<std::unique_ptr<TagOper>> &Statements() { return stmts_; }
  TagCommentState &Comments() { return Main()->comments_; }
};
