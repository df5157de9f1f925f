#include "monitor/ChangeTable.h"

TagChangeTable::TagChangeTable(int lineCount)
    : lineCount_(lineCount < 1 ? 1 : lineCount),
      entries_(new std::atomic<uint32_t>[static_cast<size_t>(lineCount_) * kFields]) {
  for (size_t i = 0, n = static_cast<size_t>(lineCount_) * kFields; i < n; ++i)
    entries_[i].store(0, std::memory_order_relaxed);
}

void TagChangeTable::Mark(int line, int field, int fg, int bg) {
  if (line < 0 || line >= lineCount_ || field < 0 || field >= kFields) return;
  if (fg < 0 || fg > 15 || bg < 0 || bg > 15) return;
  uint32_t v = kChanged | static_cast<uint32_t>(bg) << 8 | static_cast<uint32_t>(fg);
  entries_[static_cast<size_t>(line) * kFields + field].store(v, std::memory_order_release);
}

size_t TagChangeTable::TakeChanges(const Visitor &visit) {
  size_t visited = 0;
  for (size_t i = 0, n = static_cast<size_t>(lineCount_) * kFields; i < n; ++i) {
    uint32_t v = entries_[i].load(std::memory_order_acquire);
    // A concurrent Mark may replace the entry between load and clear; retry so the newest
    // colours are the ones reported.
    while ((v & kChanged) &&
           !entries_[i].compare_exchange_weak(v, v & ~kChanged, std::memory_order_acq_rel)) {
    }
    if (!(v & kChanged)) continue;
    ++visited;
    if (!visit(static_cast<int>(i / kFields), static_cast<int>(i % kFields),
               static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)))
      break;
  }
  return visited;
}

size_t TagChangeTable::PendingCount() const {
  size_t n = 0;
  for (size_t i = 0, e = static_cast<size_t>(lineCount_) * kFields; i < e; ++i)
    if (entries_[i].load(std::memory_order_relaxed) & kChanged) ++n;
  return n;
}
