#pragma once
// What a line's program holds open through the file and plug-in builtins: its text files and its
// loaded plug-in libraries. It lives with the root program (a per-line extension), is touched
// only by the line's own thread, and closes everything when the program goes away. Nested
// programs share it with their line.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "engine/EngineBuiltins.h"
#include "engine/LineExt.h"
#include "engine/TagOper.h"
#include "engine/TagTelBasic.h"

// The per-line extension slot this state occupies.
constexpr int kScriptFilesSlot = LINE_EXT_SLOT_3;

// The files a line's script has open: handles 0, 1, 2, ... never reused while the table lives.
struct TTextFileSet {
  struct Closer {
    void operator()(std::FILE *f) const {
      if (f) std::fclose(f);
    }
  };
  std::map<int32_t, std::unique_ptr<std::FILE, Closer>> files;
  int32_t counter = 0;
  std::FILE *Find(int32_t hd) const {
    auto it = files.find(hd);
    return it == files.end() ? nullptr : it->second.get();
  }
};

struct TagDllName;
constexpr int kDllSlots = 50;

class TagScriptFiles : public TagLineExt {
public:
  TagScriptFiles() = default;
  ~TagScriptFiles() override;
  TTextFileSet files;
  // Plug-ins this script loaded (shared with other lines through the process-wide registry).
  TagDllName *dlls[kDllSlots] = {};

  // Nested programs share their line's files: nothing to put back.
  std::unique_ptr<TagLineExt> Snapshot() const override;
  void Restore(const TagLineExt &) override {}
};

// Releases every plug-in slot of a line (DllBuiltins.cpp).
void ReleaseDllSlots(TagScriptFiles &files);

// The extension of the program's line, made on first use.
TagScriptFiles &ScriptFilesOf(TagTelBasic &root);

// Base of the file and plug-in builtins: the argument references and the line's open files.
class TagFilesOper : public TagOper {
public:
  explicit TagFilesOper(const TagBuiltinContext &ctx)
      : root_(ctx.root), args_(ctx.args), own_(&ScriptFilesOf(*ctx.root)) {}

protected:
  TagVar &A(size_t i) const { return i < args_.size() && args_[i] ? *args_[i] : TagVar::Dummy(); }
  int32_t I(size_t i) const { return A(i).ToInt(); }
  TagScriptFiles &Own() const { return *own_; }
  TagTelBasic *root_;
  std::vector<TagVar *> args_;
  TagScriptFiles *own_;  // made for the root program when the statement binds
};

// Registers T for a keyword.
template <class T>
bool BindFiles(const char *keyword) {
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx);
  });
}
