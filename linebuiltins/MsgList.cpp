/*
 * Implements message records and queue operations: records copy or swap only the fields their
 * count covers, and a queue re-sorts its messages by a list of columns after every append or
 * rewrite.
 */
#include "linebuiltins/MsgList.h"

#include <algorithm>
#include <utility>

#include "runtime/RunCfg.h"

void TagMsgFields::CopyFrom(const TagMsgFields &o) {
  count = o.count;
  from = o.from;
  type.CopyFrom(o.type);
  for (int i = 0; i < o.count && i < kMsgFieldCount; ++i) fields[i].CopyFrom(o.fields[i]);
}

void TagMsgFields::SwapIn(TagMsgFields &o) {
  std::swap(count, o.count);
  std::swap(from, o.from);
  std::swap(type, o.type);
  // The loop uses the count just swapped in; e.g. a current count of 5 taking a count-2 message
  // swaps fields 0..1, and fields 2..4 keep their old values.
  for (int i = 0; i < count && i < kMsgFieldCount; ++i) std::swap(fields[i], o.fields[i]);
}

void TagMsgFields::Release() {
  type.SetNull();
  for (TagVar &f : fields) f.SetNull();
}

const TagVar &TagMsgFields::Column(int col) const {
  if (col < 0) return type;
  if (col < count && col < kMsgFieldCount) return fields[col];
  return TagVar::Dummy();
}

bool CompareByMsgFields(const TagMsgFields &a, const TagMsgFields &b,
                        const std::vector<TagOrderCol> &order) {
  // The first column whose keys differ decides; when all are equal the result is false.
  for (const TagOrderCol &o : order) {
    const TagVar &ka = a.Column(o.col), &kb = b.Column(o.col);
    if (ka.Equals(kb)) continue;
    return o.desc ? ka.Greater(kb) : ka.Less(kb);
  }
  return false;
}

int32_t TagMsgList::AppendLocked(std::list<TagMsgFields> &one, int maxNum) {
  if (maxNum > 0 && msgs.size() > size_t(maxNum)) return 0;
  msgs.splice(msgs.end(), one);
  SortLocked();
  return static_cast<int32_t>(msgs.size());
}

void TagMsgList::SortLocked() {
  if (order.empty() || msgs.size() < 2) return;
  // list::sort is stable: equal keys keep their arrival order.
  msgs.sort([this](const TagMsgFields &a, const TagMsgFields &b) {
    return CompareByMsgFields(a, b, order);
  });
}

void TagMsgList::SetOrderLocked(int col, int desc) {
  auto it = std::find_if(order.begin(), order.end(),
                         [col](const TagOrderCol &o) { return o.col == col; });
  // e.g. with order [(2, asc)], SetOrderLocked(2, 1) makes it descending, (-1, 0) appends the
  // type, and (2, -1) removes field 2.
  if (desc < 0) {
    if (it != order.end()) order.erase(it);
  } else if (it != order.end()) {
    it->desc = desc != 0;
  } else {
    order.push_back({col, desc != 0});
  }
}

std::list<TagMsgFields> TagMsgList::MakeOne(const TagMsgFields &rec) {
  std::list<TagMsgFields> one(1);
  one.front().CopyFrom(rec);
  return one;
}

int MsgQueueCapacity() { return GetSysMaxMsgNum(); }
