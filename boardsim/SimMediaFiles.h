#pragma once
// File knowledge the simulator needs to stand in for media: how long a voice file plays, the
// audio bytes inside it, how many pages a fax document has, and writing a recording.
#include <cstdint>
#include <string>
#include <vector>

// Play time in ms of a voice file: WAV by its header (data size / byte rate), anything else as
// raw 8 kHz A-law. -1 when the file cannot be read or its WAV header is broken.
int64_t VoiceFileMs(const std::string &path);
// Both at once, from one read: the play time (or -1) and the audio bytes (empty on error).
int64_t ReadVoiceFile(const std::string &path, std::vector<uint8_t> &audio);
// The audio bytes of a voice file (the WAV data chunk, or the whole raw file); empty on error.
std::vector<uint8_t> VoiceFileAudio(const std::string &path);
// Pages (IFDs) of a TIFF file; 0 when it is not a readable TIFF.
int TiffPageCount(const std::string &path);
// Writes A-law audio: a WAV file (format 6, 8 kHz mono) when the name ends in ".wav", else raw
// (appended when append is set). false on error.
bool WriteRecording(const std::string &path, const std::vector<uint8_t> &alaw, bool append);
// Mixes A-law tracks sample by sample (linear sum, clipped); the result is as long as the
// longest track.
std::vector<uint8_t> MixAlaw(const std::vector<std::vector<uint8_t>> &tracks);
