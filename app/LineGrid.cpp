/*
 * Renders the line grid as text: a count line, a header, then one row per line built from the
 * monitor's cells and the manager's card names. Status colours are given as words, and the user
 * information cells are labelled with the configured titles.
 */
#include "app/LineGrid.h"

#include <algorithm>
#include <cstdio>

#include "monitor/Monitor.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"

namespace {

std::string OrDash(std::string s) { return s.empty() ? "-" : s; }

}  // namespace

std::string ColourWord(int index) {
  static const char *const kWords[16] = {
      "black", "blue",     "green",        "aqua",       "red", "fuchsia", "olive",  "silver",
      "grey",  "sky blue", "bright green", "light aqua", "red", "rose",    "yellow", "white"};
  // Indices outside 0-15 are shown as "colour N" rather than read past the table.
  if (index < 0 || index > 15) return "colour " + std::to_string(index);
  return kWords[index];
}

std::string FormatLineGrid(const TagTelDrive &drive, const TagMonitor &monitor) {
  // Taking the smaller count keeps both the manager and the monitor within their own ranges.
  const int n = std::min(drive.LinesCount(), monitor.LineCount());
  const TagRunCfg &cfg = GetRunCfg();
  const std::string titles[3] = {cfg.title1, cfg.title2, cfg.title3};
  std::string out = std::to_string(n) + (n == 1 ? " line\n" : " lines\n");
  char row[512];
  std::snprintf(row, sizeof row, "%-5s %-8s %-20s %-12s %-10s %-22s %s\n", "LINE", "TYPE", "SCRIPT",
                "STATUS", "KEYS", "COLOURS", "INFO");
  out += row;
  for (int i = 0; i < n; ++i) {
    TagColourPair c = monitor.GetColourIndices(i, kFieldStatus);
    std::string colours = ColourWord(c.fg) + " on " + ColourWord(c.bg);
    std::string info;
    // Only non-empty cells are joined, with " | ". An empty title falls back to "info1" to
    // "info3".
    for (int f = 0; f < 3; ++f) {
      std::string text = monitor.GetText(i, kFieldUser1 + f);
      if (text.empty()) continue;
      if (!info.empty()) info += " | ";
      info += (titles[f].empty() ? "info" + std::to_string(f + 1) : titles[f]) + ": " + text;
    }
    std::string running = monitor.GetText(i, kFieldRunInfo);
    if (!running.empty()) info += (info.empty() ? "" : " | ") + std::string("run: ") + running;
    // Fixed columns are cut to fit 511 characters. The info text is appended after snprintf, so it
    // is never cut.
    std::snprintf(row, sizeof row, "%-5d %-8s %-20s %-12s %-10s %-22s ", i, drive.CardName(i),
                  OrDash(monitor.GetText(i, kFieldScript)).c_str(),
                  OrDash(monitor.GetText(i, kFieldStatus)).c_str(),
                  OrDash(monitor.GetText(i, kFieldKeys)).c_str(), colours.c_str());
    out += row + OrDash(info) + "\n";
  }
  return out;
}
