#pragma once
// Voice-file and sound-card builtins: LoadVocFile(, UnloadVocFile(, TrimVocFile(, MixVocFile(,
// PcPlay(, IsPcPlayEnd(, EnableLineSpeaker( and PcGetKeys(.
#include <functional>
#include <memory>
#include <string>

#include "engine/EngineBuiltins.h"

class TagTelBasic;
class TagMemVocs;

// What these builtins need of a line's voice settings, which the voice family keeps. Each
// member receives the root program of the line. Members left empty use the defaults noted.
struct TagSoundLineAccess {
  // The voice file name completed and resolved for the line (default: the default extension
  // ".WAV" added to a name without one, no sound directory).
  std::function<std::string(TagTelBasic &root, const std::string &name)> resolve;
  // The line's end key, 0 when none is set (default '#').
  std::function<char(TagTelBasic &root)> endKey;
  // Play-to-file mode on, and the line's play-to-file output (default: off).
  std::function<bool(TagTelBasic &root)> playToFile;
  std::function<std::string(TagTelBasic &root)> playToFilePath;
  // The line's own voice cache (default: one cache per line number, kept for the process).
  std::function<TagMemVocs *(TagTelBasic &root)> lineCache;
  // Adds keys taken by PcGetKeys to the line's received keys (default: nothing).
  std::function<void(TagTelBasic &root, const std::string &keys)> received;
};
void SetSoundLineAccess(TagSoundLineAccess access);

// The default resolution: ext added when the name has no extension after its last separator.
std::string AddDefaultExtension(const std::string &name, const std::string &ext = ".WAV");

// Registers the family's keyword rows. Returns the number of rows bound.
int RegisterSoundBuiltins();

// The console key collection as a GetKeys( statement (keys out, maximum length, timeout): what
// GetKeys( binds to on a virtual line.
std::unique_ptr<TagOper> MakePcGetKeys(TagBuiltinContext &ctx);
