#pragma once
// The sound-card player of the call objects: binds the call's player seam to TagWavePlay, so
// that PcPlay, loop play and IsPcPlayEnd play through the configured audio device (a real sound
// card, "null" or "file:DIR"). Each call's audio goes to its own line of the device layer.
#include <memory>

#include "runtime/ZsCall.h"

// A player for one call; the line number picks the device layer's line (file backend).
std::unique_ptr<ZsSoundPlayer> MakePcPlayer(const TagZsCall &call);

// Makes MakePcPlayer the process-wide default player of every call. Called once at start-up,
// before lines run.
void InstallPcPlayer();
