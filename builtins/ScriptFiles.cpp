/*
 * Creates a line's file and plug-in state on first use and ties its lifetime to the root program.
 * The destructor body releases the plug-in slots first; the member file table is destroyed
 * afterwards, and its Closer closes every file still open.
 */
#include "builtins/ScriptFiles.h"

namespace {

class TagScriptFilesSnapshot : public TagLineExt {
public:
  std::unique_ptr<TagLineExt> Snapshot() const override {
    return std::make_unique<TagScriptFilesSnapshot>();
  }
  void Restore(const TagLineExt &) override {}
};

}  // namespace

TagScriptFiles::~TagScriptFiles() { ReleaseDllSlots(*this); }

std::unique_ptr<TagLineExt> TagScriptFiles::Snapshot() const {
  return std::make_unique<TagScriptFilesSnapshot>();
}

TagScriptFiles &ScriptFilesOf(TagTelBasic &root) {
  auto *own = static_cast<TagScriptFiles *>(root.GetLineExt(kScriptFilesSlot));
  if (!own) {
    auto made = std::make_unique<TagScriptFiles>();
    own = made.get();
    root.SetLineExt(kScriptFilesSlot, std::move(made));
  }
  return *own;
}
