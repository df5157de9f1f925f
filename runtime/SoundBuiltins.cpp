/*
 * Implements the voice-file and sound-card script builtins as statement objects, one made per
 * binding through the keyword rows registered below. Each statement captures its arguments and the
 * root program of its line. On Execute it resolves file names and line settings through the hooks
 * installed by SetSoundLineAccess, and uses the defaults when a hook is empty. The hooks are
 * copied under a lock at each use, so a later SetSoundLineAccess affects only statements executed
 * afterwards. Playback and key collection go to the line's TagZsCall when the program has one.
 */
#include "runtime/SoundBuiltins.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "engine/TagTelBasic.h"
#include "engine/TagVar.h"
#include "media/ConsoleKeys.h"
#include "media/MemVocs.h"
#include "media/VocOps.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "runtime/ZsCall.h"

namespace {

std::mutex g_accessMu;
TagSoundLineAccess g_access;

// Returns a copy, so hooks are called after g_accessMu is released; a hook never runs while the
// lock is held.
TagSoundLineAccess Access() {
  std::lock_guard<std::mutex> g(g_accessMu);
  return g_access;
}

// Default line caches: one per line number, for as long as the process runs.
TagMemVocs &DefaultLineCache(int line) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<TagMemVocs>> caches;
  std::lock_guard<std::mutex> g(mu);
  // operator[] inserts a null pointer for a new line number, and the next line fills it on first
  // request; the unique_ptr keeps each cache's address fixed as other lines are added.
  auto &c = caches[line];
  if (!c) c = std::make_unique<TagMemVocs>();
  return *c;
}

std::string Resolve(TagTelBasic &root, const std::string &name) {
  TagSoundLineAccess a = Access();
  // With no resolve hook, "greeting" becomes "greeting.WAV" and "a.wav" stays as it is.
  return a.resolve ? a.resolve(root, name) : AddDefaultExtension(name);
}

// A builtin statement: its arguments and the root program of its line.
template <size_t N>
class TagSoundOper : public TagOper {
 public:
  // Prefers the context's root and falls back to the statement's own program; Root() later follows
  // it to the top program.
  TagSoundOper(TagBuiltinContext &ctx) : root_(ctx.root ? ctx.root : ctx.prog) {
    // Missing or null argument slots point to the shared dummy variable, so Arg(i) never
    // dereferences null whatever the script passed.
    for (size_t i = 0; i < N; ++i) args_[i] = i < ctx.args.size() && ctx.args[i] ? ctx.args[i] : &TagVar::Dummy();
  }

 protected:
  TagVar &Arg(size_t i) const { return *args_[i]; }
  TagTelBasic &Root() const { return *root_->Root(); }
  // The line's call object; null when the program has none of ours.
  TagZsCall *Call() const { return dynamic_cast<TagZsCall *>(root_->Root()->Call()); }
  std::string Text(size_t i) const { return std::string(Arg(i).CStr()); }

 private:
  TagTelBasic *root_;
  // An array of length zero is not allowed, so N == 0 still gets one slot.
  TagVar *args_[N == 0 ? 1 : N] = {};
};

void StoreInt(TagVar &v, int32_t n) {
  // Literal (constant) arguments are left unchanged; only variables receive the result.
  if (!v.IsConst()) v.SetInt(n);
}

class TagLoadVocFile : public TagSoundOper<2> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    // A non-string or empty name returns -1 before any cache is touched; a non-zero second
    // argument selects the process-wide cache.
    if (Arg(0).Type() != VT_STR || Text(0).empty()) return -1;
    std::string path = Resolve(Root(), Text(0));
    return LoadVocFile(Cache(Arg(1).ToInt() != 0), path);
  }

 protected:
  TagMemVocs &Cache(bool global) const {
    if (global) return TagMemVocs::Global();
    TagSoundLineAccess a = Access();
    TagMemVocs *c = a.lineCache ? a.lineCache(Root()) : nullptr;
    // The hook may return null, and then the per-line-number default cache is used.
    return c ? *c : DefaultLineCache(Root().LineNo());
  }
};

// Inherits Cache, so unloading picks the same cache as loading for the same second argument.
class TagUnloadVocFile : public TagLoadVocFile {
 public:
  using TagLoadVocFile::TagLoadVocFile;
  int32_t Execute() override {
    if (Arg(0).Type() != VT_STR) return -1;
    std::string name = Text(0);
    // "*" empties the cache; it is not a file name to complete.
    std::string path = name == "*" ? name : Resolve(Root(), name);
    return UnloadVocFile(Cache(Arg(1).ToInt() != 0), path);
  }
};

class TagTrimVocFile : public TagSoundOper<1> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    if (Arg(0).Type() != VT_STR || Text(0).empty()) return -2;
    return TrimVocFile(Resolve(Root(), Text(0)));
  }
};

class TagMixVocFile : public TagSoundOper<6> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    if (Arg(0).Type() != VT_STR || Arg(3).Type() != VT_STR) return -2;
    // Returns -2 when either source is not a string, and -4 when the output name is missing or
    // empty.
    if (Arg(5).Type() != VT_STR || Text(5).empty()) return -4;
    TagTelBasic &root = Root();
    return MixVocFile(Resolve(root, Text(0)), Arg(1).ToFloat(), Arg(2).ToInt(), Resolve(root, Text(3)),
                      Arg(4).ToFloat(), Resolve(root, Text(5)));
  }
};

class TagPcPlay : public TagSoundOper<2> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    TagTelBasic &root = Root();
    std::string path = Resolve(root, Text(0));
    TagSoundLineAccess a = Access();
    // Play-to-file mode appends the voice data to the line's output without any call, so it works
    // on lines without a call; the output path is empty when no path hook is set.
    if (a.playToFile && a.playToFile(root)) {
      std::string out = a.playToFilePath ? a.playToFilePath(root) : std::string();
      return AppendVoiceData(out, path);
    }
    TagZsCall *call = Call();
    if (!call) return -3;
    // Mode 0, a negative mode and a positive mode each choose a different PcPlay flag set; a line
    // without a call returns -3 above.
    int mode = Arg(1).ToInt();
    if (mode == 0) return call->PcPlay(path.c_str(), 0, 1, 1);
    if (mode < 0) return call->PcPlay(path.c_str(), 0, 0, 0);
    return call->PcPlay(path.c_str(), 1, 0, 0);
  }
};

class TagIsPcPlayEnd : public TagSoundOper<1> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    TagZsCall *call = Call();
    // With no call, 1 is reported and stored.
    int r = call ? call->IsPcPlayEnd() : 1;
    StoreInt(Arg(0), r);
    return r;
  }
};

class TagEnableLineSpeaker : public TagSoundOper<1> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    // Returns 0 whether or not the line has a call.
    if (TagZsCall *call = Call()) call->EnableLineSpeaker(Arg(0).ToInt());
    return 0;
  }
};

class TagPcGetKeys : public TagSoundOper<3> {
 public:
  using TagSoundOper::TagSoundOper;
  int32_t Execute() override {
    TagTelBasic &root = Root();
    TagZsCall *call = Call();
    // Prefers the call's line number and falls back to the program's.
    const int line = call ? call->GetLineNo() : root.LineNo();
    TagSoundLineAccess a = Access();
    char endKey = a.endKey ? a.endKey(root) : '#';
    ConsoleKeyLine keyLine;
    // The monitor is looked up on each call, so with no monitor the cell reads as empty and
    // removals do nothing.
    keyLine.cellText = [line] {
      TagMonitor *m = CurrentMonitor();
      return m ? m->GetKeysCell(line) : std::string();
    };
    keyLine.removeFront = [line](size_t n) {
      if (TagMonitor *m = CurrentMonitor()) m->TakeKeysCell(line, n);
    };
    // The lambdas capture locals by reference; they are used only inside CollectConsoleKeys below,
    // before those locals end.
    keyLine.stopped = [&root, call] {
      return root.GetHalt() || root.QuitRequested() || (call && call->GetAbort());
    };
    keyLine.pollCall = [call] {
      if (!call) return static_cast<int>(CS_IDLE);
      call->PollLine();
      return static_cast<int>(call->GetCallState());
    };
    keyLine.received = [&a, &root](const std::string &keys) {
      if (a.received) a.received(root, keys);
    };
    std::string keys;
    // The key timeout comes from the call's keyTime, or 0 without a call; arguments 1 and 2 are
    // passed through as the maximum length and timeout.
    int r = CollectConsoleKeys(keyLine, endKey, call ? call->keyTime : 0, Arg(1).ToInt(), Arg(2).ToInt(), keys);
    // The collected keys are stored whatever CollectConsoleKeys returned.
    if (!Arg(0).IsConst()) Arg(0).SetStr(keys);
    return r;
  }
};

template <class T>
bool Bind(const char *keyword) {
  // The factory makes a fresh statement for each binding context.
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx);
  });
}

}  // namespace

void SetSoundLineAccess(TagSoundLineAccess access) {
  std::lock_guard<std::mutex> g(g_accessMu);
  g_access = std::move(access);
}

std::string AddDefaultExtension(const std::string &name, const std::string &ext) {
  // The dot is searched only after the last separator: "dir.v1/greet" gives sep 6, no dot after
  // it, so the result is "dir.v1/greet.WAV".
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.find('.', sep == std::string::npos ? 0 : sep + 1);
  return dot == std::string::npos ? name + ext : name;
}

std::unique_ptr<TagOper> MakePcGetKeys(TagBuiltinContext &ctx) { return std::make_unique<TagPcGetKeys>(ctx); }

int RegisterSoundBuiltins() {
  // Every Bind runs even when an earlier one fails; the count of successes is returned.
  const bool done[] = {
      Bind<TagLoadVocFile>("LoadVocFile("),   Bind<TagUnloadVocFile>("UnloadVocFile("),
      Bind<TagTrimVocFile>("TrimVocFile("),   Bind<TagMixVocFile>("MixVocFile("),
      Bind<TagPcPlay>("PcPlay("),             Bind<TagIsPcPlayEnd>("IsPcPlayEnd("),
      Bind<TagEnableLineSpeaker>("EnableLineSpeaker("), Bind<TagPcGetKeys>("PcGetKeys("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
