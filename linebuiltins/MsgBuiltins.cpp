// Inter-line messages: posting into and taking out of the queues of lines and of the system.
// No builtin here waits; scripts poll.
#include "linebuiltins/MsgBuiltins.h"

#include <string>

#include "linebuiltins/CoopOper.h"
#include "engine/BuiltinArgs.h"

namespace {

// Message field counts are kept within 0..20; e.g. SendMsg with 25 sends 20 fields, and with -1
// sends none.
int32_t ClampCount(int32_t n) { return std::clamp(n, 0, kMsgFieldCount); }

// Takes the first message satisfying pred out of queue (line, q) into the line's current
// record. 1 taken, 0 none, or the queue's error code.
template <class P>
int32_t TakeFirst(TagTelBasic *root, TagLineCoop &own, int32_t line, int32_t q, P &&pred) {
  // The taken node is held outside the callback, so the swap into the current record happens after
  // OnQueue returns.
  std::list<TagMsgFields> taken;
  int32_t r = OnQueue(root, line, q, [&](TagMsgList &l) -> int32_t {
    for (auto it = l.msgs.begin(); it != l.msgs.end(); ++it) {
      if (!pred(*it)) continue;
      // Splicing moves the node out of the queue without copying its values, so only one line can
      // take it.
      taken.splice(taken.end(), l.msgs, it);
      return 1;
    }
    return 0;
  });
  if (r == 1) own.current.SwapIn(taken.front());
  return r;  // the old current values go with `taken`
}

// Receive outputs: from, type (unless null), first field, count; got = 1.
void SetReceived(const TagMsgFields &m, TagVar *from, TagVar *type, TagVar &first, TagVar &count,
                 TagVar &got) {
  from->SetInt(m.from);
  if (type) type->CopyFrom(m.type);
  first.CopyFrom(m.fields[0]);
  count.SetInt(m.count);
  got.SetInt(1);
}

// Removes every message satisfying pred; the number removed.
template <class P>
int32_t RemoveAll(TagTelBasic *root, int32_t line, int32_t q, P &&pred) {
  // Removed nodes are spliced here and destroyed after OnQueue returns, not inside the callback;
  // the result is the drop in queue size, or OnQueue's error code.
  std::list<TagMsgFields> removed;
  return OnQueue(root, line, q, [&](TagMsgList &l) -> int32_t {
    size_t before = l.msgs.size();
    for (auto it = l.msgs.begin(); it != l.msgs.end();) {
      // The successor is saved first because splicing moves the current node out of msgs.
      auto next = std::next(it);
      if (pred(*it)) removed.splice(removed.end(), l.msgs, it);
      it = next;
    }
    return static_cast<int32_t>(before - l.msgs.size());
  });
}

// Counts matching messages without changing the queue; callers treat a negative result as
// OnQueue's error.
template <class P>
int32_t CountIf(TagTelBasic *root, int32_t line, int32_t q, P &&pred) {
  return OnQueue(root, line, q, [&](TagMsgList &l) -> int32_t {
    int32_t n = 0;
    for (const TagMsgFields &m : l.msgs) n += pred(m) ? 1 : 0;
    return n;
  });
}

// The message ReadMsg and WriteMsg address: col -1 the first, -2 the first whose type matches,
// col >= 0 the first whose fields[col] matches.
std::list<TagMsgFields>::iterator FindForRead(TagMsgList &l, int32_t col, const TagVar &value) {
  // A col below -2 matches nothing and yields end().
  for (auto it = l.msgs.begin(); it != l.msgs.end(); ++it) {
    if (col == -1) return it;
    if (col == -2 && it->type.Equals(value)) return it;
    if (col >= 0 && FieldMatches(*it, col, value)) return it;
  }
  return l.msgs.end();
}

class TagSendMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    // Arguments are line, queue, type and field count; the fields come from the current record
    // filled by SetMsgField, and only queues 0..63 are accepted, so reply queue 64 cannot be
    // reached here.
    const int32_t line = I(0), q = I(1);
    if (q < 0 || q >= kMsgQueues) return -1;
    // from, type and count are written into the current record itself, so they stay there after
    // sending.
    TagMsgFields &cur = Own().current;
    cur.from = root_->LineNo();
    cur.type.CopyFrom(A(2));
    cur.count = ClampCount(I(3));
    // The copy is made outside the queue's lock.
    std::list<TagMsgFields> one = TagMsgList::MakeOne(cur);
    const int cap = MsgQueueCapacity();
    // Result: the queue's new size, 0 when it is full, or OnQueue's error code.
    return OnQueue(root_, line, q, [&](TagMsgList &l) { return l.AppendLocked(one, cap); });
  }
};

class TagRecvMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    // got is cleared first, so it reads 0 whenever nothing is taken or OnQueue fails.
    A(6).SetInt(0);
    int32_t r = TakeFirst(root_, Own(), I(0), I(1), [](const TagMsgFields &) { return true; });
    // The message now sits in the current record, so GetMsgField reads its fields.
    if (r == 1) SetReceived(Own().current, &A(2), &A(3), A(4), A(5), A(6));
    return r;
  }
};

class TagRecvMsgForType : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    A(6).SetInt(0);
    // Slot 2 is the type to match, so no type is written back.
    const TagVar &type = A(2);
    int32_t r = TakeFirst(root_, Own(), I(0), I(1),
                          [&](const TagMsgFields &m) { return m.type.Equals(type); });
    if (r == 1) SetReceived(Own().current, &A(3), nullptr, A(4), A(5), A(6));
    return r;
  }
};

class TagRecvMsgForField : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    A(8).SetInt(0);
    // col and value pick the field to match; the outputs move two slots right.
    const int32_t col = I(2);
    const TagVar &value = A(3);
    int32_t r = TakeFirst(root_, Own(), I(0), I(1),
                          [&](const TagMsgFields &m) { return FieldMatches(m, col, value); });
    if (r == 1) SetReceived(Own().current, &A(4), &A(5), A(6), A(7), A(8));
    return r;
  }
};

class TagRecvMsgFor2Field : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    A(11).SetInt(0);
    // A nonzero any accepts a message when either column matches, and zero needs both; e.g. col1 0
    // = 5 and col2 2 = "x" fail on a count-3 message with fields 5, ?, "y" unless any is set.
    const int32_t col1 = I(2), any = I(4), col2 = I(5);
    const TagVar &v1 = A(3), &v2 = A(6);
    int32_t r = TakeFirst(root_, Own(), I(0), I(1), [&](const TagMsgFields &m) {
      // Both columns must lie below the message's count, so a count-2 message never matches col 2;
      // a negative column reads the type through Column.
      if (col1 >= m.count || col2 >= m.count) return false;
      bool a = m.Column(col1).Equals(v1), b = m.Column(col2).Equals(v2);
      return any ? (a || b) : (a && b);
    });
    if (r == 1) SetReceived(Own().current, &A(7), &A(8), A(9), A(10), A(11));
    return r;
  }
};

class TagReadMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2);
    const TagVar &value = A(3);
    TagMsgFields &cur = Own().current;
    // Copies without removing; CopyFrom leaves the current record's fields past the message's
    // count as they were.
    int32_t r = OnQueue(root_, I(0), I(1), [&](TagMsgList &l) -> int32_t {
      auto it = FindForRead(l, col, value);
      if (it == l.msgs.end()) return 0;
      cur.CopyFrom(*it);
      return 1;
    });
    if (r == 1) {
      A(4).SetInt(cur.from);
      A(5).CopyFrom(cur.type);
    }
    return r;
  }
};

class TagReadMsgFor : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2), outcol = I(4);
    const TagVar &value = A(3);
    std::string text;
    int32_t r = OnQueue(root_, I(0), I(1), [&](TagMsgList &l) -> int32_t {
      int32_t n = 0;
      std::string item;
      for (const TagMsgFields &m : l.msgs) {
        bool selected;
        // col -1 selects by type, an in-range col by that field, and any other col selects the
        // message.
        if (col == -1)
          selected = m.type.Equals(value);
        else if (col >= 0 && col < m.count)
          selected = m.fields[col].Equals(value);
        else
          selected = true;
        if (!selected) continue;
        ++n;
        item.clear();
        // outcol -1 takes the type and an in-range outcol takes that field; otherwise the item is
        // empty but is still joined.
        if (outcol == -1)
          m.type.AppendText(item, false);
        else if (outcol >= 0 && outcol < m.count && outcol < kMsgFieldCount)
          m.fields[outcol].AppendText(item, false);
        size_t extra = item.size() + (text.empty() ? 0 : 1);
        // e.g. with 2040 characters joined, a 6-character item needs 7 with its comma and reaches
        // 2047, so it is skipped; a shorter later item may still fit.
        if (text.size() + extra >= 2047) continue;  // left out, still counted
        if (!text.empty()) text += ',';
        text += item;
      }
      return n;
    });
    // The output is written only when at least one message was selected.
    if (r > 0) A(5).SetStr(text);
    return r;
  }
};

class TagWriteMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2), setcol = I(4);
    const TagVar &value = A(3), &nv = A(5);
    return OnQueue(root_, I(0), I(1), [&](TagMsgList &l) -> int32_t {
      auto it = FindForRead(l, col, value);
      if (it == l.msgs.end()) return 0;
      // A setcol below 0 writes the type; a field at or past the count is not written, yet the
      // call still returns 1.
      if (setcol < 0)
        it->type.CopyFrom(nv);
      else if (setcol < it->count && setcol < kMsgFieldCount)
        it->fields[setcol].CopyFrom(nv);
      // Re-sorts because the written column may be a sort key.
      l.SortLocked();
      return 1;
    });
  }
};

class TagClearMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    // Each Clear builtin returns the number of messages removed, or OnQueue's error.
    return RemoveAll(root_, I(0), I(1), [](const TagMsgFields &) { return true; });
  }
};

class TagClearMsgFrom : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t from = I(2);
    return RemoveAll(root_, I(0), I(1), [&](const TagMsgFields &m) { return m.from == from; });
  }
};

class TagClearMsgForType : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const TagVar &type = A(2);
    return RemoveAll(root_, I(0), I(1), [&](const TagMsgFields &m) { return m.type.Equals(type); });
  }
};

class TagClearMsgForField : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2);
    const TagVar &value = A(3);
    return RemoveAll(root_, I(0), I(1),
                     [&](const TagMsgFields &m) { return FieldMatches(m, col, value); });
  }
};

class TagGetMsgNum : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    int32_t n = CountIf(root_, I(0), I(1), [](const TagMsgFields &) { return true; });
    // The output is left untouched when OnQueue reports an error.
    if (n >= 0) A(2).SetInt(n);
    return n;
  }
};

class TagGetMsgNumForType : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const TagVar &type = A(2);
    int32_t n =
        CountIf(root_, I(0), I(1), [&](const TagMsgFields &m) { return m.type.Equals(type); });
    if (n >= 0) A(3).SetInt(n);
    return n;
  }
};

class TagGetMsgNumForField : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2);
    const TagVar &value = A(3);
    int32_t n = CountIf(root_, I(0), I(1),
                        [&](const TagMsgFields &m) { return FieldMatches(m, col, value); });
    if (n >= 0) A(4).SetInt(n);
    return n;
  }
};

class TagCountMsg : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2);
    TagVar &dict = A(3);
    return OnQueue(root_, I(0), I(1), [&](TagMsgList &l) -> int32_t {
      // A constant dictionary cannot take counts, so nothing is counted.
      if (dict.IsConst()) return 0;
      int32_t entered = 0;
      // e.g. column values a, b, a counted into an empty dict give {a: 2, b: 1} and return 2, the
      // number of keys entered.
      for (const TagMsgFields &m : l.msgs) {
        // col -1 reads the type, which every message has; fields at or past count are skipped.
        if (col >= m.count) continue;
        const TagVar &key = m.Column(col);
        // The map is looked up anew for each message, after any entry that Element added on the
        // previous one.
        TagMapItem *map = dict.Type() == VT_MAP ? dict.MapItem() : nullptr;
        TagVar *e = map ? map->Find(key) : nullptr;
        if (e && e->Type() == VT_INT) {
          e->SetInt(e->IntSlot() + 1);
          continue;
        }
        // A key holding anything but a counter starts counting afresh, so it counts as entered.
        ++entered;
        dict.Element(key).SetInt(1);
      }
      return entered;
    });
  }
};

class TagSetMsgOrderBy : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t col = I(2), desc = I(3);
    return OnQueue(root_, I(0), I(1), [&](TagMsgList &l) -> int32_t {
      // col must lie in -1 (type) through 19; the check runs inside the callback, so an OnQueue
      // error takes precedence.
      if (col < -1 || col >= kMsgFieldCount) return -1;
      l.SetOrderLocked(col, desc);
      return 0;
    });
  }
};

class TagSetMsgField : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t i = I(0);
    // Writes the current record only; count is left alone, because SendMsg sets it.
    if (i < 0 || i >= kMsgFieldCount) return -1;
    Own().current.fields[i].CopyFrom(A(1));
    return 0;
  }
};

class TagGetMsgField : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t i = I(0);
    if (i < 0 || i >= kMsgFieldCount) return -1;
    A(1).CopyFrom(Own().current.fields[i]);
    return 0;
  }
};

class TagGetMsgFieldVal : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    const int32_t i = I(0);
    // An index outside 0..19 stores the Dummy value; the builtin always returns 0.
    StoreValueResult(*this,
                     i >= 0 && i < kMsgFieldCount ? Own().current.fields[i] : TagVar::Dummy());
    return 0;
  }
};

}  // namespace

int RegisterMessageBuiltins() {
  // All twenty binds run, left to right, as a braced list guarantees; n counts those that
  // succeeded.
  const bool done[] = {
      BindCoop<TagSendMsg>("SendMsg("),
      BindCoop<TagRecvMsg>("RecvMsg("),
      BindCoop<TagRecvMsgForType>("RecvMsgForType("),
      BindCoop<TagRecvMsgForField>("RecvMsgForField("),
      BindCoop<TagRecvMsgFor2Field>("RecvMsgFor2Field("),
      BindCoop<TagClearMsg>("ClearMsg("),
      BindCoop<TagClearMsgFrom>("ClearMsgFrom("),
      BindCoop<TagClearMsgForType>("ClearMsgForType("),
      BindCoop<TagClearMsgForField>("ClearMsgForField("),
      BindCoop<TagGetMsgNum>("GetMsgNum("),
      BindCoop<TagGetMsgNumForType>("GetMsgNumForType("),
      BindCoop<TagGetMsgNumForField>("GetMsgNumForField("),
      BindCoop<TagSetMsgField>("SetMsgField("),
      BindCoop<TagGetMsgField>("GetMsgField("),
      BindCoop<TagGetMsgFieldVal>("GetMsgFieldVal("),
      BindCoop<TagCountMsg>("CountMsg("),
      BindCoop<TagReadMsg>("ReadMsg("),
      BindCoop<TagReadMsgFor>("ReadMsgFor("),
      BindCoop<TagWriteMsg>("WriteMsg("),
      BindCoop<TagSetMsgOrderBy>("SetMsgOrderBy("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}
