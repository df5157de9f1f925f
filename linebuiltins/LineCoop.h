#pragma once
// What a line's program holds for working with other lines and with the system: its 64 message
// queues and the reply queue of inter-line calls, its shared-memory store and its current
// message record. It lives with the line's root program (a per-line extension) and is reached
// from other lines only through the line manager's line table, which keeps the program alive
// for the duration of the access.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "linebuiltins/MsgList.h"
#include "engine/LineExt.h"
#include "engine/TagVar.h"
#include "platform/LineWaker.h"

class TagTelBasic;

constexpr int kMsgQueues = 64;
constexpr int kReplyQueue = 64;  // reserved for inter-line call replies
// The per-line extension slot this state occupies.
constexpr int kLineCoopSlot = LINE_EXT_SLOT_1;

// Keyed store of script values: integer, string and float keys in three maps.
class TagShareMem {
public:
  TagShareMem() = default;
  TagShareMem(const TagShareMem &) = delete;
  TagShareMem &operator=(const TagShareMem &) = delete;
  ~TagShareMem() { Clear(); }

  std::mutex lock;
  // With the lock held: the entry for key (nullptr when absent, or created when create) and the
  // number of entries in the map of the key's kind.
  TagVar *Find(const TagVar &key, bool create, int32_t *mapSize);
  void Clear();

private:
  std::map<int32_t, TagVar> ints_;
  std::map<std::string, TagVar, std::less<>> strs_;
  std::map<double, TagVar> floats_;
};

class TagLineCoop : public TagLineExt {
public:
  TagLineCoop() = default;
  ~TagLineCoop() override = default;
  TagMsgList queues[kMsgQueues + 1];
  TagShareMem share;
  TagMsgFields current;  // touched only by the line's own thread
  // The wake-up path of the line while it waits for an inter-line call's reply: the line that
  // posts the reply wakes it.
  std::atomic<zadiz::LineWaker *> replyWaker{nullptr};

  // Nested programs share their line's state: nothing to put back.
  std::unique_ptr<TagLineExt> Snapshot() const override;
  void Restore(const TagLineExt &) override {}
};

// The extension of the program's line (nullptr for a program made without one).
TagLineCoop *LineCoopOf(TagTelBasic *prog);

// Registers the extension factory. Call once at start-up.
void InstallLineCoop();

// Number of lines of the line manager (0 without one).
int CoopLinesCount();

// Runs fn(coop) with the state of line `line` while that line's program cannot go away.
// Returns fn's result; -2 when line is at or beyond the number of lines, -3 when it has no
// program. `self` is the calling program: its own line is reached without the line table.
template <class F>
int32_t WithLine(TagTelBasic *self, int32_t line, F &&fn);

// The system-wide objects.
TagMsgList &SystemQueue(int q);           // 0..63
TagMsgList &InterLineServerQueue(int q);  // 0..63
TagShareMem &SystemShareMem();

// ---- implementation of the template ----
int32_t WithLineErased(TagTelBasic *self, int32_t line, int32_t (*fn)(void *, TagLineCoop &),
                       void *ctx);

template <class F>
int32_t WithLine(TagTelBasic *self, int32_t line, F &&fn) {
  return WithLineErased(
      self, line,
      [](void *c, TagLineCoop &coop) -> int32_t {
        return (*static_cast<std::remove_reference_t<F> *>(c))(coop);
      },
      const_cast<void *>(static_cast<const void *>(&fn)));
}
