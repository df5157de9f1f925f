#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TagMonitor;

// One remote console's view of which line fields it has not seen yet. Every field of the display
// model carries a change counter that writers bump on their own record; the table remembers the
// counter it last reported per field, so a field is changed for this console while the two
// differ. Writers therefore never touch shared state for the consoles, however many there are.
//
// A table starts with every field changed. It is used by one thread at a time (the monitor
// server's); the model may be written concurrently and must outlive the table.
class TagChangeTable {
public:
  explicit TagChangeTable(const TagMonitor &model);

  int LineCount() const { return lineCount_; }

  // Visits changed fields in line order, then field order, with the field's current colour
  // indices, taking each as seen just before its visit. The visitor returns false once it is
  // full: the fields not yet visited stay changed for the next drain. A change that lands during
  // a drain is either visited now or kept. Returns the number of fields visited.
  using Visitor = std::function<bool(int line, int field, int fg, int bg)>;
  size_t TakeChanges(const Visitor &visit);

  size_t PendingCount() const;
  // Makes every field changed again (a console that asks for everything).
  void MarkAll();

private:
  const TagMonitor &model_;
  int lineCount_;
  std::vector<uint32_t> seen_;
};
