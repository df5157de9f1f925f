// zadiz-monitor HOST[:PORT] [--interval MS] [--once]
// Watches a platform's line grid over its monitor port. --once prints one snapshot as text.
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MonitorClient.h"

using namespace zadiz_monitor;

namespace {

// Column widths of the eight fields in curses cells. Draw advances by width + 1, so one space
// separates columns and a full row needs 116 + 8 = 124 cells; narrower terminals clip the last
// visible column.
const int kWidths[8] = {18, 14, 10, 8, 30, 12, 12, 12};

void Usage() {
  std::fprintf(stderr,
               "usage: zadiz-monitor HOST[:PORT] [--interval MS] [--once]\n"
               "  Shows the line grid of a running ZaDiz (monitor port, default 2004).\n"
               "  Keys: arrows/PgUp/PgDn scroll, q quits.\n");
}

// The connection is already open here. One poll fills the grid, then the captions, each row and
// the status line print as tab-separated text. On a failed poll it prints the reason and returns 1
// instead.
int PrintOnce(MonitorClient &client) {
  if (std::string why = client.Poll(); !why.empty()) {
    std::fprintf(stderr, "zadiz-monitor: %s\n", why.c_str());
    return 1;
  }
  for (int f = 0; f < 8; ++f) std::printf("%s%s", f ? "\t" : "", kFieldTitles[f]);
  std::printf("\n");
  for (const LineRow &row : client.Lines()) {
    for (int f = 0; f < 8; ++f) std::printf("%s%s", f ? "\t" : "", row.fields[f].text.c_str());
    std::printf("\n");
  }
  std::printf("%s\n", client.Status().c_str());
  return 0;
}

// The nearest of the eight terminal colours for each display colour.
int TermColour(int index) {
  // Curses offers eight basic colours, so indices 8..15 fold onto the nearest of those eight.
  static const short map[16] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
                                COLOR_BLACK, COLOR_CYAN,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  // The mask keeps any index inside the table: 17 gives 1 (COLOR_BLUE) and -1 gives 15
  // (COLOR_WHITE).
  return map[index & 15];
}

// The pair number uses the same formula as the init_pair loop in RunScreen. For example, fg 4
// (COLOR_RED, 1) on bg 15 (COLOR_WHITE, 7) gives 1 + 8 + 7 = 16. Pair 0, the terminal default, is
// used when there are no colours or the number is not below COLOR_PAIRS.
int PairOf(const Cell &c) {
  if (!has_colors()) return 0;
  int pair = 1 + TermColour(c.fg) * 8 + TermColour(c.bg);
  return pair < COLOR_PAIRS ? pair : 0;
}

// Redraws the whole screen from scratch. Row 0 is the reversed title bar with target, status and
// note, row 1 holds the bold captions, and rows from 2 show the grid starting at line index top.
void Draw(const MonitorClient &client, int top, const std::string &note) {
  erase();
  int rows = LINES, cols = COLS;
  attron(A_REVERSE);
  std::string title = "ZaDiz monitor " + client.Target() + "  " + client.Status();
  if (!note.empty()) title += "  [" + note + "]";
  mvaddnstr(0, 0, title.c_str(), cols);
  // Pads the reversed bar to the full width so the title reads as one band.
  for (int x = static_cast<int>(title.size()); x < cols; ++x) mvaddch(0, x, ' ');
  attroff(A_REVERSE);
  int x = 0;
  for (int f = 0; f < 8 && x < cols; ++f) {
    attron(A_BOLD);
    mvaddnstr(1, x, kFieldTitles[f], std::min(kWidths[f], cols - x));
    attroff(A_BOLD);
    x += kWidths[f] + 1;
  }
  const auto &lines = client.Lines();
  // Screen row r shows grid line top + r - 2. The loop ends at the bottom of the terminal or at
  // the last grid line, whichever comes first.
  for (int r = 2; r < rows && top + r - 2 < static_cast<int>(lines.size()); ++r) {
    const LineRow &row = lines[static_cast<size_t>(top + r - 2)];
    x = 0;
    for (int f = 0; f < 8 && x < cols; ++f) {
      int w = std::min(kWidths[f], cols - x);
      std::string text = row.fields[f].text;
      // Resizing pads short text with spaces so the cell's background colour fills the column, and
      // cuts long text to the visible width.
      text.resize(static_cast<size_t>(w), ' ');
      int pair = PairOf(row.fields[f]);
      if (pair) attron(COLOR_PAIR(pair));
      mvaddnstr(r, x, text.c_str(), w);
      if (pair) attroff(COLOR_PAIR(pair));
      x += kWidths[f] + 1;
    }
  }
  refresh();
}

// Sets up curses, then alternates connect-or-poll, redraw and one key read until q or Q. endwin
// restores the terminal before returning.
int RunScreen(MonitorClient &client, const std::string &target, int intervalMs) {
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    // Registers the 64 pairs PairOf can ask for. Pairs at or above COLOR_PAIRS are skipped, and
    // PairOf then falls back to pair 0.
    for (int fg = 0; fg < 8; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        if (1 + fg * 8 + bg < COLOR_PAIRS) init_pair(static_cast<short>(1 + fg * 8 + bg), fg, bg);
  }
  // getch now waits at most intervalMs, so the loop polls once per interval, or sooner when a key
  // arrives.
  timeout(intervalMs);
  int top = 0;
  std::string note;
  while (true) {
    // While disconnected, each pass retries the connection, and the title shows why the last
    // attempt failed.
    if (!client.Connected()) {
      note = client.Connect(target);
      if (!note.empty()) note = "reconnecting: " + note;
    }
    if (client.Connected()) {
      std::string why = client.Poll();
      // A failed Poll closes the connection, so the next pass goes through the reconnect branch
      // above.
      note = why.empty() ? std::string() : "lost: " + why;
    }
    Draw(client, top, note);
    int ch = getch();
    // page is the number of grid rows below the two header rows, and last is the highest top that
    // still fills a page. With 100 lines on a 24-row terminal, page is 22 and last is 78.
    int page = std::max(1, LINES - 2);
    int last = std::max(0, static_cast<int>(client.Lines().size()) - page);
    if (ch == 'q' || ch == 'Q') break;
    if (ch == KEY_DOWN) top = std::min(top + 1, last);
    if (ch == KEY_UP) top = std::max(top - 1, 0);
    if (ch == KEY_NPAGE) top = std::min(top + page, last);
    if (ch == KEY_PPAGE) top = std::max(top - page, 0);
    if (ch == KEY_HOME) top = 0;
    if (ch == KEY_END) top = last;
  }
  endwin();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Takes the locale from the environment so curses and printf handle multibyte field text in the
  // terminal's encoding.
  std::setlocale(LC_ALL, "");
  std::string target;
  int intervalMs = 500;
  bool once = false;
  // The first argument not starting with '-' is the target. A second one, or any unknown option,
  // prints the usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--once") {
      once = true;
    } else if (a == "--interval" && i + 1 < argc) {
      // A non-numeric or too small interval becomes 80 ms; "abc" parses as 0 and is raised to 80.
      intervalMs = std::max(80, std::atoi(argv[++i]));
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (target.empty() && a[0] != '-') {
      target = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (target.empty()) {
    Usage();
    return 2;
  }
  MonitorClient client;
  // The first connection must succeed, or the program exits with 1. Connections lost later are
  // retried inside RunScreen.
  if (std::string why = client.Connect(target); !why.empty()) {
    std::fprintf(stderr, "zadiz-monitor: %s: %s\n", target.c_str(), why.c_str());
    return 1;
  }
  return once ? PrintOnce(client) : RunScreen(client, target, intervalMs);
}
