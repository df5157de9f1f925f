#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// One remote console's view of which line fields it has not seen yet: per line and field a
// changed flag with the colour indices that came with the change. The display model marks
// entries from any writer thread; the monitor server drains them from its own thread. Every
// entry is one atomic word, so marking and draining need no lock and never tear a colour pair.
class TagChangeTable {
 public:
  static constexpr int kFields = 8;

  explicit TagChangeTable(int lineCount);

  int LineCount() const { return lineCount_; }

  // Out-of-range lines, fields and colour indices are ignored.
  void Mark(int line, int field, int fg, int bg);

  // Visits flagged entries in line order, then field order, clearing each flag just before its
  // visit. The visitor returns false once it is full: the entries not yet visited stay flagged
  // for the next drain. A change that lands during a drain is either visited now or kept.
  // Returns the number of entries visited.
  using Visitor = std::function<bool(int line, int field, int fg, int bg)>;
  size_t TakeChanges(const Visitor &visit);

  size_t PendingCount() const;

 private:
  static constexpr uint32_t kChanged = 1u << 16;

  int lineCount_;
  std::unique_ptr<std::atomic<uint32_t>[]> entries_;
};
