#pragma once
// Per-line state that builtin families attach to a line's program without the engine knowing
// them (the voice settings, for example). A family registers a factory for its slot at start-up;
// every root program (a line's own program, not a script function or a nested RunZss program)
// creates one extension per registered slot when it is constructed and destroys it with itself.
// RunZss takes a snapshot of every extension before the nested program runs and restores it
// afterwards, so a nested script cannot change the caller's per-line settings.
#include <functional>
#include <memory>

class TagTelBasic;

class TagLineExt {
public:
  virtual ~TagLineExt() = default;
  // A copy of the current state, for Restore.
  virtual std::unique_ptr<TagLineExt> Snapshot() const = 0;
  // Puts back the state of a snapshot this very extension made.
  virtual void Restore(const TagLineExt &snapshot) = 0;
};

enum TagLineExtSlot : int {
  LINE_EXT_VOICE = 0,  // voice settings (sound directories, language, barge-in, end key ...)
  LINE_EXT_SLOT_1 = 1,
  LINE_EXT_SLOT_2 = 2,
  LINE_EXT_SLOT_3 = 3,
  LINE_EXT_DB = 4,  // database handles and the last database error
  LINE_EXT_SLOTS = 5,
};

// Makes a slot's extension for a new root program (called on the thread that builds the
// program, before its script compiles). May return nullptr (no extension for this program).
using TagLineExtFactory = std::function<std::unique_ptr<TagLineExt>(TagTelBasic &root)>;

// Registers (or replaces, or with an empty function removes) the factory of a slot. Call at
// start-up before lines compile. Returns false for a slot out of range.
bool RegisterLineExtFactory(int slot, TagLineExtFactory factory);

// Used by the program's constructor: the extension of every registered slot.
void CreateLineExts(TagTelBasic &root, std::unique_ptr<TagLineExt> (&out)[LINE_EXT_SLOTS]);
