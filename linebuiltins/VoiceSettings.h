#pragma once
// The voice preferences a line's script keeps (sound directories, language, default extension,
// barge-in, end key, time-out voice, key display, play-to-file) and the resolution of the voice
// file names scripts give. One TagVoiceSettings hangs on every line's root program as its voice
// extension; it is made with the program (so a reload starts from the defaults) and a nested
// script's changes are put back when it ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/LineExt.h"
#include "media/MemVocs.h"

class TagTelBasic;
class TagScriptSipHandler;

constexpr int kVoiceLanguages = 3;

// The copyable part: what a nested script may change and gets put back afterwards.
struct TagVoicePrefs {
  std::string sndDir[kVoiceLanguages];     // each empty or ending in a separator
  int32_t lan = 0;                         // current language, 0..2
  std::string sndExt = ".WAV";             // default extension, with its dot
  uint8_t breakFlag = 1;                   // playing stops when a key arrives
  char endKey = '#';                       // ends key collection (0: none)
  std::string timeoutVoc = "timeout.wav";  // played before hanging up when key collection fails
  uint8_t starToPoint = 1;                 // '*' typed becomes '.'
  uint8_t playToFile = 0;                  // Play appends to playToFilePath instead of playing
  std::string playToFilePath;              // open form

  const std::string &CurrentDir() const { return sndDir[lan]; }
};

// Name resolution. Scripts write paths Windows-style; both '\' and '/' separate.
// The script form of a voice name: the default extension added when the last path element has
// no '.', the current language's directory put in front unless the name is absolute (begins
// with '\' or '/', or holds "\\" or ":\").
std::string ResolveVoiceName(const TagVoicePrefs &prefs, std::string_view name);
// The form a file is opened with on this system: every '\' becomes '/', and a name that does not
// exist as written is matched without regard to case (folders and file, see MatchPathCase).
std::string VoiceOpenPath(std::string_view scriptPath);
// A sound directory as SetSndDir stores it: a non-empty one ends in a separator.
std::string NormalizeSndDir(std::string_view dir);
// Key text after collection: with star-to-point on '*' becomes '.', off '.' becomes '*'.
void ApplyStarToPoint(std::string &keys, bool starToPoint);

class TagVoiceSettings : public TagLineExt {
public:
  // lineNo names the play-to-file files; files are removed at destruction only when
  // ownsFiles is set (a line's running program, not a compile check).
  TagVoiceSettings(int lineNo, bool ownsFiles) : lineNo_(lineNo), ownsFiles_(ownsFiles) {}
  ~TagVoiceSettings() override;
  TagVoiceSettings(const TagVoiceSettings &) = delete;
  TagVoiceSettings &operator=(const TagVoiceSettings &) = delete;

  std::unique_ptr<TagLineExt> Snapshot() const override;
  void Restore(const TagLineExt &snapshot) override;

  TagVoicePrefs prefs;
  // Key display mode: 0 keys hidden, 1 shown, 2 masked. Read by the display model on the thread
  // that reports keys.
  std::atomic<int32_t> dispKeys{1};
  // Voice files the script loaded into memory for itself (LoadVocFile without the global flag).
  TagMemVocs localVocs;
  // Speech engine chosen with SetTtsPara: 0 the speech synthesizer, 1 the built-in syllable
  // engine, other values leave speech to the call object; with the engine's directory and the
  // script's free parameter text.
  int32_t ttsType = 0;
  std::string ttsDir;
  std::string ttsPara;

  int LineNo() const { return lineNo_; }
  // A script name resolved and in open form.
  std::string Resolve(std::string_view name) const {
    return VoiceOpenPath(ResolveVoiceName(prefs, name));
  }
  // SetPlayToFile: on creates (truncating) "<dir>t<line><ext>" and turns the mode on (-1 when
  // it cannot be created, mode unchanged); off only clears the flag.
  int SetPlayToFile(bool on);
  // The play-to-file name of a prefix ("t", "tts") in language lan's directory, open form.
  std::string TempFileName(const char *prefix, int lan) const;

  // SIP event handlers this program registered: dropped with the program so that an event
  // never runs a function that is gone.
  void AdoptSipHandler(int event, std::shared_ptr<TagScriptSipHandler> handler);

private:
  int lineNo_;
  bool ownsFiles_;
  std::shared_ptr<TagScriptSipHandler> sip_[3];
};

// The voice settings of a line's root program (null when the program has none, e.g. it was
// built before RegisterVoiceBuiltins).
TagVoiceSettings *VoiceSettingsOf(TagTelBasic *root);
// The key display mode of a line's program (1 when it has no voice settings); any thread.
int32_t DispKeysMode(TagTelBasic *program);
// Installs the voice extension for every root program built from now on.
void RegisterVoiceSettings();
