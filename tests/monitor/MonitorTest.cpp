/*
 * Unit tests for TagMonitor, the display model that keeps eight fields per line, and for the
 * TagChangeTable feeds that consoles drain. They check how status words map to text, state and
 * colour indices in each language, and how blocked and connected flags recolour the status area.
 * They also cover user fields and key modes, tolerance of bad line and field numbers, and the grid
 * layout with its refresh of changed cells. Finally, they check that the window's change flags and
 * each table's pending set are tracked apart, along with activity refresh and the process-wide
 * functions that forward to the installed model.
 */
#include "monitor/Monitor.h"

#include "monitor/ChangeTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "monitor/LineDisplay.h"

namespace {

// Language 0 selects Chinese texts and 1 English, as the status table shows.
TagMonitorSettings Lang(int language, int talkTime = 0) {
  TagMonitorSettings s;
  s.language = language;
  s.dispTalkTime = talkTime;
  return s;
}

// Checks that every field of the status area, 0 through kFieldRunInfo, carries the same colour
// indices.
void ExpectStatusColours(const TagMonitor &m, int line, int fg, int bg) {
  for (int k = 0; k <= kFieldRunInfo; ++k) {
    TagColourPair p = m.GetColourIndices(line, k);
    EXPECT_EQ(p.fg, fg) << "field " << k;
    EXPECT_EQ(p.bg, bg) << "field " << k;
  }
}

// Drains a change table into line*8+field -> (fg, bg).
std::map<int, std::pair<int, int>> Drain(TagChangeTable &t) {
  std::map<int, std::pair<int, int>> out;
  t.TakeChanges([&](int line, int field, int fg, int bg) {
    out[line * 8 + field] = {fg, bg};
    // Returning true accepts each change. A false return ends the drain (see
    // ChangeTablesSeeEveryFieldThenOnlyChanges).
    return true;
  });
  return out;
}

// ---- status words ---------------------------------------------------------------------------

struct StatusCase {
  const char *before;  // status set first (nullptr: fresh line)
  const char *text;
  int language;
  int talkTime;
  // Text GetText must return, after any translation into the selected language.
  const char *shown;
  int state;
  int fg;
  int bg;
};

class StatusWords : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusWords, StoreTextStateAndColours) {
  const StatusCase &c = GetParam();
  TagMonitor m(8, Lang(c.language, c.talkTime));
  // Setting a status first lets the connected cases check that state and colours survive.
  if (c.before) m.SetLineStatus(3, c.before);
  EXPECT_EQ(m.SetLineStatus(3, c.text), 0);
  EXPECT_EQ(m.GetText(3, kFieldStatus), c.shown);
  EXPECT_EQ(m.GetState(3), c.state);
  ExpectStatusColours(m, 3, c.fg, c.bg);
  // A fresh line has empty status text and state kDispLoading, as the last table row also shows.
  EXPECT_EQ(m.GetText(2, kFieldStatus), "");  // neighbours untouched
  EXPECT_EQ(m.GetState(2), kDispLoading);
}

// The colour columns are raw indices. Blocked is 14 on 4, which the colour tests call kColYellow
// on kColRed, and running is 0 on 15, black on white.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusWords,
    testing::Values(
        // Chinese selected: words stay Chinese.
        StatusCase{nullptr, "已停止", 0, 0, "已停止", kDispEnded, 0, 13},
        StatusCase{nullptr, "加载...", 0, 0, "加载...", kDispLoading, 0, 10},
        StatusCase{nullptr, "初始化失败", 0, 0, "初始化失败", kDispInitFailed, 14, 4},
        StatusCase{nullptr, "未配置", 0, 0, "未配置", kDispUnset, 0, 11},
        StatusCase{nullptr, "运行", 0, 0, "运行", kDispRunning, 0, 15},
        StatusCase{nullptr, "堵塞", 0, 0, "堵塞", kDispRunning, 14, 4},
        // English selected: Chinese words become the English texts.
        StatusCase{nullptr, "已停止", 1, 0, "End", kDispEnded, 0, 13},
        StatusCase{nullptr, "加载...", 1, 0, "Loading...", kDispLoading, 0, 10},
        StatusCase{nullptr, "初始化失败", 1, 0, "InitErr", kDispInitFailed, 14, 4},
        StatusCase{nullptr, "未配置", 1, 0, "Unset", kDispUnset, 0, 11},
        StatusCase{nullptr, "运行", 1, 0, "Running", kDispRunning, 0, 15},
        StatusCase{nullptr, "堵塞", 1, 0, "Blocked", kDispRunning, 14, 4},
        // English words are recognised in either language and stored as given.
        StatusCase{nullptr, "Blocked", 0, 0, "Blocked", kDispRunning, 14, 4},
        StatusCase{nullptr, "End", 1, 0, "End", kDispEnded, 0, 13},
        // Connected prefix: text only, state and colours stay.
        StatusCase{"已停止", "连通 1:05", 1, 1, "Conn 1:05", kDispEnded, 0, 13},
        StatusCase{"已停止", "连通 1:05", 1, 0, "Conn", kDispEnded, 0, 13},
        StatusCase{"已停止", "连通 1:05", 0, 1, "连通 1:05", kDispEnded, 0, 13},
        StatusCase{"未配置", "连通", 1, 1, "Conn", kDispUnset, 0, 11},
        // Anything else: stored unchanged, nothing else moves.
        StatusCase{"已停止", "加载不成功", 0, 0, "加载不成功", kDispEnded, 0, 13},
        // The line manager's "did not load" is the failed start in English.
        StatusCase{"已停止", "加载不成功", 1, 0, "InitErr", kDispInitFailed, 14, 4},
        StatusCase{"未配置", "running", 1, 0, "running", kDispUnset, 0, 11},
        StatusCase{nullptr, "", 0, 0, "", kDispLoading, 0, 15}));

TEST(Monitor, ColourTableValues) {
  EXPECT_EQ(kColourTable[kColBlue], 0xFF0000u);  // values are 0x00BBGGRR
  EXPECT_EQ(kColourTable[kColSkyBlue], 0xF0CAA6u);
  // kColRed2 must give the same colour value as kColRed.
  EXPECT_EQ(kColourTable[kColRed2], kColourTable[kColRed]);
  EXPECT_EQ(kColourTable[kColYellow], 0x00FFFFu);
  // Indices outside the table, 16 above and -1 below, fall back to the default value passed in.
  EXPECT_EQ(ColourValue(16, 0x123456), 0x123456u);
  EXPECT_EQ(ColourValue(-1, 0x123456), 0x123456u);
}

// ---- colours --------------------------------------------------------------------------------

TEST(Monitor, BlockedThenConnectedRecolourWholeStatusArea) {
  TagMonitor m(10);
  TagChangeTable feed(m);
  // A new table's first drain reports every field, so it is emptied before the changes under test.
  Drain(feed);

  m.SetLineStatus(5, "堵塞");
  EXPECT_EQ(m.GetState(5), kDispRunning);
  ExpectStatusColours(m, 5, kColYellow, kColRed);
  auto sent = Drain(feed);
  // All five status fields are queued with the blocked pair, 14 on 4.
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(sent[5 * 8 + k], std::make_pair(14, 4)) << k;

  for (int k = 0; k < 8; ++k) m.TakeChanged(5, k);
  m.SetConnected(5, 1);  // blocked value still 0
  // Writing the run-info field of a connected line applies blue on yellow to the whole status area
  // and flags fields 0..4. The user fields 5..7 stay unflagged.
  m.SetField("x = 1;", 5, kFieldRunInfo);
  ExpectStatusColours(m, 5, kColBlue, kColYellow);
  for (int k = 0; k <= 4; ++k) EXPECT_TRUE(m.IsChanged(5, k)) << k;
  for (int k = 5; k < 8; ++k) EXPECT_FALSE(m.IsChanged(5, k)) << k;
  sent = Drain(feed);
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(sent[5 * 8 + k], std::make_pair(1, 14)) << k;

  // With blocked also set, a user-field write leaves the colours alone. A write to the keys field
  // applies blocked's yellow on red, which wins over connected.
  m.SetBlocked(5, 1);
  m.SetField("y", 5, kFieldUser1);  // user fields never recolour the status area
  ExpectStatusColours(m, 5, kColBlue, kColYellow);
  m.SetField("y", 5, kFieldKeys);
  ExpectStatusColours(m, 5, kColYellow, kColRed);
}

// An ended line keeps its black-on-rose pair even when connected. Connected colours do not replace
// it here as they do for a running line.
TEST(Monitor, StatusPairKeptWhenNotRunning) {
  TagMonitor m(2);
  m.SetLineStatus(0, "已停止");
  m.SetConnected(0, 1);
  m.SetField("z", 0, kFieldRunInfo);
  ExpectStatusColours(m, 0, kColBlack, kColRose);
}

TEST(Monitor, UserColoursIgnoreBadIndicesAndFlagNothing) {
  TagMonitor m(4);
  TagChangeTable feed(m);
  Drain(feed);
  // Steps are applied in turn, so an out-of-range index keeps the previous step's value. In step
  // 2, fg 20 keeps blue from step 1, and step 4 keeps green and red from steps 3 and 2.
  struct {
    int fg, bg, wantFg, wantBg;
  } steps[] = {
      {kColBlue, kColYellow, kColBlue, kColYellow},
      {20, kColRed, kColBlue, kColRed},  // foreground out of range: kept
      {kColGreen, -1, kColGreen, kColRed},
      {-7, 16, kColGreen, kColRed},
      {15, 0, 15, 0},
  };
  for (auto &s : steps) {
    EXPECT_EQ(SetLineColours(1, s.fg, s.bg), 0);  // no model installed: nothing happens
    EXPECT_EQ(m.SetLineColours(1, s.fg, s.bg), 0);
    for (int k = 5; k < 8; ++k) {
      TagColourPair p = m.GetColourIndices(1, k);
      EXPECT_EQ(p.fg, s.wantFg);
      EXPECT_EQ(p.bg, s.wantBg);
    }
    // User colours never reach the status area.
    ExpectStatusColours(m, 1, kColBlack, kColWhite);
  }
  // Colour changes made this way flag nothing for the window and queue nothing for consoles.
  for (int k = 0; k < 8; ++k) EXPECT_FALSE(m.IsChanged(1, k));
  EXPECT_EQ(feed.PendingCount(), 0u);

  m.SetUserColours(2, kColRed, kColGrey);
  TagCellColours c = m.GetColours(2, kFieldUser3);
  // GetColours turns indices into 0x00BBGGRR values: kColRed gives 0x0000FF and kColGrey 0x808080.
  EXPECT_EQ(c.fg, 0x0000FFu);
  EXPECT_EQ(c.bg, 0x808080u);
  c = m.GetColours(2, kFieldStatus);
  EXPECT_EQ(c.fg, 0x000000u);
  EXPECT_EQ(c.bg, 0xFFFFFFu);
}

TEST(Monitor, StatusColoursIgnoreBadIndices) {
  TagMonitor m(2);
  m.SetStatusColours(0, kColBlue, kColAqua);
  // Each index is checked on its own: 99 and -3 are both dropped, and then kColOlive is taken
  // while 42 is dropped.
  m.SetStatusColours(0, 99, -3);
  ExpectStatusColours(m, 0, kColBlue, kColAqua);
  m.SetStatusColours(0, kColOlive, 42);
  ExpectStatusColours(m, 0, kColOlive, kColAqua);
}

// ---- user fields, statements, keys ---------------------------------------------------------

TEST(Monitor, SetLineInfoIndexReachesField) {
  struct {
    int index;
    int field;  // -1: nothing written
  } cases[] = {{-6, -1}, {-5, 0}, {-1, 4},       {0, 5},       {1, 6},
               {2, 7},   {3, -1}, {INT_MAX, -1}, {INT_MIN, -1}};
  // Field = index + 5 for indices -5..2, so -5 reaches field 0 and 2 reaches field 7. Any other
  // index writes nothing and returns -1.
  for (auto &c : cases) {
    TagMonitor m(3);
    EXPECT_EQ(m.SetLineInfo(1, c.index, "hi"), c.field < 0 ? -1 : 0) << c.index;
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(m.GetText(1, k), k == c.field ? "hi" : "") << c.index << " field " << k;
  }
  TagMonitor m(3);
  // A negative line returns -1, unlike a line past the end.
  EXPECT_EQ(m.SetLineInfo(-1, 0, "x"), -1);
  EXPECT_EQ(m.SetLineInfo(3, 0, "x"), 0);  // past the last line: ignored
}

TEST(Monitor, DispSentenceModes) {
  struct {
    int mode;
    const char *statement;
    const char *shown;
  } cases[] = {
      {1, "Play(\"a.wav\"); // greet", "Play(\"a.wav\"); // greet"},
      {2, "Play(\"a.wav\"); // greet", " greet"},
      {2, "a = 1; //x // y", "x // y"},
      {2, "a = 1;", ""},
      {0, "a = 1; // seen", "old"},
      {7, "a = 1; // seen", "old"},
  };
  // Mode 1 shows the whole statement, and mode 2 only what follows the first "//", or nothing if
  // there is none. Other modes, including 7, leave both the text and its changed flag alone.
  for (auto &c : cases) {
    TagMonitor m(2);
    // Seeds the field and clears its flag, so the checks see only what DispSentence did.
    m.SetField("old", 1, kFieldRunInfo);
    m.TakeChanged(1, kFieldRunInfo);
    m.SetDispSente(c.mode);
    EXPECT_EQ(m.DispSentence(1, c.statement), 0);
    EXPECT_EQ(m.GetText(1, kFieldRunInfo), c.shown) << c.mode << " " << c.statement;
    EXPECT_EQ(m.IsChanged(1, kFieldRunInfo), c.mode == 1 || c.mode == 2);
  }
}

TEST(Monitor, DispKeysModes) {
  std::string keys24(24, '5');
  struct {
    int mode;
    std::string keys;
    const char *shown;
  } cases[] = {
      {kKeysNoProgram, "123", "old"},
      {kKeysHidden, "123", "old"},
      {kKeysShown, "123#", "123#"},
      {kKeysShown, "", ""},
      {kKeysMasked, "123", "***"},
      {kKeysMasked, keys24, "********************"},
      {99, "123", "old"},
  };
  // Only kKeysShown and kKeysMasked write the field. Masking gives one star per key up to 20, so
  // 24 keys show 20 stars. Other modes, unknown 99 included, keep the old text.
  for (auto &c : cases) {
    TagMonitor m(2);
    m.SetField("old", 0, kFieldKeys);
    m.SetKeysMode(0, c.mode);
    EXPECT_EQ(m.DispKeys(0, c.keys), 0);
    EXPECT_EQ(m.GetText(0, kFieldKeys), c.shown) << c.mode << " " << c.keys;
  }
}

TEST(Monitor, KeysCellOperatorInput) {
  TagMonitor m(2);
  m.AppendKeysCell(1, "12");
  m.AppendKeysCell(1, "3#");
  EXPECT_EQ(m.KeysCellLength(1), 4);
  // TakeKeysCell removes and returns up to n characters from the front. Taking 2 from "123#" gives
  // "12" and leaves "3#". Asking for more returns everything left, and an empty cell gives "".
  EXPECT_EQ(m.TakeKeysCell(1, 2), "12");
  EXPECT_EQ(m.GetKeysCell(1), "3#");
  EXPECT_EQ(m.TakeKeysCell(1, 10), "3#");
  EXPECT_EQ(m.TakeKeysCell(1, 1), "");
  m.SetKeysCell(1, "99");
  m.TakeChanged(1, kFieldKeys);
  // Clearing the cell flags the keys field for the window.
  m.ClearKeysCell(1);
  EXPECT_EQ(m.KeysCellLength(1), 0);
  EXPECT_TRUE(m.IsChanged(1, kFieldKeys));
  EXPECT_EQ(m.KeysCellLength(2), 0);
  EXPECT_EQ(m.TakeKeysCell(-1, 3), "");
}

// ---- bad lines and fields -------------------------------------------------------------------

TEST(Monitor, OutOfRangeLinesAndFieldsAreHarmless) {
  for (int count : {0, -5, 1}) {
    TagMonitor m(count);
    // A count of zero or less still builds one line.
    EXPECT_EQ(m.LineCount(), 1);
    for (int line : {-1, 1, 1000, INT_MAX, INT_MIN}) {
      // Setters that return a code give -1 only for a negative line. A line past the end returns 0
      // and changes nothing, and SetLineColours returns 0 every time.
      int neg = line < 0 ? -1 : 0;
      EXPECT_EQ(m.SetLineStatus(line, "运行"), neg);
      EXPECT_EQ(m.SetLineScript(line, "a.zs"), neg);
      EXPECT_EQ(m.SetLineInfo(line, 0, "a"), neg);
      EXPECT_EQ(m.SetLineColours(line, 1, 2), 0);
      EXPECT_EQ(m.DispSentence(line, "s"), neg);
      EXPECT_EQ(m.DispKeys(line, "1"), neg);
      m.SetField("x", line, 0);
      m.SetState(line, 3);
      m.SetStatusColours(line, 1, 2);
      m.SetConnected(line, 1);
      m.SetBlocked(line, 1);
      m.SetKeysMode(line, 1);
      m.AppendKeysCell(line, "1");
      m.ResendStatusFields(line);
      EXPECT_EQ(m.RefreshLineActivity(line, 1, true, 5), 0);
      // Readers on a bad line return neutral values: state -1, not connected, kKeysNoProgram,
      // empty text and black on white.
      EXPECT_EQ(m.GetState(line), -1);
      EXPECT_EQ(m.IsConnected(line), 0);
      EXPECT_EQ(m.GetKeysMode(line), kKeysNoProgram);
      EXPECT_EQ(m.GetText(line, 0), "");
      EXPECT_FALSE(m.TakeChanged(line, 0));
      TagCellColours c = m.GetColours(line, 2);
      EXPECT_EQ(c.fg, 0x000000u);
      EXPECT_EQ(c.bg, 0xFFFFFFu);
    }
    // Bad field numbers read as empty, unflagged and black on white.
    for (int field : {-1, 8, INT_MAX}) {
      m.SetField("x", 0, field);
      EXPECT_EQ(m.GetText(0, field), "");
      EXPECT_FALSE(m.IsChanged(0, field));
      TagColourPair p = m.GetColourIndices(0, field);
      EXPECT_EQ(p.fg, kColBlack);
      EXPECT_EQ(p.bg, kColWhite);
    }
    // After state 5 and then -1, the line still reads kDispLoading.
    m.SetState(0, 5);
    m.SetState(0, -1);
    EXPECT_EQ(m.GetState(0), kDispLoading);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(m.GetText(0, k), "");
  }
}

TEST(Monitor, CopyTextCapsAndTerminates) {
  TagMonitor m(1);
  m.SetField(std::string(60, 'a'), 0, 1);
  char buf[41];
  // A 41-byte buffer takes 40 characters plus the terminator, so the 60 characters are cut to 40
  // and 40 is returned.
  EXPECT_EQ(m.CopyText(0, 1, buf, sizeof buf), 40u);
  EXPECT_EQ(std::string(buf), std::string(40, 'a'));
  // A one-byte buffer holds only the terminator. A bad line gives an empty string, and a null
  // buffer copies nothing.
  EXPECT_EQ(m.CopyText(0, 1, buf, 1), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(m.CopyText(5, 1, buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(m.CopyText(0, 1, nullptr, 10), 0u);
}

// ---- change tracking and the grid -----------------------------------------------------------

TEST(Monitor, GridGeometry) {
  TagMonitorSettings s;
  s.colGroupNum = 3;
  TagMonitor m(100, s);
  EXPECT_EQ(m.Groups(), 1);  // until laid out
  m.LayoutGrid();
  // Three groups of 8 fields make 24 columns. 100 lines over 3 groups need 34 rows, plus the title
  // row, for 35.
  EXPECT_EQ(m.GridColumnCount(), 24);
  EXPECT_EQ(m.GridRowCount(), 35);
  TagGridCell c = m.CellOf(4, 0);
  EXPECT_EQ(c.row, 2);
  EXPECT_EQ(c.col, 8);
  EXPECT_EQ(m.CellOf(4, 7).col, 15);
  int line = -1, field = -1;
  ASSERT_TRUE(m.LineAtCell(2, 15, line, field));
  EXPECT_EQ(line, 4);
  EXPECT_EQ(field, 7);
  EXPECT_TRUE(m.LineAtCell(34, 0, line, field));
  EXPECT_EQ(line, 99);
  EXPECT_FALSE(m.LineAtCell(34, 8, line, field));  // line 100 does not exist
  EXPECT_FALSE(m.LineAtCell(0, 0, line, field));   // title row
  // Column 24 lies past the last column, 23.
  EXPECT_FALSE(m.LineAtCell(1, 24, line, field));
  m.SetGroups(11);  // outside 1..10: ignored
  EXPECT_EQ(m.Groups(), 3);
}

TEST(Monitor, TitleCaptions) {
  TagMonitorSettings s;
  s.titles[0] = "Queue";
  TagMonitor m(1, s);
  // Language 0 gives Chinese captions. A title from the settings replaces the caption of column 5,
  // and captions outside 0..7 are empty.
  EXPECT_EQ(m.TitleCaption(0), "线路");
  EXPECT_EQ(m.TitleCaption(3), "当前按键");
  EXPECT_EQ(m.TitleCaption(5), "Queue");
  EXPECT_EQ(m.TitleCaption(7), "用户消息3");
  m.SetLanguage(1);
  EXPECT_EQ(m.TitleCaption(1), "Script File");
  EXPECT_EQ(m.TitleCaption(4), "Run Info");
  EXPECT_EQ(m.TitleCaption(8), "");
}

TEST(Monitor, RefreshGridCopiesOnlyVisibleChangedCells) {
  TagMonitorSettings s;
  s.colGroupNum = 2;
  TagMonitor m(10, s);
  m.LayoutGrid();         // 16 columns, 6 rows
  m.SetField("a", 0, 0);  // row 1, col 0
  m.SetField("b", 1, 6);  // row 1, col 14
  m.SetField("c", 4, 2);  // row 3, col 2
  m.SetField("d", 9, 3);  // row 5, col 11
  m.SetField("e", 0, 0);  // rewritten before any refresh: one copy, newest text

  std::vector<std::string> got;
  auto write = [&](int row, int col, const std::string &t) {
    got.push_back(std::to_string(row) + "," + std::to_string(col) + "=" + t);
  };
  // Rows 1..3 and columns 0..8 are visible (the ends are inclusive).
  EXPECT_EQ(m.RefreshGrid({1, 2, 0, 8}, write), 2);
  // The return value is the number of cells written. Cells outside the visible area are neither
  // written nor cleared and stay flagged.
  EXPECT_EQ(got, (std::vector<std::string>{"1,0=e", "3,2=c"}));
  EXPECT_FALSE(m.IsChanged(0, 0));
  EXPECT_TRUE(m.IsChanged(1, 6));
  EXPECT_TRUE(m.IsChanged(9, 3));

  got.clear();
  EXPECT_EQ(m.RefreshGrid({1, 2, 0, 8}, write), 0);
  // Scrolled: everything left comes now, once.
  EXPECT_EQ(m.RefreshGrid({1, 10, 0, 16}, write), 2);
  EXPECT_EQ(got, (std::vector<std::string>{"1,14=b", "5,11=d"}));
  // A second pass over the same area finds nothing left.
  EXPECT_EQ(m.RefreshGrid({1, 10, 0, 16}, write), 0);
}

TEST(Monitor, RefreshGridPausesAfterBatches) {
  TagMonitor m(30);
  for (int j = 0; j < 30; ++j) m.SetField("t", j, 4);
  int cells = 0;
  auto write = [&](int, int, const std::string &) { ++cells; };
  auto t0 = std::chrono::steady_clock::now();
  // Two pauses of 5 ms account for the 10 ms floor.
  EXPECT_EQ(m.RefreshGrid({1, 40, 0, 8}, write, 10, 5), 30);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 10);  // pauses after cells 11 and 22
  EXPECT_EQ(cells, 30);
}

TEST(Monitor, ChangeTablesSeeEveryFieldThenOnlyChanges) {
  TagMonitor m(3);
  m.SetLineStatus(1, "未配置");
  m.SetUserColours(2, kColGreen, kColSilver);
  TagChangeTable a(m);
  auto all = Drain(a);
  ASSERT_EQ(all.size(), 24u);
  EXPECT_EQ(all[1 * 8 + 2], std::make_pair(0, 11));
  EXPECT_EQ(all[2 * 8 + 7], std::make_pair(2, 7));
  EXPECT_EQ(all[2 * 8 + 0], std::make_pair(0, 15));
  EXPECT_EQ(a.PendingCount(), 0u);

  TagChangeTable b(m);
  m.SetLineInfo(0, 1, "q");
  m.SetLineInfo(0, 1, "r");  // two changes before a drain: sent once
  auto changed = Drain(a);
  ASSERT_EQ(changed.size(), 1u);
  // Index 1 of SetLineInfo is field 6, cell 0*8+6.
  EXPECT_EQ(changed.begin()->first, 0 * 8 + 6);
  EXPECT_EQ(b.PendingCount(), 24u);  // its first drain still has everything

  // A drain that fills up keeps the rest for the next one.
  size_t n = b.TakeChanges([](int, int, int, int) { return false; });
  // The callback refusing the first change still counts it as taken, leaving 23 pending.
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(b.PendingCount(), 23u);
  m.SetField("0 : VirtualLine0#", 0, kFieldLine);  // the field b's drain just took
  // Changing the field b just took puts it back in b's table, and adds an entry to a's.
  EXPECT_EQ(b.PendingCount(), 24u);
  EXPECT_EQ(a.PendingCount(), 1u);

  // The window's flags and the consoles' tables are independent.
  EXPECT_TRUE(m.TakeChanged(0, kFieldLine));
  EXPECT_EQ(a.PendingCount(), 1u);
  // MarkAll queues every field again, as for a new table.
  a.MarkAll();
  EXPECT_EQ(a.PendingCount(), 24u);
}

TEST(Monitor, ResendStatusFieldsMarksFieldsZeroToFour) {
  TagMonitor m(2);
  m.SetLineStatus(0, "运行");
  TagChangeTable feed(m);
  Drain(feed);
  for (int k = 0; k < 8; ++k) m.TakeChanged(0, k);
  m.ResendStatusFields(0);
  auto sent = Drain(feed);
  // The resend queues fields 0..4 with their current colours. Since the colours did not change,
  // the window's flags stay clear.
  EXPECT_EQ(sent.size(), 5u);
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(sent[k], std::make_pair(0, 15));
  EXPECT_FALSE(m.IsChanged(0, 0));  // colours unchanged: the grid has nothing to redraw
  m.SetConnected(0, 1);
  m.ResendStatusFields(0);
  // After SetConnected, the resend recomputes the status colours, and because they now differ, the
  // window is flagged too.
  ExpectStatusColours(m, 0, kColBlue, kColYellow);
  EXPECT_TRUE(m.IsChanged(0, 0));
}

// ---- refresh of blocked and connected lines -------------------------------------------------

TEST(Monitor, RefreshLineActivity) {
  TagMonitorSettings s;
  s.language = 1;
  s.dispTalkTime = 1;
  TagMonitor m(40, s);
  for (int line : {0, 1, 30}) m.SetLineStatus(line, "运行");

  // Line 0 becomes blocked: status, colours, problem.
  EXPECT_EQ(m.RefreshLineActivity(0, 1, false, 0), 1);
  EXPECT_EQ(m.GetText(0, kFieldStatus), "Blocked");
  EXPECT_EQ(m.GetBlocked(0), 1);
  ExpectStatusColours(m, 0, kColYellow, kColRed);
  // Still blocked on the next refresh: still a problem.
  EXPECT_EQ(m.RefreshLineActivity(0, 1, false, 0), 1);
  // Unblocked and connected at once.
  EXPECT_EQ(m.RefreshLineActivity(0, 0, true, 65), 0);
  // 65 seconds show as 1:05 and 600 as 10:00, minutes then two-digit seconds.
  EXPECT_EQ(m.GetText(0, kFieldStatus), "Conn 1:05");
  EXPECT_EQ(m.IsConnected(0), 1);
  ExpectStatusColours(m, 0, kColBlue, kColYellow);
  // The talk time advances while connected.
  m.RefreshLineActivity(0, 0, true, 600);
  EXPECT_EQ(m.GetText(0, kFieldStatus), "Conn 10:00");
  // Hang-up.
  EXPECT_EQ(m.RefreshLineActivity(0, 0, false, 0), 0);
  EXPECT_EQ(m.GetText(0, kFieldStatus), "Running");
  EXPECT_EQ(m.IsConnected(0), 0);
  ExpectStatusColours(m, 0, kColBlack, kColWhite);

  // Only every 30th line is checked for blocking.
  EXPECT_EQ(m.RefreshLineActivity(1, 1, false, 0), 0);
  EXPECT_EQ(m.GetText(1, kFieldStatus), "Running");
  EXPECT_EQ(m.RefreshLineActivity(30, 2, false, 0), 1);
  EXPECT_EQ(m.GetText(30, kFieldStatus), "Blocked");

  // Ended and failed lines are problems and keep their status whatever the call does.
  m.SetLineStatus(2, "已停止");
  EXPECT_EQ(m.RefreshLineActivity(2, 0, true, 5), 1);
  EXPECT_EQ(m.GetText(2, kFieldStatus), "End");
  m.SetLineStatus(3, "初始化失败");
  EXPECT_EQ(m.RefreshLineActivity(3, 0, false, 0), 1);
  m.SetLineStatus(4, "加载...");
  // A loading line is not a problem.
  EXPECT_EQ(m.RefreshLineActivity(4, 0, false, 0), 0);

  // Without talk time the connected text is the bare word.
  m.SetDispTalkTime(0);
  m.RefreshLineActivity(1, 0, true, 65);
  EXPECT_EQ(m.GetText(1, kFieldStatus), "Conn");
}

TEST(Monitor, RefreshActivityCountsProblemsAndStops) {
  TagMonitor m(61);
  for (int j = 0; j < 61; ++j) m.SetLineStatus(j, j == 5 ? "已停止" : "运行");
  std::vector<int> asked;
  auto query = [&](int line) {
    asked.push_back(line);
    return TagLineActivity{line == 60 ? 1 : 0, line == 7, 3};
  };
  EXPECT_EQ(m.RefreshActivity(query), 2);  // line 5 ended, line 60 blocked
  EXPECT_EQ(asked.size(), 61u);
  // Language 0 keeps the Chinese words.
  EXPECT_EQ(m.GetText(7, kFieldStatus), "连通");
  EXPECT_EQ(m.GetText(60, kFieldStatus), "堵塞");

  std::atomic<bool> suspended{false};
  asked.clear();
  auto stopping = [&](int line) {
    asked.push_back(line);
    if (line == 9) suspended = true;
    return TagLineActivity{};
  };
  m.RefreshActivity(stopping, &suspended);
  EXPECT_EQ(asked.size(), 10u);
}

// ---- process-wide display operations -------------------------------------------------------

TEST(Monitor, DisplayOperationsFollowTheInstalledModel) {
  // With no model installed, the free functions still check their arguments. A negative line and
  // info index 3 give -1, and the rest give 0.
  EXPECT_EQ(SetLineStatus(0, "运行"), 0);
  EXPECT_EQ(SetLineStatus(-1, "运行"), -1);
  EXPECT_EQ(SetLineInfo(0, 3, "x"), -1);
  EXPECT_EQ(DispSentence(0, "x"), 0);
  {
    TagMonitor m(4, Lang(1));
    // Installs m, so each free-function call below lands in it.
    SetCurrentMonitor(&m);
    EXPECT_EQ(SetLineStatus(2, "未配置"), 0);
    EXPECT_EQ(m.GetText(2, kFieldStatus), "Unset");
    EXPECT_EQ(SetLineScript(2, "ivr.zs"), 0);
    EXPECT_EQ(m.GetText(2, kFieldScript), "ivr.zs");
    EXPECT_EQ(SetLineInfo(2, 2, "vip"), 0);
    EXPECT_EQ(m.GetText(2, kFieldUser3), "vip");
    // Background 30 is out of range and dropped, while the foreground is still set.
    EXPECT_EQ(SetLineColours(2, kColRed, 30), 0);
    EXPECT_EQ(m.GetColourIndices(2, kFieldUser1).fg, kColRed);
    EXPECT_EQ(DispSentence(2, "a=1;"), 0);
    EXPECT_EQ(m.GetText(2, kFieldRunInfo), "a=1;");
    SetLineKeysMode(2, kKeysMasked);
    EXPECT_EQ(DispKeys(2, "12"), 0);
    EXPECT_EQ(m.GetText(2, kFieldKeys), "**");
  }
  EXPECT_EQ(CurrentMonitor(), nullptr);  // the model uninstalled itself
  EXPECT_EQ(SetLineStatus(2, "运行"), 0);
}

}  // namespace
