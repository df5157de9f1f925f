/*
 * Number reading, text-to-speech and fax-document statements. PlayNumber turns a number's text
 * into word-file paths. It plays them either as one memory block joined from cached voices, or by
 * appending the files into one output file that is then played. SetTtsPara's type chooses the
 * speech path: the syllable library writes a file that is played here, while other types go
 * through the call object. The call's TxtSpeak on the sound card uses TagTTS, which
 * RegisterSpeechBuiltins installs as the default speaker. It learns the script's language from a
 * thread-local flag that TagTxtSpeak sets on the same thread.
 */
#include "linebuiltins/SpeechBuiltins.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log/Log.h"
#include "media/FaxDoc.h"
#include "media/G711.h"
#include "media/GbText.h"
#include "media/MemVocs.h"
#include "media/NumberReading.h"
#include "media/SpeechSynth.h"
#include "media/SyllableTts.h"
#include "media/VocOps.h"
#include "media/WavFile.h"
#include "virline/PcPlayer.h"
#include "runtime/RunCfg.h"
#include "linebuiltins/VoiceOper.h"

namespace zadiz::voice {
namespace {

// The language index for English, as chosen by SelectLan.
constexpr int kEnglishLanguage = 2;
// Cached word files after the first join without their header.
constexpr size_t kCachedHeaderBytes = 90;

// fmt takes up to two %s. Text past the 1200-byte buffer is cut off by snprintf.
void LogAlwaysf(const char *fmt, const std::string &a, const std::string &b = {}) {
  char buf[1200];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
  WriteLogAlways(buf);
}

// Lines without a telephony call object of their own (virtual lines) read numbers on the
// computer's sound card, as PcPlayNumber( does everywhere.
bool OnSoundCard(TagBuiltinContext &ctx) {
  // A null root or a root without a call is not a sound-card line.
  TagCallIface *call = ctx.root ? ctx.root->Call() : nullptr;
  return call && call->GetLineType() == LINE_VIR;
}

class TagPlayNumber : public TagVoiceOper<2> {
public:
  // PcPlayNumber asks for the sound card. Virtual lines use it even under PlayNumber.
  TagPlayNumber(TagBuiltinContext &ctx, bool soundCard)
      : TagVoiceOper(ctx), soundCard_(soundCard || OnSoundCard(ctx)) {}

  int32_t Execute() override {
    const std::string text = Arg(0).ToText(false);
    const TagVoicePrefs &p = voice_->prefs;
    std::vector<std::string> words;
    // Argument 1 goes to ReadNumberWords together with the English flag. Any non-zero result is
    // logged and returns -1.
    if (ReadNumberWords(text, Arg(1).ToInt(), p.lan == kEnglishLanguage, words) != 0) {
      char buf[600];
      std::snprintf(buf, sizeof buf, "TagPlayNumber('%.500s'): fCount=%d", text.c_str(), 0);
      WriteLogAlways(buf);
      return -1;
    }
    std::vector<std::string> files;
    files.reserve(words.size());
    for (const std::string &w : words)
      files.push_back(VoiceOpenPath(p.CurrentDir() + w + p.sndExt));

    std::shared_ptr<const TagMemVoc> first = FindCached(files[0]);
    // Only the first word's cache entry decides the path. When it is missing, or the output goes
    // to a file or the sound card, the words are joined through a file.
    if (p.playToFile || soundCard_ || !first) return PlayJoinedFile(text, files);
    if (!call_) return kNoCallObject;
    // The first voice is taken whole, header included; each later one adds only what follows its
    // first 90 bytes. Words that are not cached, or are 90 bytes or less, are left out. For
    // example, three cached voices of 1090 bytes give 1090 + 1000 + 1000 = 3090 bytes.
    std::vector<uint8_t> block(first->bytes);
    for (size_t i = 1; i < files.size(); ++i) {
      std::shared_ptr<const TagMemVoc> v = FindCached(files[i]);
      if (v && v->Size() > kCachedHeaderBytes)
        block.insert(block.end(), v->bytes.begin() + kCachedHeaderBytes, v->bytes.end());
    }
    // This happens only when the first cached voice is itself empty.
    if (block.empty()) {
      LogAlwaysf("TagPlayNumber('%s'): size=0", text);
      return -3;
    }
    return call_->PlayVoice(block.data(), 0, static_cast<int>(block.size()), 0, p.breakFlag);
  }

private:
  // The line's own cache comes before the shared one, so a line's copy wins over a voice with the
  // same path.
  std::shared_ptr<const TagMemVoc> FindCached(const std::string &path) const {
    std::shared_ptr<const TagMemVoc> v = voice_->localVocs.Find(path);
    return v ? v : TagMemVocs::Global().Find(path);
  }

  int32_t PlayJoinedFile(const std::string &text, const std::vector<std::string> &files) {
    const TagVoicePrefs &p = voice_->prefs;
    // Play-to-file appends to the script's output. Otherwise a temporary file named for the line's
    // language is used.
    const std::string out = p.playToFile ? p.playToFilePath : voice_->TempFileName("t", p.lan);
    // The open only checks that the output can be made. "wb" empties an earlier temporary, while
    // "ab" keeps what play-to-file already holds.
    FILE *f = std::fopen(out.c_str(), p.playToFile ? "ab" : "wb");
    if (!f) {
      LogAlwaysf("TagPlayNumber('%s'): Open File error: %s", text, out);
      return -2;
    }
    std::fclose(f);
    // A missing word file is logged by the append and leaves a gap; the rest still plays.
    for (const std::string &file : files) AppendVoiceData(out, file);
    // Play-to-file ends here, and the output is kept.
    if (p.playToFile) return 0;
    int32_t r = 0;
    // PlayFile's result is not returned: with a call this returns 0.
    if (call_)
      call_->PlayFile(out.c_str(), p.breakFlag, soundCard_ ? 1 : 0);
    else
      r = kNoCallObject;
    // The temporary is deleted after PlayFile returns, even when there was no call to play it.
    std::remove(out.c_str());
    return r;
  }

  bool soundCard_;
};

// ---- Speech ----------------------------------------------------------------------------------

constexpr int kTtsSynthesizer = 0;
// ttsType 0 uses the synthesizer here and 1 the syllable library. Any other value is left to the
// call object.
constexpr int kTtsSyllables = 1;

// The run configuration's code page, the charset of script text, from which speech text is
// converted.
std::string ScriptCharset() { return GetRunCfg().codePage; }

// The language the script chose (SelectLan(2): English) for its TxtSpeak: the call's speaker
// starts speaking on the line's own thread, inside the call's TxtSpeak, so it finds it here.
thread_local bool t_scriptEnglish = false;

// A text argument, or with fromFile the text of the file it names; false when that file cannot
// be read.
bool SpeechText(const std::string &arg, bool fromFile, std::string &text) {
  if (!fromFile) {
    text = arg;
    return true;
  }
  std::vector<uint8_t> bytes;
  // The file's bytes become the text as they are, with no charset conversion here.
  if (!ReadWholeFile(VoiceOpenPath(arg), bytes)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

class TagSetTtsPara : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  // Arguments: the type, a folder and a parameter text. The type is also copied to the call, for
  // the call's own TxtSpeak.
  int32_t Execute() override {
    voice_->ttsType = Arg(0).ToInt();
    voice_->ttsDir = Arg(1).ToText(false);
    voice_->ttsPara = Arg(2).ToText(false);
    if (call_) call_->ttsType = voice_->ttsType;
    // Only the syllable type loads anything: its library from the folder, and the load's result is
    // returned. Every other type returns 0.
    if (voice_->ttsType != kTtsSyllables) return 0;
    return TagSyllableLib::Instance().Load(VoiceOpenPath(voice_->ttsDir));
  }
};

// The built-in engine speaks into path; the number of syllables written, or negative.
int32_t SyllablesToFile(const std::string &text, const std::string &path) {
  TagSyllableLib &lib = TagSyllableLib::Instance();
  // A library whose State is not 0 writes nothing and gives -1.
  if (lib.State() != 0) return -1;
  return lib.SpeakToFile(ToGb2312(text, ScriptCharset()), path);
}

class TagTxtSpeak : public TagVoiceOper<3> {
public:
  TagTxtSpeak(TagBuiltinContext &ctx, bool soundCard)
      : TagVoiceOper(ctx), soundCard_(soundCard || OnSoundCard(ctx)) {}
  int32_t Execute() override {
    if (!call_) return kNoCallObject;
    const std::string arg = Arg(0).ToText(false);
    const bool fromFile = Arg(1).ToInt() != 0;
    // Other types go to the call's TxtSpeak. The flag is set first because the speaker it starts
    // runs on this thread and reads it.
    if (voice_->ttsType != kTtsSyllables) {
      t_scriptEnglish = voice_->prefs.lan == kEnglishLanguage;
      return call_->TxtSpeak(arg.c_str(), fromFile ? 1 : 0, Arg(2).ToInt(), 1);
    }
    std::string text;
    // An unreadable text file returns -1 before any file is written.
    if (!SpeechText(arg, fromFile, text)) return -1;
    const TagVoicePrefs &p = voice_->prefs;
    const std::string out = voice_->TempFileName("tts", p.lan);
    int32_t n = SyllablesToFile(text, out);
    // Only a positive syllable count is played. The count, including 0 or a negative value, is
    // what the statement returns.
    if (n > 0) {
      if (soundCard_)
        call_->PcPlay(out.c_str(), 0, 1, p.breakFlag);
      else
        call_->PlayFile(out.c_str(), p.breakFlag, 0);
    }
    std::remove(out.c_str());
    return n;
  }

private:
  bool soundCard_;
};

class TagTxtSpeakToFile : public TagVoiceOper<4> {
public:
  using TagVoiceOper::TagVoiceOper;
  int32_t Execute() override {
    const std::string text = Arg(0).ToText(false);
    // The output name is taken relative to the current sound folder.
    const std::string out = VoiceOpenPath(voice_->prefs.CurrentDir() + Arg(1).ToText(false));
    const int format = Arg(2).ToInt();
    if (voice_->ttsType == kTtsSyllables) return SyllablesToFile(text, out);
    // Types other than 0 and 1 write through the call, which must exist; argument 3 is passed
    // along.
    if (voice_->ttsType != kTtsSynthesizer) {
      if (!call_) return kNoCallObject;
      return call_->TxtSpeakToFile(text.c_str(), out.c_str(), format, Arg(3).ToInt());
    }
    SpeechOptions opt;
    // For the synthesizer, a non-zero argument 3 means Chinese and 0 means English. English text
    // has its dates and times rewritten first.
    opt.language = Arg(3).ToInt() != 0 ? SpeechLanguage::Chinese : SpeechLanguage::English;
    std::vector<int16_t> samples;
    const std::string said =
        opt.language == SpeechLanguage::English ? EnglishDatesAndTimes(text) : text;
    int r = SynthesizeSpeech(ConvertCharset(said, ScriptCharset(), "UTF-8"), opt, samples);
    // Format 1 goes through a .wav file written next to the output, which is removed whether or
    // not the conversion succeeds.
    if (format == 1) {
      // Spoken as 16-bit PCM first, then compressed into the file asked for.
      const std::string pcm = out + ".wav";
      bool ok = r == 0 && WriteSpeechFile(pcm, 0, samples) &&
                ConvertVoiceFile(pcm, out, kEncAlaw, 18) >= 0;
      std::remove(pcm.c_str());
      if (!ok) return Failed("MsTxt2Voc(A-Law) Err.");
      return 0;
    }
    // Any other format is written directly by WriteSpeechFile with that format number.
    if (r != 0 || !WriteSpeechFile(out, format, samples)) return Failed("MsTxt2Voc(PCM) Err.");
    return 0;
  }

private:
  // Logs to the line's log when there is a call, else to the general log, and returns -1.
  int32_t Failed(const char *text) {
    if (call_)
      call_->LineLogAlwaysf("%s", text);
    else
      WriteLogAlways(text);
    return -1;
  }
};

// Speech on the computer's sound card for the call objects' TxtSpeak: the text is spoken into a
// temporary file, which the line's sound-card player plays.
class TagTTS final : public ZsSpeaker {
public:
  // Holds a reference to the call, which must outlive the speaker.
  explicit TagTTS(const TagZsCall &call) : call_(call) {}
  // Destroying the speaker stops play and deletes its temporary file.
  ~TagTTS() override { Stop(); }

  // Returns 0 once play has started. It returns -1 when the text file cannot be read, synthesis
  // fails, or the temporary file cannot be made or written, and also when the player does not
  // open.
  int Start(const char *text, bool fromFile, bool markup) override {
    std::string spoken;
    if (!SpeechText(text ? text : "", fromFile, spoken)) return -1;
    SpeechOptions opt;
    // Markup is honoured only for text read from a file.
    opt.markup = fromFile && markup;
    // An English platform, or a line whose script chose English, speaks with an English voice,
    // and says its dates and times as they are said in English.
    if (GetRunCfg().languageType != 0 || t_scriptEnglish) {
      opt.language = SpeechLanguage::English;
      spoken = EnglishDatesAndTimes(spoken);
    }
    std::vector<int16_t> samples;
    if (SynthesizeSpeech(ConvertCharset(spoken, ScriptCharset(), "UTF-8"), opt, samples) != 0)
      return -1;
    const std::string said =
        "Line " + std::to_string(call_.lineNo) + ": TxtSpeak with the voice " + SpeechVoiceName();
    WriteLog(said.c_str());
    std::string name = (std::filesystem::temp_directory_path() / "zadiz-tts-XXXXXX.wav").string();
    // mkstemps replaces the X's with a unique name and keeps the last 4 characters, ".wav". The
    // descriptor is closed because the file is then written by name.
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) return -1;
    close(fd);
    file_ = name;
    if (!WriteSpeechFile(file_, 0, samples)) return -1;
    player_ = MakePcPlayer(call_);
    return player_->Open(file_.c_str(), 100, 0) == 0 ? 0 : -1;
  }
  // With no player, the speech counts as done.
  bool IsDone() override { return !player_ || player_->IsEnd(); }
  // Stop can be called more than once. Clearing file_ keeps a second call from deleting the file
  // again.
  void Stop() override {
    if (player_) player_->Stop();
    player_.reset();
    if (!file_.empty()) std::remove(file_.c_str());
    file_.clear();
  }

private:
  const TagZsCall &call_;
  std::unique_ptr<ZsSoundPlayer> player_;
  std::string file_;
};

// ---- Fax documents ---------------------------------------------------------------------------

class TagTxt2FaxFile : public TagVoiceOper<3> {
public:
  using TagVoiceOper::TagVoiceOper;
  // The three names are turned into paths and handed to TextFileToFax together with the script
  // charset.
  int32_t Execute() override {
    return TextFileToFax(VoiceOpenPath(Arg(0).ToText(false)), VoiceOpenPath(Arg(1).ToText(false)),
                         VoiceOpenPath(Arg(2).ToText(false)), ScriptCharset());
  }
};

// kSoundCard is true for PcPlayNumber( and false for PlayNumber(. Without voice settings the
// factory sets ctx.error and returns null.
template <bool kSoundCard>
std::unique_ptr<TagOper> MakePlayNumber(TagBuiltinContext &ctx) {
  if (!VoiceSettingsOf(ctx.root)) {
    ctx.error = "voice settings missing";
    return nullptr;
  }
  return std::make_unique<TagPlayNumber>(ctx, kSoundCard);
}

// kSoundCard is true for PcTxtSpeak( and false for TxtSpeak(. Voice settings are checked the same
// way.
template <bool kSoundCard>
std::unique_ptr<TagOper> MakeTxtSpeak(TagBuiltinContext &ctx) {
  if (!VoiceSettingsOf(ctx.root)) {
    ctx.error = "voice settings missing";
    return nullptr;
  }
  return std::make_unique<TagTxtSpeak>(ctx, kSoundCard);
}

}  // namespace
}  // namespace zadiz::voice

int RegisterSpeechBuiltins() {
  using namespace zadiz::voice;
  const bool done[] = {
      RegisterBuiltin("PlayNumber(", MakePlayNumber<false>),
      RegisterBuiltin("PcPlayNumber(", MakePlayNumber<true>),
      BindVoice<TagSetTtsPara>("SetTtsPara("),
      RegisterBuiltin("TxtSpeak(", MakeTxtSpeak<false>),
      RegisterBuiltin("PcTxtSpeak(", MakeTxtSpeak<true>),
      BindVoice<TagTxtSpeakToFile>("TxtSpeakToFile("),
      BindVoice<TagTxt2FaxFile>("Txt2FaxFile("),
  };
  // From here on, call objects with no speaker of their own speak on the sound card through
  // TagTTS.
  SetDefaultSpeakerFactory([](const TagZsCall &call) -> std::unique_ptr<ZsSpeaker> {
    return std::make_unique<TagTTS>(call);
  });
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
