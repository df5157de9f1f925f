#include "engine/Control.h"

#include "engine/TagTelBasic.h"
#include "platform/Platform.h"

int32_t TagIf::Execute() { return kind == 'i' && cond ? cond->Execute() : 0; }

TagOper *TagIf::Next() {
    if (kind != 'i') return successor;  // an else-if is entered only through its if
    if (test && test->Truth()) return thenTarget;
    for (TagIf *e : elseIfs) {
        if (e->cond) e->cond->Execute();
        if (e->test && e->test->Truth()) return e->thenTarget;
    }
    return elseTarget ? elseTarget : successor;
}

TagOper *TagWhile::Next() {
    if (assigned_) return body;
    fresh = true;
    return successor;
}

int32_t TagForWhile::Execute() {
    NoteEntry();
    if (fresh) {
        if (init) init->Execute();
        fresh = false;
    } else if (step) {
        step->Execute();
    }
    int32_t r = cond ? cond->Execute() : 0;
    assigned_ = test ? test->Truth() : false;
    return r;
}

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
            bytes.assign(coll->Bytes());
            count = static_cast<int32_t>(bytes.size());
        } else if (m && m->denseOk && m->Size() == m->dense.size()) {
            // Only consecutive integer keys: the key list is the range itself.
            rangeMode = true;
            rangeBase = m->denseBase;
            count = static_cast<int32_t>(m->dense.size());
        } else if (coll->Type() == VT_MAP) {
            count = coll->Keys(keys);
        } else {
            count = -1;
            r = -1;
        }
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
            switch (k.kind) {
            case 1: var->SetStr(k.skey); break;
            case 3: var->SetFloat(k.fkey); break;
            default: var->SetInt(k.ikey); break;
            }
        }
        assigned_ = true;
    }
    ++pos;
    return r;
}

TagOper *TagSwitch::Next() {
    for (auto &c : cases)
        if (c.first->Equals(*value)) return c.second;
    return defaultTarget ? defaultTarget : successor;
}

TagOper *TagEnd::Next() {
    if (opener) {
        if (opener->kind == 'w') return opener;
        return opener->successor;
    }
    return successor;
}

TagOper *TagBreak::Next() {
    auto *loop = static_cast<TagWhile *>(match);
    if (!loop) return successor;
    loop->fresh = true;
    return loop->successor;
}

int32_t TagReturn::Execute() {
    if (value) owner->SetRetVal(*value);
    return owner->RetVal().ToInt();
}

// ---------------------------------------------------------------------------------------------
// Timers

void TagSysTimers::Register(TagVar *func, TagTelBasic *prog) {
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
    active_ = 0;
    for (auto &t : timers_) active_ += t.second->active ? 1 : 0;
}

int TagSysTimers::Start(const std::string &name, int32_t intervalMs) {
    TagTimer *t = Find(name);
    if (!t) return -1;
    t->active = true;
    t->interval = intervalMs;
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
        if (int64_t(uint32_t(now - t.last)) >= int64_t(t.interval)) {
            t.call->Execute();
            t.last = GetTickCount32();
        }
    }
    busy_ = false;
}

int32_t TagStartTimer::Execute() {
    TagVar f;
    f.SetFloat(seconds->ToFloat() * 1000.0);
    const int32_t ms = f.ToInt();
    if (func->Type() != VT_FUNC) return -1;
    return root->Timers().Start(func->Name(), ms);
}

int32_t TagStopTimer::Execute() {
    if (func->Type() == VT_INT && func->IntSlot() == 0) {
        root->Timers().StopAll();
        return 0;
    }
    return root->Timers().Stop(func->Name());
}
