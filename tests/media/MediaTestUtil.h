#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempRunFolder.h"

// A fresh folder under the system temp dir, removed with everything in it.
struct TempDir : zadiz_test::TempRunFolder {
  TempDir() : TempRunFolder(kStay, "zadiz-media"), path(Path()) {}
  const std::string path;
};

// Runs a shell command; true when it exits 0.
bool Sh(const std::string &cmd);
// Decodes any 8 kHz voice file to 16-bit samples with sox (an independent decoder).
std::vector<int16_t> SoxSamples(const std::string &file);
// Decodes a voice file with the platform's own reader.
std::vector<int16_t> PlatformSamples(const std::string &file, int *encoding = nullptr);
std::vector<uint8_t> FileBytes(const std::string &file);
void WriteBytes(const std::string &file, const std::vector<uint8_t> &bytes);
uint32_t Le32At(const std::vector<uint8_t> &b, size_t at);
