#pragma once
// Voice-file and sound-card builtins: LoadVocFile(, UnloadVocFile(, TrimVocFile(, MixVocFile(,
// PcPlay(, IsPcPlayEnd(, EnableLineSpeaker( and PcGetKeys(. They use the line's voice settings
// (file-name resolution, end key, play-to-file, the line's own voice cache), so register the
// voice family first.
#include <memory>

#include "engine/EngineBuiltins.h"

// Registers the family's keyword rows and makes GetKeys( on a virtual line the console key
// collection. Returns the number of rows bound.
int RegisterSoundBuiltins();

// The console key collection as a GetKeys( statement (keys out, maximum length, timeout).
std::unique_ptr<TagOper> MakePcGetKeys(TagBuiltinContext &ctx);
