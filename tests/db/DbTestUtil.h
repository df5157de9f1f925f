#pragma once
// Running a script once on the real compiler and run loop with the database family (and the
// lines family, for GetSysInfoVal) registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "builtins/LinesFamily.h"
#include "db/DbFamily.h"
#include "engine/EngineHooks.h"
#include "tests/engine/EngineTestUtil.h"

inline void RegisterDbTestFamilies() {
  static const bool once = [] {
    EXPECT_EQ(zadiz::db::RegisterDbFamily(), 9);
    RegisterLinesFamily();
    return true;
  }();
  (void)once;
}

inline std::unique_ptr<TestProgram> RunDbScript(const TempDir &dir, const std::string &text) {
  RegisterDbTestFamilies();
  return RunOnce(dir, text);
}

inline void ExpectVars(TestProgram &t,
                       std::initializer_list<std::pair<const char *, std::string>> wants) {
  for (const auto &[name, text] : wants) EXPECT_EQ(t.Text(name), text) << name;
}
