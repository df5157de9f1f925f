// Arbitrary bytes as a monitor reply for the zadiz-monitor console: a hostile or broken server
// must never crash it or make it keep more than the reply describes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MonitorClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zadiz_monitor::MonitorClient client;
  std::string packet(reinterpret_cast<const char *>(data), size);
  // Twice: the second reply lands on the grid the first one left.
  for (int i = 0; i < 2; ++i) {
    client.Apply(packet);
    if (client.Lines().size() > 32767 || client.Status().size() > size) std::abort();
    for (const auto &row : client.Lines())
      for (const auto &cell : row.fields)
        if (cell.text.size() > size || cell.fg > 15 || cell.bg > 15) std::abort();
  }
  return 0;
}
