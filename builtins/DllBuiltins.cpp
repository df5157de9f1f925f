// Plug-ins: shared objects that scripts load and call through a fixed C interface
// (include/zadiz/dllapi.h). A library loaded by many lines is loaded once: a process-wide
// registry counts its users and unloads it when the last one frees it.
#include "builtins/DllBuiltins.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "builtins/ScriptFiles.h"
#include "log/Log.h"
#include "zadiz/dllapi.h"

struct TagDllFunc {
  ZsDllFunc entry = nullptr;
  int32_t paramCount = 0;
};

struct TagDllName {
  std::string file;
  void *module = nullptr;
  int useCount = 0;  // guarded by the registry's lock
  std::mutex lock;   // guards funcs
  std::map<std::string, TagDllFunc> funcs;
};

namespace {

// The process-wide registry: file name (exact text) -> loaded library.
struct TagGlobalDlls {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<TagDllName>> libs;
  static TagGlobalDlls &Instance() {
    static TagGlobalDlls r;
    return r;
  }
};

// A bare file name is looked for in the run folder first, as scripts expect of their own files.
std::string ModulePath(const std::string &file) {
  std::string p = file;
  for (char &c : p)
    if (c == '\\') c = '/';
  struct stat st {};
  if (p.find('/') == std::string::npos && ::stat(p.c_str(), &st) == 0) p.insert(0, "./");
  return p;
}

TagDllName *Acquire(const std::string &file) {
  TagGlobalDlls &r = TagGlobalDlls::Instance();
  std::lock_guard<std::mutex> g(r.lock);
  auto &slot = r.libs[file];
  if (!slot) {
    void *module = dlopen(ModulePath(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char *why = dlerror();
      WriteLog(("DllLoad: " + file + ": " + (why ? why : "")).c_str());
      r.libs.erase(file);
      return nullptr;
    }
    slot = std::make_unique<TagDllName>();
    slot->file = file;
    slot->module = module;
  }
  ++slot->useCount;
  return slot.get();
}

void Release(TagDllName *lib) {
  if (!lib) return;
  TagGlobalDlls &r = TagGlobalDlls::Instance();
  std::unique_ptr<TagDllName> gone;
  std::lock_guard<std::mutex> g(r.lock);
  if (--lib->useCount > 0) return;
  auto it = r.libs.find(lib->file);
  if (it == r.libs.end()) return;
  gone = std::move(it->second);
  r.libs.erase(it);
  gone->funcs.clear();
  dlclose(gone->module);
}

// ---- Containing a crashing call --------------------------------------------------------------
// A fault raised by the plug-in on the calling thread (bad address, bus error, arithmetic fault,
// illegal instruction) jumps back to the call instead of ending the process. Faults anywhere else
// go on to the handler that was installed before.

thread_local sigjmp_buf *t_dllJump = nullptr;
thread_local volatile sig_atomic_t t_dllSignal = 0;
struct sigaction g_previous[32];
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void OnFault(int sig, siginfo_t *info, void *ctx) {
  if (t_dllJump) {
    t_dllSignal = sig;
    siglongjmp(*t_dllJump, 1);
  }
  const struct sigaction &prev = g_previous[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, ctx);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // No earlier handler: the default action, which ends the process as it would have.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kFaultSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = OnFault;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, &g_previous[sig]);
    }
  });
}

// Each calling thread gets a signal stack, so that a plug-in that overflows its stack can still
// be caught.
void EnsureSignalStack() {
  thread_local std::vector<char> stackMem;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stackMem.resize(64 * 1024);
  stack_t ss{};
  ss.ss_sp = stackMem.data();
  ss.ss_size = stackMem.size();
  sigaltstack(&ss, nullptr);
}

// Calls f; -100 and a log line when it faults or throws.
int32_t GuardedCall(const std::string &name, ZsDllFunc f, int32_t count, ZsDllArg *args) {
  sigjmp_buf jump;
  t_dllSignal = 0;
  if (sigsetjmp(jump, 1) != 0) {
    t_dllJump = nullptr;
    char buf[256];
    std::snprintf(buf, sizeof buf, "DllRun Err: %s(): %s", name.c_str(), strsignal(t_dllSignal));
    WriteLogAlways(buf);
    return -100;
  }
  t_dllJump = &jump;
  int32_t r;
  try {
    r = f(count, args);
  } catch (const std::exception &e) {
    t_dllJump = nullptr;
    WriteLogAlways(("DllRun Err: " + name + "(): " + e.what()).c_str());
    return -100;
  } catch (...) {
    t_dllJump = nullptr;
    WriteLogAlways(("DllRun Err: " + name + "()").c_str());
    return -100;
  }
  t_dllJump = nullptr;
  return r;
}

// ---- Builtins -------------------------------------------------------------------------------

class TagDllLoad : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const std::string file = A(0).Type() == VT_STR ? A(0).CStr() : A(0).ToText(false);
    TagDllName **slots = Own().dlls;
    int empty = -1;
    for (int i = 0; i < kDllSlots; ++i) {
      if (slots[i] && slots[i]->file == file) {
        A(1).SetInt(i);
        return i;
      }
      if (!slots[i] && empty < 0) empty = i;
    }
    if (empty < 0) return -2;
    TagDllName *lib = Acquire(file);
    if (!lib) return -1;
    slots[empty] = lib;
    A(1).SetInt(empty);
    return empty;
  }
};

class TagDllFunction : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const int32_t hd = IntSlotArg(A(0)), n = IntSlotArg(A(2));
    if (hd < 0 || hd >= kDllSlots || !Own().dlls[hd]) return 0;
    TagDllName *lib = Own().dlls[hd];
    const std::string name = A(1).CStr();
    std::lock_guard<std::mutex> g(lib->lock);
    auto it = lib->funcs.find(name);
    if (it != lib->funcs.end() && it->second.entry) return 0;
    void *sym = dlsym(lib->module, name.c_str());
    if (!sym) {
      char buf[300];
      std::snprintf(buf, sizeof buf, "'%s' Not found for DLL.", name.c_str());
      WriteLogAlways(buf);
    }
    TagDllFunc &f = lib->funcs[name];
    f.entry = reinterpret_cast<ZsDllFunc>(sym);
    f.paramCount = n;
    return 0;
  }

private:
  static int32_t IntSlotArg(const TagVar &v) {
    switch (v.Type()) {
      case VT_INT: return v.IntSlot();
      case VT_STR: return v.StrSize();
      case VT_MAP: return v.Handle();
      default: return 0;
    }
  }
};

class TagDllFree : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    const int32_t hd = I(0);
    if (hd < 0 || hd >= kDllSlots) return 0;
    Release(Own().dlls[hd]);
    Own().dlls[hd] = nullptr;
    return 0;
  }
};

class TagDllFreeAll : public TagFilesOper {
public:
  using TagFilesOper::TagFilesOper;
  int32_t Execute() override {
    ReleaseDllSlots(Own());
    return 0;
  }
};

class TagDllCall : public TagFilesOper {
public:
  TagDllCall(const TagBuiltinContext &ctx, std::string name)
      : TagFilesOper(ctx), name_(std::move(name)) {}
  int32_t Execute() override {
    ZsDllFunc entry = nullptr;
    int32_t declared = -1;
    for (TagDllName *lib : Own().dlls) {
      if (!lib) continue;
      std::lock_guard<std::mutex> g(lib->lock);
      auto it = lib->funcs.find(name_);
      if (it == lib->funcs.end() || !it->second.entry) continue;
      entry = it->second.entry;
      declared = it->second.paramCount;
      break;
    }
    const size_t n = args_.size();
    if (!entry || declared != static_cast<int32_t>(n)) return -1;
    std::vector<ZsDllArg> recs(n);
    // Constants never hand out their own bytes: a plug-in writing into a literal would change
    // it for every statement that shares it.
    std::vector<std::string> constCopies(n);
    std::vector<char> hadZero(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const TagVar &v = A(i);
      ZsDllArg &r = recs[i];
      r.type = v.Type();
      switch (v.Type()) {
        case VT_STR:
          if (v.IsConst()) {
            constCopies[i].assign(v.Bytes());
            r.str = constCopies[i].data();
          } else {
            r.str = const_cast<char *>(v.CStr());
          }
          r.ival = v.StrSize();
          hadZero[i] = std::memchr(v.Bytes().data(), 0, v.Bytes().size()) != nullptr;
          break;
        case VT_INT: r.ival = v.IntSlot(); break;
        case VT_FLOAT: r.fval = v.FloatSlot(); break;
        case VT_MAP: r.ival = v.Handle(); break;
        default: break;
      }
    }
    InstallFaultHandler();
    EnsureSignalStack();
    int32_t result = GuardedCall(name_, entry, static_cast<int32_t>(n), recs.data());
    if (result == -100) return result;
    for (size_t i = 0; i < n; ++i) {
      TagVar &v = A(i);
      if (v.IsConst()) continue;
      const ZsDllArg &r = recs[i];
      switch (r.type) {
        case ZS_NULL: v.SetNull(); break;
        case ZS_INT: v.SetInt(r.ival); break;
        case ZS_FLOAT: v.SetFloat(r.fval); break;
        case ZS_STR:
          // Changed in place: a zero byte written into a text shortens it.
          if (v.Type() == VT_STR && !hadZero[i] && std::strlen(v.CStr()) < v.Bytes().size())
            v.SetStr(std::string(v.CStr()));
          break;
        default: break;  // a dictionary or function cannot be made by a plug-in
      }
    }
    return result;
  }

private:
  std::string name_;
};

}  // namespace

void ReleaseDllSlots(TagScriptFiles &own) {
  for (TagDllName *&lib : own.dlls) {
    Release(lib);
    lib = nullptr;
  }
}

int RegisterDllBuiltins() {
  SetDllCallFactory(
      [](TagBuiltinContext &ctx, const std::string &name) -> std::unique_ptr<TagOper> {
        return std::make_unique<TagDllCall>(ctx, name);
      });
  const bool done[] = {
      BindFiles<TagDllLoad>("DllLoad("),
      RegisterBuiltin("DllFunction(",
                      [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
                        // Declared while compiling, so that later statements can call the name;
                        // the first declaration of a name stands.
                        const TagVar *name = ctx.args.size() > 1 ? ctx.args[1] : nullptr;
                        const TagVar *count = ctx.args.size() > 2 ? ctx.args[2] : nullptr;
                        if (name && name->Type() == VT_STR && count)
                          ctx.root->DllFunctions().emplace(
                              name->CStr(), count->Type() == VT_INT ? count->IntSlot() : 0);
                        return std::make_unique<TagDllFunction>(ctx);
                      }),
      BindFiles<TagDllFree>("DllFree("),
      BindFiles<TagDllFreeAll>("DllFreeAll("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
