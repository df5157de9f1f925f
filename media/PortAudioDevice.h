#pragma once
// The system's sound card through PortAudio.
#include <memory>

#include "media/AudioDevice.h"

// True when the default output device opens at 8 kHz mono 16-bit.
bool PortAudioProbe();
// device -1: the default device; otherwise a PortAudio device index.
std::unique_ptr<AudioOutput> OpenPortAudioOutput(int device, int &error);
std::unique_ptr<AudioInput> OpenPortAudioInput(int device, int &error);
