#pragma once
// Script text compiled and run on the fly, on the line's own thread: Eval (an expression held in
// a string), RunLine (one statement held in a string), RunZss (another script file run as a
// nested program to its end) and SetRunZssEnvt (whether a nested program starts with copies of
// the caller's variables). The engine registers them itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/EngineBuiltins.h"
#include "engine/TagOper.h"

class TagVar;
class TagTelBasic;

// The result of RunLine and RunZss when the text or file did not compile.
constexpr int32_t kNotCompiled = -999;
// RunZss programs running inside one another on one line at most; a deeper RunZss gives
// kNotCompiled (a script that runs itself would otherwise exhaust the line thread's stack).
constexpr int kMaxNestDepth = 16;

class TagEval : public TagOper {
public:
  TagVar *text = nullptr;
  int32_t Execute() override;
};

class TagRunLine : public TagOper {
public:
  TagVar *text = nullptr;
  TagTelBasic *main = nullptr;
  int32_t Execute() override;
};

class TagRunZss : public TagOper {
public:
  TagVar *path = nullptr;
  int32_t Execute() override;
};

class TagSetRunZssEnvt : public TagOper {
public:
  TagVar *flag = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};

// Installs the factories of the four rows into the registry's row table.
void AddNestedBuiltinRows(std::vector<TagBuiltinFactory> &rows);
