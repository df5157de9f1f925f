#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/LineWaker.h"

// The line display model: for every line the eight texts of its grid group, their colours and a
// few display states. Line threads, the board event thread and the line manager write it; the
// window (or the headless refresh) and the monitor server read it. It knows nothing of either.

// Display settings taken from the run configuration by whoever creates the model.
struct TagMonitorSettings {
  int language = 0;      // LANGUAGE_TYPE: 0 Chinese, 1 English
  int dispSente = 1;     // IS_DISP_SENTE: 0 nothing, 1 whole statement, 2 text after "//"
  int dispTalkTime = 0;  // IS_DISP_TALKTIME: non-zero shows a connected line's call duration
  int colGroupNum = 1;   // COL_GROUP_NUM: line groups per grid row, 1 to 10
  std::string titles[3] = {"用户消息1", "用户消息2", "用户消息3"};  // TITLE1..TITLE3
};

// Grid fields of one line group.
enum TagLineField : int {
  kFieldLine = 0,
  kFieldScript = 1,
  kFieldStatus = 2,
  kFieldKeys = 3,
  kFieldRunInfo = 4,
  kFieldUser1 = 5,
  kFieldUser2 = 6,
  kFieldUser3 = 7,
  kFieldCount = 8,
};

enum TagDisplayState : int {
  kDispInitFailed = 0,
  kDispUnset = 1,
  kDispLoading = 2,
  kDispRunning = 3,
  kDispEnded = 4,
};

// Key display modes of a line's program; kKeysNoProgram marks a line without a program, whose
// key cell DispKeys leaves alone.
enum TagKeysMode : int {
  kKeysNoProgram = -1,
  kKeysHidden = 0,
  kKeysShown = 1,
  kKeysMasked = 2,
};

// Colour indices into the 16-entry table; values are 0x00BBGGRR.
enum TagColourIndex : int {
  kColBlack = 0,
  kColBlue = 1,
  kColGreen = 2,
  kColAqua = 3,
  kColRed = 4,
  kColFuchsia = 5,
  kColOlive = 6,
  kColSilver = 7,
  kColGrey = 8,
  kColSkyBlue = 9,
  kColBrightGreen = 10,
  kColLightAqua = 11,
  kColRed2 = 12,
  kColRose = 13,
  kColYellow = 14,
  kColWhite = 15,
};
extern const uint32_t kColourTable[16];
// The table value of index, or fallback for an index outside 0..15.
uint32_t ColourValue(int index, uint32_t fallback);

// Status words as line code passes them; with English selected the model stores the English
// text instead. The English words are accepted as well.
namespace StatusWord {
inline constexpr const char *Ended = "已停止";
inline constexpr const char *Loading = "加载...";
inline constexpr const char *InitFailed = "初始化失败";
inline constexpr const char *Unset = "未配置";
inline constexpr const char *Running = "运行";
inline constexpr const char *Blocked = "堵塞";
inline constexpr const char *Connected = "连通";  // a prefix: "连通 1:05" carries the talk time
}  // namespace StatusWord

struct TagColourPair {
  int fg;
  int bg;
};

struct TagCellColours {
  uint32_t fg;
  uint32_t bg;
};

// The statement a line is running, as its run thread reports it: one writer (the line's run
// thread) and any number of readers, without a lock. The writer brackets each copy with an odd
// and an even sequence number; a reader that sees the number change under it tries again. Text
// past kCapacity bytes is cut (a grid cell shows far less).
class TagStatementSlot {
public:
  static constexpr size_t kCapacity = 1024;
  // Run thread only.
  void Write(std::string_view text);
  // Copies the latest statement when it changed since `seen` (updated); false when unchanged.
  bool ReadIfChanged(uint32_t &seen, std::string &out) const;

private:
  static constexpr size_t kWords = kCapacity / 8;
  std::atomic<uint32_t> seq_{0};
  std::atomic<uint32_t> length_{0};
  std::atomic<uint64_t> words_[kWords] = {};
};

// One line's display record. Texts are guarded by the record's lock so that no reader ever sees
// a torn string; everything else is a single atomic word. A colour pair is packed into one word
// (fg | bg << 8) so that a pair is always read whole. changed[] is the window's flag per cell;
// version[] counts the changes remote consoles have to see (TagChangeTable).
struct TagLineRec {
  mutable std::mutex lock;
  std::string text[kFieldCount];
  std::atomic<uint8_t> changed[kFieldCount] = {};
  std::atomic<uint32_t> version[kFieldCount] = {};
  std::atomic<uint8_t> state{kDispLoading};
  std::atomic<uint8_t> connected{0};
  std::atomic<int32_t> blocked{0};
  std::atomic<uint16_t> userPair{kColBlack | kColWhite << 8};
  std::atomic<uint16_t> statusPair{kColBlack | kColWhite << 8};
  std::atomic<int8_t> keysMode{kKeysNoProgram};
  TagStatementSlot statement;
  uint32_t statementSeen = 0;  // under lock: the slot's sequence last copied into field 4
  zadiz::LineWaker *keysWaker = nullptr;  // under lock: the line waiting for typed keys
};

// The visible part of a grid: first row and column and the visible counts (both ends inclusive,
// as the refresh has always treated them).
struct TagGridView {
  int firstRow;
  int rowCount;
  int firstCol;
  int colCount;
};

// What the line manager says about a line at a refresh: IsBlocked, and GetTalkTime (asked
// only when the line is not blocked).
struct TagLineActivity {
  int blocked = 0;
  bool connected = false;
  int talkSeconds = 0;
};

struct TagGridCell {
  int row;
  int col;
};

class TagMonitor {
public:
  // A line count of 0 or less gives one record.
  explicit TagMonitor(int lineCount, const TagMonitorSettings &settings = {});
  ~TagMonitor();
  TagMonitor(const TagMonitor &) = delete;
  TagMonitor &operator=(const TagMonitor &) = delete;

  int LineCount() const { return lineCount_; }

  // Settings may change at any time; the next operation uses them.
  void ApplySettings(const TagMonitorSettings &settings);
  TagMonitorSettings Settings() const;
  void SetLanguage(int language) { language_.store(language, std::memory_order_relaxed); }
  void SetDispSente(int mode) { dispSente_.store(mode, std::memory_order_relaxed); }
  void SetDispTalkTime(int flag) { dispTalkTime_.store(flag, std::memory_order_relaxed); }

  // ---- model operations (0-based lines; out-of-range lines and fields are ignored) ----
  // Stores the text and flags the field changed for the window and every remote console.
  void SetField(std::string_view text, int line, int field);
  void SetState(int line, int state);
  int GetState(int line) const;  // -1 out of range
  int IsConnected(int line) const;
  void SetConnected(int line, int flag);
  int GetBlocked(int line) const;
  void SetBlocked(int line, int value);
  // Fields 0 to 4; an index outside 0..15 keeps the previous colour.
  void SetStatusColours(int line, int fg, int bg);
  // Fields 5 to 7; an index outside 0..15 keeps the previous colour. Neither the changed flags
  // nor remote consoles are touched: the new colours show where a cell is next drawn.
  void SetUserColours(int line, int fg, int bg);
  // Colour indices of a field; black on white out of range.
  TagColourPair GetColourIndices(int line, int field) const;
  // Colour values for drawing; black on white for a line or field out of range.
  TagCellColours GetColours(int line, int field) const;
  std::string GetText(int line, int field) const;
  // Copies at most cap - 1 bytes and a NUL; returns the bytes copied (without the NUL).
  size_t CopyText(int line, int field, char *out, size_t cap) const;
  bool IsChanged(int line, int field) const;
  // Clears the changed flag and returns whether it was set.
  bool TakeChanged(int line, int field);
  // Sends fields 0 to 4 to every remote console again, with the status colours brought up to
  // date for a running line.
  void ResendStatusFields(int line);
  // The change counter of a field (0 out of range); see TagChangeTable.
  uint32_t FieldVersion(int line, int field) const;

  // ---- line display operations ----
  // Field 2 through the status-word table; -1 for a negative line, else 0.
  int SetLineStatus(int line, std::string_view text);
  // Field 1; -1 for a negative line, else 0.
  int SetLineScript(int line, std::string_view text);
  // Field index + 5: 0..2 are the user fields, -5..-1 fields 0..4. -1 for a negative line or an
  // index that reaches no field, else 0.
  int SetLineInfo(int line, int index, std::string_view text);
  // The user colour pair; always 0.
  int SetLineColours(int line, int fg, int bg);
  // Field 4 by the statement display mode: the whole statement, the text after its first "//",
  // or nothing.
  int DispSentence(int line, std::string_view statement);
  // The slot a line's run thread writes its running statement into, once per statement; the
  // model's address stays fixed while the model lives. nullptr out of range.
  TagStatementSlot *StatementSlot(int line) const;
  // Brings field 4 up to date from the line's statement slot, by the statement display mode.
  // The refresh does this for every line; true when the field changed.
  bool PublishStatement(int line);
  int DispSenteMode() const { return dispSente_.load(std::memory_order_relaxed); }
  // Field 3 by the line's key display mode; nothing for a line without a program.
  int DispKeys(int line, std::string_view keys);
  // The key display mode of the line's program. The line manager sets kKeysShown when it gives
  // the line a program and kKeysNoProgram when the program goes; SetDispKeys( sets the script's
  // choice.
  void SetKeysMode(int line, int mode);
  int GetKeysMode(int line) const;  // kKeysNoProgram out of range

  // ---- key cell of virtual lines: the operator types keys into field 3 ----
  std::string GetKeysCell(int line) const;
  int KeysCellLength(int line) const;
  void SetKeysCell(int line, std::string_view text);
  void AppendKeysCell(int line, std::string_view keys);
  void ClearKeysCell(int line);
  // Removes and returns the first count bytes of the cell (fewer when it holds fewer).
  std::string TakeKeysCell(int line, size_t count);
  // The line waiting for keys in its cell (null: none any more); a change of the cell wakes it.
  void SetKeysWaker(int line, zadiz::LineWaker *waker);

  // ---- refresh ----
  // One refresh step for a line, run by the window's timer (or the headless refresh): updates
  // the blocked and connected display from the line manager's answers. blocked is IsBlocked of
  // the line; connected and talkSeconds come from GetTalkTime and matter only when blocked is 0.
  // Returns 1 when the line counts as a problem (blocked, failed to initialise, or ended).
  int RefreshLineActivity(int line, int blocked, bool connected, int talkSeconds);
  // RefreshLineActivity for every line in order, stopping early once stop (the refresh-suspended
  // flag) is set. Returns the problem count for the tray.
  using ActivityQuery = std::function<TagLineActivity(int line)>;
  int RefreshActivity(const ActivityQuery &query, const std::atomic<bool> *stop = nullptr);

  // ---- grid geometry ----
  // Takes COL_GROUP_NUM as the groups per row (1 until then).
  void LayoutGrid();
  int Groups() const { return groups_.load(std::memory_order_relaxed); }
  void SetGroups(int groups);
  int GridRowCount() const;                       // ceil(lines / groups) + 1 title row
  int GridColumnCount() const;                    // 8 per group
  TagGridCell CellOf(int line, int field) const;  // {-1, -1} for a line or field out of range
  // The line and field shown in a cell; false for the title row or a cell past the last line.
  bool LineAtCell(int row, int col, int &line, int &field) const;
  // Title-row caption of a field in the selected language (TITLE1..3 for the user fields).
  std::string TitleCaption(int field) const;
  // Copies every changed cell inside the view to the grid, clearing its flag; cells outside keep
  // their flags until scrolled into view. After a line, when more than batch cells were written
  // since the last pause, sleeps pauseMs (0: never). Returns the number of cells written.
  using CellWriter = std::function<void(int row, int col, const std::string &text)>;
  int RefreshGrid(const TagGridView &view, const CellWriter &write, int batch = 20,
                  int pauseMs = 60);

private:
  TagLineRec *Rec(int line) const;
  // Under rec.lock: flags a changed field for the window and the consoles; a write to the
  // status area of a running line also recomputes its colours.
  static void FlagField(TagLineRec &rec, int field);
  static void FlagStatusFields(TagLineRec &rec);
  static void RecomputeStatusPair(TagLineRec &rec);

  int lineCount_;
  std::unique_ptr<TagLineRec[]> recs_;

  std::atomic<int> language_;
  std::atomic<int> dispSente_;
  std::atomic<int> dispTalkTime_;
  std::atomic<int> colGroupNum_;
  std::atomic<int> groups_{1};
  mutable std::mutex titlesLock_;
  std::string titles_[3];
};
