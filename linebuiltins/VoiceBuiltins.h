#pragma once
// The voice and call builtins: line voice settings, play, record, keys, answering, dialling,
// hanging up, linking, conference rooms, fax, signalling, SIP and instant messages. Each keyword
// binds its own operation class, which calls the line's call object (TagZsCall).
#include "engine/EngineBuiltins.h"

// Registers every row of the family and the per-line voice settings. Call once at start-up,
// before any script compiles. Returns the number of rows registered.
int RegisterVoiceBuiltins();

// "GetKeys(" on a virtual line (line type 0) binds the sound-card key collection, which the
// virtual-line family provides through this hook. Until it is set, such a statement does not
// compile (the diagnostic names PcGetKeys).
void SetPcGetKeysFactory(TagBuiltinFactory factory);
