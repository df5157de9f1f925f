/*
 * Carries out the control statements of a compiled program and prepares that program to run.
 * If/else-if chains, switches, closing braces and breaks pick the statement to run next, while
 * for-in loops walk strings and maps. PrepareForRun seals every statement's operator steps, spots
 * counted loops and links runs of brace statements straight to the statement after them. Timers
 * are keyed by function name: each is registered once and then started, stopped and fired by
 * polling against the 32-bit tick count.
 */
#include "engine/Control.h"

#include "engine/TagTelBasic.h"
#include "platform/Platform.h"

#include <unordered_map>
#include <vector>

// Runs each else-if's condition in order and jumps to the body of the first one whose test is
// true; if none is, it goes to the else branch, or past the chain when there is none.
TagOper *TagIf::ElseNext() {
  for (TagIf *e : elseIfs) {
    if (e->cond) e->cond->Execute();
    if (e->test && e->test->Truth()) return e->thenTarget;
  }
  return elseTarget ? elseTarget : successor;
}

// On its first run (fresh) it takes a snapshot of the collection; each later run assigns the item
// at pos and reports through assigned_ whether one was left.
int32_t TagForIn::Execute() {
  NoteEntry();
  int32_t r = 0;
  if (fresh) {
    fresh = false;
    pos = 0;
    stringMode = false;
    rangeMode = false;
    keys.clear();
    bytes.clear();
    TagMapItem *m = coll->Type() == VT_MAP ? coll->MapItem() : nullptr;
    if (coll->Type() == VT_STR) {
      stringMode = true;
      // The bytes are copied, so changes to the string inside the loop do not affect the loop;
      // each pass assigns a one-byte string.
      bytes.assign(coll->Bytes());
      count = static_cast<int32_t>(bytes.size());
    } else if (m && m->denseOk && m->Size() == m->dense.size()) {
      // Only consecutive integer keys: the key list is the range itself.
      rangeMode = true;
      // For example, denseBase 5 with three dense entries yields 5, 6, 7.
      rangeBase = m->denseBase;
      count = static_cast<int32_t>(m->dense.size());
    } else if (coll->Type() == VT_MAP) {
      count = coll->Keys(keys);
    } else {
      count = -1;
      r = -1;
    }
    // An empty collection gets count -1, so even the first pass (pos 0) assigns nothing and
    // assigned_ stays false.
    if (count <= 0) count = -1;
  }
  assigned_ = false;
  if (pos < count) {
    if (stringMode) {
      var->SetStrN(&bytes[size_t(pos)], 1);
    } else if (rangeMode) {
      var->SetInt(int32_t(int64_t(rangeBase) + pos));
    } else {
      const TagVarP &k = keys[size_t(pos)];
      // Key kind 1 is a string and 3 is a float; every other kind is treated as an integer.
      switch (k.kind) {
        case 1: var->SetStr(k.skey); break;
        case 3: var->SetFloat(k.fkey); break;
        default: var->SetInt(k.ikey); break;
      }
    }
    assigned_ = true;
  }
  // pos moves on even past the end; the loop starts over only after fresh is set again.
  ++pos;
  return r;
}

// Cases are tried in declaration order, so when two cases have equal values the first one wins.
TagOper *TagSwitch::Next() {
  for (auto &c : cases)
    if (c.first->Equals(*value)) return c.second;
  return defaultTarget ? defaultTarget : successor;
}

TagOper *TagEnd::Next() {
  if (opener) {
    // A closing brace whose opener is a 'w' statement goes back to that statement so it can test
    // again; any other opener carries on past its block.
    if (opener->kind == 'w') return opener;
    return opener->successor;
  }
  return successor;
}

TagOper *TagBreak::Next() {
  auto *loop = static_cast<TagWhile *>(match);
  if (!loop) return successor;
  // Setting fresh makes the loop start over the next time it is reached, rather than continuing
  // from its old position.
  loop->fresh = true;
  return loop->successor;
}

// Recognises a condition made of one step that writes test from an unindexed, non-constant left
// operand compared with a bound. For example, i < n with step i = i + 1 yields counter i, bound n,
// cmp IOP_LT, delta 1 and down false. If the match fails, the fields keep the cleared values set
// here.
void TagForWhile::SealCountedLoop() {
  counter = bound = delta = nullptr;
  cmp = IOP_NONE;
  down = false;
  if (!cond || cond->steps.size() != 1 || !test) return;
  const TagCalcStep &c = cond->steps[0];
  if (c.dst != test || c.dstIndex || !c.left || !c.right || c.left->IsConst()) return;
  switch (c.op) {
    case OP_LT: cmp = IOP_LT; break;
    case OP_LE: cmp = IOP_LE; break;
    case OP_GT: cmp = IOP_GT; break;
    case OP_GE: cmp = IOP_GE; break;
    case OP_NE: cmp = IOP_NE; break;
    default: return;
  }
  counter = c.left;
  bound = c.right;
  // The step: counter = counter + delta or counter = counter - delta.
  auto *s = dynamic_cast<const TagCalculate *>(step.get());
  // The step counts only if it has no pre-operations and writes the same unindexed counter it
  // reads; otherwise delta stays null.
  if (s && s->pre.empty() && s->dst == counter && !s->dstIndex && s->left == counter && s->right &&
      (s->op == OP_ADD || s->op == OP_SUB)) {
    delta = s->right;
    down = s->op == OP_SUB;
  }
}

// ---------------------------------------------------------------------------------------------
// Preparing a compiled program: sealed operator steps and skip links

namespace {

// The statement a '{', '}', case, default or else always goes on to (the same as its Next()).
TagOper *FixedNext(const TagOper *op) {
  // Follows the same rule as TagEnd::Next, so a skip link lands where running the brace itself
  // would lead.
  if (op->fast == kFastClose && op->opener)
    return op->opener->kind == 'w' ? op->opener : op->opener->successor;
  return op->successor;
}

// Only operands and indexes count here; a step's destination is not a read.
bool StepsRead(const std::vector<TagCalcStep> &steps, const TagVar *v) {
  for (const TagCalcStep &s : steps)
    if (s.left == v || s.right == v || s.dstIndex == v) return true;
  return false;
}

bool MayRead(const TagOper *op, const TagVar *v);

// The statement's own operands, without its pre-operations.
bool OperandsRead(const TagOper *op, const TagVar *v) {
  if (op->targetIndex == v) return true;
  if (auto *c = dynamic_cast<const TagCalculate *>(op))
    return c->left == v || c->right == v || c->dstIndex == v;
  if (auto *e = dynamic_cast<const TagExpre *>(op)) return StepsRead(e->steps, v);
  if (auto *w = dynamic_cast<const TagForWhile *>(op))
    return (w->cond && StepsRead(w->cond->steps, v)) || MayRead(w->init.get(), v) ||
           MayRead(w->step.get(), v);
  if (auto *i = dynamic_cast<const TagIf *>(op)) {
    if (i->cond && StepsRead(i->cond->steps, v)) return true;
    for (const TagIf *e : i->elseIfs)
      if (e->cond && StepsRead(e->cond->steps, v)) return true;
    return false;
  }
  if (auto *s = dynamic_cast<const TagSwitch *>(op)) {
    if (s->value == v) return true;
    for (auto &c : s->cases)
      if (c.first == v) return true;
    return false;
  }
  if (auto *c = dynamic_cast<const TagCall *>(op)) {
    if (c->func == v) return true;
    for (const TagVar *a : c->args)
      if (a == v) return true;
    return false;
  }
  if (auto *r = dynamic_cast<const TagReturn *>(op)) return r->value == v;
  // Any statement kind not listed is assumed to read v.
  return true;
}

// Whether a statement may read `v` when executed (true when it cannot be told).
bool MayRead(const TagOper *op, const TagVar *v) {
  if (!op) return false;
  for (const auto &p : op->pre)
    if (MayRead(p.get(), v)) return true;
  return OperandsRead(op, v);
}

// Whether executing the statement always replaces _retVal, whatever it held.
bool OverwritesRetVal(const TagOper *op) {
  if (op->fast >= kFastCalc) return true;  // the run loop sets _retVal from the result
  // A kind 'R' statement counts only when it is a TagCall.
  if (op->kind == 'R')
    return dynamic_cast<const TagCall *>(op) != nullptr;  // a script-function call
  if (op->kind == 'r') {
    auto *r = dynamic_cast<const TagReturn *>(op);
    return r && r->value;
  }
  return false;
}

// Seals the operator steps a statement runs.
void SealSteps(TagOper *op) {
  if (!op) return;
  for (auto &p : op->pre) SealSteps(p.get());
  if (auto *c = dynamic_cast<TagCalculate *>(op))
    c->Seal();
  else if (auto *e = dynamic_cast<TagExpre *>(op))
    e->Seal();
  else if (auto *w = dynamic_cast<TagForWhile *>(op)) {
    if (w->cond) w->cond->Seal();
    SealSteps(w->init.get());
    SealSteps(w->step.get());
    w->SealCountedLoop();
  } else if (auto *i = dynamic_cast<TagIf *>(op)) {
    if (i->cond) i->cond->Seal();
  }
}

}  // namespace

// Seals every statement before any links are made. Then, for each brace statement, it follows the
// chain of do-nothing statements to the first real one and links skipTo to it. The link is made
// only if that statement replaces _retVal and reads neither this program's nor the main program's
// RetVal beforehand.
void PrepareForRun(TagTelBasic &prog) {
  for (int i = 0; i < prog.StatementCount(); ++i) SealSteps(prog.Statement(i));
  const TagVar *retVal = &prog.RetVal();
  const TagVar *mainRetVal = &prog.Main()->RetVal();
  const int n = prog.StatementCount();
  // Where each do-nothing statement's run of do-nothing statements ends (nullptr: nowhere, or
  // a loop of them). Remembered per statement, so that a run of k closing braces costs k steps
  // in all instead of k * k: deep nesting must prepare in linear time.
  std::unordered_map<const TagOper *, TagOper *> ends;
  std::vector<const TagOper *> path;
  auto doesNothing = [](const TagOper *op) {
    return op->fast == kFastOpen || op->fast == kFastClose;
  };
  auto runEnd = [&](TagOper *op) -> TagOper * {
    path.clear();
    TagOper *to = op;
    while (to && doesNothing(to)) {
      auto it = ends.find(to);
      if (it != ends.end()) {
        to = it->second;
        break;
      }
      ends.emplace(to, nullptr);  // a loop back to here ends nowhere
      path.push_back(to);
      to = FixedNext(to);
    }
    for (const TagOper *p : path) ends[p] = to;
    return to;
  };
  for (int i = 0; i < n; ++i) {
    TagOper *op = prog.Statement(i);
    // skipTo is cleared first, so running the preparation again drops links that no longer hold.
    op->skipTo = nullptr;
    if (!doesNothing(op)) continue;
    // Follow the do-nothing statements; the first other one must replace _retVal without
    // reading it first.
    TagOper *to = runEnd(FixedNext(op));
    if (!to || !OverwritesRetVal(to) || MayRead(to, retVal) || MayRead(to, mainRetVal)) continue;
    op->skipTo = to;
  }
}

int32_t TagReturn::Execute() {
  if (value) owner->SetRetVal(*value);
  // Without a value, the owner's current return value is kept and its integer form is returned.
  return owner->RetVal().ToInt();
}

// ---------------------------------------------------------------------------------------------
// Timers

void TagSysTimers::Register(TagVar *func, TagTelBasic *prog) {
  // Names that are already registered are ignored, so the first registration is kept.
  if (!func || func->Type() != VT_FUNC || !func->Function()) return;
  if (timers_.count(func->Name())) return;
  auto t = std::make_unique<TagTimer>();
  t->prog = prog;
  t->call = std::make_unique<TagCall>();
  t->call->func = func;
  t->call->caller = prog;
  t->call->kind = 'R';
  t->call->prog = prog;
  t->call->text = "StartTimer(" + func->Name() + ")";
  timers_.emplace(func->Name(), std::move(t));
}

TagTimer *TagSysTimers::Find(const std::string &name) {
  auto it = timers_.find(name);
  return it == timers_.end() ? nullptr : it->second.get();
}

void TagSysTimers::Recount() {
  // active_ is rebuilt from all the timers, not adjusted, so it stays right after repeated starts
  // or stops.
  active_ = 0;
  for (auto &t : timers_) active_ += t.second->active ? 1 : 0;
}

int TagSysTimers::Start(const std::string &name, int32_t intervalMs) {
  TagTimer *t = Find(name);
  if (!t) return -1;
  t->active = true;
  t->interval = intervalMs;
  // last starts at the moment of starting, so the first call comes one full interval later.
  t->last = GetTickCount32();
  Recount();
  return 0;
}

int TagSysTimers::Stop(const std::string &name) {
  TagTimer *t = Find(name);
  if (!t) return -1;
  t->active = false;
  Recount();
  return 0;
}

void TagSysTimers::StopAll() {
  for (auto &t : timers_) t.second->active = false;
  active_ = 0;
}

void TagSysTimers::Fire() {
  busy_ = true;
  for (auto &e : timers_) {
    TagTimer &t = *e.second;
    if (!t.active) continue;
    uint32_t now = GetTickCount32();
    // The unsigned subtraction copes with the tick counter wrapping: last 0xFFFFFFF0 and now 0x10
    // give 32 ms elapsed.
    if (int64_t(uint32_t(now - t.last)) >= int64_t(t.interval)) {
      t.call->Execute();
      // The next interval is measured from the end of the call, so time spent in the call does not
      // build up.
      t.last = GetTickCount32();
    }
  }
  busy_ = false;
}

int32_t TagStartTimer::Execute() {
  TagVar f;
  // Seconds become milliseconds through TagVar's conversion, for example 1.5 becomes 1500.
  f.SetFloat(seconds->ToFloat() * 1000.0);
  const int32_t ms = f.ToInt();
  if (func->Type() != VT_FUNC) return -1;
  return root->Timers().Start(func->Name(), ms);
}

int32_t TagStopTimer::Execute() {
  // An integer 0 given as the function stops all timers.
  if (func->Type() == VT_INT && func->IntSlot() == 0) {
    root->Timers().StopAll();
    return 0;
  }
  return root->Timers().Stop(func->Name());
}
