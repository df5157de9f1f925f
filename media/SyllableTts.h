#pragma once
// The built-in Chinese speech engine: text becomes a list of pinyin syllables ("HANG2", digits
// and letters by their own names, "mute" for a pause), and each syllable's recording from the
// syllable library "ZsVocLib.dat" is joined into a voice file (8 kHz A-law).
//
// Library layout, integers little-endian 32-bit: entry count N, data base, data base 2; N entries
// of 16 bytes (8-byte name stored with kVocLibNameOffset added to every byte modulo 256, 4-byte
// offset, 4-byte length); then the data region from data base + data base 2 to the end of the
// file. The data region starts with the pronunciation table (one 10-byte record per GB2312
// position from 0xB0A1, the first 8 bytes the character's syllable name) and holds the
// syllables' samples at entry offset + data base (file position).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kVocLibNameOffset = 0x5A;
constexpr const char *kVocLibName = "ZsVocLib.dat";
constexpr size_t kVocLibPronRecord = 10;
constexpr size_t kMaxSyllableBytes = 10240;
constexpr size_t kMaxSpeechText = 2048;

class TagSyllableLib {
public:
  // The one library of the process.
  static TagSyllableLib &Instance();

  // Loads dir + "ZsVocLib.dat" unless a library is loaded already. The load state: 0 loaded,
  // -1 the file is missing or broken (a later call may try again).
  int Load(const std::string &dir);
  int State() const;

  // GB2312 text (at most kMaxSpeechText bytes are read) to syllable names.
  std::vector<std::string> Syllables(std::string_view gbText) const;

  // Speaks GB2312 text into path (a WAV header first when the name ends in ".wav"). The number
  // of syllables written; -1 when the file cannot be created, -2 when it cannot be completed,
  // both also reported on stderr ("Create '%s' failed!", "Open '%s' Error.").
  int SpeakToFile(std::string_view gbText, const std::string &path) const;

  // For tests: loads a library file directly, replacing any loaded one.
  int LoadFile(const std::string &path);

private:
  TagSyllableLib();
  struct Span {
    uint32_t offset, length;  // in data_
  };
  void CharSyllable(std::string_view text, size_t i, std::vector<std::string> &out) const;

  mutable std::mutex mu_;
  int state_ = -1;
  std::map<std::string, Span> entries_;
  std::vector<uint8_t> data_;
  // Two-character words whose reading of one character differs from its usual one: GB2312 word
  // -> (syllable, 1 when the first character is the polyphone, 0 the second).
  std::map<std::string, std::pair<std::string, int>> polyphones_;
  std::vector<std::string> pauses_;  // the Chinese punctuation read as a pause, GB2312
};
