/*
 * Script statements for voice files and the computer's sound card. Each statement reads its
 * arguments through Arg and turns file names into paths with the line's voice settings. It then
 * either works on a voice cache or a file, or forwards to the line's call object, with a fixed
 * fallback when there is none. PcGetKeys builds a ConsoleKeyLine from callbacks over the monitor's
 * keys cell, the call and the line's waker, and hands it to CollectConsoleKeys.
 * RegisterSoundBuiltins binds the rows and installs MakePcGetKeys, the factory that GetKeys( uses
 * on virtual lines.
 */
#include "linebuiltins/SoundBuiltins.h"

#include "media/ConsoleKeys.h"
#include "media/MemVocs.h"
#include "media/VocOps.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "linebuiltins/VoiceBuiltins.h"
#include "linebuiltins/VoiceOper.h"

namespace zadiz::voice {
namespace {

class TagLoadVocFile : public TagVoiceOper<2> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // A name that is not a string, or an empty one, returns -1 before any cache is touched.
    if (Arg(0).Type() != VT_STR || ArgText(Arg(0)).empty()) return -1;
    return LoadVocFile(Cache(), voice_->Resolve(ArgText(Arg(0))));
  }

protected:
  // A non-zero argument 1 picks the cache shared by all lines; 0 picks the line's own cache.
  // UnloadVocFile inherits this, so the flag means the same thing there.
  TagMemVocs &Cache() const {
    return Arg(1).ToInt() != 0 ? TagMemVocs::Global() : voice_->localVocs;
  }
};

class TagUnloadVocFile : public TagLoadVocFile {
public:
  using TagLoadVocFile::TagLoadVocFile;
  int32_t Execute() override {
    // Unlike LoadVocFile, an empty name is passed on.
    if (Arg(0).Type() != VT_STR) return -1;
    std::string_view name = ArgText(Arg(0));
    // "*" empties the cache; it is not a file name to complete.
    return UnloadVocFile(Cache(), name == "*" ? std::string(name) : voice_->Resolve(name));
  }
};

class TagTrimVocFile : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // A bad name returns -2 rather than the -1 of the other voice-file statements.
    if (Arg(0).Type() != VT_STR || ArgText(Arg(0)).empty()) return -2;
    return TrimVocFile(voice_->Resolve(ArgText(Arg(0))));
  }
};

// 1 when the output was written. The inputs' and the output's failures come back as -2 and -4
// rather than as a success nobody could tell from a real mix.
class TagMixVocFile : public TagVoiceOper<6> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    if (Arg(0).Type() != VT_STR || Arg(3).Type() != VT_STR) return -2;
    // The two input names may be empty strings, but the output name may not.
    if (Arg(5).Type() != VT_STR || ArgText(Arg(5)).empty()) return -4;
    return MixVocFile(voice_->Resolve(ArgText(Arg(0))), Arg(1).ToFloat(), Arg(2).ToInt(),
                      voice_->Resolve(ArgText(Arg(3))), Arg(4).ToFloat(),
                      voice_->Resolve(ArgText(Arg(5))));
  }
};

class TagPcPlay : public TagVoiceOper<2> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    std::string path = voice_->Resolve(ArgText(Arg(0)));
    const TagVoicePrefs &p = voice_->prefs;
    // 0; -1 when the play-to-file output cannot be opened; -2 when the voice cannot be read.
    if (p.playToFile) return AppendVoiceData(p.playToFilePath, path);
    // Play-to-file works without a call, but sound-card play needs one.
    if (!call_) return kNoCallObject;
    // Mode 0 passes (0, 1, 1), a negative mode (0, 0, 0) and a positive mode (1, 0, 0) to the
    // call's PcPlay.
    int mode = Arg(1).ToInt();
    if (mode == 0) return call_->PcPlay(path.c_str(), 0, 1, 1);
    if (mode < 0) return call_->PcPlay(path.c_str(), 0, 0, 0);
    return call_->PcPlay(path.c_str(), 1, 0, 0);
  }
};

class TagIsPcPlayEnd : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // With no call, play counts as ended (1), so a script waiting for the end is not held.
    int r = call_ ? call_->IsPcPlayEnd() : 1;
    // The result is copied into argument 0 only when that argument can be written.
    if (!Arg(0).IsConst()) Arg(0).SetInt(r);
    return r;
  }
};

class TagEnableLineSpeaker : public TagVoiceOper<1> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // Without a call the statement does nothing and still returns 0.
    if (call_) call_->EnableLineSpeaker(Arg(0).ToInt());
    return 0;
  }
};

class TagPcGetKeys : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    // A virtual line without a call uses the root's line number for its keys cell.
    const int line = call_ ? call_->GetLineNo() : root_->LineNo();
    ConsoleKeyLine keyLine;
    // The monitor is looked up on each read, so a monitor that is missing or gone reads as an
    // empty cell.
    keyLine.cellText = [line] {
      TagMonitor *m = CurrentMonitor();
      return m ? m->GetKeysCell(line) : std::string();
    };
    keyLine.removeFront = [line](size_t n) {
      if (TagMonitor *m = CurrentMonitor()) m->TakeKeysCell(line, n);
    };
    // The callbacks capture the root and call pointers by value. The key collection below uses
    // them only while Execute runs.
    TagTelBasic *root = root_->Root();
    TagZsCall *call = call_;
    keyLine.stopped = [root, call] {
      return root->GetHalt() || root->QuitRequested() || (call && call->GetAbort());
    };
    // With no call, the state reported is always CS_IDLE.
    keyLine.pollCall = [call] {
      if (!call) return static_cast<int>(CS_IDLE);
      call->PollLine();
      return static_cast<int>(call->GetCallState());
    };
    // The keys taken leave the cell; nothing else keeps a record of them on a virtual line.
    keyLine.received = [](const std::string &) {};
    // Keys typed into the cell, a stop and a hang-up wake the line.
    zadiz::LineWaker &waker = root->Waker();
    // seen holds the epoch recorded by the clock's third callback. The second callback waits
    // against it for up to the given number of milliseconds.
    uint32_t seen = 0;
    ConsoleKeyClock clock{SteadyKeyClock().nowMs, [&](int ms) { waker.Wait(seen, uint32_t(ms)); },
                          [&] { seen = waker.Epoch(); }};
    TagMonitor *monitor = CurrentMonitor();
    // The monitor holds a pointer to this line's waker only during the collection, and it is
    // cleared again before Execute returns.
    if (monitor) monitor->SetKeysWaker(line, &waker);
    std::string keys;
    // The end key, the call's key time (0 without a call), the maximum length from argument 1 and
    // the time-out from argument 2 are passed to the collection. Its result is returned as it is.
    int r = CollectConsoleKeys(keyLine, voice_->prefs.endKey, call_ ? call_->keyTime : 0,
                               Arg(1).ToInt(), Arg(2).ToInt(), keys, clock);
    if (monitor) monitor->SetKeysWaker(line, nullptr);
    if (!Arg(0).IsConst()) SetOutText(Arg(0), keys);
    return r;
  }
};

}  // namespace
}  // namespace zadiz::voice

// When the voice settings are missing, the factory sets ctx.error and returns null instead of a
// statement.
std::unique_ptr<TagOper> MakePcGetKeys(TagBuiltinContext &ctx) {
  if (!VoiceSettingsOf(ctx.root)) {
    ctx.error = "voice settings missing";
    return nullptr;
  }
  return std::make_unique<zadiz::voice::TagPcGetKeys>(ctx);
}

int RegisterSoundBuiltins() {
  using namespace zadiz::voice;
  const bool done[] = {
      BindVoice<TagLoadVocFile>("LoadVocFile("),
      BindVoice<TagUnloadVocFile>("UnloadVocFile("),
      BindVoice<TagTrimVocFile>("TrimVocFile("),
      BindVoice<TagMixVocFile>("MixVocFile("),
      BindVoice<TagPcPlay>("PcPlay("),
      BindVoice<TagIsPcPlayEnd>("IsPcPlayEnd("),
      BindVoice<TagEnableLineSpeaker>("EnableLineSpeaker("),
      BindVoice<TagPcGetKeys>("PcGetKeys("),
  };
  // GetKeys( looks this factory up when it builds a statement for a virtual line.
  SetPcGetKeysFactory(MakePcGetKeys);
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
