/*
 * Compares each field's version in the model with the last one reported, stored in seen_ at index
 * line * kFieldCount + field. TakeChanges reports and records; PendingCount only compares.
 */
#include "monitor/ChangeTable.h"

#include "monitor/Monitor.h"

TagChangeTable::TagChangeTable(const TagMonitor &model)
    : model_(model),
      lineCount_(model.LineCount()),
      seen_(static_cast<size_t>(lineCount_) * kFieldCount) {
  MarkAll();
}

void TagChangeTable::MarkAll() {
  // version - 1 always differs from version, even across wrap-around, so every field reads as
  // changed.
  for (size_t i = 0; i < seen_.size(); ++i)
    seen_[i] =
        model_.FieldVersion(static_cast<int>(i / kFieldCount), static_cast<int>(i % kFieldCount)) -
        1;
}

size_t TagChangeTable::TakeChanges(const Visitor &visit) {
  size_t visited = 0;
  for (size_t i = 0; i < seen_.size(); ++i) {
    int line = static_cast<int>(i / kFieldCount), field = static_cast<int>(i % kFieldCount);
    uint32_t v = model_.FieldVersion(line, field);
    if (v == seen_[i]) continue;
    seen_[i] = v;
    ++visited;
    TagColourPair c = model_.GetColourIndices(line, field);
    // The field handed to a visitor that returns false is already counted and recorded as seen.
    if (!visit(line, field, c.fg, c.bg)) break;
  }
  return visited;
}

size_t TagChangeTable::PendingCount() const {
  size_t n = 0;
  for (size_t i = 0; i < seen_.size(); ++i)
    if (model_.FieldVersion(static_cast<int>(i / kFieldCount), static_cast<int>(i % kFieldCount)) !=
        seen_[i])
      ++n;
  return n;
}
