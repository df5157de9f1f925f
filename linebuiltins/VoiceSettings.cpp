/*
 * Resolves the voice file names scripts give and keeps one line's voice preferences.
 * ResolveVoiceName builds the script form from the current language's directory and the default
 * extension, and VoiceOpenPath turns that into the form opened on this system. TagVoiceSettings is
 * the line extension that the factory from RegisterVoiceSettings makes for each root program.
 * Snapshot and Restore copy only prefs and dispKeys, so other fields such as localVocs or the
 * speech settings are not put back. The destructor detaches the SIP handlers it adopted and, for a
 * program that owns its files, deletes the play-to-file files of every language.
 */
#include "linebuiltins/VoiceSettings.h"

#include <cstdio>
#include <memory>

#include "engine/TagTelBasic.h"
#include "platform/PathCase.h"
#include "runtime/SipScriptHandler.h"

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsAbsoluteName(std::string_view name) {
  if (name.empty()) return false;
  if (IsSep(name.front())) return true;
  // Only a leading separator, a "\\" anywhere or a ":\" counts as absolute; "C:/x" and "a/b" are
  // not absolute, so they get the current directory in front.
  return name.find("\\\\") != std::string_view::npos || name.find(":\\") != std::string_view::npos;
}

bool HasExtension(std::string_view name) {
  size_t sep = name.find_last_of("\\/");
  size_t dot = name.rfind('.');
  // A dot counts only when it comes after the last separator: "v1.2\hello" has no extension, while
  // "hello.wav" has one.
  return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}

// What a nested script run puts back afterwards.
class TagVoicePrefsSnapshot : public TagLineExt {
public:
  TagVoicePrefsSnapshot(const TagVoicePrefs &p, int32_t keys) : prefs(p), dispKeys(keys) {}
  std::unique_ptr<TagLineExt> Snapshot() const override {
    return std::make_unique<TagVoicePrefsSnapshot>(prefs, dispKeys);
  }
  void Restore(const TagLineExt &s) override {
    if (auto *p = dynamic_cast<const TagVoicePrefsSnapshot *>(&s)) {
      prefs = p->prefs;
      dispKeys = p->dispKeys;
    }
  }
  TagVoicePrefs prefs;
  int32_t dispKeys;
};

}  // namespace

std::string ResolveVoiceName(const TagVoicePrefs &prefs, std::string_view name) {
  std::string out;
  bool absolute = IsAbsoluteName(name);
  if (!absolute) out = prefs.CurrentDir();
  out.append(name);
  // The extension test looks at the name as the script gave it: "welcome" with directory "snd\"
  // and ".WAV" becomes "snd\welcome.WAV".
  if (!HasExtension(name)) out += prefs.sndExt;
  return out;
}

std::string VoiceOpenPath(std::string_view scriptPath) {
  std::string out(scriptPath);
  for (char &c : out)
    if (c == '\\') c = '/';
  // Scripts and their voice files come from a file system that ignores case ("welcome" played
  // as welcome.wav with the default extension .WAV).
  return MatchPathCase(out);
}

std::string NormalizeSndDir(std::string_view dir) {
  std::string out(dir);
  // An empty directory stays empty; "snd" becomes "snd\", and "snd/" is kept as it is.
  if (!out.empty() && !IsSep(out.back())) out += '\\';
  return out;
}

void ApplyStarToPoint(std::string &keys, bool starToPoint) {
  // One direction is applied per call: with the flag on "12*3" becomes "12.3", and with it off
  // "12.3" becomes "12*3".
  const char from = starToPoint ? '*' : '.';
  const char to = starToPoint ? '.' : '*';
  for (char &c : keys)
    if (c == from) c = to;
}

// ---------------------------------------------------------------------------------------------

TagVoiceSettings::~TagVoiceSettings() {
  for (auto &h : sip_)
    if (h) h->Detach();
  // Handlers are detached even for a compile check; only the file removal depends on ownsFiles_.
  if (!ownsFiles_) return;
  // Both prefixes are removed in every language's directory whether or not play-to-file was used;
  // a file that does not exist just makes remove fail.
  for (int lan = 0; lan < kVoiceLanguages; ++lan) {
    std::remove(TempFileName("t", lan).c_str());
    std::remove(TempFileName("tts", lan).c_str());
  }
}

std::unique_ptr<TagLineExt> TagVoiceSettings::Snapshot() const {
  return std::make_unique<TagVoicePrefsSnapshot>(prefs, dispKeys.load(std::memory_order_relaxed));
}

void TagVoiceSettings::Restore(const TagLineExt &snapshot) {
  // A snapshot of another type is ignored, and the current settings stay.
  if (auto *p = dynamic_cast<const TagVoicePrefsSnapshot *>(&snapshot)) {
    prefs = p->prefs;
    dispKeys.store(p->dispKeys, std::memory_order_relaxed);
  }
}

std::string TagVoiceSettings::TempFileName(const char *prefix, int lan) const {
  if (lan < 0 || lan >= kVoiceLanguages) lan = 0;
  std::string name = prefs.sndDir[lan] + prefix + std::to_string(lineNo_) + prefs.sndExt;
  return VoiceOpenPath(name);
}

int TagVoiceSettings::SetPlayToFile(bool on) {
  if (!on) {
    prefs.playToFile = 0;
    return 0;
  }
  // The file is created, or truncated, in the current language's directory. The path is stored
  // only after the open succeeded, so a failure leaves both the flag and the old path as they
  // were.
  std::string path = TempFileName("t", prefs.lan);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::fclose(f);
  prefs.playToFilePath = std::move(path);
  prefs.playToFile = 1;
  return 0;
}

void TagVoiceSettings::AdoptSipHandler(int event, std::shared_ptr<TagScriptSipHandler> handler) {
  // Only three event slots exist; other event numbers are ignored.
  if (event < 0 || event >= 3) return;
  // The replaced handler of this program is no longer registered anywhere: let it go.
  if (sip_[event] && sip_[event] != handler) sip_[event]->Detach();
  // Adopting the handler already held does not detach it, because the check above compares the
  // pointers.
  sip_[event] = std::move(handler);
}

TagVoiceSettings *VoiceSettingsOf(TagTelBasic *root) {
  // The cast assumes that the LINE_EXT_VOICE extension is a TagVoiceSettings, which is what the
  // factory registered below makes.
  return root ? static_cast<TagVoiceSettings *>(root->GetLineExt(LINE_EXT_VOICE)) : nullptr;
}

int32_t DispKeysMode(TagTelBasic *program) {
  TagVoiceSettings *v = VoiceSettingsOf(program);
  // A program without voice settings reports 1 (keys shown), which is also the default of
  // dispKeys.
  return v ? v->dispKeys.load(std::memory_order_relaxed) : 1;
}

void RegisterVoiceSettings() {
  RegisterLineExtFactory(LINE_EXT_VOICE, [](TagTelBasic &root) -> std::unique_ptr<TagLineExt> {
    // RunMode is passed as ownsFiles, so only programs for which it is true delete their
    // play-to-file files.
    return std::make_unique<TagVoiceSettings>(root.LineNo(), root.RunMode());
  });
}
