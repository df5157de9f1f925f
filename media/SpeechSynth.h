#pragma once
// Text to telephone audio with the speech synthesizer: 8 kHz mono 16-bit samples. The
// synthesizer is one process-wide engine; calls from several lines take turns.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class SpeechLanguage {
  Chinese,
  English
};

struct SpeechOptions {
  SpeechLanguage language = SpeechLanguage::Chinese;
  // Text in [[ ]] is read as the synthesizer's phoneme names (used by the data builders).
  bool phonemeInput = false;
  // The text is speech markup (SSML).
  bool markup = false;
};

// Appends the speech for UTF-8 text to out. 0; -1 when the synthesizer cannot start or has no
// voice for the language; -2 when synthesis fails.
int SynthesizeSpeech(std::string_view utf8Text, const SpeechOptions &options,
                     std::vector<int16_t> &out);

// The synthesizer's name of the voice it spoke with last, e.g. "English (Great Britain)"; ""
// before the first synthesis.
std::string SpeechVoiceName();

// Writes samples as an 8 kHz WAV file: A-law (fmt length 18) for format 1, µ-law (18) for 2,
// 16-bit PCM (16) otherwise. False when the file cannot be written.
bool WriteSpeechFile(const std::string &path, int format, const std::vector<int16_t> &samples);
