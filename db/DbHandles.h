#pragma once
// A line's database handles: 1024 slots, each empty or holding one data set, and the text of the
// last database error. Nested programs share their line's table.
#include <array>
#include <memory>
#include <string>

#include "db/DataSet.h"
#include "engine/LineExt.h"

namespace zadiz::db {

inline constexpr int kDbSlots = 1024;

class TagDbTable : public TagLineExt {
public:
  ~TagDbTable() override { CloseAll(); }
  std::unique_ptr<TagLineExt> Snapshot() const override;
  void Restore(const TagLineExt &) override {}

  // The lowest empty slot, or -1 when the table is full (at most kDbSlots - 1 open).
  int FreeSlot() const;
  void Put(int slot, std::unique_ptr<TagDataSet> ds);
  TagDataSet *At(int slot) const { return slots_[slot].get(); }
  void Close(int slot);
  void CloseAll();
  int Count() const { return count_; }

  std::string lastError;

private:
  std::array<std::unique_ptr<TagDataSet>, kDbSlots> slots_;
  int count_ = 0;
};

TagDbTable *DbTableOf(const TagTelBasic *root);

}  // namespace zadiz::db
