#pragma once
// A fresh temporary folder made the current directory for one test, removed afterwards (the
// shared run-folder fixture, with the whole-path file helpers these tests use).
#include "tests/support/TempRunFolder.h"

class TestTempDir : public zadiz_test::TempRunFolder {
public:
  TestTempDir() : TempRunFolder(kEnter) {}
  static std::string Read(const std::string &file) { return ReadFile(file); }
  static void Write(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
};
