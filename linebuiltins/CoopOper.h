#pragma once
// Base of the builtins that work on a line's shared state (messages, ACD, shared memory,
// inter-line calls): the argument references and the root program.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "linebuiltins/LineCoop.h"
#include "engine/EngineBuiltins.h"
#include "engine/TagOper.h"
#include "engine/TagTelBasic.h"

class TagCoopOper : public TagOper {
public:
  explicit TagCoopOper(const TagBuiltinContext &ctx)
      : root_(ctx.root), args_(ctx.args), coop_(LineCoopOf(ctx.root)) {}

protected:
  TagVar &A(size_t i) const { return i < args_.size() && args_[i] ? *args_[i] : TagVar::Dummy(); }
  int32_t I(size_t i) const { return A(i).ToInt(); }
  TagLineCoop &Own() const { return *coop_; }
  TagTelBasic *root_;
  std::vector<TagVar *> args_;
  TagLineCoop *coop_;  // made for the root program before any statement binds
};

// Registers T for a keyword; the factory makes sure the root program has its line state.
template <class T>
bool BindCoop(const char *keyword, std::source_location where = std::source_location::current()) {
  return RegisterBuiltin(
      keyword,
      [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
        if (!LineCoopOf(ctx.root))
          ctx.root->SetLineExt(kLineCoopSlot, std::make_unique<TagLineCoop>());
        return std::make_unique<T>(ctx);
      },
      where);
}

// Runs fn(queue) with the queue's lock held: queue q (0..63) of the system set (line < 0) or of
// line `line`. -1 bad queue, -2 line out of range, -3 line without a program.
template <class F>
int32_t OnQueue(TagTelBasic *root, int32_t line, int32_t q, F &&fn) {
  if (q < 0 || q >= kMsgQueues) return -1;
  if (line < 0) {
    TagMsgList &l = SystemQueue(q);
    std::lock_guard<std::mutex> g(l.lock);
    return fn(l);
  }
  return WithLine(root, line, [&](TagLineCoop &c) -> int32_t {
    TagMsgList &l = c.queues[q];
    std::lock_guard<std::mutex> g(l.lock);
    return fn(l);
  });
}

// Whether fields[col] exists in the record and matches value.
inline bool FieldMatches(const TagMsgFields &m, int32_t col, const TagVar &value) {
  return col >= 0 && col < m.count && col < kMsgFieldCount && m.fields[col].Equals(value);
}
