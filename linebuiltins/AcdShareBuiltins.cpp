// ACD lists, shared-memory stores and inter-line calls: further ways for lines to cooperate,
// built on the message queue and on keyed stores.
#include "linebuiltins/AcdShareBuiltins.h"

#include <map>
#include <string>

#include "linebuiltins/CoopOper.h"
#include "platform/Platform.h"

namespace {

// ---- ACD list -----------------------------------------------------------------------------

struct TagAcdGroupNode {
  // The group's pending messages. In every use shown, its lock is taken only while the list's lock
  // is already held.
  TagMsgList queue;
  // Tick of the group's last send or service. AcdListRead serves the group whose tick is oldest
  // and strictly earlier than now.
  uint32_t serviceTick = 0;
  // Line number that last read or took from the group, or -1 until one has. AcdListRead passes
  // over groups owned by another line.
  int32_t owner = -1;
};

// Lock order: the list's lock, then a group queue's lock.
struct TagAcdList {
  std::mutex lock;
  // Groups by name. A group is created by its first send, and erased when AcdListRecv or
  // AcdListClear leaves its queue empty.
  std::map<std::string, std::unique_ptr<TagAcdGroupNode>> groups;
  // A function-local static gives one list for the whole process, built on first use.
  static TagAcdList &Instance() {
    static TagAcdList list;
    return list;
  }
};

// A string key is taken byte for byte, zero bytes included. Any other value goes by its unquoted
// text form.
std::string GroupName(const TagVar &v) {
  return v.Type() == VT_STR ? std::string(v.Bytes()) : v.ToText(false);
}

class TagAcdListSend : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // The line's current message is stamped with a field count, copied into a one-element list
  // before any lock is taken, and appended to the named group. Sending sets the group's service
  // tick to now, so AcdListRead passes the group over until the tick count moves on.
  int32_t Execute() override {
    TagMsgFields &cur = Own().current;
    // The field count is argument 1, clamped: for example -3 becomes 0, and anything above
    // kMsgFieldCount becomes kMsgFieldCount.
    cur.count = std::clamp(I(1), 0, kMsgFieldCount);
    std::list<TagMsgFields> one = TagMsgList::MakeOne(cur);
    std::string name = GroupName(A(0));
    const int cap = MsgQueueCapacity();
    TagAcdList &acd = TagAcdList::Instance();
    std::lock_guard<std::mutex> g(acd.lock);
    // For a new name, operator[] inserts an empty pointer, which the next check fills.
    auto &node = acd.groups[name];
    uint32_t now = GetTickCount32();
    if (!node) node = std::make_unique<TagAcdGroupNode>();
    node->serviceTick = now;
    std::lock_guard<std::mutex> gq(node->queue.lock);
    int32_t n = node->queue.AppendLocked(one, cap);
    // A positive result of AppendLocked is returned as is; otherwise the call returns the queue's
    // length after the append.
    return n > 0 ? n : static_cast<int32_t>(node->queue.msgs.size());
  }
};

class TagAcdListNum : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // An unknown group gives 0 and is not created, because find is used rather than operator[].
  int32_t Execute() override {
    TagAcdList &acd = TagAcdList::Instance();
    std::lock_guard<std::mutex> g(acd.lock);
    auto it = acd.groups.find(GroupName(A(0)));
    if (it == acd.groups.end()) return 0;
    std::lock_guard<std::mutex> gq(it->second->queue.lock);
    return static_cast<int32_t>(it->second->queue.msgs.size());
  }
};

class TagAcdListRead : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // The group chosen is the oldest one that is free or already owned by this line. It is claimed
  // and its tick renewed even when its queue turns out empty, in which case the call returns 0.
  // Its front message is copied, not removed.
  int32_t Execute() override {
    TagAcdList &acd = TagAcdList::Instance();
    const int32_t self = root_->LineNo();
    std::lock_guard<std::mutex> g(acd.lock);
    const uint32_t now = GetTickCount32();
    TagAcdGroupNode *best = nullptr;
    for (auto &e : acd.groups) {
      TagAcdGroupNode &n = *e.second;
      if (n.owner != -1 && n.owner != self) continue;
      // Tick counts wrap: compare by difference.
      if (static_cast<int32_t>(n.serviceTick - now) >= 0) continue;
      // The same wrapped difference chooses the older of two candidates.
      if (!best || static_cast<int32_t>(n.serviceTick - best->serviceTick) < 0) best = &n;
    }
    if (!best) return 0;
    best->serviceTick = now;
    best->owner = self;
    std::lock_guard<std::mutex> gq(best->queue.lock);
    if (best->queue.msgs.empty()) return 0;
    // The message stays queued; only AcdListRecv or AcdListClear removes messages.
    Own().current.CopyFrom(best->queue.msgs.front());
    return Own().current.count;
  }
};

class TagAcdListRecv : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // Takes the first message whose field col matches value, looking at groups in name order. The
  // node is spliced out under both locks, and moved into the current message only after the locks
  // are released. Its group is stamped, claimed by this line and erased if that message was its
  // last.
  int32_t Execute() override {
    const int32_t col = I(0);
    const TagVar &value = A(1);
    std::list<TagMsgFields> taken;
    TagAcdList &acd = TagAcdList::Instance();
    {
      std::lock_guard<std::mutex> g(acd.lock);
      for (auto e = acd.groups.begin(); e != acd.groups.end() && taken.empty(); ++e) {
        TagAcdGroupNode &n = *e->second;
        bool emptied = false;
        {
          std::lock_guard<std::mutex> gq(n.queue.lock);
          for (auto it = n.queue.msgs.begin(); it != n.queue.msgs.end(); ++it) {
            if (!FieldMatches(*it, col, value)) continue;
            taken.splice(taken.end(), n.queue.msgs, it);
            emptied = n.queue.msgs.empty();
            break;
          }
        }
        if (taken.empty()) continue;
        n.serviceTick = GetTickCount32();
        n.owner = root_->LineNo();
        // The iterator is not used after the erase, because the loop breaks at once.
        if (emptied) acd.groups.erase(e);
        break;
      }
    }
    if (taken.empty()) return 0;
    Own().current.SwapIn(taken.front());
    return Own().current.count;
  }
};

class TagAcdListWrite : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // col -1 matches any message, col -2 compares the message type with value, and col 0 or more
  // compares that field. Only the first hit, in group-name order, is changed. A setcol at or
  // beyond the message's count still counts as a hit and returns 1 with nothing written.
  int32_t Execute() override {
    const int32_t col = I(0), setcol = I(2);
    const TagVar &value = A(1), &nv = A(3);
    TagAcdList &acd = TagAcdList::Instance();
    std::lock_guard<std::mutex> g(acd.lock);
    for (auto &e : acd.groups) {
      TagMsgList &q = e.second->queue;
      std::lock_guard<std::mutex> gq(q.lock);
      for (TagMsgFields &m : q.msgs) {
        bool hit = col == -1 || (col == -2 && m.type.Equals(value)) ||
                   (col >= 0 && FieldMatches(m, col, value));
        if (!hit) continue;
        if (setcol < 0)
          m.type.CopyFrom(nv);
        else if (setcol < m.count && setcol < kMsgFieldCount)
          m.fields[setcol].CopyFrom(nv);
        // The loop returns right after this line, so re-sorting the queue cannot disturb the
        // iteration.
        q.SortLocked();
        return 1;
      }
    }
    return 0;
  }
};

class TagAcdListClear : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // Every matching message is removed from the first group, in name order, that has any. That
  // group is erased if it is now empty, and later groups are left alone. The removed messages are
  // destroyed when removed goes out of scope, after the list's lock is released.
  int32_t Execute() override {
    const int32_t col = I(0);
    const TagVar &value = A(1);
    std::list<TagMsgFields> removed;
    TagAcdList &acd = TagAcdList::Instance();
    std::lock_guard<std::mutex> g(acd.lock);
    for (auto e = acd.groups.begin(); e != acd.groups.end(); ++e) {
      TagMsgList &q = e->second->queue;
      bool emptied;
      {
        std::lock_guard<std::mutex> gq(q.lock);
        for (auto it = q.msgs.begin(); it != q.msgs.end();) {
          auto next = std::next(it);
          if (FieldMatches(*it, col, value)) removed.splice(removed.end(), q.msgs, it);
          it = next;
        }
        emptied = q.msgs.empty();
      }
      if (removed.empty()) continue;
      if (emptied) acd.groups.erase(e);
      return 1;
    }
    return 0;
  }
};

// ---- Shared memory ------------------------------------------------------------------------

// Runs fn(store) with the store's lock held: the system store (line < 0) or line's store.
// -2 when the line is out of range or has no program.
template <class F>
int32_t OnStore(TagTelBasic *root, int32_t line, F &&fn) {
  // A negative line selects the process-wide system store.
  if (line < 0) {
    TagShareMem &s = SystemShareMem();
    std::lock_guard<std::mutex> g(s.lock);
    return fn(s);
  }
  int32_t r = WithLine(root, line, [&](TagLineCoop &c) -> int32_t {
    std::lock_guard<std::mutex> g(c.share.lock);
    return fn(c.share);
  });
  // A -3 from WithLine is reported to the script as -2.
  return r == -3 ? -2 : r;
}

class TagSetShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // The key is created when absent (the true argument). The call returns the size Find reports
  // through its last argument.
  int32_t Execute() override {
    return OnStore(root_, I(0), [&](TagShareMem &s) {
      int32_t size = 0;
      s.Find(A(1), true, &size)->CopyFrom(A(2));
      return size;
    });
  }
};

class TagGetShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    return OnStore(root_, I(0), [&](TagShareMem &s) {
      int32_t size = 0;
      TagVar *e = s.Find(A(1), false, &size);
      // A missing key gives -1 and leaves argument 2 untouched.
      if (!e) return -1;
      A(2).CopyFrom(*e);
      return size;
    });
  }
};

class TagClearShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    return OnStore(root_, I(0), [](TagShareMem &s) {
      s.Clear();
      return 0;
    });
  }
};

// IncShareMem and DecShareMem: one read-modify-write step under the store's lock.
template <bool kAdd>
class TagChangeShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // The new value is built in a local, then written both to the stored entry and to argument 3,
  // all under the store's lock. Two lines changing one key therefore cannot interleave. A missing
  // key gives -1 and is not created.
  int32_t Execute() override {
    return OnStore(root_, I(0), [&](TagShareMem &s) {
      int32_t size = 0;
      TagVar *e = s.Find(A(1), false, &size);
      if (!e) return -1;
      TagVar result;
      if (kAdd)
        TagVar::Sum(*e, A(2), result);
      else
        TagVar::Diff(*e, A(2), result);
      e->CopyFrom(result);
      A(3).CopyFrom(result);
      result.SetNull();
      return 0;
    });
  }
};
using TagIncShareMem = TagChangeShareMem<true>;
using TagDecShareMem = TagChangeShareMem<false>;

class TagAccShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // Exchange: the stored value goes to argument 2 and argument 3 takes its place, in one step
  // under the store's lock.
  int32_t Execute() override {
    return OnStore(root_, I(0), [&](TagShareMem &s) {
      int32_t size = 0;
      TagVar *e = s.Find(A(1), false, &size);
      if (!e) return -1;
      TagVar old;
      old.CopyFrom(*e);
      e->CopyFrom(A(3));
      A(2).CopyFrom(old);
      old.SetNull();
      return size;
    });
  }
};

// Serialises FindShareMem searches against each other. Each store's own lock still guards its
// compare-and-write.
std::mutex &ShareSearchLock() {
  static std::mutex lock;
  return lock;
}

class TagFindShareMem : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  // Scans line stores from 0 upwards. The first store whose entry at key equals value gets nv
  // written there, and that line's number is returned; -1 when none matches. A line WithLine
  // cannot reach gives a result other than 1 and is skipped.
  int32_t Execute() override {
    const TagVar &key = A(0), &value = A(1), &nv = A(2);
    std::lock_guard<std::mutex> g(ShareSearchLock());
    const int n = CoopLinesCount();
    for (int line = 0; line < n; ++line) {
      int32_t hit = WithLine(root_, line, [&](TagLineCoop &c) -> int32_t {
        std::lock_guard<std::mutex> gs(c.share.lock);
        int32_t size = 0;
        TagVar *e = c.share.Find(key, false, &size);
        if (!e || !e->Equals(value)) return 0;
        e->CopyFrom(nv);
        return 1;
      });
      if (hit == 1) return line;
    }
    return -1;
  }
};

// ---- Inter-line calls ---------------------------------------------------------------------

class TagInterLineCall : public TagCoopOper {
public:
  explicit TagInterLineCall(const TagBuiltinContext &ctx) : TagCoopOper(ctx), func_(ctx.prog) {}
  int32_t Execute() override {
    // -1 when the statement is not inside a user function, that is when func_ is null or is the
    // main program.
    if (!func_ || func_->Main() == func_) return -1;
    const int32_t server = I(0);
    if (server < 0 || server >= kMsgQueues) return -2;
    const double sec = A(1).ToFloat();
    const int32_t byref = I(2);
    // Parameters are capped so that they and the byref flag in field 0 fit in kMsgFieldCount
    // fields.
    const int n = std::min(func_->ParamCount(), kMsgFieldCount - 1);
    TagMsgFields &cur = Own().current;
    cur.from = root_->LineNo();
    cur.type.SetStr(func_->Name());
    cur.fields[0].SetInt(byref);
    for (int i = 0; i < n; ++i) cur.fields[i + 1].CopyFrom(func_->Param(i));
    cur.count = n + 1;
    std::list<TagMsgFields> one = TagMsgList::MakeOne(cur);
    std::list<TagMsgFields> stale;
    TagMsgList &replies = Own().queues[kReplyQueue];
    {
      std::lock_guard<std::mutex> g(replies.lock);
      // Replies left from earlier calls are moved out and dropped, so a late answer is not taken
      // for this call's.
      stale.splice(stale.end(), replies.msgs);
    }
    TagMsgList &requests = InterLineServerQueue(server);
    int32_t r;
    {
      std::lock_guard<std::mutex> g(requests.lock);
      r = requests.AppendLocked(one, MsgQueueCapacity());
    }
    // A zero timeout posts the request without waiting and returns 0, not the append result.
    if (sec == 0) return 0;
    const uint32_t start = GetTickCount32();
    const double limitMs = sec * 1000.0;
    std::list<TagMsgFields> reply;
    zadiz::LineWaker &waker = root_->Waker();
    // InterLineServer reads this pointer to wake the line once the reply is queued.
    Own().replyWaker.store(&waker);
    for (;;) {
      // The epoch is read before the queue is checked and then handed to Wait. A Wake that arrives
      // in between is therefore seen by Wait.
      const uint32_t seen = waker.Epoch();
      if (root_->GetHalt()) return r;
      {
        std::lock_guard<std::mutex> g(replies.lock);
        if (!replies.msgs.empty()) reply.splice(reply.end(), replies.msgs, replies.msgs.begin());
      }
      if (!reply.empty()) break;
      // On timeout, every request this line still has on that server queue is withdrawn, so the
      // server never runs it, and -4 is returned.
      if (double(GetTickCount32() - start) > limitMs) {
        const int32_t self = root_->LineNo();
        std::list<TagMsgFields> dropped;
        std::lock_guard<std::mutex> g(requests.lock);
        for (auto it = requests.msgs.begin(); it != requests.msgs.end();) {
          auto next = std::next(it);
          if (it->from == self) dropped.splice(dropped.end(), requests.msgs, it);
          it = next;
        }
        return -4;
      }
      // The reply or a halt wakes the line; the time limit is kept by the clock.
      const double left = limitMs - double(GetTickCount32() - start) + 1;
      // For example, sec 120 gives limitMs 120000. Right after the start, left is 120001 and is
      // capped to 60000 ms; near the limit it is raised to at least 1 ms.
      waker.Wait(seen, left > 60000 ? 60000u : left < 1 ? 1u : uint32_t(left));
    }
    cur.SwapIn(reply.front());
    // The server writes a negative status into field 0 when the function is unknown (-3) or has
    // the wrong parameter count (-2).
    if (cur.count < 1 || cur.fields[0].ToInt() < 0) return -3;
    // The server puts the function's return value into the reply's type.
    A(3).CopyFrom(cur.type);
    if (byref)
      for (int i = 0; i < n && i + 1 < cur.count; ++i) func_->Param(i).CopyFrom(cur.fields[i + 1]);
    return r;
  }

private:
  TagTelBasic *func_;  // the user function the statement belongs to
};

class TagInterLineServer : public TagCoopOper {
public:
  explicit TagInterLineServer(const TagBuiltinContext &ctx) : TagCoopOper(ctx), prog_(ctx.prog) {}
  // Takes one request, finds the named function in this program and checks its parameter count. It
  // calls the function as a script call from this statement and queues the reply on the caller's
  // reply queue. Returns 0 when no request waits, -1 for a bad server number, -2 when the sender
  // line is negative, and otherwise WithLine's result.
  int32_t Execute() override {
    const int32_t server = I(0);
    if (server < 0 || server >= kMsgQueues) return -1;
    std::list<TagMsgFields> taken;
    {
      TagMsgList &requests = InterLineServerQueue(server);
      std::lock_guard<std::mutex> g(requests.lock);
      if (requests.msgs.empty()) return 0;
      taken.splice(taken.end(), requests.msgs, requests.msgs.begin());
    }
    TagMsgFields &cur = Own().current;
    cur.SwapIn(taken.front());
    const int n = std::max(cur.count - 1, 0);
    const bool byref = cur.count > 0 && cur.fields[0].ToInt() != 0;
    TagTelBasic *f = cur.type.Type() == VT_STR ? root_->FindFunction(cur.type.CStr()) : nullptr;
    int32_t status = 0;
    if (!f)
      status = -3;
    else if (f->ParamCount() != n)
      status = -2;
    if (status == 0) {
      // The function runs on local copies, so the message fields change only through the copy-back
      // below.
      std::vector<TagVar> values(static_cast<size_t>(n));
      std::vector<TagVar *> refs;
      for (int i = 0; i < n; ++i) {
        values[size_t(i)].CopyFrom(cur.fields[i + 1]);
        refs.push_back(&values[size_t(i)]);
      }
      TagVar fv;
      fv.InitFunction("", f, true);
      // Exactly as a script call of the function from this statement.
      TagCall call;
      call.func = &fv;
      call.caller = prog_;
      call.prog = prog_;
      call.args = refs;
      call.srcLine = srcLine;
      call.text = text;
      call.Execute();
      cur.type.SetInt(prog_->RetVal().ToInt());
      if (byref)
        for (int i = 0; i < n; ++i) cur.fields[i + 1].CopyFrom(values[size_t(i)]);
      for (TagVar &v : values) v.SetNull();
      // Parameters travel back only when the caller asked for byref; otherwise the reply carries
      // just the status.
      cur.count = byref ? n + 1 : 1;
    } else {
      cur.type.SetInt(0);
      cur.count = 1;
    }
    cur.fields[0].SetInt(status);
    std::list<TagMsgFields> reply = TagMsgList::MakeOne(cur);
    const int cap = MsgQueueCapacity();
    // A negative sender has no reply queue to receive an answer, so nothing is sent.
    if (cur.from < 0) return -2;
    int32_t r = WithLine(root_, cur.from, [&](TagLineCoop &c) -> int32_t {
      TagMsgList &q = c.queues[kReplyQueue];
      {
        std::lock_guard<std::mutex> g(q.lock);
        q.AppendLocked(reply, cap);
      }
      // Wakes the caller if it is waiting in InterLineCall.
      if (zadiz::LineWaker *w = c.replyWaker.load()) w->Wake();
      return 1;
    });
    return r;
  }

private:
  TagTelBasic *prog_;
};

}  // namespace

// Returns how many of the names were bound, counting each binding that reported success.
int RegisterAcdShareBuiltins() {
  const bool done[] = {
      BindCoop<TagAcdListSend>("AcdListSend("),
      BindCoop<TagAcdListRead>("AcdListRead("),
      BindCoop<TagAcdListWrite>("AcdListWrite("),
      BindCoop<TagAcdListRecv>("AcdListRecv("),
      BindCoop<TagAcdListClear>("AcdListClear("),
      BindCoop<TagAcdListNum>("AcdListNum("),
      BindCoop<TagGetShareMem>("GetShareMem("),
      BindCoop<TagSetShareMem>("SetShareMem("),
      BindCoop<TagClearShareMem>("ClearShareMem("),
      BindCoop<TagIncShareMem>("IncShareMem("),
      BindCoop<TagDecShareMem>("DecShareMem("),
      BindCoop<TagFindShareMem>("FindShareMem("),
      BindCoop<TagAccShareMem>("AccShareMem("),
      BindCoop<TagInterLineCall>("InterLineCall("),
      RegisterBuiltin("InterLineServer(",
                      [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
                        // The line's cooperation block is created on the first registration that
                        // finds none.
                        if (!LineCoopOf(ctx.root))
                          ctx.root->SetLineExt(kLineCoopSlot, std::make_unique<TagLineCoop>());
                        // Functions served to other lines may have no call site here: keep
                        // them.
                        ctx.root->SetKeepRefs(false);
                        return std::make_unique<TagInterLineServer>(ctx);
                      }),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
