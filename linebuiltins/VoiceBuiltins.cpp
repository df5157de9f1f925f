/*
 * Per-line voice settings, play, record and key statements, and Sleep. Setters write
 * voice_->prefs, and later statements read those settings: Resolve's folder and extension, the
 * break flag, end key, time-out voice and star conversion. Statements that need a call return
 * kNoCallObject without one, though a few do nothing and return 0 instead. GetKeys( goes through
 * MakeGetKeys, which hands virtual lines to the factory set by SetPcGetKeysFactory.
 * RegisterVoiceBuiltins registers the settings before the rows and the call builtins.
 */
#include "linebuiltins/VoiceBuiltins.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "media/VocOps.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "platform/Platform.h"
#include "linebuiltins/VoiceOper.h"

namespace zadiz::voice {

// ---- Line settings ---------------------------------------------------------------------------

class TagSetSndDir : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    for (int i = 0; i < kVoiceLanguages; ++i)
      voice_->prefs.sndDir[i] = NormalizeSndDir(ArgText(Arg(size_t(i))));
    return 0;
  }
};

class TagSelectLan : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    int32_t lan = Arg(0).ToInt();
    // An index outside 0 to kVoiceLanguages - 1 returns -1 and keeps the language as it was.
    if (lan < 0 || lan >= kVoiceLanguages) return -1;
    voice_->prefs.lan = lan;
    return lan;
  }
};

class TagGetCurSndDir : public TagVoiceOper<2> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // Argument 0 gets the folder of the current language, and argument 1 the language index.
    SetOutText(Arg(0), voice_->prefs.CurrentDir());
    Arg(1).SetInt(voice_->prefs.lan);
    return 0;
  }
};

class TagSetSndExt : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // The extension is used by Resolve and by PlayNumber's word paths.
    voice_->prefs.sndExt = ArgText(Arg(0));
    return 0;
  }
};

class TagSetBreak : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    const bool on = IntSlotArg(Arg(0)) != 0;
    voice_->prefs.breakFlag = on ? 1 : 0;
    // The flag is kept for later plays and is also given to the call at once.
    if (call_) call_->SetBreak(on ? 1 : 0);
    return 0;
  }
};

class TagSetEndKey : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // Only the first character counts; for example, "#*" sets '#'. An empty text sets '\0'.
    voice_->prefs.endKey = ArgText(Arg(0)).empty() ? '\0' : ArgText(Arg(0))[0];
    return 0;
  }
};

class TagSetKeyTime : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // Without a call the key time is not kept anywhere; PcGetKeys reads it from the call.
    if (call_) call_->SetKeyTime(Arg(0).ToInt());
    return 0;
  }
};

class TagSetTimeoutVoc : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // A value that is not a string clears the voice and returns -1. GetKeys plays a set voice on a
    // time-out and then hangs up.
    if (Arg(0).Type() != VT_STR) {
      voice_->prefs.timeoutVoc.clear();
      return -1;
    }
    voice_->prefs.timeoutVoc = ArgText(Arg(0));
    return 0;
  }
};

class TagSetStarToPoint : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // Normalized to 0 or 1; GetKeys applies it to the keys it returns.
    voice_->prefs.starToPoint = Arg(0).ToInt() != 0 ? 1 : 0;
    return 0;
  }
};

class TagSetDispKeys : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    const int32_t mode = Arg(0).ToInt();
    // A relaxed atomic store, read elsewhere without a lock. The mode is returned as given, even
    // when negative.
    voice_->dispKeys.store(mode, std::memory_order_relaxed);
    // The line's keys cell follows at once; a mode no one defined shows nothing.
    if (root_->LineHost()) SetLineKeysMode(root_->LineNo(), mode >= 0 ? mode : kKeysHidden);
    return mode;
  }
};

class TagSetPlayToFile : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  // Returns what the settings' SetPlayToFile returns for the on or off flag.
  int32_t Execute() override { return voice_->SetPlayToFile(Arg(0).ToInt() != 0); }
};

// ---- Play, record, keys ----------------------------------------------------------------------

// A prompt that is missing or unreadable would otherwise only be heard as silence: say so in the
// line log, then play as usual (the line's own result tells the script).
void WarnUnreadableVoice(TagZsCall &call, const std::string &path, std::string_view name,
                         const TagVoicePrefs &prefs) {
  // access is checked on a slash-separated copy of the path.
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  if (access(native.c_str(), R_OK) == 0) return;
  // errno is saved before the calls below can change it.
  const int err = errno;
  // How the name was made and looked for, so that a wrong sound folder or extension shows.
  const std::string script = ResolveVoiceName(prefs, name);
  std::string how;
  if (!prefs.CurrentDir().empty() && script.rfind(prefs.CurrentDir(), 0) == 0)
    how += "the sound folder " + prefs.CurrentDir() + ", ";
  // For example, name "hello" with folder "snd/" and extension ".voc" resolves to "snd/hello.voc".
  // The log then names the sound folder and the added extension.
  if (script.size() > name.size() && script.ends_with(prefs.sndExt) &&
      !name.ends_with(prefs.sndExt))
    how += "the default extension " + prefs.sndExt + " added, ";
  call.LineLogAlwaysf(
      "Play: voice file '%s' cannot be read: %s (%seach folder and the name "
      "looked for in any case)",
      native.c_str(), std::strerror(err), how.c_str());
}

// Longest file name handed to a play operation.
constexpr size_t kMaxPlayName = 1023;

class TagPlay : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    std::string path = voice_->Resolve(ArgText(Arg(0)));
    const TagVoicePrefs &p = voice_->prefs;
    if (p.playToFile) {
      // -1 for an output that cannot be opened and for a voice file that cannot be read (the
      // latter is logged by the append).
      return AppendVoiceData(p.playToFilePath, path) == 0 ? 0 : -1;
    }
    if (!call_) return kNoCallObject;
    // A cached voice plays from memory, and the file is then never checked or opened.
    std::shared_ptr<const TagMemVoc> mem = voice_->localVocs.Find(path);
    if (!mem) mem = TagMemVocs::Global().Find(path);
    if (mem)
      return call_->PlayVoice(mem->bytes.data(), 0, static_cast<int>(mem->Size()), 0, p.breakFlag);
    // Longer names are cut to 1023 characters before both the warning and PlayFile.
    if (path.size() > kMaxPlayName) path.resize(kMaxPlayName);
    // The warning only logs; play is still attempted and its result returned.
    WarnUnreadableVoice(*call_, path, ArgText(Arg(0)), p);
    return call_->PlayFile(path.c_str(), p.breakFlag, 0);
  }
};

class TagStartLoopPlay : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    return call_->StartLoopPlay(voice_->Resolve(ArgText(Arg(0))).c_str(), 0);
  }
};

class TagReLoopPlay : public TagVoiceOper<0> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override { return call_ ? call_->ReLoopPlay() : kNoCallObject; }
};

class TagStopPlay : public TagVoiceOper<0> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return 0;
    call_->StopPlay();
    // The stored result is swapped for 0, so each result is reported to one Stop only.
    return call_->stopResult.exchange(0);
  }
};

class TagRecord : public TagVoiceOper<2> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    return call_->Record(voice_->Resolve(ArgText(Arg(0))).c_str(), IntSlotArg(Arg(1)),
                         voice_->prefs.breakFlag);
  }
};

class TagStartRecord : public TagVoiceOper<2> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    return call_->StartRecord(voice_->Resolve(ArgText(Arg(0))).c_str(), IntSlotArg(Arg(1)));
  }
};

// Key collection on a board line.
class TagGetKeys : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    const int32_t maxLen = IntSlotArg(Arg(1));
    // A maximum of zero or less still caps the keys at 100.
    const size_t capacity = maxLen <= 0 ? 100 : static_cast<size_t>(maxLen);
    const TagVoicePrefs &p = voice_->prefs;
    std::string keys;
    int32_t r = call_->GetKeys(keys, maxLen, IntSlotArg(Arg(2)), p.endKey);
    // For example, a maximum of 4 with 6 keys collected keeps the first 4.
    if (keys.size() > capacity) keys.resize(capacity);
    // On a negative result with a time-out voice set, the voice plays with no break and the call
    // is hung up. The keys are still written out.
    if (r < 0 && !p.timeoutVoc.empty()) {
      call_->PlayFile(voice_->Resolve(p.timeoutVoc).c_str(), 0, 0);
      call_->Hangup();
    }
    ApplyStarToPoint(keys, p.starToPoint != 0);
    SetOutText(Arg(0), keys);
    return r;
  }
};

class TagSetKeys : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    return call_ ? call_->SetKeys(ArgText(Arg(0)).data()) : kNoCallObject;
  }
};

class TagClearKeys : public TagVoiceOper<0> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (call_) call_->ClearKeys();
    return 0;
  }
};

class TagKeysLen : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    int32_t n = call_->KeysLen();
    // The count is both written to argument 0 and returned.
    Arg(0).SetInt(n);
    return n;
  }
};

// ---- Waiting ---------------------------------------------------------------------------------

class TagSleep : public TagVoiceOper<1> {
public:
  // Halt and reload are also checked on the program's main line, which is the root when there is
  // no program.
  explicit TagSleep(TagBuiltinContext &ctx)
      : TagVoiceOper(ctx), main_(ctx.prog ? ctx.prog->Main() : ctx.root) {}
  int32_t Execute() override {
    // A limit that is negative (or not a number) is already over; 0 waits for the halt flag.
    const double sec = Arg(0).ToFloat();
    // A negative or NaN argument fails this test and returns at once.
    if (!(sec >= 0)) return 0;
    const double ms = std::floor(sec * 1000.0);
    // Values of 4294967295 ms or more are clamped to the largest uint32. For example, 2.5 s gives
    // 2500.
    const uint32_t limit = ms >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms);
    // For example, 0.0004 s gives limit 0 and returns. 0 itself keeps limit 0 and waits only for
    // the wake-up conditions.
    if (sec > 0 && limit == 0) return 0;  // under a millisecond
    // A call brings its own clock, which a test can step; otherwise the real clock is used.
    ZsCallClock &clock = call_ ? *call_->clock : RealCallClock();
    const uint32_t start = clock.Tick();
    // A line already disconnected at the start is not woken by the disconnected state.
    const bool wasDown = call_ && call_->GetCallState() == CS_DISCONNECTED;
    // A sleeping line sleeps on its wake-up path until the time is up: a stop, halt, quit,
    // reload or call-state change wakes it at once, and it wakes by itself only for the
    // talk-time limit of a connected call or to restart a loop play. A thousand sleeping lines
    // then cost next to nothing.
    const bool realTime = &clock == &RealCallClock();
    zadiz::LineWaker &waker = root_->Waker();
    for (;;) {
      // The epoch is read before the halt, reload and call checks, and that value is what Wait is
      // given.
      const uint32_t seen = waker.Epoch();
      if (Halted()) break;
      // A reload of a line outside a connected call does not wait for the sleep to end.
      if (main_->ReloadCondition()) break;
      // Real time waits up to 60000 ms per pass and relies on the waker; a test clock moves in 250
      // ms steps.
      uint32_t step = realTime ? kIdleCheckMs : kStepMs;
      if (call_) {
        call_->PollLine();
        // A hang-up during the wait ends it: the script's disconnect handling can start.
        if (!wasDown && call_->GetCallState() == CS_DISCONNECTED) break;
        if (call_->loopPlay) {
          step = std::min(step, kStepMs);
        } else if (call_->maxTalkTime > 0 && call_->GetCallState() == CS_CONNECTED) {
          // left is in the clock's Now units, taken as seconds here. For example, connected at 100
          // with a 60 limit at 150 gives left 11, so a step of 11000 ms. A limit already passed
          // checks again after 1000 ms.
          const int64_t left = call_->GetConnectTime() + call_->maxTalkTime + 1 - clock.Now();
          step = uint32_t(std::min<int64_t>(step, left < 1 ? 1000 : left * 1000));
        }
      }
      if (limit != 0) {
        const uint32_t elapsed = clock.Tick() - start;
        // The loop ends only once elapsed passes the limit. For example, a limit of 2500 with 2000
        // elapsed gives a step of 501.
        if (elapsed > limit) break;
        step = std::min(step, limit - elapsed + 1);
      }
      if (realTime)
        waker.Wait(seen, step);
      else
        clock.Sleep(int(step));
    }
    return 0;
  }

private:
  // A test's clock is stepped as before; the real one needs no step.
  static constexpr uint32_t kStepMs = 250, kIdleCheckMs = 60000;
  // A halt of either the program's main line or this line ends the sleep.
  bool Halted() const { return main_->GetHalt() || root_->GetHalt(); }
  TagTelBasic *main_;
};

class TagSetMaxTalkTime : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    return call_ ? call_->SetMaxTalkTime(Arg(0).ToInt()) : kNoCallObject;
  }
};

// ---- Registration ----------------------------------------------------------------------------

namespace {

// Guards g_pcGetKeys, which SetPcGetKeysFactory writes and MakeGetKeys copies.
std::mutex g_pcKeysMu;
TagBuiltinFactory g_pcGetKeys;

std::unique_ptr<TagOper> MakeGetKeys(TagBuiltinContext &ctx) {
  if (!VoiceSettingsOf(ctx.root)) {
    ctx.error = "voice settings missing";
    return nullptr;
  }
  TagCallIface *call = ctx.root ? ctx.root->Call() : nullptr;
  if (call && call->GetLineType() == LINE_VIR) {
    TagBuiltinFactory pc;
    {
      std::lock_guard<std::mutex> lock(g_pcKeysMu);
      // The factory is copied under the lock and called after it is released.
      pc = g_pcGetKeys;
    }
    // A virtual line with no sound-card factory installed gets an error, not a board GetKeys.
    if (!pc) {
      ctx.error = "PcGetKeys: sound-card key collection not built";
      return nullptr;
    }
    return pc(ctx);
  }
  return std::make_unique<TagGetKeys>(ctx);
}

}  // namespace

// With every bind succeeding, this counts 23 rows.
int RegisterVoiceRows() {
  const bool done[] = {
      BindVoice<TagSetSndDir>("SetSndDir("),
      BindVoice<TagSelectLan>("SelectLan("),
      BindVoice<TagGetCurSndDir>("GetCurSndDir("),
      BindVoice<TagSetSndExt>("SetSndExt("),
      BindVoice<TagSetBreak>("SetBreak("),
      BindVoice<TagSetEndKey>("SetEndKey("),
      BindVoice<TagSetKeyTime>("SetKeyTime("),
      BindVoice<TagSetTimeoutVoc>("SetTimeoutVoc("),
      BindVoice<TagSetStarToPoint>("SetStarToPoint("),
      BindVoice<TagSetDispKeys>("SetDispKeys("),
      BindVoice<TagSetPlayToFile>("SetPlayToFile("),
      BindVoice<TagPlay>("Play("),
      BindVoice<TagStartLoopPlay>("StartLoopPlay("),
      BindVoice<TagReLoopPlay>("ReLoopPlay("),
      BindVoice<TagStopPlay>("Stop("),
      BindVoice<TagRecord>("Record("),
      BindVoice<TagStartRecord>("StartRecord("),
      RegisterBuiltin("GetKeys(", MakeGetKeys),
      BindVoice<TagSetKeys>("SetKeys("),
      BindVoice<TagClearKeys>("ClearKeys("),
      BindVoice<TagKeysLen>("KeysLen("),
      BindVoice<TagSleep>("Sleep("),
      BindVoice<TagSetMaxTalkTime>("SetMaxTalkTime("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}

}  // namespace zadiz::voice

int RegisterVoiceBuiltins() {
  // The settings are registered before any row that reads them.
  RegisterVoiceSettings();
  return zadiz::voice::RegisterVoiceRows() + zadiz::voice::RegisterCallBuiltins();
}

// Replaces any earlier factory. An empty one makes GetKeys( on virtual lines fail with an error.
void SetPcGetKeysFactory(TagBuiltinFactory factory) {
  std::lock_guard<std::mutex> lock(zadiz::voice::g_pcKeysMu);
  zadiz::voice::g_pcGetKeys = std::move(factory);
}
