/*
 * Runs the espeak-ng synthesizer in synchronous mode and gathers its samples through a callback
 * into a vector passed as user data. The samples are then resampled with soxr to 8 kHz and
 * appended to the caller's buffer. All engine state (the start result and rate, and the last
 * voice) sits behind g_engineMu. The lock is held for voice selection and synthesis but released
 * before resampling.
 */
#include "media/SpeechSynth.h"

#include <espeak-ng/speak_lib.h>
#include <soxr.h>

#include <mutex>

#include "media/G711.h"
#include "media/WavFile.h"

namespace {

std::mutex g_engineMu;
int g_engineRate = 0;           // 0 not started, < 0 failed to start
const char *g_voice = nullptr;  // the voice set last: setting one reloads its data

// The target vector arrives as the user data given to espeak_Synth. Returning 0 tells the engine
// to go on.
int CollectSamples(short *wav, int n, espeak_EVENT *events) {
  auto *out = static_cast<std::vector<int16_t> *>(events->user_data);
  if (wav && n > 0 && out) out->insert(out->end(), wav, wav + n);
  return 0;  // go on
}

// Caller holds g_engineMu.
bool StartEngine() {
  if (g_engineRate == 0) {
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    // A failed start is stored as -1 and is never retried, so every later call returns false.
    g_engineRate = rate > 0 ? rate : -1;
    if (rate > 0) espeak_SetSynthCallback(CollectSamples);
  }
  return g_engineRate > 0;
}

bool ToTelephoneRate(const std::vector<int16_t> &in, int rate, std::vector<int16_t> &out) {
  if (in.empty()) return true;
  // Room for the rate change plus 64 samples of slack. For example, 22050 samples at 22050 Hz give
  // 8000 + 64.
  const size_t cap = in.size() * 8000 / static_cast<size_t>(rate) + 64;
  const size_t base = out.size();
  out.resize(base + cap);
  size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = soxr_oneshot(rate, 8000, 1, in.data(), in.size(), nullptr, out.data() + base,
                                  cap, &done, &io, &q, nullptr);
  // On error nothing is appended, and the samples that were in out before the call stay.
  out.resize(base + (err ? 0 : done));
  return !err;
}

}  // namespace

int SynthesizeSpeech(std::string_view utf8Text, const SpeechOptions &options,
                     std::vector<int16_t> &out) {
  std::vector<int16_t> raw;
  int rate;
  {
    std::lock_guard<std::mutex> lock(g_engineMu);
    if (!StartEngine()) return -1;
    const char *voice = options.language == SpeechLanguage::English ? "en" : "cmn";
    // This compares pointers against the literal stored last. A match skips reloading the voice
    // data.
    if (g_voice != voice) {
      if (espeak_SetVoiceByName(voice) != EE_OK) return -1;
      g_voice = voice;
    }
    std::string text(utf8Text);
    unsigned flags = espeakCHARS_UTF8 | (options.phonemeInput ? espeakPHONEMES : 0) |
                     (options.markup ? espeakSSML : 0);
    // The length includes the terminating null. The last argument is the user data that
    // CollectSamples appends into raw.
    if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, &raw) !=
            EE_OK ||
        espeak_Synchronize() != EE_OK)
      return -2;
    rate = g_engineRate;
  }
  return ToTelephoneRate(raw, rate, out) ? 0 : -2;
}

std::string SpeechVoiceName() {
  std::lock_guard<std::mutex> lock(g_engineMu);
  if (g_engineRate <= 0 || !g_voice) return {};
  const espeak_VOICE *v = espeak_GetCurrentVoice();
  return v && v->name ? v->name : g_voice;
}

bool WriteSpeechFile(const std::string &path, int format, const std::vector<int16_t> &samples) {
  const int enc = format == 1 ? kEncAlaw : (format == 2 ? kEncUlaw : kEncPcm16);
  return WriteWavSamples(path, enc == kEncPcm16 ? 16 : 18, enc, samples.data(), samples.size());
}
