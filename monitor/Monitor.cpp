/*
 * Keeps the display model of every line. Each record holds the text of each field, a display
 * state, blocked and connected values, a colour pair for the status area and one for the user
 * fields, per-field changed flags and versions, and a statement slot. Writers take the record's
 * lock and call FlagField, so both readers learn of the write: the local grid clears changed
 * flags, and remote consoles compare versions. RefreshActivity polls every line and rewrites its
 * status word; grid rows from 1 up hold Groups() lines each.
 */
#include "monitor/Monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "monitor/LineDisplay.h"

// Indexed by the colour indices 0..15 that the pairs store; ColourValue() gives the fallback for
// any other index.
const uint32_t kColourTable[16] = {
    0x000000, 0xFF0000, 0x008000, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x008080, 0xC0C0C0,
    0x808080, 0xF0CAA6, 0x40FF00, 0xFFFF80, 0x0000FF, 0x8000FF, 0x00FFFF, 0xFFFFFF,
};

uint32_t ColourValue(int index, uint32_t fallback) {
  return index >= 0 && index <= 15 ? kColourTable[index] : fallback;
}

namespace {

struct StatusEntry {
  const char *zh;
  const char *en;
  int bg;
  int fg;
  int state;
};

// Matched exactly against either word, and the first match wins. Blocked and Running both set
// kDispRunning, so a blocked line still counts as running for RunningPair().
const StatusEntry kStatusTable[] = {
    {"已停止", "End", kColRose, kColBlack, kDispEnded},
    {"加载...", "Loading...", kColBrightGreen, kColBlack, kDispLoading},
    {"初始化失败", "InitErr", kColRed, kColYellow, kDispInitFailed},
    {"未配置", "Unset", kColLightAqua, kColBlack, kDispUnset},
    {"运行", "Running", kColWhite, kColBlack, kDispRunning},
    {"堵塞", "Blocked", kColRed, kColYellow, kDispRunning},
};

// In English, a status word with this prefix becomes "Conn". The rest of the word follows only
// while talk time is shown.
constexpr std::string_view kConnPrefix = "连通";
constexpr std::string_view kLoadFailed = "加载不成功";
constexpr char kStars[] = "********************";  // masked keys show at most 20

// The foreground is the low byte and the background the high byte, so Pair(3, 1) is 0x0103.
constexpr uint16_t Pair(int fg, int bg) { return static_cast<uint16_t>(fg | bg << 8); }
constexpr int PairFg(uint16_t p) { return p & 0xFF; }
constexpr int PairBg(uint16_t p) { return p >> 8; }
constexpr uint16_t kBlackOnWhite = Pair(kColBlack, kColWhite);

bool ValidColour(int index) { return index >= 0 && index <= 15; }

// Replaces each valid index of (fg, bg) in the stored pair.
uint16_t MergePair(uint16_t old, int fg, int bg) {
  // With old = Pair(0, 15), fg = -1 and bg = 4, the result is Pair(0, 4).
  return Pair(ValidColour(fg) ? fg : PairFg(old), ValidColour(bg) ? bg : PairBg(old));
}

// What a running line's status area shows: blocked beats connected beats idle.
uint16_t RunningPair(const TagLineRec &rec) {
  // Only a blocked value of exactly 1 selects the blocked colours. Any other non-zero value falls
  // through to the connected test.
  if (rec.blocked.load(std::memory_order_relaxed) == 1) return Pair(kColYellow, kColRed);
  if (rec.connected.load(std::memory_order_relaxed)) return Pair(kColBlue, kColYellow);
  return kBlackOnWhite;
}

}  // namespace

// At least one record exists whatever count is passed. Installing the model as the current one is
// left to its creator.
TagMonitor::TagMonitor(int lineCount, const TagMonitorSettings &settings)
    : lineCount_(lineCount < 1 ? 1 : lineCount), recs_(new TagLineRec[lineCount_]) {
  ApplySettings(settings);
}

TagMonitor::~TagMonitor() { ReleaseCurrentMonitor(this); }

// A new colGroupNum reaches the grid only at the next LayoutGrid().
void TagMonitor::ApplySettings(const TagMonitorSettings &s) {
  language_.store(s.language, std::memory_order_relaxed);
  dispSente_.store(s.dispSente, std::memory_order_relaxed);
  dispTalkTime_.store(s.dispTalkTime, std::memory_order_relaxed);
  colGroupNum_.store(s.colGroupNum, std::memory_order_relaxed);
  std::lock_guard lk(titlesLock_);
  for (int i = 0; i < 3; ++i) titles_[i] = s.titles[i];
}

TagMonitorSettings TagMonitor::Settings() const {
  TagMonitorSettings s;
  s.language = language_.load(std::memory_order_relaxed);
  s.dispSente = dispSente_.load(std::memory_order_relaxed);
  s.dispTalkTime = dispTalkTime_.load(std::memory_order_relaxed);
  s.colGroupNum = colGroupNum_.load(std::memory_order_relaxed);
  std::lock_guard lk(titlesLock_);
  for (int i = 0; i < 3; ++i) s.titles[i] = titles_[i];
  return s;
}

TagLineRec *TagMonitor::Rec(int line) const {
  return line >= 0 && line < lineCount_ ? &recs_[line] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Change propagation

void TagMonitor::FlagField(TagLineRec &rec, int field) {
  // The changed flag is cleared by the one local consumer, RefreshGrid or TakeChanged. The version
  // only grows and is compared by each console's table. Every caller holds the record's lock,
  // which RecomputeStatusPair relies on.
  rec.changed[field].store(1, std::memory_order_release);
  rec.version[field].fetch_add(1, std::memory_order_release);
  // A running line's status colours follow its blocked and connected values at every write to
  // its status area.
  if (field <= kFieldRunInfo && rec.state.load(std::memory_order_relaxed) == kDispRunning)
    RecomputeStatusPair(rec);
}

void TagMonitor::FlagStatusFields(TagLineRec &rec) {
  for (int k = 0; k <= kFieldRunInfo; ++k) {
    rec.changed[k].store(1, std::memory_order_release);
    rec.version[k].fetch_add(1, std::memory_order_release);
  }
}

void TagMonitor::RecomputeStatusPair(TagLineRec &rec) {
  uint16_t pair = RunningPair(rec);
  // The pair colours the whole status area, so a new pair must reach every cell of it, not
  // only the field being written.
  // Every writer of the pair holds the record's lock, so load-then-store cannot lose an update
  // and spares the per-statement path a read-modify-write.
  if (rec.statusPair.load(std::memory_order_relaxed) == pair) return;
  rec.statusPair.store(pair, std::memory_order_relaxed);
  FlagStatusFields(rec);
}

// ---------------------------------------------------------------------------------------------
// Statement slot

void TagStatementSlot::Write(std::string_view text) {
  // seq_ is loaded and then stored, not incremented atomically, so a slot takes one writer at a
  // time. An odd value marks a write in progress. Text past kCapacity bytes is cut off.
  const size_t n = std::min(text.size(), kCapacity);
  const uint32_t seq = seq_.load(std::memory_order_relaxed);
  seq_.store(seq + 1, std::memory_order_relaxed);
  // Orders the odd sequence before the data stores. A reader that loads any new word then sees the
  // sequence changed when it re-checks after its acquire fence.
  std::atomic_thread_fence(std::memory_order_release);
  length_.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  // Whole words with a fixed-size copy (one load each), then the tail byte by byte: this runs
  // once per statement while the display is on.
  const char *src = text.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    words_[i / 8].store(w, std::memory_order_relaxed);
  }
  // Example with n = 19: words 0 and 1 are copied whole, and the last 3 bytes are packed into
  // words_[2], byte k at bits 8k.
  if (i < n) {
    uint64_t w = 0;
    for (size_t k = 0; i + k < n; ++k) w |= uint64_t(uint8_t(src[i + k])) << (8 * k);
    words_[i / 8].store(w, std::memory_order_relaxed);
  }
  seq_.store(seq + 2, std::memory_order_release);
}

bool TagStatementSlot::ReadIfChanged(uint32_t &seen, std::string &out) const {
  for (;;) {
    const uint32_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 == seen) return false;
    if (s1 & 1) {
      std::this_thread::yield();
      continue;
    }
    // The length may come from a write still in progress, so it is clamped again. The re-check
    // below discards such a copy, but the copy must not overrun words_ first.
    const size_t n = std::min<size_t>(length_.load(std::memory_order_relaxed), kCapacity);
    out.resize(n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const uint64_t w = words_[i / 8].load(std::memory_order_relaxed);
      std::memcpy(out.data() + i, &w, 8);
    }
    if (i < n) {
      const uint64_t w = words_[i / 8].load(std::memory_order_relaxed);
      for (size_t k = 0; i + k < n; ++k) out[i + k] = char(uint8_t(w >> (8 * k)));
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    // A moved sequence means a writer overlapped the copy, so the copy is retried. seen advances
    // only after a consistent copy.
    if (seq_.load(std::memory_order_relaxed) != s1) continue;
    seen = s1;
    return true;
  }
}

TagStatementSlot *TagMonitor::StatementSlot(int line) const {
  TagLineRec *rec = Rec(line);
  return rec ? &rec->statement : nullptr;
}

bool TagMonitor::PublishStatement(int line) {
  TagLineRec *rec = Rec(line);
  if (!rec) return false;
  // Reused per thread, so publishing allocates only when a text outgrows it.
  thread_local std::string text;
  {
    // The lock makes reading and updating statementSeen one step when two threads publish the same
    // line.
    std::lock_guard lk(rec->lock);
    if (!rec->statement.ReadIfChanged(rec->statementSeen, text)) return false;
  }
  // Called after the lock is released, because the member DispSentence writes through SetField,
  // which locks the record itself.
  DispSentence(line, text);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Model operations

void TagMonitor::SetField(std::string_view text, int line, int field) {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return;
  std::lock_guard lk(rec->lock);
  rec->text[field].assign(text);
  FlagField(*rec, field);
}

void TagMonitor::SetState(int line, int state) {
  TagLineRec *rec = Rec(line);
  // No field is flagged and the colours stay as they are.
  if (!rec || state < kDispInitFailed || state > kDispEnded) return;
  rec->state.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
}

int TagMonitor::GetState(int line) const {
  TagLineRec *rec = Rec(line);
  return rec ? rec->state.load(std::memory_order_relaxed) : -1;
}

int TagMonitor::IsConnected(int line) const {
  TagLineRec *rec = Rec(line);
  return rec ? rec->connected.load(std::memory_order_relaxed) : 0;
}

void TagMonitor::SetConnected(int line, int flag) {
  // Like SetBlocked, this only stores the value. The colours follow at the next status-area write
  // or ResendStatusFields().
  if (TagLineRec *rec = Rec(line)) rec->connected.store(flag ? 1 : 0, std::memory_order_relaxed);
}

int TagMonitor::GetBlocked(int line) const {
  TagLineRec *rec = Rec(line);
  return rec ? rec->blocked.load(std::memory_order_relaxed) : 0;
}

void TagMonitor::SetBlocked(int line, int value) {
  if (TagLineRec *rec = Rec(line)) rec->blocked.store(value, std::memory_order_relaxed);
}

void TagMonitor::SetStatusColours(int line, int fg, int bg) {
  TagLineRec *rec = Rec(line);
  if (!rec) return;
  std::lock_guard lk(rec->lock);
  // On a running line, these colours last only until the next status-area write.
  // RecomputeStatusPair then replaces them with RunningPair() if they differ.
  uint16_t pair = MergePair(rec->statusPair.load(std::memory_order_relaxed), fg, bg);
  rec->statusPair.store(pair, std::memory_order_relaxed);
  FlagStatusFields(*rec);
}

void TagMonitor::SetUserColours(int line, int fg, int bg) {
  TagLineRec *rec = Rec(line);
  if (!rec) return;
  // No field is flagged here, so the new user colours are read only when a user field next reaches
  // the grid or a console.
  std::lock_guard lk(rec->lock);
  rec->userPair.store(MergePair(rec->userPair.load(std::memory_order_relaxed), fg, bg),
                      std::memory_order_relaxed);
}

TagColourPair TagMonitor::GetColourIndices(int line, int field) const {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return {kColBlack, kColWhite};
  // Fields from kFieldUser1 up take the user pair, and the status area takes the status pair. An
  // unknown cell gets black on white.
  uint16_t p =
      (field >= kFieldUser1 ? rec->userPair : rec->statusPair).load(std::memory_order_relaxed);
  return {PairFg(p), PairBg(p)};
}

TagCellColours TagMonitor::GetColours(int line, int field) const {
  TagColourPair p = GetColourIndices(line, field);
  return {ColourValue(p.fg, kColourTable[kColBlack]), ColourValue(p.bg, kColourTable[kColWhite])};
}

std::string TagMonitor::GetText(int line, int field) const {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return {};
  std::lock_guard lk(rec->lock);
  return rec->text[field];
}

size_t TagMonitor::CopyText(int line, int field, char *out, size_t cap) const {
  // With cap = 4 and the text "hello", out holds "hel" and 3 is returned. A null out or a zero cap
  // writes nothing.
  if (!out || cap == 0) return 0;
  out[0] = 0;
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return 0;
  std::lock_guard lk(rec->lock);
  const std::string &t = rec->text[field];
  size_t n = std::min(t.size(), cap - 1);
  std::memcpy(out, t.data(), n);
  out[n] = 0;
  return n;
}

bool TagMonitor::IsChanged(int line, int field) const {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return false;
  return rec->changed[field].load(std::memory_order_acquire) != 0;
}

bool TagMonitor::TakeChanged(int line, int field) {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return false;
  return rec->changed[field].exchange(0, std::memory_order_acq_rel) != 0;
}

void TagMonitor::ResendStatusFields(int line) {
  TagLineRec *rec = Rec(line);
  if (!rec) return;
  std::lock_guard lk(rec->lock);
  uint16_t old = rec->statusPair.load(std::memory_order_relaxed);
  uint16_t pair = old;
  // A running line's pair is recomputed from its current blocked and connected values; other
  // states keep theirs.
  if (rec->state.load(std::memory_order_relaxed) == kDispRunning) {
    pair = RunningPair(*rec);
    rec->statusPair.store(pair, std::memory_order_relaxed);
  }
  for (int k = 0; k <= kFieldRunInfo; ++k) {
    // Versions always advance, so every console resends the status area. The local grid redraws it
    // only when the pair changed.
    if (pair != old) rec->changed[k].store(1, std::memory_order_release);
    rec->version[k].fetch_add(1, std::memory_order_release);
  }
}

uint32_t TagMonitor::FieldVersion(int line, int field) const {
  TagLineRec *rec = Rec(line);
  if (!rec || field < 0 || field >= kFieldCount) return 0;
  return rec->version[field].load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Line display operations

int TagMonitor::SetLineStatus(int line, std::string_view text) {
  // A negative line is an error, while a line past the end is ignored with 0.
  if (line < 0) return -1;
  TagLineRec *rec = Rec(line);
  if (!rec) return 0;

  const StatusEntry *entry = nullptr;
  for (const StatusEntry &e : kStatusTable)
    if (text == e.zh || text == e.en) {
      entry = &e;
      break;
    }
  bool english = language_.load(std::memory_order_relaxed) == 1;
  // The line manager's word for a script that did not load is, in English, the failed start.
  if (!entry && english && text == kLoadFailed)
    for (const StatusEntry &e : kStatusTable)
      if (e.state == kDispInitFailed) entry = &e;
  // When the language is not 1, the word shows as given. In English, a table word shows its
  // English form, and a connected word ending " 1:05" shows "Conn 1:05" with talk time, or "Conn"
  // without.
  std::string_view shown = text;
  std::string conn;
  if (entry) {
    if (english) shown = entry->en;
  } else if (english && text.starts_with(kConnPrefix)) {
    conn = "Conn";
    if (dispTalkTime_.load(std::memory_order_relaxed)) conn += text.substr(kConnPrefix.size());
    shown = conn;
  }

  // One lock for text, state and colours so that no other writer sees the word without its
  // state and colours.
  std::lock_guard lk(rec->lock);
  rec->text[kFieldStatus].assign(shown);
  // FlagField runs with the old state, so a running line's pair is recomputed first. A table word
  // then overrides it with its own pair and state, and flags the whole status area.
  FlagField(*rec, kFieldStatus);
  if (entry) {
    rec->state.store(static_cast<uint8_t>(entry->state), std::memory_order_relaxed);
    rec->statusPair.store(Pair(entry->fg, entry->bg), std::memory_order_relaxed);
    FlagStatusFields(*rec);
  }
  return 0;
}

int TagMonitor::SetLineScript(int line, std::string_view text) {
  if (line < 0) return -1;
  SetField(text, line, kFieldScript);
  return 0;
}

int TagMonitor::SetLineInfo(int line, int index, std::string_view text) {
  // Index 0 is kFieldUser1, and each negative index reaches a field before it, down to field 0.
  if (line < 0 || index < -kFieldUser1 || index >= kFieldCount - kFieldUser1) return -1;
  SetField(text, line, index + kFieldUser1);
  return 0;
}

int TagMonitor::SetLineColours(int line, int fg, int bg) {
  SetUserColours(line, fg, bg);
  return 0;
}

int TagMonitor::DispSentence(int line, std::string_view statement) {
  if (line < 0) return -1;
  switch (dispSente_.load(std::memory_order_relaxed)) {
    // Mode 2 shows what follows the first "//", so "Play x // greeting" shows " greeting" with its
    // space. A statement without "//" clears the field, and modes other than 1 and 2 leave it.
    case 1: SetField(statement, line, kFieldRunInfo); break;
    case 2: {
      size_t p = statement.find("//");
      SetField(p == std::string_view::npos ? std::string_view() : statement.substr(p + 2), line,
               kFieldRunInfo);
      break;
    }
    default: break;
  }
  return 0;
}

int TagMonitor::DispKeys(int line, std::string_view keys) {
  if (line < 0) return -1;
  TagLineRec *rec = Rec(line);
  if (!rec) return 0;
  switch (rec->keysMode.load(std::memory_order_relaxed)) {
    case kKeysShown: SetField(keys, line, kFieldKeys); break;
    case kKeysMasked:
      // Eight keys show eight stars, while thirty keys show twenty.
      SetField(std::string_view(kStars, std::min(keys.size(), sizeof kStars - 1)), line,
               kFieldKeys);
      break;
    default:  // hidden, no program, or a mode no one defined
      break;
  }
  return 0;
}

void TagMonitor::SetKeysMode(int line, int mode) {
  if (TagLineRec *rec = Rec(line)) {
    if (mode < kKeysNoProgram || mode > 127) mode = kKeysHidden;  // unknown modes show nothing
    rec->keysMode.store(static_cast<int8_t>(mode), std::memory_order_relaxed);
  }
}

int TagMonitor::GetKeysMode(int line) const {
  TagLineRec *rec = Rec(line);
  return rec ? static_cast<int>(rec->keysMode.load(std::memory_order_relaxed))
             : int{kKeysNoProgram};
}

// ---------------------------------------------------------------------------------------------
// Key cell

std::string TagMonitor::GetKeysCell(int line) const { return GetText(line, kFieldKeys); }

int TagMonitor::KeysCellLength(int line) const {
  TagLineRec *rec = Rec(line);
  if (!rec) return 0;
  std::lock_guard lk(rec->lock);
  return static_cast<int>(rec->text[kFieldKeys].size());
}

void TagMonitor::SetKeysCell(int line, std::string_view text) {
  SetField(text, line, kFieldKeys);
  if (TagLineRec *rec = Rec(line)) {
    // SetField has already released its lock. The waker is read under it again because
    // SetKeysWaker replaces it under the same lock.
    std::lock_guard lk(rec->lock);
    if (rec->keysWaker) rec->keysWaker->Wake();
  }
}

void TagMonitor::AppendKeysCell(int line, std::string_view keys) {
  TagLineRec *rec = Rec(line);
  if (!rec || keys.empty()) return;
  std::lock_guard lk(rec->lock);
  rec->text[kFieldKeys].append(keys);
  FlagField(*rec, kFieldKeys);
  if (rec->keysWaker) rec->keysWaker->Wake();
}

void TagMonitor::SetKeysWaker(int line, zadiz::LineWaker *waker) {
  if (TagLineRec *rec = Rec(line)) {
    std::lock_guard lk(rec->lock);
    rec->keysWaker = waker;
  }
}

void TagMonitor::ClearKeysCell(int line) { SetField({}, line, kFieldKeys); }

std::string TagMonitor::TakeKeysCell(int line, size_t count) {
  TagLineRec *rec = Rec(line);
  if (!rec || count == 0) return {};
  std::lock_guard lk(rec->lock);
  std::string &cell = rec->text[kFieldKeys];
  // Takes from the front: a cell holding "1234#" with count 3 returns "123" and keeps "4#". An
  // empty cell flags nothing.
  size_t n = std::min(count, cell.size());
  if (n == 0) return {};
  std::string taken = cell.substr(0, n);
  cell.erase(0, n);
  FlagField(*rec, kFieldKeys);
  return taken;
}

// ---------------------------------------------------------------------------------------------
// Refresh

int TagMonitor::RefreshLineActivity(int line, int blocked, bool connected, int talkSeconds) {
  // Returns 1 when the line is failed, ended or still blocked while running, else 0. The pending
  // statement is published first on every pass.
  TagLineRec *rec = Rec(line);
  if (!rec) return 0;
  PublishStatement(line);
  int problem = 0;
  int state = GetState(line);
  // Only every 30th line is asked whether its group is blocked.
  if (state == kDispRunning && line % 30 == 0 && GetBlocked(line) != blocked) {
    // The word sets the blocked colours at once. ResendStatusFields then recomputes the pair from
    // the new blocked value and sends the status area to every console.
    SetLineStatus(line, blocked ? StatusWord::Blocked : StatusWord::Running);
    problem = blocked ? 1 : 0;
    SetBlocked(line, blocked);
    ResendStatusFields(line);
  } else if (state == kDispInitFailed || state == kDispEnded) {
    problem = 1;
  } else if (state == kDispRunning && GetBlocked(line) != 0) {
    problem = 1;  // still blocked: keep the tray red for as long as it lasts
  }

  // A line whose script has ended or not started stays as it is, connected or not.
  if (blocked == 0 && GetState(line) == kDispRunning) {
    bool talkTime = dispTalkTime_.load(std::memory_order_relaxed) != 0;
    char text[48] = "";
    if (connected) {
      if (talkTime) {
        int t = talkSeconds < 0 ? 0 : talkSeconds;
        // With 125 talk seconds, the text is the connected word followed by " 2:05"; a negative
        // count shows 0:00.
        std::snprintf(text, sizeof text, "%s %d:%02d", StatusWord::Connected, t / 60, t % 60);
      } else {
        std::snprintf(text, sizeof text, "%s", StatusWord::Connected);
      }
    }
    if ((IsConnected(line) != 0) != connected) {
      // SetLineStatus computes the pair while the old connected value still stands, so
      // ResendStatusFields after SetConnected brings the colours in line.
      SetLineStatus(line, connected ? text : StatusWord::Running);
      SetConnected(line, connected ? 1 : 0);
      ResendStatusFields(line);
    } else if (connected && talkTime) {
      // While the line stays connected with talk time shown, the word is rewritten on each pass so
      // the clock advances.
      SetLineStatus(line, text);
    }
  }
  return problem;
}

int TagMonitor::RefreshActivity(const ActivityQuery &query, const std::atomic<bool> *stop) {
  int problems = 0;
  for (int j = 0; j < lineCount_; ++j) {
    // A stop leaves the remaining lines unrefreshed. The result counts the lines that reported a
    // problem.
    if (stop && stop->load(std::memory_order_relaxed)) break;
    TagLineActivity a = query(j);
    problems += RefreshLineActivity(j, a.blocked, a.connected, a.talkSeconds);
  }
  return problems;
}

// ---------------------------------------------------------------------------------------------
// Grid geometry

void TagMonitor::LayoutGrid() { SetGroups(colGroupNum_.load(std::memory_order_relaxed)); }

void TagMonitor::SetGroups(int groups) {
  if (groups >= 1 && groups <= 10) groups_.store(groups, std::memory_order_relaxed);
}

int TagMonitor::GridRowCount() const {
  int g = Groups();
  // Example: 25 lines in groups of 4 take rows 1..7, giving 8 rows.
  return (lineCount_ + g - 1) / g + 1;
}

int TagMonitor::GridColumnCount() const { return kFieldCount * Groups(); }

TagGridCell TagMonitor::CellOf(int line, int field) const {
  if (!Rec(line) || field < 0 || field >= kFieldCount) return {-1, -1};
  int g = Groups();
  return {line / g + 1, (line % g) * kFieldCount + field};
}

bool TagMonitor::LineAtCell(int row, int col, int &line, int &field) const {
  int g = Groups();
  if (row < 1 || col < 0 || col >= kFieldCount * g) return false;
  // This is the inverse of CellOf. Row 0, a column past the last group and a cell beyond the last
  // line give false.
  int n = (row - 1) * g + col / kFieldCount;
  if (n >= lineCount_) return false;
  line = n;
  field = col % kFieldCount;
  return true;
}

std::string TagMonitor::TitleCaption(int field) const {
  static const char *const kZh[] = {"线路", "脚本文件", "状态", "当前按键", "运行信息"};
  static const char *const kEn[] = {"Line", "Script File", "Status", "Keys", "Run Info"};
  if (field < 0 || field >= kFieldCount) return {};
  if (field >= kFieldUser1) {
    std::lock_guard lk(titlesLock_);
    return titles_[field - kFieldUser1];
  }
  return language_.load(std::memory_order_relaxed) == 1 ? kEn[field] : kZh[field];
}

int TagMonitor::RefreshGrid(const TagGridView &view, const CellWriter &write, int batch,
                            int pauseMs) {
  int g = Groups();
  int written = 0, sincePause = 0;
  long firstLine = std::max(0L, static_cast<long>(view.firstRow - 1) * g);
  long endLine = std::min(static_cast<long>(lineCount_),
                          (static_cast<long>(view.firstRow) + view.rowCount) * g);
  long lastCol = static_cast<long>(view.firstCol) + view.colCount;
  std::string text;  // reused so that a refresh allocates only when a text outgrows it
  for (long j = firstLine; j < endLine; ++j) {
    TagLineRec &rec = recs_[j];
    int base = static_cast<int>(j % g) * kFieldCount;
    int row = static_cast<int>(j / g) + 1;
    for (int k = 0; k < kFieldCount; ++k) {
      int col = base + k;
      if (col < view.firstCol || col > lastCol) continue;
      // Only cells in view lose their changed flag; a hidden cell keeps it until it is scrolled
      // into view. Versions are untouched.
      if (!rec.changed[k].exchange(0, std::memory_order_acq_rel)) continue;
      {
        std::lock_guard lk(rec.lock);
        text.assign(rec.text[k]);
      }
      write(row, col, text);
      ++written;
      ++sincePause;
    }
    // This is checked once per line, so up to one line's fields more than batch can be written
    // before a pause.
    if (pauseMs > 0 && sincePause > batch) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      sincePause = 0;
    }
  }
  return written;
}
