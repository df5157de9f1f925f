/*
 * Holds the per-line cooperation state and its routing: a three-map shared store, the factory that
 * gives each line's root program a TagLineCoop, process-wide queues and store, and WithLineErased.
 * WithLineErased serves the caller's own line directly when no line manager exists, and otherwise
 * runs the callback through the manager's line table.
 */
#include "linebuiltins/LineCoop.h"

#include "engine/TagTelBasic.h"
#include "runtime/TelDrive.h"

namespace {

// Empty snapshot: nested programs restore nothing because they share their line's queues and
// store.
class TagLineCoopSnapshot : public TagLineExt {
public:
  std::unique_ptr<TagLineExt> Snapshot() const override {
    return std::make_unique<TagLineCoopSnapshot>();
  }
  void Restore(const TagLineExt &) override {}
};

}  // namespace

TagVar *TagShareMem::Find(const TagVar &key, bool create, int32_t *mapSize) {
  TagVar *found = nullptr;
  // Looks up k in the map for the key's kind, inserting a NULL value only when create is set;
  // *mapSize is written on every call, so the pointer must not be null.
  auto pick = [&](auto &map, const auto &k) {
    auto it = map.find(k);
    if (it != map.end())
      found = &it->second;
    else if (create)
      found = &map.emplace(k, TagVar()).first->second;
    *mapSize = static_cast<int32_t>(map.size());
  };
  switch (key.Type()) {
    case VT_STR: pick(strs_, std::string(key.Bytes())); break;
    case VT_FLOAT: pick(floats_, key.FloatSlot()); break;
    default: pick(ints_, key.IntSlot()); break;
  }
  return found;
}

void TagShareMem::Clear() {
  // Values are set to NULL before the maps drop them, as TagMsgFields does, since destroying a
  // value does not release its dictionary references.
  for (auto &e : ints_) e.second.SetNull();
  for (auto &e : strs_) e.second.SetNull();
  for (auto &e : floats_) e.second.SetNull();
  ints_.clear();
  strs_.clear();
  floats_.clear();
}

std::unique_ptr<TagLineExt> TagLineCoop::Snapshot() const {
  return std::make_unique<TagLineCoopSnapshot>();
}

TagLineCoop *LineCoopOf(TagTelBasic *prog) {
  return prog ? static_cast<TagLineCoop *>(prog->GetLineExt(kLineCoopSlot)) : nullptr;
}

void InstallLineCoop() {
  RegisterLineExtFactory(kLineCoopSlot, [](TagTelBasic &) -> std::unique_ptr<TagLineExt> {
    return std::make_unique<TagLineCoop>();
  });
}

int CoopLinesCount() {
  TagTelDrive *drive = GetTelDrive();
  return drive ? drive->LinesCount() : 0;
}

int32_t WithLineErased(TagTelBasic *self, int32_t line, int32_t (*fn)(void *, TagLineCoop &),
                       void *ctx) {
  TagTelDrive *drive = GetTelDrive();
  TagTelBasic *root = self ? self->Root() : nullptr;
  // A program running without the line manager (tests, tools) reaches only its own line.
  if (!drive) {
    if (!root || line != root->LineNo()) return line > (root ? root->LineNo() : -1) ? -2 : -3;
    TagLineCoop *own = LineCoopOf(root);
    return own ? fn(ctx, *own) : -3;
  }
  if (line >= drive->LinesCount()) return -2;
  // One pointer captured: the call through the line table allocates nothing.
  struct Call {
    int32_t (*fn)(void *, TagLineCoop &);
    void *ctx;
    int32_t result;
  } call{fn, ctx, -3};
  drive->WithProgram(line, [c = &call](TagTelBasic *p) {
    TagLineCoop *coop = LineCoopOf(p);
    if (coop) c->result = c->fn(c->ctx, *coop);
  });
  return call.result;
}

TagMsgList &SystemQueue(int q) {
  static TagMsgList queues[kMsgQueues];
  return queues[q];
}

TagMsgList &InterLineServerQueue(int q) {
  static TagMsgList queues[kMsgQueues];
  return queues[q];
}

TagShareMem &SystemShareMem() {
  static TagShareMem store;
  return store;
}
