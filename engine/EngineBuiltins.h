#pragma once
// Script-function calls, the engine's own builtins (handlers, Exit, Assert, IsSysQuit) and the
// registry through which builtin families bind their keyword rows.
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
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

private:
  int32_t Refuse(TagTelBasic *f, int32_t code);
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
// Families register at start-up, before any script compiles. A row has one class: a second
// registration is refused (false, and a line on stderr naming the row and both families), so
// two families cannot silently take the same keyword. Returns false for an unknown name or row.
// `where` is the registering source file, listed by `zadiz --keywords`: the line there names the
// row's class.
bool RegisterBuiltin(int row, TagBuiltinFactory factory,
                     std::source_location where = std::source_location::current());
bool RegisterBuiltin(const char *keywordName, TagBuiltinFactory factory,
                     std::source_location where = std::source_location::current());
// Replaces whatever a row has: for a registration that means to take a row over (a test's probe
// standing in for a family's class).
bool OverrideBuiltin(int row, TagBuiltinFactory factory);
bool OverrideBuiltin(const char *keywordName, TagBuiltinFactory factory);
// The factory for a row, or nullptr when its family is not built.
const TagBuiltinFactory *FindBuiltinFactory(int row);
// The family that registered a row ("engine" for the engine's own rows), or nullptr.
const char *BuiltinFamilyOf(int row);
// The source file that registered a row, relative to the source tree (e.g.
// "builtins/StringFamily.cpp"), or nullptr when no family has registered it.
const char *BuiltinSourceOf(int row);

// Names the family whose registrations follow, for messages and the keyword map; the previous
// name comes back when the scope ends. Registrations outside any scope are "unnamed".
class TagBuiltinFamilyScope {
public:
  explicit TagBuiltinFamilyScope(const char *family);
  ~TagBuiltinFamilyScope();
  TagBuiltinFamilyScope(const TagBuiltinFamilyScope &) = delete;
  TagBuiltinFamilyScope &operator=(const TagBuiltinFamilyScope &) = delete;

private:
  const char *previous_;
};

// DLL calls: the statement name(args) for a function declared with DllFunction. The DLL family
// installs this factory; without it such a call does not compile.
void SetDllCallFactory(
    std::function<std::unique_ptr<TagOper>(TagBuiltinContext &ctx, const std::string &name)> f);
std::unique_ptr<TagOper> MakeDllCall(TagBuiltinContext &ctx, const std::string &name,
                                     bool *available);
