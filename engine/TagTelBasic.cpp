/*
 * Builds, runs and inspects one script program. The first constructor compiles a line's program or
 * a nested program from its file, with this object as the TagSourceHost of CompileFile. The second
 * makes an empty script function tied to its main program, for the compiler to fill. RunLoop
 * drives the main program through Step: it starts over at the first statement when the list runs
 * out, and it diverts to the quit or disconnect handler when the run flags or the call state ask
 * for it. RunFunction drives a script function through the same Step, using the main program's
 * flags and timers. Debugger calls set the pause, step and breakpoint flags that Step's watch path
 * reads, and the view methods render values and listings.
 */
#include "engine/TagTelBasic.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "engine/Compiler.h"
#include "engine/Control.h"
#include "engine/EngineBuiltins.h"
#include "engine/EngineHooks.h"

#include <unistd.h>
#include <climits>
#include <ctime>
#include "log/Log.h"
#include "platform/LineMemory.h"
#include "platform/Platform.h"

// Process-wide hook table, created on first use. When a hook is empty, ShowError falls back to
// stderr and the log, and WaitForHeadroom does nothing.
TagEngineHooks &EngineHooks() {
  static TagEngineHooks h;
  return h;
}

// Gives an empty name for a null function, so callers can print it without a check.
const char *FunctionName(const TagTelBasic *f) { return f ? f->Name().c_str() : ""; }

namespace {

// The call's state, read through its state word where it has one.
inline int32_t StateOf(const TagCallIface *call, const std::atomic<int32_t> *word) {
  // When the call supplies a state word, it is read with acquire ordering instead of calling
  // GetCallState at every check.
  return word ? word->load(std::memory_order_acquire) : call->GetCallState();
}

// The _retVal rule, applied after every executed statement.
inline void ApplyRetValRule(TagOper *op, int32_t r, TagVar &retVal) {
  // Kind 'v' reads its target (through Lookup) into _retVal. Kinds 'R' and 'r' keep the _retVal
  // their Execute left. Every other kind stores its result. The target, or its element written
  // through Element, then receives _retVal: for x[i] = F(...) with F giving 3, _retVal becomes 3
  // and x[i] becomes 3.
  const char k = op->kind;
  if (k == 'v') {
    if (op->target)
      retVal.CopyFrom(op->targetIndex ? op->target->Lookup(*op->targetIndex) : *op->target);
    return;
  }
  if (k != 'R' && k != 'r') retVal.SetInt(r);
  if (op->target)
    (op->targetIndex ? op->target->Element(*op->targetIndex) : *op->target).CopyFrom(retVal);
}

// Execute, _retVal rule, timer tick and Next of the statements marked fast, in the same order
// as for any statement, with direct instead of virtual calls.
ZADIZ_HOT_INLINE TagOper *FastStep(TagOper *op, TagVar &retVal, TagSysTimers &timers,
                                   int32_t &result) {
  // Each case must match what that class's Execute, the _retVal rule, Tick and Next would do; a
  // change to one of those classes has to be mirrored here.
  switch (op->fast) {
    case kFastClose: {
      result = 0;
      retVal.SetInt(0);
      timers.Tick();
      // A '}' whose opener is a loop ('w') goes back to the loop to test again. Any other opener
      // continues past its owner, and a '}' with no opener goes to its successor.
      TagOper *o = op->opener;
      return o ? (o->kind == 'w' ? o : o->successor) : op->successor;
    }
    case kFastCalc:
      static_cast<TagCalculate *>(op)->Run();
      result = 0;
      break;
    // The steps' result goes to _retVal below, as for a plain statement.
    case kFastExpre: result = static_cast<TagExpre *>(op)->RunSteps(); break;
    case kFastLoop:
      result = static_cast<TagForWhile *>(op)->Run();
      retVal.SetInt(result);
      timers.Tick();
      // The qualified calls bind statically, so the fast path avoids virtual dispatch.
      return static_cast<TagForWhile *>(op)->TagWhile::Next();
    case kFastIf:
      result = static_cast<TagIf *>(op)->TagIf::Execute();
      retVal.SetInt(result);
      timers.Tick();
      return static_cast<TagIf *>(op)->TagIf::Next();
    case kFastSwitch:
      result = 0;
      retVal.SetInt(0);
      timers.Tick();
      return static_cast<TagSwitch *>(op)->TagSwitch::Next();
    case kFastCall:
      // _retVal is left as the call set it, not overwritten with the result, and is then copied to
      // the target: this is what ApplyRetValRule does for kind 'R'.
      result = static_cast<TagCall *>(op)->TagCall::Execute();
      if (op->target)
        (op->targetIndex ? op->target->Element(*op->targetIndex) : *op->target).CopyFrom(retVal);
      timers.Tick();
      return op->successor;
    // Openers, case, default and else only set _retVal to 0.
    case kFastOpen:
    case kFastNone: result = 0; break;
    // The fast code is always one of the enum's values, which lets the compiler drop the range
    // check.
    default: __builtin_unreachable();
  }
  retVal.SetInt(result);
  timers.Tick();
  return op->successor;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TagTelBasic::TagTelBasic(const std::string &path, int lineNo, TagCallIface *call, bool runMode,
                         TagTelBasic *parent, TagLineHost *line)
    : scriptPath_(path),
      lineNo_(lineNo),
      call_(call),
      callState_(call ? call->StateWord() : nullptr),
      parent_(parent),
      line_(line),
      runMode_(runMode) {
  // A program on a line reports its statements until the line says nobody looks.
  display_.store(line != nullptr, std::memory_order_relaxed);
  // Each top program owns its timers; script functions tick their main program's timers.
  timers_ = std::make_unique<TagSysTimers>();
  // Line resources belong to the line's own program; a nested program uses its parent's.
  if (!parent_) CreateLineExts(*this, lineExt_);
  if (runMode_ && !parent_ && lineNo_ > 0) WaitForHeadroom(20, 45);
  // A stale error log from an earlier build is removed before compiling.
  if (!DiagnosticEchoActive())
    std::remove(ErrorLogPath(lineNo_).c_str());  // check mode writes no log
  // Without a call, or with a call that failed to initialise, nothing is compiled and initRet_ is
  // -2, so RunLoop returns -1 at once.
  if (!call_ || call_->GetInitRet() < 0) {
    initRet_ = -2;
    return;
  }
  CreateSystemVariables();
  if (parent_ && parent_->EnvtFlag()) {
    // Copies, one way: nothing flows back to the caller. Unnamed literals cannot be reached
    // by name and are not copied; the nested program's own constants (_zssFile, true, ...)
    // keep their values because assignment leaves a constant unchanged.
    for (auto &pv : parent_->values_) {
      const TagVar &src = *pv;
      // Function values are not copied either.
      if (src.Type() == VT_FUNC || src.Name().empty()) continue;
      TagVar *dst = FindValue(src.Name());
      if (dst) {
        dst->CopyFrom(src);
      } else {
        dst = NewValue(src.Name());
        dst->CopyFrom(src);
        // A newly made name takes the caller's const flag, so a caller constant stays constant
        // here.
        dst->SetConst(src.IsConst());
      }
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  // The compile state lives only for the build. Finish receives the physical line count, or 0 when
  // CompileFile reported a repeated include or an unreadable file, together with the elapsed
  // seconds.
  cs_ = std::make_unique<TagCompileState>();
  int lines = CompileFile(*this, 0, path);
  // Keeps the given path when the compile left the script path empty.
  if (scriptPath_.empty()) scriptPath_ = path;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  TagCompiler::Finish(*this, lines < 0 ? 0 : lines, secs);
  cs_.reset();
  // Any counted error makes the program unrunnable.
  initRet_ = errors_ > 0 ? -2 : 0;
  // The views are split after compiling, because constants and literals are only now all present.
  SplitViews();
}

TagTelBasic::TagTelBasic(const std::string &path, const std::string &funcName,
                         TagTelBasic *mainProg)
    : scriptPath_(path),
      lineNo_(mainProg->lineNo_),
      name_(funcName),
      mainProg_(mainProg),
      runMode_(mainProg->runMode_) {
  // params_ is sized once, so the pointers FindValue hands out into it stay valid.
  params_.resize(kMaxParams);
  tempVal_ = NewValue("_tempVal");
  tempVal_->InitInt("_tempVal", 0, false);
  retVal_ = NewValue("_retVal");
  // _retVal starts at -1 in every program.
  retVal_->InitInt("_retVal", -1, false);
  cs_ = std::make_unique<TagCompileState>();
}

TagTelBasic::~TagTelBasic() {
  halt_.store(true);
  // Only a line's own top program aborts its call; nested programs and script functions leave the
  // call alone.
  if (!mainProg_ && !parent_ && call_) call_->SetAbort(true);
  // Statements first (they point at values), then functions, then values; dictionaries held
  // by values are released so that the store does not keep them for ever.
  for (auto &s : stmts_) s.reset();
  stmts_.clear();
  pendingPre_.clear();
  timers_.reset();
  funcs_.clear();
  for (auto &e : lineExt_) e.reset();
  // Dictionaries in parameters and values are replaced by the integer 0 to release them.
  for (auto &p : params_)
    if (p.Type() == VT_MAP) p.SetInt(0);
  for (auto &v : values_) {
    if (v->Type() == VT_MAP) {
      // The const flag is cleared first, because assignment leaves a constant unchanged.
      v->SetConst(false);
      v->SetInt(0);
    }
  }
}

void TagTelBasic::BeginRuntimeCompile() {
  // Run-time compiling keeps a compile state that already exists; EndRuntimeCompile drops it along
  // with the pending pre-operations.
  if (!cs_) cs_ = std::make_unique<TagCompileState>();
}

void TagTelBasic::EndRuntimeCompile() {
  cs_.reset();
  pendingPre_.clear();
}

void TagTelBasic::CreateSystemVariables() {
  tempVal_ = NewValue("_tempVal");
  tempVal_->InitInt("_tempVal", 0, false);
  retVal_ = NewValue("_retVal");
  retVal_->InitInt("_retVal", -1, false);
  NewValue("_lineNo")->InitInt("_lineNo", lineNo_, true);
  NewValue("_lineType")->InitInt("_lineType", call_ ? call_->GetLineType() : 0, true);
  auto &hooks = EngineHooks();
  NewValue("_linesCount")->InitInt("_linesCount", hooks.linesCount ? hooks.linesCount() : 0, true);
  std::string file = scriptPath_, dir;
  size_t cut = file.find_last_of("/\\");
  if (cut != std::string::npos) {
    dir = file.substr(0, cut + 1);
    file = file.substr(cut + 1);
  }
  NewValue("_zssFile")->InitStr("_zssFile", file, true);
  NewValue("_zssDir")->InitStr("_zssDir", dir, true);
  NewValue("true")->InitInt("true", 1, true);
  NewValue("false")->InitInt("false", 0, true);
  NewValue("NULL")->InitNull("NULL", true);
}

void TagTelBasic::SplitViews() {
  constView_.clear();
  varView_.clear();
  // Rebuilt from values_ only; values added later are not shown by the debugger views until this
  // runs again.
  for (auto &v : values_) (v->IsConst() ? constView_ : varView_).push_back(v.get());
}

std::string TagTelBasic::ErrorLogPath(int lineNo) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "errmsg%d.txt", lineNo);
  return buf;
}

void TagTelBasic::WaitForHeadroom(int rounds, int pauseMs) {
  auto &hooks = EngineHooks();
  if (hooks.waitHeadroom) hooks.waitHeadroom(rounds, pauseMs);
}

void TagTelBasic::ShowError(int line, const std::string &text, const std::string &detail) {
  if (Main()->parent_ || DiagnosticEchoActive()) return;  // nested, or a check-only run
  char head[32];
  std::string msg;
  if (line == 9999) {
    msg.append(text).append(",\r").append(detail);
  } else {
    std::snprintf(head, sizeof head, "%4d: ", line);
    msg.append(head).append(text).append(",\r").append(detail);
  }
  auto &hooks = EngineHooks();
  if (hooks.showError) {
    hooks.showError(msg);
  } else {
    std::cerr << "出错了: " << msg << std::endl;
    WriteLogAlways(msg.c_str());
  }
}

bool TagTelBasic::IsIncluded(const std::string &path) const {
  // Includes are kept on the main program, so a repeated include is caught across the main program
  // and its functions. Paths are compared as written, so a/b and a\b count as different files.
  for (auto &p : Main()->includes_)
    if (p == path) return true;
  return false;
}

void TagTelBasic::AddInclude(const std::string &path) { Main()->includes_.push_back(path); }

// ---------------------------------------------------------------------------------------------
// Values

TagVar *TagTelBasic::NewValue(const std::string &name) {
  // values_ owns every value in creation order. Only named values enter byName_; unnamed literals
  // do not.
  values_.push_back(std::make_unique<TagVar>(name));
  TagVar *v = values_.back().get();
  if (!name.empty()) byName_.emplace(name, v);
  return v;
}

void TagTelBasic::DropValue(TagVar *v) {
  // DropValue only undoes the most recent NewValue; any other pointer is ignored.
  if (values_.empty() || values_.back().get() != v) return;
  auto it = byName_.find(v->Name());
  // The name entry is erased only when it points at this very value.
  if (it != byName_.end() && it->second == v) byName_.erase(it);
  values_.pop_back();
}

TagVar *TagTelBasic::Literal(int type, const std::string &bytes) {
  // Literals are pooled by type and value, so equal literals share one constant value. Ints are
  // parsed through TagVar's text conversion, and any type other than string or int is read as a
  // double with strtod.
  if (type == VT_STR) {
    auto it = strLits_.find(bytes);
    if (it != strLits_.end()) return it->second;
    TagVar *v = NewValue("");
    v->InitStr("", bytes, true);
    strLits_.emplace(bytes, v);
    return v;
  }
  if (type == VT_INT) {
    TagVar tmp;
    tmp.SetStr(bytes);
    int32_t n = tmp.ToInt();
    auto it = intLits_.find(n);
    if (it != intLits_.end()) return it->second;
    TagVar *v = NewValue("");
    v->InitInt("", n, true);
    intLits_.emplace(n, v);
    return v;
  }
  double d = std::strtod(bytes.c_str(), nullptr);
  auto it = floatLits_.find(d);
  if (it != floatLits_.end()) return it->second;
  TagVar *v = NewValue("");
  v->InitFloat("", d, true);
  floatLits_.emplace(d, v);
  return v;
}

TagVar *TagTelBasic::NewTemporary() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "__m%d", NextTempNumber());
  // Eval winds the counter back after each evaluation: its temporaries are reused, so an Eval
  // in a loop does not make the program grow.
  auto it = byName_.find(buf);
  // An existing constant with that name is not reused; a new value is made instead.
  if (it != byName_.end() && !it->second->IsConst()) return it->second;
  TagVar *v = NewValue(buf);
  v->InitInt(buf, 0, false);
  return v;
}

TagVar *TagTelBasic::FindValue(const std::string &name, int *index) {
  if (index) *index = -1;
  auto it = byName_.find(name);
  // Lookup order is this program's names, then (for a script function) its parameters, then the
  // main program's names. *index is 0 for a named value, the parameter position for a parameter,
  // and -1 when nothing is found.
  if (it != byName_.end()) {
    if (index) *index = 0;
    return it->second;
  }
  if (mainProg_) {
    for (size_t i = 0; i < paramNames_.size(); ++i)
      if (paramNames_[i] == name) {
        if (index) *index = int(i);
        return &params_[i];
      }
    auto jt = mainProg_->byName_.find(name);
    if (jt != mainProg_->byName_.end()) {
      if (index) *index = 0;
      return jt->second;
    }
  }
  return nullptr;
}

TagTelBasic *TagTelBasic::FindFunction(const std::string &name) const {
  // Functions are listed on the main program; the first one with the name wins.
  for (auto &f : Main()->funcs_)
    if (f->name_ == name) return f.get();
  return nullptr;
}

void TagTelBasic::ReleaseDictionaries() {
  // A script function's _retVal is kept for its caller, which copies and then drops it.
  TagVar *const keep = mainProg_ ? retVal_ : nullptr;
  // A dictionary is released by setting the value to the integer 0.
  for (auto &v : values_)
    if (v->Type() == VT_MAP && v.get() != keep) v->SetInt(0);
}

std::vector<std::unique_ptr<TagLineExt>> TagTelBasic::SnapshotLineExts() const {
  std::vector<std::unique_ptr<TagLineExt>> snap(LINE_EXT_SLOTS);
  // Line resources live on Root, which nested programs share with their parent; empty slots stay
  // null in the snapshot.
  const TagTelBasic *r = Root();
  for (int i = 0; i < LINE_EXT_SLOTS; ++i)
    if (r->lineExt_[i]) snap[size_t(i)] = r->lineExt_[i]->Snapshot();
  return snap;
}

void TagTelBasic::RestoreLineExts(const std::vector<std::unique_ptr<TagLineExt>> &snap) {
  TagTelBasic *r = Root();
  // Only slots present both in the program and in the snapshot are restored.
  for (int i = 0; i < LINE_EXT_SLOTS && size_t(i) < snap.size(); ++i)
    if (r->lineExt_[i] && snap[size_t(i)]) r->lineExt_[i]->Restore(*snap[size_t(i)]);
}

// ---------------------------------------------------------------------------------------------
// Flags

void TagTelBasic::SetReload(bool on) {
  reload_.store(on);
  // When ReloadCondition holds, aborting the call and waking the waiters lets a line that is
  // blocked in a call or asleep see the reload.
  if (on && ReloadCondition()) {
    call_->SetAbort(true);
    WakeHaltWaiters();  // a sleeping line looks at the reload at once
  }
}

// ---------------------------------------------------------------------------------------------
// Running

void TagTelBasic::ReportStatement(TagOper *op, bool isCall, bool prevIsCall, uint32_t flags) {
  TagLineHost *line = LineHost();
  if (!line) return;
  if (flags & kDisplayBit) line->DispSentence(op->text.c_str());
  // The debugger follows the statement only while the console refreshes.
  if (!(flags & (kDebugBit | kPauseBit | kBreakBit)) || line->RefreshSuspended()) return;
  // A script function reports its own statement index, with whether this statement or the previous
  // one is a call (kind 'R'); the main program reports only its index.
  if (mainProg_)
    line->FollowFunction(this, op->index, isCall, prevIsCall);
  else
    line->FollowMain(op->index);
}

void TagTelBasic::DebuggerWait() {
  TagTelBasic *m = Main();
  // Variables are refreshed once when a pause starts, not on a single step.
  if (!halt_.load() && m->pause_.load() && !m->step_.load()) {
    if (TagLineHost *line = LineHost()) line->RefreshVariables(this);
  }
  zadiz::LineWaker &waker = Waker();
  for (;;) {
    // The epoch is read before the flags are tested, so a wake that comes between the test and
    // Wait is not lost. Wait returns after 1000 ms at the latest, so the flags are tested again.
    const uint32_t seen = waker.Epoch();
    if (halt_.load() || !m->pause_.load() || m->step_.load()) break;
    waker.Wait(seen, 1000);
  }
  // The step is consumed, so the next boundary pauses again.
  m->step_.store(false);
}

void TagTelBasic::SetStatementDisplay(bool on) { display_.store(on, std::memory_order_relaxed); }

void TagTelBasic::SetDebuggerWatch(bool on) { debugWatch_.store(on, std::memory_order_relaxed); }

// The debugger's and the statement display's share of a statement boundary, out of line: the
// boundary nobody watches stays a few instructions.
__attribute__((noinline)) void TagTelBasic::WatchStatement(TagOper *op, TagOper *last,
                                                           uint32_t flags) {
  // A breakpoint pauses the main program and also stops at this very statement.
  if ((flags & kBreakBit) && op->breakpoint.load(std::memory_order_relaxed)) {
    Main()->pause_.store(true);
    flags |= kPauseBit;
  }
  if (flags & kReportMask) ReportStatement(op, op->kind == 'R', last && last->kind == 'R', flags);
  if (flags & kPauseBit) DebuggerWait();
}

// One statement boundary, shared by the main program's run loop and the script-function run loop.
// `flags` are the main program's run flags read at this boundary: while none of the watch bits
// is set, nothing but the statement itself runs.
// `op` becomes the statement actually run (a skip link's target).
ZADIZ_HOT_INLINE TagOper *TagTelBasic::Step(TagOper *&op, TagOper *last, uint32_t flags,
                                            TagVar &retVal, TagSysTimers &timers, int32_t &result,
                                            bool &returned) {
  // No skipping while a debugger stop bit is set, so that each statement is seen.
  if (op->skipTo && !(flags & kNoSkipMask)) op = op->skipTo;
  // Stored with release ordering for threads that read the current position.
  curIndex_.store(op->index, std::memory_order_release);
  op->previous = last;
  if (flags & kWatchMask) [[unlikely]]
    WatchStatement(op, last, flags);
  if (op->fast != kFastNone) [[likely]]
    return FastStep(op, retVal, timers, result);
  // Argument expressions run in order before Execute; fast expression steps run directly.
  for (auto &p : op->pre) {
    if (p->fast == kFastExpre)
      static_cast<TagExpre *>(p.get())->RunSteps();
    else
      p->Execute();
  }
  result = op->Execute();
  // A builtin may have built anything: a line half as much again over its memory bound stops
  // here (the line's thread catches the exception at its boundary).
  RequireLineMemory();
  ApplyRetValRule(op, result, retVal);
  // A return statement (kind 'r') ends the run with no timer tick and no successor.
  if (op->kind == 'r') {
    returned = true;
    return nullptr;
  }
  timers.Tick();
  return op->Next();
}

int32_t TagTelBasic::RunLoop() {
  caller_ = nullptr;
  // A failed build runs nothing.
  if (initRet_ != 0) return -1;
  TagLineHost *line = LineHost();
  if (line) line->SetLineStatus("运行");
  if (!parent_) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "%d Run: tId:[0x%x], '%s'", lineNo_, CurrentThreadId(),
                  scriptPath_.c_str());
    WriteLog(msg);
    if (const auto &onRunStart = EngineHooks().onRunStart) onRunStart();
  } else {
    // A nested program reports to its parent's line as the parent does (its script functions
    // read this program's word).
    const uint32_t pf = parent_->runFlags_.load(std::memory_order_relaxed);
    // A nested program takes the parent's display and debug bits once, at start.
    display_.store((pf & kDisplayBit) != 0, std::memory_order_relaxed);
    debugWatch_.store((pf & kDebugBit) != 0, std::memory_order_relaxed);
  }
  halt_.store(false);
  stop_.store(false);
  TagOper *cur = nullptr;
  // An empty program halts and stops before the loop does anything.
  if (stmts_.empty()) {
    halt_.store(true);
    stop_.store(true);
  } else {
    cur = stmts_[0].get();
  }
  if (call_) {
    call_->SetAbort(false);
    // Only a top program resets the call state; a nested program runs on its parent's call.
    if (!parent_) call_->SetCallState(CS_IDLE);
  }
  finished_.store(false);
  quit_.store(false);

  int32_t result = 0;
  bool returned = false;
  TagOper *last = nullptr;
  TagVar &retVal = *retVal_;
  TagSysTimers &timers = *timers_;
  // Handler positions and links are fixed once compiled: keep them out of the loop's loads.
  TagCallIface *const call = call_;
  const int sysQuitPos = onSysQuitPos_, disconnPos = onDisconnPos_;
  TagOper *const first = stmts_.empty() ? nullptr : stmts_[0].get();
  // A handler position of 0 or below means there is no handler.
  TagOper *const sysQuitOp = sysQuitPos > 0 ? stmts_[size_t(sysQuitPos)].get() : nullptr;
  TagOper *const disconnOp = disconnPos > 0 ? stmts_[size_t(disconnPos)].get() : nullptr;
  // Without a call, the stop bit ends the loop before the first statement.
  if (!call && !stmts_.empty()) {
    WriteLog("pZsCall==NULL");
    stop_.store(true);
  }
  // The run flags, with the parent's quit and reload bits above them, are read once per
  // statement boundary; the checks below only test bits.
  TagTelBasic *const par = parent_;
  // One more bit stands for a disconnect handler, so that one test per check point covers it.
  constexpr uint32_t kQuitMask = kQuitBit | kReloadBit, kParentShift = 8, kDisconnLocal = 1u << 17;
  // The parent's quit and reload bits sit 8 places up, so they can be tested apart from this
  // program's own bits. kDisconnLocal is set whenever a disconnect handler exists, so the
  // after-statement checks then run at every boundary.
  constexpr uint32_t kAfterMask = kQuitMask | kQuitMask << kParentShift | kDisconnLocal;
  const uint32_t local = disconnOp ? kDisconnLocal : 0;
  // The line manager stops a line through its own program; a nested program obeys that too.
  auto readFlags = [this, par, local] {
    const uint32_t own = runFlags_.load(std::memory_order_relaxed) | local;
    if (!par) [[likely]]
      return own;
    const uint32_t pf = par->runFlags_.load(std::memory_order_relaxed);
    // The parent's stop bit is merged unshifted, so stopping the parent stops the nested program
    // at its next boundary.
    return own | (pf & kQuitMask) << kParentShift | (pf & kStopBit);
  };
  uint32_t flags = readFlags();
  for (;;) {
    if (flags & kStopBit) break;
    if (!cur) {
      // Running off the end starts over at the first statement, unless a quit bit is set or a quit
      // or reload request is confirmed.
      if (flags & kQuitBit) break;
      // A reload that reached the end (through OnSysQuit) ends this program: the line manager
      // builds the new one. Starting over would keep the old program with its quit handler spent.
      if ((flags & (kQuitMask | kQuitMask << kParentShift)) && QuitRequested()) break;
      cur = first;
      last = nullptr;
      continue;
    }
    TagOper *op = cur;
    cur = Step(op, last, flags, retVal, timers, result, returned);
    if (returned) break;
    last = op;
    flags = readFlags();
    // With none of the after-statement bits set, go straight on.
    if (!(flags & kAfterMask)) continue;
    if ((flags & (kQuitMask | kQuitMask << kParentShift)) && QuitRequested()) {
      if (sysQuitOp) {
        // The quit handler is entered only while the marker does not show it running; once inside,
        // later quit requests let it run on.
        if (quitMarker_.load(std::memory_order_relaxed) != kInQuitHandler) {
          if (ReloadCondition()) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "IsReload..., quitindex=%d", sysQuitPos);
            call->LineLog(msg, false);
          }
          cur = sysQuitOp;
          continue;
        }
      } else {
        // Without a quit handler, a confirmed quit or reload stops the program at once.
        WriteLog(ReloadCondition()
                     ? "Reload: the script has no quit handler (sysQuitIndex<=0); it stops now."
                     : "Quit: the script has no quit handler (sysQuitIndex<=0); it stops now.");
        break;
      }
    }
    // A call that is down sends the run to the disconnect handler, unless the quit handler is
    // running.
    if (disconnOp && quitMarker_.load(std::memory_order_relaxed) != kInQuitHandler &&
        CallIsDown(StateOf(call, callState_)))
      cur = disconnOp;
  }
  // Every exit from the loop releases dictionaries and marks the program finished.
  ReleaseDictionaries();
  // A nested program that ends while a disconnect is being handled marks the call disconnected.
  if (parent_ && call_ && call_->GetCallState() == CS_DISCONNECT_HANDLING)
    call_->SetCallState(CS_DISCONNECTED);
  curIndex_.store(-1);
  finished_.store(true);
  if (!parent_ && line) line->SetLineStatus("已停止");
  // Returns the result of the last statement executed.
  return result;
}

int32_t TagTelBasic::RunFunction(TagTelBasic *caller) {
  caller_ = caller;
  if (initRet_ != 0) return -1;
  halt_.store(false, std::memory_order_relaxed);
  TagOper *cur = nullptr;
  if (stmts_.empty())
    halt_.store(true, std::memory_order_relaxed);
  else
    cur = stmts_[0].get();
  TagTelBasic *m = mainProg_;
  // The line number is taken from the main program at each call.
  lineNo_ = m->lineNo_;
  finished_.store(false, std::memory_order_relaxed);
  curIndex_.store(0, std::memory_order_relaxed);
  quit_.store(false, std::memory_order_relaxed);
  inCall_ = true;
  TagVar &retVal = *retVal_;
  // The timers are the main program's, so ticking goes on across function calls.
  TagSysTimers &timers = *m->timers_;
  TagOper *last = nullptr;
  int32_t result = 0;
  bool returned = false;
  // The function ends at its last statement, at a return, on halt, when the main program loses its
  // call, on a confirmed quit outside the quit handler, or when the call is down and the main
  // program has a disconnect handler.
  while (!halt_.load(std::memory_order_relaxed) && m->call_ && cur) {
    const uint32_t mainFlags = m->runFlags_.load(std::memory_order_relaxed);
    TagOper *op = cur;
    cur = Step(op, last, mainFlags, retVal, timers, result, returned);
    if (returned) break;
    last = op;
    if (!m->call_) break;
    if (m->QuitHint() && m->QuitRequested() &&
        m->quitMarker_.load(std::memory_order_relaxed) != kInQuitHandler)
      break;
    if (m->onDisconnPos_ > 0 && CallIsDown(StateOf(m->call_, m->callState_))) break;
  }
  ReleaseDictionaries();
  inCall_ = false;
  curIndex_.store(-1, std::memory_order_relaxed);
  // Release ordering, so a thread that sees finished_ also sees the state written before it.
  finished_.store(true, std::memory_order_release);
  // A run function gives 0 here; its value is left in _retVal.
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Debugger

void TagTelBasic::SetPause(bool on) {
  pause_.store(on);
  // The step is cleared, so a new pause stops at the next boundary.
  step_.store(false);
  WakeHaltWaiters();  // a line paused in the debugger waits for this flag to go
}

void TagTelBasic::SetBreakpoint(int index, bool on) {
  TagOper *op = Statement(index);
  // exchange gives the old flag, so setting a breakpoint to the state it already has leaves the
  // count unchanged.
  if (!op || op->breakpoint.exchange(on) == on) return;
  TagTelBasic *m = Main();
  const int n = m->breakCount_.fetch_add(on ? 1 : -1) + (on ? 1 : -1);
  // breakSet_ holds while any breakpoint is set in the main program or any of its functions, since
  // they all count on Main().
  m->breakSet_.store(n > 0);
}

bool TagTelBasic::GetBreakpoint(int index) const {
  TagOper *op = Statement(index);
  return op && op->breakpoint.load();
}

namespace {
// Finds the function and statement index a function-listing row names.
TagTelBasic *LocateRow(const TagTelBasic &m, int row, int *index) {
  // Rows follow FunctionListing: each function takes one header row and then one row per
  // statement. With functions of 3 and 2 statements, rows 1-3 are the first function's statements
  // 0-2, row 4 is the second header, and rows 5-6 are its statements 0-1.
  int r = 0;
  for (int i = 0; i < m.FunctionCount(); ++i) {
    TagTelBasic *f = m.Function(i);
    int offset = r + 1;
    if (row >= offset && row < offset + f->StatementCount()) {
      *index = row - offset;
      return f;
    }
    r = offset + f->StatementCount();
  }
  return nullptr;
}
}  // namespace

void TagTelBasic::SetBreakpointAt(int row, bool on) {
  int idx = 0;
  if (TagTelBasic *f = LocateRow(*Main(), row, &idx)) f->SetBreakpoint(idx, on);
}

bool TagTelBasic::GetBreakpointAt(int row) const {
  int idx = 0;
  TagTelBasic *f = LocateRow(*Main(), row, &idx);
  return f && f->GetBreakpoint(idx);
}

void TagTelBasic::ClearBreakpoints() {
  for (auto &s : stmts_) SetBreakpoint(s->index, false);
  // Also clears the breakpoints of each function on this program's list.
  for (auto &f : funcs_) f->ClearBreakpoints();
}

std::string TagTelBasic::CurrentFunctionLabel() const {
  TagTelBasic *f = Main()->curFunc_.load();
  // Shows "_main_" when no script function is current.
  return f ? f->defText_ : std::string("_main_");
}

std::string TagTelBasic::MainListing() const {
  std::string out;
  char buf[96];
  for (auto &s : stmts_) {
    out.append(size_t(s->depth > 0 ? s->depth : 0), '\t');
    out.append(s->text);
    int opener = s->opener ? s->opener->index : -1;
    // Braces, 'b' and 'o' statements also show their match's index; the opener is -1 when there is
    // none.
    bool withMatch =
        s->match && (s->kind == '{' || s->kind == '}' || s->kind == 'b' || s->kind == 'o');
    if (withMatch)
      std::snprintf(buf, sizeof buf, "  [%d:%d %d:%d]\n", s->index, s->srcLine, opener,
                    s->match->index);
    else
      std::snprintf(buf, sizeof buf, "  [%d:%d %d]\n", s->index, s->srcLine, opener);
    out.append(buf);
  }
  return out;
}

std::string TagTelBasic::FunctionListing() {
  std::string out;
  char buf[64];
  for (auto &f : Main()->funcs_) {
    out.append(f->defText_).append(" : (").append(f->scriptPath_).append(")\n");
    for (auto &s : f->stmts_) {
      out.append(size_t(s->depth > 0 ? s->depth : 0), '\t');
      out.append(s->text);
      std::snprintf(buf, sizeof buf, "  [%d:%d]\n", s->index, s->srcLine);
      out.append(buf);
    }
  }
  return out;
}

int TagTelBasic::DescribeVariable(const std::string &name, std::string &kindText,
                                  std::string &valueText, std::string &note) const {
  note.clear();
  // Looks at parameters, then named constants, then variables. It returns 0 when found and -1
  // otherwise, with a not-found message in valueText; only parameters set note.
  for (size_t i = 0; i < paramNames_.size(); ++i) {
    if (paramNames_[i] == name) {
      kindText.assign("参数: ").append(TypeName(params_[i].Type()));
      valueText = params_[i].ToText(true);
      note = "参数";
      return 0;
    }
  }
  for (TagVar *v : constView_) {
    if (!v->Name().empty() && v->Name() == name) {
      kindText.assign("常量: ").append(TypeName(v->Type()));
      valueText = v->ToText(true);
      return 0;
    }
  }
  for (TagVar *v : varView_) {
    if (v->Name() == name) {
      kindText.assign("变量: ").append(TypeName(v->Type()));
      valueText = v->ToText(true);
      return 0;
    }
  }
  kindText.clear();
  valueText = "变量名不存在.";
  return -1;
}

void TagTelBasic::RelatedVariables(int index, std::string &out) const {
  out.clear();
  TagOper *op = Statement(index);
  if (!op) return;
  std::string kind, value, note;
  // A statement whose text was not kept (statement display off) yields no identifiers.
  for (const std::string &id : ScanIdentifiers(op->text)) {
    int r = DescribeVariable(id, kind, value, note);
    // A name that a script function does not hold is looked up in its main program.
    if (r != 0 && mainProg_) r = mainProg_->DescribeVariable(id, kind, value, note);
    if (r != 0) continue;
    if (!out.empty()) out += "\n";
    out.append(id).append(": ").append(value);
  }
}

std::vector<TagVarView> TagTelBasic::ParamView() const {
  std::vector<TagVarView> v;
  for (size_t i = 0; i < paramNames_.size(); ++i)
    v.push_back({paramNames_[i], TypeName(params_[i].Type()), params_[i].ToText(false)});
  return v;
}

std::vector<TagVarView> TagTelBasic::ConstView() const {
  std::vector<TagVarView> v;
  for (TagVar *x : constView_)
    if (!x->Name().empty()) v.push_back({x->Name(), TypeName(x->Type()), x->ToText(false)});
  return v;
}

std::vector<TagVarView> TagTelBasic::VariableView() const {
  std::vector<TagVarView> v;
  for (TagVar *x : varView_) v.push_back({x->Name(), TypeName(x->Type()), x->ToText(false)});
  return v;
}

zadiz::LineWaker &TagTelBasic::Waker() {
  TagTelBasic *r = Root();
  // Programs on one line share a single waker: the root call's waker if it has one, otherwise the
  // root's own.
  if (r->call_)
    if (zadiz::LineWaker *w = r->call_->Waker()) return *w;
  return r->ownWaker_;
}

void TagTelBasic::WaitForHalt(uint32_t ms) {
  // Returns once GetHalt holds, or after ms.
  Waker().WaitFor([this] { return GetHalt(); }, ms);
}
