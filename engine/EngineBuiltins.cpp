/*
 * Runs calls of script functions and the engine's own builtin statements, and keeps the
 * process-wide table mapping each keyword row to the factory that builds its operation.
 * TagCall::Execute checks the target, copies arguments into the function's parameters, runs it,
 * copies parameters back into non-constant arguments and hands the return value to the caller. The
 * table is built on first use with the engine's rows already filled and tagged "engine". Every
 * later registration goes through one mutex-guarded path that refuses a taken row unless
 * replacing, and records the family name set by the innermost TagBuiltinFamilyScope.
 */
#include "engine/EngineBuiltins.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/Control.h"
#include "engine/EngineHooks.h"
#include "engine/Keyword.h"
#include "engine/NestedBuiltins.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"

// Why a call cannot be made, logged; the caller's _retVal gets the code. Kept out of line so
// that a call that can be made pays nothing for the message buffer.
__attribute__((noinline, cold)) int32_t TagCall::Refuse(TagTelBasic *f, int32_t code) {
  // snprintf truncates the message to this size, so a long statement text shortens the log line
  // instead of overflowing.
  char msg[1024];
  if (code == -1)
    std::snprintf(msg, sizeof msg, "Var : '%s' is not function-type : [LINE=%d:%s]",
                  func ? func->Name().c_str() : "", srcLine, text.c_str());
  else if (code == -2)
    std::snprintf(
        msg, sizeof msg,
        "function calling err: '%s()' must '%d' paras, real paras only: %d. [FILE=%s:LINE=%d:%s]",
        f->Name().c_str(), f->ParamCount(), static_cast<int>(args.size()), f->ScriptPath().c_str(),
        srcLine, text.c_str());
  else
    // A function has one set of variables and one current statement: running it again
    // inside itself would corrupt both and, unbounded, overflow the thread's stack.
    std::snprintf(
        msg, sizeof msg,
        "function calling err: '%s()' is already running (recursive call refused). [LINE=%d:%s]",
        f->Name().c_str(), srcLine, text.c_str());
  WriteLogAlways(msg);
  (caller ? caller : prog)->RetVal().SetInt(code);
  return code;
}

int32_t TagCall::Execute() {
  // A null func and a variable holding no function both end as -1.
  TagTelBasic *f = (func && func->Type() == VT_FUNC) ? func->Function() : nullptr;
  if (!f) [[unlikely]]
    return Refuse(f, -1);
  if (f->ParamCount() != static_cast<int>(args.size())) [[unlikely]]
    return Refuse(f, -2);
  if (f->inCall_) [[unlikely]]
    return Refuse(f, -3);
  // Parameters are addressed as consecutive slots starting at Param(0); the count check above
  // guarantees n of them.
  TagVar *const params = &f->Param(0);
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) params[i].CopyFrom(*args[i]);
  TagTelBasic *mainProg = f->Main();
  // Made current before running so the debugger page and lookups see the callee.
  mainProg->SetCurrentFunction(f);
  // A debugger page follows the function: one bit of the run flags says whether one watches.
  TagLineHost *const line = mainProg->DebuggerWatching() ? mainProg->LineHost() : nullptr;
  if (line) {
    line->ShowFunctionLabel(f->DefinitionText());
    line->RefreshVariables(f);
  }
  f->RunFunction(caller);
  // Value-result: variables get the parameters' final values; the parameters then drop
  // their dictionary references.
  for (size_t i = 0; i < n; ++i) {
    // Constants keep their value; only variables receive the parameter's final value.
    if (!args[i]->IsConst()) args[i]->CopyFrom(params[i]);
    // Setting the parameter to an integer releases its hold on the dictionary, so the caller's
    // copy is the only one left.
    if (params[i].Type() == VT_MAP) params[i].SetInt(0);
  }
  // A caller that is a function, not a main flow, becomes current again; a call from a main flow
  // leaves no current function.
  if (caller && caller->Main() != caller) {
    mainProg->SetCurrentFunction(caller);
    if (line) {
      line->ShowFunctionLabel(caller->DefinitionText());
      line->RefreshVariables(caller);
    }
  } else {
    mainProg->SetCurrentFunction(nullptr);
  }
  TagTelBasic *dst = caller ? caller : prog;
  dst->RetVal().CopyFrom(f->RetVal());
  // The function's other dictionaries were dropped when it returned; the one it returns is
  // dropped once the caller holds it.
  if (f->RetVal().Type() == VT_MAP) f->RetVal().SetInt(0);
  // Example: a function returning "12" gives 12 here, while the caller keeps the full value in its
  // RetVal.
  return dst->RetVal().ToInt();
}

int32_t TagClose::Execute() {
  TagCallIface *call = root->Call();
  // Only a call that is already down is moved to disconnect handling; a live call is left as it
  // is.
  if (call && CallIsDown(call->GetCallState())) call->SetCallState(CS_DISCONNECT_HANDLING);
  int32_t r = root->LastDialResult();
  // Cleared after reading so a later Close does not report the same dial result again.
  root->LastDialResult() = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return r;
}

int32_t TagOnSysQuit::Execute() {
  owner->Main()->SetInQuitHandler(TagTelBasic::kInQuitHandler);
  return 0;
}

int32_t TagIsSysQuit::Execute() {
  int32_t q = root->GetQuit() ? 1 : 0;
  out->SetInt(q);
  return q;
}

int32_t TagExit::Execute() {
  int32_t x = value->ToInt();
  WriteRawLog("Exit()!");
  auto &hooks = EngineHooks();
  // Status 10 for any nonzero argument, 0 otherwise; without a postQuit hook only the log line is
  // written.
  if (hooks.postQuit) hooks.postQuit(x != 0 ? 10 : 0);
  return x;
}

int32_t TagAssert::Execute() {
  int32_t x = value->ToInt();
  // A true assertion returns its value and does nothing else.
  if (x != 0) return x;
  char msg[1200];
  // With a debugger page open the failure is shown in a box and the main program pauses until the
  // debugger lets it go; otherwise only a short line is logged, to the call's log when there is a
  // call.
  if (root->LineHost() && root->DebuggerWatching()) {
    std::snprintf(msg, sizeof msg, "Assert Failed: line=%d, '%s'", srcLine, text.c_str());
    auto &hooks = EngineHooks();
    if (hooks.showAssert)
      hooks.showAssert(msg, "Stop for Assert");
    else if (hooks.showError)
      hooks.showError(msg);
    TagTelBasic *m = prog ? prog->Main() : root;
    m->SetPause(true);
    m->DebuggerWait();
  } else {
    std::snprintf(msg, sizeof msg, "Assert Failed: line=%d", srcLine);
    if (root->Call())
      root->Call()->LineLog(msg, true);
    else
      WriteLogAlways(msg);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

struct Registry {
  std::mutex lock;
  // Indexed by keyword row; families and sources are parallel vectors of the same fixed size.
  std::vector<TagBuiltinFactory> rows = std::vector<TagBuiltinFactory>(KW_COUNT);
  std::vector<const char *> families = std::vector<const char *>(KW_COUNT, nullptr);
  std::vector<const char *> sources = std::vector<const char *>(KW_COUNT, nullptr);
  const char *current = "unnamed";  // family of the registrations being made
  // Factory for DLL function calls, empty until the DLL family installs one.
  std::function<std::unique_ptr<TagOper>(TagBuiltinContext &, const std::string &)> dll;
};

template <class T>
std::unique_ptr<T> Make(TagBuiltinContext &) {
  return std::make_unique<T>();
}

void RegisterEngineRows(Registry &r) {
  AddNestedBuiltinRows(r.rows);
  // Shared by Close and OnDisconn; the handler index recorded is the count of statements compiled
  // so far.
  auto closeF = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagClose>();
    op->root = c.root;
    // Handlers count only in a main flow; inside a function the position means nothing.
    if (c.prog == c.prog->Main()) c.prog->SetOnDisconnIndex(c.prog->StatementCount());
    return op;
  };
  r.rows[KW_CLOSE] = closeF;
  r.rows[KW_ON_DISCONN] = closeF;
  r.rows[KW_ON_SYS_QUIT] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagOnSysQuit>();
    op->owner = c.prog;
    if (c.prog == c.prog->Main()) c.prog->SetOnSysQuitIndex(c.prog->StatementCount());
    return op;
  };
  r.rows[KW_IS_SYS_QUIT] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagIsSysQuit>();
    op->out = c.args[0];
    op->root = c.root;
    return op;
  };
  r.rows[KW_EXIT] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagExit>();
    op->value = c.args[0];
    return op;
  };
  r.rows[KW_ASSERT] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagAssert>();
    op->value = c.args[0];
    op->root = c.root;
    return op;
  };
  r.rows[KW_START_TIMER] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagStartTimer>();
    op->func = c.args[0];
    op->seconds = c.args[1];
    op->root = c.prog->Main();
    // Registered at compile time, so the timer exists under the main program before any StartTimer
    // runs.
    c.prog->Main()->Timers().Register(c.args[0], c.prog);
    return op;
  };
  r.rows[KW_STOP_TIMER] = [](TagBuiltinContext &c) -> std::unique_ptr<TagOper> {
    auto op = std::make_unique<TagStopTimer>();
    op->func = c.args[0];
    op->root = c.prog->Main();
    return op;
  };
}

// A compiler's path of a source file, made relative to the source tree: the tree is where this
// file's own path ends in "engine/EngineBuiltins.cpp".
const char *SourceInTree(const char *file) {
  // Computed once; if the marker is not found top is empty, strncmp over zero bytes matches, and
  // paths come back unchanged.
  static const std::string top = [] {
    std::string self = std::source_location::current().file_name();
    size_t at = self.rfind("engine/EngineBuiltins.cpp");
    return at == std::string::npos ? std::string() : self.substr(0, at);
  }();
  // Example: top "/src/zadiz/" turns "/src/zadiz/builtins/X.cpp" into "builtins/X.cpp"; a path
  // outside the tree is returned whole.
  return std::strncmp(file, top.c_str(), top.size()) == 0 ? file + top.size() : file;
}

Registry &Reg() {
  // Allocated once and never freed; the engine's rows are filled before any family can register.
  static Registry *r = [] {
    auto *x = new Registry();
    RegisterEngineRows(*x);
    for (size_t i = 0; i < x->rows.size(); ++i)
      if (x->rows[i]) {
        x->families[i] = "engine";
        // Every engine row records this file as its source.
        x->sources[i] = SourceInTree(std::source_location::current().file_name());
      }
    return x;
  }();
  return *r;
}

}  // namespace

namespace {

bool Register(int row, TagBuiltinFactory factory, bool replace, const char *source) {
  // An unknown keyword name reaches here as an out-of-range index and is refused.
  if (row < 0 || row >= KW_COUNT) return false;
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.rows[size_t(row)] && !replace) {
    std::fprintf(stderr, "builtin %s: already registered by family %s, refused for family %s\n",
                 TagKeyword::Instance().Row(row).name, r.families[size_t(row)], r.current);
    return false;
  }
  r.rows[size_t(row)] = std::move(factory);
  r.families[size_t(row)] = r.current;
  // Overrides pass no source, so an overridden row reports no source file.
  r.sources[size_t(row)] = source ? SourceInTree(source) : nullptr;
  return true;
}

}  // namespace

bool RegisterBuiltin(int row, TagBuiltinFactory factory, std::source_location where) {
  return Register(row, std::move(factory), false, where.file_name());
}

bool RegisterBuiltin(const char *keywordName, TagBuiltinFactory factory,
                     std::source_location where) {
  return Register(TagKeyword::Instance().IndexOf(keywordName), std::move(factory), false,
                  where.file_name());
}

bool OverrideBuiltin(int row, TagBuiltinFactory factory) {
  return Register(row, std::move(factory), true, nullptr);
}

bool OverrideBuiltin(const char *keywordName, TagBuiltinFactory factory) {
  return Register(TagKeyword::Instance().IndexOf(keywordName), std::move(factory), true, nullptr);
}

const char *BuiltinFamilyOf(int row) {
  if (row < 0 || row >= KW_COUNT) return nullptr;
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.rows[size_t(row)] ? r.families[size_t(row)] : nullptr;
}

const char *BuiltinSourceOf(int row) {
  if (row < 0 || row >= KW_COUNT) return nullptr;
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.rows[size_t(row)] ? r.sources[size_t(row)] : nullptr;
}

TagBuiltinFamilyScope::TagBuiltinFamilyScope(const char *family) {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  // Saving the previous name lets nested scopes restore their outer family in reverse order.
  previous_ = r.current;
  r.current = family;
}

TagBuiltinFamilyScope::~TagBuiltinFamilyScope() {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.current = previous_;
}

const TagBuiltinFactory *FindBuiltinFactory(int row) {
  if (row < 0 || row >= KW_COUNT) return nullptr;
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  const TagBuiltinFactory &f = r.rows[size_t(row)];
  // The pointer stays usable after the lock is released because the vector is never resized and
  // overriding assigns in place.
  return f ? &f : nullptr;  // entries are never removed, only overridden before compiling starts
}

void SetDllCallFactory(
    std::function<std::unique_ptr<TagOper>(TagBuiltinContext &, const std::string &)> f) {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.dll = std::move(f);
}

std::unique_ptr<TagOper> MakeDllCall(TagBuiltinContext &ctx, const std::string &name,
                                     bool *available) {
  Registry &r = Reg();
  std::function<std::unique_ptr<TagOper>(TagBuiltinContext &, const std::string &)> f;
  {
    std::lock_guard<std::mutex> g(r.lock);
    // The factory is copied under the lock and called outside it, so it may itself call registry
    // functions without blocking on the non-recursive mutex.
    f = r.dll;
  }
  *available = static_cast<bool>(f);
  if (!f) return nullptr;
  return f(ctx, name);
}
