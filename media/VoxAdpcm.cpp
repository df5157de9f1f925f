/*
 * Decodes 4-bit ADPCM with a predictor and a step index that both adapt after every code. It also
 * turns a whole .VOX file into a 16-bit PCM WAV file. For playback, a conversion is kept beside
 * each .VOX file and rebuilt when it is older than its source.
 */
#include "media/VoxAdpcm.h"

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/G711.h"
#include "media/WavFile.h"

namespace {

constexpr int kStep[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                           55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                           190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                           658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

// The difference is step/8, plus step, step/2 and step/4 for code bits 4, 2 and 1; bit 8 negates
// it. For example, at index 16 (step 73), code 5 adds 9+73+18=100 to the predictor and moves the
// index to 18.
int VoxDecoder::Decode(uint8_t code) {
  code &= 0x0F;
  int step = kStep[index_];
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  predictor_ += (code & 8) ? -diff : diff;
  // The predictor is held to 12 bits, and the index is held to the 49 table entries.
  if (predictor_ > 2047) predictor_ = 2047;
  if (predictor_ < -2048) predictor_ = -2048;
  index_ += kIndexShift[code & 7];
  if (index_ < 0) index_ = 0;
  if (index_ > 48) index_ = 48;
  return predictor_;
}

// Each byte gives two samples, high nibble first, and one decoder state carries across all of
// them. With the default scale of 10, the largest result is 20470, so the clamps only act for
// larger scales.
void VoxDecoder::DecodeBytes(const uint8_t *in, size_t n, int16_t *out, int scale) {
  for (size_t i = 0; i < n; ++i) {
    int hi = Decode(in[i] >> 4) * scale;
    int lo = Decode(in[i] & 0x0F) * scale;
    out[2 * i] = static_cast<int16_t>(hi > 32767 ? 32767 : (hi < -32768 ? -32768 : hi));
    out[2 * i + 1] = static_cast<int16_t>(lo > 32767 ? 32767 : (lo < -32768 ? -32768 : lo));
  }
}

bool ConvertVoxToWav(const std::string &voxPath, const std::string &wavPath) {
  std::vector<uint8_t> vox;
  // The input size is capped so that the PCM data, four bytes per input byte, stays below this
  // bound.
  if (!ReadWholeFile(voxPath, vox) || vox.size() > 0x3FFFFFF0 / 4) return false;
  std::vector<int16_t> pcm(vox.size() * 2);
  VoxDecoder dec;
  dec.DecodeBytes(vox.data(), vox.size(), pcm.data());
  return WriteWavFile(wavPath, 18, kEncPcm16, reinterpret_cast<const uint8_t *>(pcm.data()),
                      pcm.size() * 2);
}

bool IsVoxName(const std::string &path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char &c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return ext == ".VOX";
}

bool PrepareVoxPlayback(const std::string &voxPath, std::string &wavPath) {
  wavPath = voxPath + ".wav";
  struct stat vs, ws;
  // Without the .VOX file an existing conversion is all there is to play.
  if (stat(voxPath.c_str(), &vs) != 0) return stat(wavPath.c_str(), &ws) == 0;
  // A conversion counts as fresh when its modification time is the same as, or later than, the
  // .VOX file's, compared to the nanosecond.
  bool fresh =
      stat(wavPath.c_str(), &ws) == 0 &&
      (ws.st_mtim.tv_sec > vs.st_mtim.tv_sec ||
       (ws.st_mtim.tv_sec == vs.st_mtim.tv_sec && ws.st_mtim.tv_nsec >= vs.st_mtim.tv_nsec));
  if (fresh) return true;
  // Convert beside the target and rename, so a player never opens a half-written conversion.
  static std::atomic<unsigned> counter{0};
  std::string tmp =
      wavPath + ".part" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
  if (!ConvertVoxToWav(voxPath, tmp)) {
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), wavPath.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}
