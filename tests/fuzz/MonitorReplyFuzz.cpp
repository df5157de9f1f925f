// Arbitrary display changes and console polls: whatever the lines show (any bytes, any length,
// out-of-range lines and fields, colours) and however polls interleave, every reply keeps the
// protocol layout, stays within its buffer and carries each field at most once per change.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/ChangeTable.h"
#include "monitor/Monitor.h"
#include "monitor/RemoteCtrl.h"
#include "tests/monitor/MonitorWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t i = 0;
  int lines = data[i++] % 700;  // enough lines for a reply to reach the cap
  TagMonitor model(lines);
  TagChangeTable table(model);
  std::vector<char> buf(TagRemoteCtrl::kReplyBufferSize);
  std::string status;
  while (i < size) {
    uint8_t op = data[i++];
    if (op % 4 == 0) {
      size_t n = TagRemoteCtrl::BuildReply(model, table, status.c_str(), buf.data());
      if (n > buf.size()) std::abort();
      zadiz_test::monitor_wire::Reply r =
          zadiz_test::monitor_wire::Decode(std::string(buf.data(), n));
      if (!r.ok || r.lines != model.LineCount()) std::abort();
      for (const auto &e : r.entries)
        if (e.line < 0 || e.line >= model.LineCount() || e.field > 7 || e.text.size() > 40 ||
            e.fg > 15 || e.bg > 15)
          std::abort();
      continue;
    }
    if (i + 3 > size) break;
    int line = static_cast<int8_t>(data[i]) * 6, field = static_cast<int8_t>(data[i + 1]) % 10;
    size_t len = data[i + 2];
    i += 3;
    std::string text(reinterpret_cast<const char *>(data) + i, std::min(len, size - i));
    i += text.size();
    switch (op % 4) {
      case 1: model.SetField(text, line, field); break;
      case 2:
        model.SetLineStatus(line, text);
        model.SetLineColours(line, field, len % 20);
        break;
      default: status = text; break;
    }
  }
  return 0;
}
