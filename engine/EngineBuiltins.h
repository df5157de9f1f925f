#pragma once
// Script-function calls, the engine's own builtins (handlers, Exit, Assert, IsSysQuit) and the
// registry through which builtin families bind their keyword rows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TagOper.h"
#include "engine/TagVar.h"

class TagTelBasic;

// Call of a script function (kind 'R'): arguments are passed by value-result.
class TagCall : public TagOper {
public:
  TagVar *func = nullptr;
  TagTelBasic *caller = nullptr;
  std::vector<TagVar *> args;
  int32_t Execute() override;
};

// Close() and OnDisconn(): the disconnect handler's first statement.
class TagClose : public TagOper {
public:
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};

class TagOnSysQuit : public TagOper {
public:
  TagTelBasic *owner = nullptr;
  int32_t Execute() override;
};

class TagIsSysQuit : public TagOper {
public:
  TagVar *out = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};

class TagExit : public TagOper {
public:
  TagVar *value = nullptr;
  int32_t Execute() override;
};

class TagAssert : public TagOper {
public:
  TagVar *value = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};

// Value builtins (kind 'v') hand their result here: it goes to the statement's target, or to
// target[index] (created if missing); nothing happens without a target.
inline void StoreResult(TagOper *op, const TagVar &value) {
  if (!op->target) return;
  (op->targetIndex ? op->target->Element(*op->targetIndex) : *op->target).CopyFrom(value);
}

// ---- Builtin registry ------------------------------------------------------------------------
// What a family's factory receives for one recognised builtin statement.
struct TagBuiltinContext {
  TagTelBasic *prog = nullptr;  // program the statement is compiled in
  TagTelBasic *root = nullptr;  // program whose line resources the builtin uses
  int row = -1;                 // keyword row
  std::vector<TagVar *> args;   // argument references in order (count already checked)
  int srcLine = 0;
  std::string statement;  // statement text (for messages)
  std::string error;      // set by a factory that refuses the statement
};

// Builds the operation for one statement, or returns nullptr after setting ctx.error (the text
// is logged as a compile error with the statement as detail).
using TagBuiltinFactory = std::function<std::unique_ptr<TagOper>(TagBuiltinContext &ctx)>;

// Registers the class for a keyword row (by row index or by keyword name such as "Play(").
// Families register at start-up, before any script compiles; a later registration replaces an
// earlier one. Returns false for an unknown name or row.
bool RegisterBuiltin(int row, TagBuiltinFactory factory);
bool RegisterBuiltin(const char *keywordName, TagBuiltinFactory factory);
// The factory for a row, or nullptr when its family is not built.
const TagBuiltinFactory *FindBuiltinFactory(int row);

// DLL calls: the statement name(args) for a function declared with DllFunction. The DLL family
// installs this factory; without it such a call does not compile.
void SetDllCallFactory(
    std::function<std::unique_ptr<TagOper>(TagBuiltinContext &ctx, const std::string &name)> f);
std::unique_ptr<TagOper> MakeDllCall(TagBuiltinContext &ctx, const std::string &name,
                                     bool *available);
