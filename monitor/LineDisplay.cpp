/*
 * Holds the installed model in one atomic pointer and forwards each line operation to it. With
 * none installed, each operation returns what the model's own argument checks would give and
 * changes nothing.
 */
#include "monitor/LineDisplay.h"

#include <atomic>

#include "monitor/Monitor.h"

namespace {
std::atomic<TagMonitor *> g_monitor{nullptr};
}

// Release pairs with the acquire in CurrentMonitor(), so a thread that loads the pointer sees the
// model fully constructed.
void SetCurrentMonitor(TagMonitor *monitor) { g_monitor.store(monitor, std::memory_order_release); }

TagMonitor *CurrentMonitor() { return g_monitor.load(std::memory_order_acquire); }

void ReleaseCurrentMonitor(TagMonitor *monitor) {
  TagMonitor *expected = monitor;
  // The compare-exchange leaves any other installed model in place, so destroying an older model
  // cannot uninstall a newer one.
  g_monitor.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

int SetLineStatus(int line, std::string_view text) {
  TagMonitor *m = CurrentMonitor();
  return m ? m->SetLineStatus(line, text) : (line < 0 ? -1 : 0);
}

int SetLineScript(int line, std::string_view text) {
  TagMonitor *m = CurrentMonitor();
  return m ? m->SetLineScript(line, text) : (line < 0 ? -1 : 0);
}

int SetLineInfo(int line, int index, std::string_view text) {
  TagMonitor *m = CurrentMonitor();
  if (m) return m->SetLineInfo(line, index, text);
  return line < 0 || index < -kFieldUser1 || index > kFieldUser3 - kFieldUser1 ? -1 : 0;
}

int SetLineColours(int line, int fg, int bg) {
  TagMonitor *m = CurrentMonitor();
  return m ? m->SetLineColours(line, fg, bg) : 0;
}

int DispSentence(int line, std::string_view statement) {
  TagMonitor *m = CurrentMonitor();
  return m ? m->DispSentence(line, statement) : (line < 0 ? -1 : 0);
}

int DispKeys(int line, std::string_view keys) {
  TagMonitor *m = CurrentMonitor();
  return m ? m->DispKeys(line, keys) : (line < 0 ? -1 : 0);
}

void SetLineKeysMode(int line, int mode) {
  if (TagMonitor *m = CurrentMonitor()) m->SetKeysMode(line, mode);
}
