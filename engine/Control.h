#pragma once
// Control statements (their Next() picks the following statement) and the script timers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineBuiltins.h"
#include "engine/Expression.h"
#include "engine/TagOper.h"
#include "engine/TagVar.h"

class TagTelBasic;

class TagIf : public TagOper {
public:
  std::unique_ptr<TagExpre> cond;
  TagVar *test = nullptr;  // the condition's result (_tempVal)
  TagOper *thenTarget = nullptr;
  TagOper *elseTarget = nullptr;
  std::vector<TagIf *> elseIfs;
  TagIf *parent = nullptr;  // set for an else-if
  // Defined here so that the run loops inline them for the statements they run directly.
  int32_t Execute() override { return kind == 'i' && cond ? cond->RunSteps() : 0; }
  TagOper *Next() override {
    if (kind != 'i') return successor;  // an else-if is entered only through its if
    if (test && test->Truth()) return thenTarget;
    return ElseNext();
  }

private:
  TagOper *ElseNext();
};

class TagWhile : public TagOper {
public:
  TagOper *body = nullptr;
  bool fresh = true;
  TagOper *Next() override {
    if (assigned_) return body;
    fresh = true;
    return successor;
  }

protected:
  bool assigned_ = false;  // the last Execute decided to enter the body
  void NoteEntry() {
    if (!previous || previous->index < index) fresh = true;
  }
};

class TagForWhile : public TagWhile {
public:
  std::unique_ptr<TagExpre> cond;
  TagVar *test = nullptr;
  std::unique_ptr<TagOper> init;
  std::unique_ptr<TagOper> step;
  // A loop over an integer counter (SealCountedLoop): the condition is `counter < bound` (or
  // <=, >, >=, !=) and the step, when it has that shape, `counter = counter + delta` (or -).
  // While counter, bound and delta hold integers, step and condition run here on the integer
  // slots; anything else, a counter the body turned into a string for one, goes the general way.
  TagVar *counter = nullptr;
  TagVar *bound = nullptr;
  TagVar *delta = nullptr;  // nullptr: the step (if any) has another shape
  uint8_t cmp = IOP_NONE;
  bool down = false;  // the step subtracts delta
  void SealCountedLoop();
  // Defined here so that the run loops inline it.
  ZADIZ_HOT_INLINE int32_t Run() {
    NoteEntry();
    if (fresh) {
      if (init) init->Execute();
      fresh = false;
    } else if (step) {
      if (delta && counter->Type() == VT_INT && delta->Type() == VT_INT) {
        const uint32_t c = uint32_t(counter->IntSlot()), d = uint32_t(delta->IntSlot());
        counter->SetInt(int32_t(down ? c - d : c + d));  // wraps, as the general step does
      } else {
        step->Execute();
      }
    }
    if (cmp != IOP_NONE && counter->Type() == VT_INT && bound->Type() == VT_INT) {
      const int32_t a = counter->IntSlot(), b = bound->IntSlot();
      bool t;
      switch (cmp) {
        case IOP_LT: t = a < b; break;
        case IOP_LE: t = a <= b; break;
        case IOP_GT: t = a > b; break;
        case IOP_GE: t = a >= b; break;
        default: t = a != b; break;
      }
      test->SetInt(t);
      assigned_ = test->Truth();
      return 1;  // the condition's one step
    }
    const int32_t r = cond ? cond->RunSteps() : 0;
    assigned_ = test && test->Truth();
    return r;
  }
  int32_t Execute() final { return Run(); }
};

class TagForIn : public TagWhile {
public:
  TagVar *var = nullptr;
  TagVar *coll = nullptr;
  bool stringMode = false;
  int32_t count = -1;
  int32_t pos = 0;
  std::vector<TagVarP> keys;
  bool rangeMode = false;  // array-like dictionary: the keys are rangeBase, rangeBase + 1, ...
  int32_t rangeBase = 0;
  std::string bytes;  // the string being walked, taken at the fresh entry
  int32_t Execute() override;
};

class TagSwitch : public TagOper {
public:
  TagVar *value = nullptr;
  std::vector<std::pair<TagVar *, TagOper *>> cases;
  TagOper *defaultTarget = nullptr;
  int32_t Execute() override { return 0; }
  TagOper *Next() override;
};

// '{', case and default.
class TagNull : public TagOper {
public:
  TagVar *caseValue = nullptr;  // case only
  int32_t Execute() override { return 0; }
};
using TagCase = TagNull;

class TagEnd : public TagOper {
public:
  int32_t Execute() override { return 0; }
  TagOper *Next() override;
};

class TagBreak : public TagOper {
public:
  int32_t Execute() override { return 0; }
  TagOper *Next() override;
};

class TagContinue : public TagOper {
public:
  int32_t Execute() override { return 0; }
  TagOper *Next() override { return match; }
};

class TagReturn : public TagOper {
public:
  TagVar *value = nullptr;
  TagTelBasic *owner = nullptr;
  int32_t Execute() override;
  TagOper *Next() override { return nullptr; }
};

// Readies a compiled program's statements for running: seals their operator steps and sets
// their skip links (TagOper::skipTo).
void PrepareForRun(TagTelBasic &prog);

class TagTimer {
public:
  uint32_t last = 0;
  int32_t interval = 1000;
  bool active = false;
  std::unique_ptr<TagCall> call;
  TagTelBasic *prog = nullptr;
};

class TagSysTimers {
public:
  // Called after every executed statement; cheap when no timer is active.
  void Tick() {
    if (active_ > 0 && !busy_) Fire();
  }
  void Register(TagVar *func, TagTelBasic *prog);
  TagTimer *Find(const std::string &name);
  int Start(const std::string &name, int32_t intervalMs);
  int Stop(const std::string &name);
  void StopAll();
  size_t Size() const { return timers_.size(); }

private:
  void Fire();
  void Recount();
  std::map<std::string, std::unique_ptr<TagTimer>> timers_;
  bool busy_ = false;
  int active_ = 0;
};

class TagStartTimer : public TagOper {
public:
  TagVar *func = nullptr;
  TagVar *seconds = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};

class TagStopTimer : public TagOper {
public:
  TagVar *func = nullptr;
  TagTelBasic *root = nullptr;
  int32_t Execute() override;
};
