#pragma once
// Message records and the message queue shared by inter-line messages, ACD groups and
// inter-line calls. A queue is a list of records copied by value, a lock and a
// sort order; callers hold `lock` for a whole scan, copy or removal so that a message is
// taken by exactly one line.
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "engine/TagVar.h"

constexpr int kMsgFieldCount = 20;

struct TagMsgFields {
  int32_t count = 0;
  int32_t from = 0;
  TagVar type;
  TagVar fields[kMsgFieldCount];

  TagMsgFields() = default;
  TagMsgFields(const TagMsgFields &) = delete;
  TagMsgFields &operator=(const TagMsgFields &) = delete;
  // Values never release their dictionary references themselves.
  ~TagMsgFields() { Release(); }
  // count, from, type and fields[0..count-1] by value; the other fields are left alone.
  void CopyFrom(const TagMsgFields &o);
  // Takes count, from, type and fields[0..count-1] out of o (o keeps what this held there).
  void SwapIn(TagMsgFields &o);
  void Release();
  // The key of a column: -1 the type, 0..19 a field, NULL for a field the count does not reach.
  const TagVar &Column(int col) const;
};

struct TagOrderCol {
  int col = -1;  // -1 the type, 0..19 a field
  bool desc = false;
};

// Whether a comes before b under the sort order (strict; equal keys keep arrival order
// because the queue sorts stably).
bool CompareByMsgFields(const TagMsgFields &a, const TagMsgFields &b,
                        const std::vector<TagOrderCol> &order);

class TagMsgList {
public:
  std::mutex lock;
  std::list<TagMsgFields> msgs;
  std::vector<TagOrderCol> order;

  // With the lock held: appends the one record of `one` unless the queue already holds more than
  // maxNum (> 0) messages, then sorts. New size, or 0 when the queue was full.
  int32_t AppendLocked(std::list<TagMsgFields> &one, int maxNum);
  // With the lock held: sorts by the sort order (nothing when it is empty).
  void SortLocked();
  // With the lock held: changes the sort order (desc >= 0 sets or appends col, desc < 0
  // removes it). It takes effect at the next insertion or change.
  void SetOrderLocked(int col, int desc);
  // Builds a one-record list holding a copy of rec, ready for AppendLocked (allocates outside
  // the lock).
  static std::list<TagMsgFields> MakeOne(const TagMsgFields &rec);
};

// The capacity every queue applies (MAX_MSG_NUM; 0 no limit).
int MsgQueueCapacity();
