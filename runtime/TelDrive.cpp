#include "runtime/TelDrive.h"

#include <thread>

#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <algorithm>
#include <map>
#include <set>
#include <new>

#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "log/Logf.h"
#include "log/ShowError.h"
#include "platform/RegularFile.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "platform/CpuUsage.h"
#include "platform/LineMemory.h"
#include "platform/Platform.h"
#include "platform/Thread.h"
#include "runtime/CfgLine.h"
#include "runtime/RunCfg.h"
#include "runtime/StdOut.h"
#include "runtime/ZsCall.h"

namespace {

std::atomic<bool> g_refreshSuspended{true};
std::atomic<TagTelDrive *> g_drive{nullptr};
struct TagCardType {
  int kind;
  std::string name, logName;
  TagTelDrive::CardFactory make;
};
// Built on first use: a line type may register from a static initialiser.
struct TagDriveStatics {
  std::mutex lock;
  std::string versionText = "ZaDiz-DjXms";
  std::vector<TagCardType> cardTypes;  // numbering order
  std::function<int()> cpuSampler;
};
TagDriveStatics &Statics() {
  static TagDriveStatics statics;
  return statics;
}

constexpr int kCloseWaitMs = 35000;
// Samples (320 ms apart) without a new low after which a headroom wait takes the processor use
// as the running lines' own.
constexpr int kSteadySamples = 6;
// Lines a reload may add to the last card beyond those made at start.
constexpr int kLiveLineRoom = 1024;
constexpr int kClosePollMs = 10;
// After the stop flags, how long CloseAllTelLine lets the workers leave on their own before it
// asks them again.
constexpr int kWorkersSettleMs = 350;
// After the stop flags, how long CloseAllTelLine keeps asking workers to leave before it gives
// up on them (a builtin that ignores every abort request).
constexpr int kWorkerLeaveMs = 3000;

void LogBoth(const char *text) {
  WriteRawLog(text);
  WriteLog(text);
}

// The setting lines of a configuration file (assignment lines left out), by upper-case key.
bool ReadSettingsText(const char *fileName, std::map<std::string, std::string> &out) {
  out.clear();
  FILE *f = OpenRegularFile(fileName);
  if (!f) return false;
  std::string raw, key, value;
  bool tooLong = false;
  while (ReadTextLine(f, raw, tooLong))
    if (!tooLong && SplitCfgLine(raw.c_str(), key, value) && !(key[0] >= '0' && key[0] <= '9'))
      out[UpperAscii(key)] = value;
  std::fclose(f);
  return true;
}

// Settings a reload applies to the running platform; every other one applies at restart.
// VIR_LINES_NUM is live only while the virtual card is the last card (its lines are numbered
// last, so adding or removing them renumbers no other line).
bool IsLiveSetting(const std::string &key) {
  static const char *const kLive[] = {"TOTAL_LINES_NUM", "LOAD_DELAY",     "IS_WRITE_LOG",
                                      "MAX_MSG_NUM",     "LINE_MEM_LIMIT", "DB_BITFIELD_IS_DIGIT",
                                      "RAW_LOG_SIZE",    "LOG_FILES_KEPT", "STDOUT_SIZE"};
  for (const char *k : kLive)
    if (key == k) return true;
  return false;
}

std::string Plural(int n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The card of a line type whose factory made none: no channels.
class TagNoLinesCard : public TagZsCard {
public:
  TagNoLinesCard() { telCount = 0; }
};

}  // namespace

namespace {
std::atomic<TagDebugSink *> g_debugSink{nullptr};
std::atomic<int> g_debugSinkCalls{0};

// Runs fn with the installed sink, counted so that uninstalling can wait for the call to leave.
template <typename Fn>
void WithDebugSink(Fn &&fn) {
  g_debugSinkCalls.fetch_add(1);
  if (TagDebugSink *sink = g_debugSink.load()) fn(*sink);
  g_debugSinkCalls.fetch_sub(1);
}
}  // namespace

void SetDebugSink(TagDebugSink *sink) {
  g_debugSink.store(sink);
  if (sink) return;
  while (g_debugSinkCalls.load() != 0) std::this_thread::yield();
}

bool IsRefreshSuspended() { return g_refreshSuspended.load(std::memory_order_relaxed); }
void SetRefreshSuspended(bool on) { g_refreshSuspended.store(on, std::memory_order_relaxed); }

void SetVersionText(const std::string &text) {
  std::lock_guard<std::mutex> guard(Statics().lock);
  Statics().versionText = text;
}
std::string VersionText() {
  std::lock_guard<std::mutex> guard(Statics().lock);
  return Statics().versionText;
}

TagTelDrive *GetTelDrive() { return g_drive.load(std::memory_order_acquire); }
void SetTelDrive(TagTelDrive *drive) { g_drive.store(drive, std::memory_order_release); }

void TagTelDrive::RegisterCardType(int kind, const std::string &name, CardFactory make,
                                   const std::string &logName) {
  std::lock_guard<std::mutex> guard(Statics().lock);
  std::vector<TagCardType> &types = Statics().cardTypes;
  auto it = std::find_if(types.begin(), types.end(),
                         [kind](const TagCardType &t) { return t.kind == kind; });
  if (!make) {
    if (it != types.end()) types.erase(it);
    return;
  }
  TagCardType type{kind, name, logName.empty() ? name : logName, std::move(make)};
  if (it != types.end())
    *it = std::move(type);
  else
    types.push_back(std::move(type));
}

void TagTelDrive::SetCpuSampler(std::function<int()> sampler) {
  std::lock_guard<std::mutex> guard(Statics().lock);
  Statics().cpuSampler = std::move(sampler);
}

void TagTelDrive::ClearCardTypes() {
  std::lock_guard<std::mutex> guard(Statics().lock);
  Statics().cardTypes.clear();
}

// ---------------------------------------------------------------------------------------------
// Per-line state shared with the line's worker thread.

struct TagLineSlot : public TagLineHost {
  int lineNo = 0;
  TagTelLine *line = nullptr;
  mutable std::mutex lock;            // guards line->program against swaps
  std::atomic<bool> running{false};   // a worker thread is inside
  std::atomic<bool> closeReq{false};  // the worker must not start or go on running
  bool abandoned = false;             // the worker never left: its program and call stay

  // The display model's slot for this line's running statement, taken when the program starts
  // running; the run thread alone writes and reads this pointer.
  TagStatementSlot *statementSlot = nullptr;

  void SetLineStatus(const char *text) override { ::SetLineStatus(lineNo, text); }
  bool RefreshSuspended() const override { return IsRefreshSuspended(); }
  void FollowMain(int index) override {
    WithDebugSink([&](TagDebugSink &s) { s.FollowMain(lineNo, index); });
  }
  void FollowFunction(TagTelBasic *func, int index, bool, bool) override {
    WithDebugSink([&](TagDebugSink &s) { s.FollowFunction(lineNo, func, index); });
  }
  void RefreshVariables(TagTelBasic *program) override {
    WithDebugSink([&](TagDebugSink &s) { s.RefreshVariables(lineNo, program); });
  }
  // Once per statement while the statement display is on: no lock and no lookup.
  void DispSentence(const char *text) override {
    if (statementSlot) statementSlot->Write(text);
  }
  // Tells the program whether anybody shows its statements; run thread, before RunLoop.
  void AttachDisplay(TagTelBasic &prog) {
    TagMonitor *m = CurrentMonitor();
    statementSlot = m ? m->StatementSlot(lineNo) : nullptr;
    prog.SetStatementDisplay(statementSlot && m->DispSenteMode() != 0);
  }

  TagTelBasic *Program() const {
    std::lock_guard<std::mutex> guard(lock);
    return line->program;
  }
  // The line's script; a reload changes it while the worker runs.
  std::string Script() const {
    std::lock_guard<std::mutex> guard(lock);
    return line->scriptFile;
  }
  void SetScript(const std::string &script) {
    std::lock_guard<std::mutex> guard(lock);
    line->scriptFile = script;
  }
  void SetProgram(TagTelBasic *p) {
    std::lock_guard<std::mutex> guard(lock);
    line->program = p;
  }
  // Raises every flag that makes a program and its waiting builtins leave.
  void AskToStop(bool stop) {
    std::lock_guard<std::mutex> guard(lock);
    TagTelBasic *p = line->program;
    if (!p) return;
    p->SetReload(false);
    p->SetQuit(true);
    if (line->call) line->call->SetAbort(true);
    p->SetHalt(true);
    if (stop) p->SetStop(true);
  }
};

struct TagTelDriveCore {
  // Sized with the manager's line list; entries below the made-lines count are set.
  std::vector<std::unique_ptr<TagLineSlot>> slots;
  std::atomic<bool> allStarted{true};
  std::atomic<bool> runStarted{false};
  std::atomic<bool> closing{false};
  std::atomic<int> loadedLines{0};
  std::atomic<int> loadDelay{125};
  std::mutex runLock;  // one Run at a time (MainRunThread and a reload's full Run)
  StackThread mainThread;
  StackThread reloadThread;
  std::atomic<bool> reloadBusy{false};
  std::atomic<int> reloadsApplied{0}, reloadsStarted{0};
  mutable std::atomic<bool> saturated{false};  // see Headroom
  // Woken whenever closing, allStarted or a slot's closeReq changes: the waits of the workers
  // and of the load pacing end at once instead of polling the flags.
  mutable zadiz::LineWaker wake;

  bool Aborting(const TagLineSlot &slot) const {
    return closing.load(std::memory_order_relaxed) || slot.closeReq.load(std::memory_order_relaxed);
  }
  // Sleeps ms; false as soon as the slot must stop.
  bool SleepFor(const TagLineSlot &slot, int ms) const {
    if (ms > 0) wake.WaitFor([&] { return Aborting(slot); }, uint32_t(ms));
    return !Aborting(slot);
  }
  // Waits until the load pass has started every line; false as soon as the slot must stop.
  bool WaitAllStarted(const TagLineSlot &slot) const {
    wake.WaitFor([&] { return allStarted.load(std::memory_order_acquire) || Aborting(slot); },
                 UINT32_MAX);
    return !Aborting(slot);
  }
  // Sleeps ms unless (or until) the manager closes.
  void PaceFor(int ms) const {
    if (ms > 0) wake.WaitFor([&] { return closing.load(); }, uint32_t(ms));
  }
  void SetClosing() {
    closing.store(true);
    wake.Wake();
  }
  void SetAllStarted() {
    allStarted.store(true, std::memory_order_release);
    wake.Wake();
  }
  // Waits for processor headroom before a line's load or run start, so that a burst of loads
  // does not starve the lines already running. When the processor use stays high without
  // falling, the running lines themselves keep the process busy: no headroom will come by
  // waiting, and a thousand busy lines would each wait the whole bound (minutes) before they
  // start. The first wait to see that marks the process saturated, and the waits pass on at
  // once (after their pause) until a sample shows headroom again.
  void Headroom(const TagLineSlot &slot, int rounds, int pauseMs) const {
    std::function<int()> sampler;
    {
      std::lock_guard<std::mutex> guard(Statics().lock);
      sampler = Statics().cpuSampler;
    }
    int lowest = INT_MAX, steady = 0;
    WaitCpuHeadroom(
        rounds, pauseMs,
        [&] {
          if (Aborting(slot)) return 0;
          const int use = sampler ? sampler() : ProcessCpuUsage().Query();
          if (use < kCpuHeadroomPercent) {
            saturated.store(false, std::memory_order_relaxed);
            return use;
          }
          if (saturated.load(std::memory_order_relaxed)) return 0;
          if (use < lowest) {
            lowest = use;
            steady = 0;
          } else if (++steady >= kSteadySamples) {
            saturated.store(true, std::memory_order_relaxed);
            return 0;
          }
          return use;
        },
        [&](int ms) { SleepFor(slot, ms); });
  }
};

namespace {

// Builds a line's program on the calling thread. Exceptions become the operator messages of a
// failed load; the result is then null.
TagTelBasic *BuildProgram(TagLineSlot &slot, const std::string &script, bool runMode) {
  try {
    auto *p = new TagTelBasic(script, slot.lineNo, slot.line->call, runMode, nullptr,
                              runMode ? &slot : nullptr);
    // A program half as much again over the line's memory bound fails to load.
    if (LineMemoryExhausted()) {
      delete p;
      throw std::bad_alloc();
    }
    return p;
  } catch (const std::exception &e) {
    ShowError(e.what(), "加载脚本错误...");
    WriteLog(e.what());
  } catch (...) {
    ShowError("TagTelDrive::LineLoadThread()", "Error");
  }
  return nullptr;
}

void DestroyProgram(TagLineSlot &slot) {
  TagTelBasic *old = nullptr;
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    old = slot.line->program;
    slot.line->program = nullptr;
  }
  delete old;
  CloseLineStdOut(slot.lineNo);
}

// The run step: runs the program until it is told to stop; rebuilds it after a reload.
void RunLine(TagTelDriveCore &core, TagLineSlot &slot) {
  LogBoth("LineRunThread...");
  while (true) {
    TagTelBasic *prog = slot.Program();
    WriteLogf(WriteRawLog, "pBasic->initRet=%d", prog ? prog->InitRet() : -2);
    if (!prog || prog->InitRet() != 0) return;
    if (!core.WaitAllStarted(slot)) return;
    if (!core.SleepFor(slot, (slot.lineNo % 10) * 100)) return;
    core.Headroom(slot, 20, 65);
    if (core.Aborting(slot)) return;
    slot.AttachDisplay(*prog);
    prog->RunLoop();
    CloseLineStdOut(slot.lineNo);
    if (!prog->GetReload() || core.Aborting(slot)) return;
    // Reload: the program is rebuilt from the line's current script file.
    const std::string script = slot.Script();
    if (script.empty()) {
      // A reload took the line out of use (its assignment or the line itself was removed).
      DestroyProgram(slot);
      ::SetLineKeysMode(slot.lineNo, kKeysNoProgram);
      ::SetLineStatus(slot.lineNo, "已停止");
      WriteLogf(WriteLogAlways, "%d: stopped: no script is assigned to the line any more",
                slot.lineNo);
      return;
    }
    if (!core.SleepFor(slot, 35)) return;
    core.Headroom(slot, 20, 65);
    if (core.Aborting(slot)) return;
    DestroyProgram(slot);
    ::SetLineScript(slot.lineNo, script);
    TagTelBasic *fresh = BuildProgram(slot, script, true);
    slot.SetProgram(fresh);
    ::SetLineKeysMode(slot.lineNo, fresh ? kKeysShown : kKeysNoProgram);
    if (fresh && fresh->InitRet() != 0) ::SetLineStatus(slot.lineNo, "加载不成功");
    WriteLogf(WriteRawLog, "LineRunThread: %d.", slot.lineNo);
  }
}

// Line-log entries about the line's memory bound, made on the line's thread.
void ReportLineMemory(void *ctx, const char *text) {
  auto *slot = static_cast<TagLineSlot *>(ctx);
  if (slot->line && slot->line->call)
    slot->line->call->LineLog(text, true);
  else
    WriteLogf(WriteLogAlways, "%d: %s", slot->lineNo, text);
}

// The line went half as much again over its memory bound, or the machine refused an allocation
// on the line's thread: the line stops and gives its memory back; the platform and the other
// lines go on.
void StopLineOutOfMemory(TagLineSlot &slot, const TagMemAccount *account) {
  char text[200];
  std::snprintf(text, sizeof text, "Line %d stopped: out of memory (LINE_MEM_LIMIT = %d MiB)",
                slot.lineNo, account ? static_cast<int>(account->limit.load() >> 20) : 0);
  WriteLogAlways(text);
  ReportLineMemory(&slot, text);
  DestroyProgram(slot);
  ::SetLineKeysMode(slot.lineNo, kKeysNoProgram);
  ::SetLineStatus(slot.lineNo, "内存不足, 已停止");
}

// A line's worker: the load step, then the run step on the same thread.
void LineWork(TagTelDriveCore &coreRef, TagLineSlot &slot);

void LineWorker(std::shared_ptr<TagTelDriveCore> core, TagLineSlot *slotPtr) {
  TagLineSlot &slot = *slotPtr;
  TagMemAccount *account = LineMemAccount(slot.lineNo);
  if (account) {
    account->limit.store(int64_t(GetLineMemLimitMiB()) << 20);
    account->refusalLogged.store(false);
    account->reportCtx.store(&slot);
    account->report.store(&ReportLineMemory);
  }
  SetThreadMemAccount(account);
  try {
    LineWork(*core, slot);
  } catch (const std::bad_alloc &) {
    SetThreadMemAccount(nullptr);  // logging and freeing must not be refused in turn
    StopLineOutOfMemory(slot, account);
  }
  SetThreadMemAccount(nullptr);
  // Closing: each worker frees its own program on its way out, so that a thousand programs are
  // freed side by side rather than one after the other by the closing thread.
  if (slot.closeReq.load()) {
    DestroyProgram(slot);
    ::SetLineKeysMode(slot.lineNo, kKeysNoProgram);
  }
  slot.running.store(false, std::memory_order_release);
}

void LineWork(TagTelDriveCore &coreRef, TagLineSlot &slot) {
  TagTelDriveCore *core = &coreRef;
  const int lineNo = slot.lineNo;
  const std::string script = slot.Script();
  ::SetLineScript(lineNo, script);
  ::SetLineStatus(lineNo, "加载...");
  WriteLogf(LogBoth, "%d Loading...", lineNo);
  if (lineNo != 0) core->Headroom(slot, 40, 75);
  TagTelBasic *prog = nullptr;
  if (!core->Aborting(slot)) {
    prog = BuildProgram(slot, script, true);
    slot.SetProgram(prog);
    if (prog) {
      ::SetLineKeysMode(lineNo, kKeysShown);
      char buf[1200];
      if (prog->InitRet() == 0)
        std::snprintf(buf, sizeof buf, "%d: new TagTelBasic(%s) OK.", lineNo, script.c_str());
      else
        std::snprintf(
            buf, sizeof buf,
            "%d: %s failed to load (ret=%d), the line does not run: errors in errmsg%d.txt", lineNo,
            script.c_str(), prog->InitRet(), lineNo);
      LogBoth(buf);
      if (prog->InitRet() != 0) ::SetLineStatus(lineNo, "加载不成功");
    }
  }
  int loaded = core->loadedLines.fetch_add(1) + 1;
  if (loaded % 10 == 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  loadLinesCount=%d\n", loaded);
    ConsoleWrite(buf);
  }
  WriteLogf(WriteRawLog, "%d Loaded.", lineNo);
  if (prog && prog->InitRet() == 0 && !core->Aborting(slot)) RunLine(*core, slot);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TagTelDrive::TagTelDrive(const char *cfgFile, TagRunCfg *cfg)
    : core_(std::make_shared<TagTelDriveCore>()), cfg_(cfg) {
  core_->SetAllStarted();
  std::string version = VersionText();
  WriteLogAlways(version.c_str());
  WriteRawLog(version.c_str());
  state.store(-1);
  if (cfg && cfgFile) {
    int result = ReadRunCfgFile(cfgFile, cfg);
    if (result < 0) {
      ShowError(RunCfgOpenError(cfgFile, result));
      state.store(-100);
      return;
    }
  }
  if (cfg) core_->loadDelay.store(cfg->loadDelay);
  if (cfgFile) ReadSettingsText(cfgFile, settings_);
  core_->runStarted.store(false);
  MakeCardDrive(cfg);
  InitLines();
  state.store(0);
  LogBoth("Driver OK.");
  WriteLinesList();
}

void TagTelDrive::MakeCardDrive(const TagRunCfg *cfg) {
  WriteRawLog("MakeCardDrive() ...");
  std::vector<TagCardType> types;
  {
    std::lock_guard<std::mutex> guard(Statics().lock);
    types = Statics().cardTypes;
  }
  for (size_t i = 0; i < types.size(); ++i) {
    std::unique_ptr<TagZsCard> card = types[i].make(cfg);
    if (!card) card = std::make_unique<TagNoLinesCard>();
    CardInfo info;
    info.kind = types[i].kind;
    info.name = types[i].name;
    info.card = card.get();
    cards_.push_back(info);
    ownedCards_.push_back(std::move(card));
    cardLogNames_.push_back(types[i].logName);
    // The first card is the one that may take long to come up (a board server).
    if (i == 0) WriteRawLog("MakeCardDrive() OK.");
  }
  if (types.empty()) WriteRawLog("MakeCardDrive() OK.");
}

void TagTelDrive::InitLines() {
  WriteRawLog("Init Lines ...");
  // Room for the lines a reload may add to the last card, when it can add any.
  int room = 0;
  if (!cards_.empty() && cfg_ && cards_.back().card->LiveChannels(*cfg_) >= 0) room = kLiveLineRoom;
  int total = 0;
  for (const CardInfo &info : cards_) total += std::max(0, int(info.card->telCount));
  lines_.assign(size_t(total + room), nullptr);
  core_->slots.resize(size_t(total + room));
  for (size_t c = 0; c < cards_.size(); ++c) {
    cards_[c].firstLine = madeLines_.load();
    for (int ch = 0; ch < cards_[c].card->telCount; ++ch) AddLine(c, ch);
    cards_[c].lines = madeLines_.load() - cards_[c].firstLine;
  }
  if (room > 0) liveLast_ = cards_.back().lines;
  int count = madeLines_.load();
  if (cfg_ && cfg_->totalLinesNum > 0 && cfg_->totalLinesNum < count) count = cfg_->totalLinesNum;
  linesCount_.store(count, std::memory_order_release);
}

// Makes the line of a card's channel as the next line number, and publishes it. False when the
// card refuses the channel (it gives no line) or the line list is full.
bool TagTelDrive::AddLine(size_t card, int ch) {
  const int lineNo = madeLines_.load();
  if (size_t(lineNo) >= lines_.size()) return false;
  TagTelLine *line = cards_[card].card->CreateLine(ch, lineNo);
  if (!line) return false;
  line->program = nullptr;
  if (line->call) line->call->confCtrl = &nameConf;
  lines_[size_t(lineNo)] = line;
  auto slot = std::make_unique<TagLineSlot>();
  slot->lineNo = lineNo;
  slot->line = line;
  core_->slots[size_t(lineNo)] = std::move(slot);
  madeLines_.store(lineNo + 1, std::memory_order_release);
  return true;
}

void TagTelDrive::WriteLinesList() const {
  FILE *f = std::fopen("LinesList.txt", "w+");
  if (!f) return;
  const bool english = cfg_ && cfg_->languageType != 0;
  const int linesCount = LinesCount();
  std::fprintf(f, "linesCount: %d\n", linesCount);
  std::fprintf(f, english ? "Line  Type  Name\n" : "线路号  类型  名称\n");
  std::map<std::string, std::string> groups;
  auto record = [&](int type, int first, int last) {
    const char *shortName = LineTypeShortName(type);
    char key[64], value[96];
    std::snprintf(key, sizeof key, "%s %03d-%03d", shortName, first, last);
    std::snprintf(value, sizeof value, "%d-%d = %s (%d)", first, last, shortName, last - first + 1);
    groups[key] = value;
  };
  int prevType = 255, first = -1;
  for (int i = 0; i < linesCount; ++i) {
    const TagTelLine *line = lines_[size_t(i)];
    int type = line->call ? line->call->lineType : 255;
    if (type != prevType) {
      std::fprintf(f, "------------------------------------\n");
      if (i > 0) record(prevType, first, i - 1);
      first = i;
    }
    prevType = type;
    std::fprintf(f, "%6d  %4s  %s\n", i, LineTypeShortName(type), line->name);
  }
  std::fprintf(f, "==============================================\n");
  if (linesCount > 0) record(prevType, first, linesCount - 1);
  std::fprintf(f, english ? "Lines by type:\n" : "线路统计：\n");
  for (auto &[key, value] : groups) std::fprintf(f, "%s\n", value.c_str());
  std::fprintf(f, "==============================================\n");
  std::fclose(f);
}

TagTelDrive::~TagTelDrive() {
  core_->SetClosing();
  core_->mainThread.Join();
  core_->reloadThread.Join();
  if (state.load() != -100) {
    WriteRawLog("Driver Close...");
    WriteRawLog("CloseAllTelLine()...");
    CloseAllTelLine();
    WriteRawLog("CloseAllTelLine() OK.");
    FreeAllLines();
    // In reverse: a card made later may still use an earlier one until it is gone.
    for (size_t i = ownedCards_.size(); i-- > 0;) {
      ownedCards_[i].reset();
      std::string text = "delete p" + cardLogNames_[i] + " OK.";
      WriteRawLog(text.c_str());
    }
    WriteRawLog("Driver Closed.");
  }
  if (GetTelDrive() == this) SetTelDrive(nullptr);
}

void TagTelDrive::FreeAllLines() {
  // Card by card in numbering order, the lines beyond TOTAL_LINES_NUM included.
  for (size_t c = 0; c < cards_.size(); ++c) {
    TagZsCard *card = cards_[c].card;
    for (size_t i = 0; i < size_t(madeLines_.load()); ++i) {
      TagTelLine *line = lines_[i];
      if (!line || line->card != card) continue;
      TagLineSlot &slot = *core_->slots[i];
      if (slot.abandoned) continue;  // its worker may still use it
      ::SetLineKeysMode(slot.lineNo, kKeysNoProgram);
      CloseLineStdOut(slot.lineNo);
      card->FreeLine(line);
      lines_[i] = nullptr;
      slot.line = nullptr;
    }
    std::string text = "p" + cardLogNames_[c] + "->FreeLine() OK.";
    WriteRawLog(text.c_str());
  }
}

TagTelLine *TagTelDrive::Line(int lineNo) const {
  if (lineNo < 0 || lineNo >= LinesCount()) return nullptr;
  return lines_[size_t(lineNo)];
}

bool TagTelDrive::AllStarted() const { return core_->allStarted.load(); }
bool TagTelDrive::RunStarted() const { return core_->runStarted.load(); }
int TagTelDrive::LoadedLinesCount() const { return core_->loadedLines.load(); }

// ---------------------------------------------------------------------------------------------
// Loading and running

bool TagTelDrive::StartMainRunThread(const std::string &cfgFile) {
  if (core_->mainThread.Joinable()) return false;
  return core_->mainThread.Start([this, cfgFile] {
    WriteLog("MainRunThread()...");
    Run(cfgFile.c_str());
  });
}

int TagTelDrive::Run(const char *cfgFile) {
  std::lock_guard<std::mutex> runGuard(core_->runLock);
  TagTelDriveCore &core = *core_;
  WriteRawLog("CloseAllTelLine()...");
  core.runStarted.store(true);
  CloseAllTelLine();
  WriteRawLog("CloseAllTelLine().");
  EmptyCache();
  if (LinesCount() <= 0) {
    ShowError("Lines number is 0");
    return -1;
  }
  LogBoth("Run Start ...");
  const int loadDelay = core.loadDelay.load();
  if (loadDelay < 1000) SetRefreshSuspended(false);
  FILE *f = OpenRegularFile(cfgFile);
  if (!f) {
    char buf[600];
    std::snprintf(buf, sizeof buf, "Open cfg file error: %s", cfgFile);
    ShowError(buf);
    SetRefreshSuspended(false);
    return -2;
  }
  core.allStarted.store(false);
  core.loadedLines.store(0);
  std::string raw, key, value;
  bool tooLong = false;
  while (!core.closing.load() && ReadTextLine(f, raw, tooLong)) {
    // Over-long lines were reported when the configuration was read.
    if (tooLong || !SplitCfgLine(raw.c_str(), key, value)) continue;
    std::string shown = key + "=" + value;
    WriteRawLog(shown.c_str());
    if (key.empty() || key[0] < '0' || key[0] > '9') continue;
    std::vector<int> list = ParseLineList(key);
    for (size_t i = 0; i < list.size() && !core.closing.load(); ++i) {
      char buf[700];
      std::snprintf(buf, sizeof buf, "%d:%d, '%s'", int(list.size()), int(i), value.c_str());
      WriteRawLog(buf);
      LoadLine(list[i], value, true);
    }
  }
  std::fclose(f);
  WriteLogf(WriteLog, "LOAD_DELAY = %d", loadDelay);
  LogBoth("Run End.");
  SleepMs(200);
  SetRefreshSuspended(false);
  core.SetAllStarted();
  return 0;
}

int TagTelDrive::LoadLine(int lineNo, const std::string &script, bool startThread) {
  if (lineNo < 0 || lineNo >= LinesCount()) return -1;
  TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  if (slot.abandoned || slot.running.load(std::memory_order_acquire))
    return 0;  // still owned by a worker
  if (TagTelBasic *prog = slot.Program()) {
    if (core_->runStarted.load()) return prog->InitRet();
    DestroyProgram(slot);
  }
  slot.SetScript(script);
  if (startThread) {
    StartWorker(lineNo);
    core_->PaceFor(core_->loadDelay.load() / 4 + 55);
    return 0;
  }
  EmptyCache();
  TagTelBasic *prog = BuildProgram(slot, script, false);
  slot.SetProgram(prog);
  if (prog) prog->SetLineHost(&slot);
  return prog ? prog->InitRet() : -2;
}

bool TagTelDrive::StartWorker(int lineNo) {
  TagLineSlot *slot = core_->slots[size_t(lineNo)].get();
  slot->closeReq.store(false);
  slot->running.store(true, std::memory_order_release);
  std::shared_ptr<TagTelDriveCore> core = core_;
  if (!StartDetachedThread([core, slot] { LineWorker(core, slot); })) {
    slot->running.store(false);
    WriteLogf(WriteLogAlways, "%d: cannot start the line's thread", lineNo);
    return false;
  }
  return true;
}

struct TagTelDrive::ReloadPlan {
  TagRunCfg cfg;                                // the configuration read now
  std::map<int, std::string> scripts;           // line -> assigned script
  std::map<std::string, std::string> settings;  // in force afterwards, by key
  int lastCardLines = -1;                       // the last card's lines in use (-1: as now)
  int linesCount = 0;                           // lines in use afterwards
};

bool TagTelDrive::PrepareReload(ReloadPlan &plan, std::string &report) {
  std::vector<LineAssignment> assignments;
  const std::string cfgPath = RunCfgPath();
  if (ReadLineAssignments(cfgPath.c_str(), assignments) != 0 ||
      !ReadSettingsText(cfgPath.c_str(), plan.settings)) {
    report = RunCfgOpenError(cfgPath.c_str(), -2);
    return false;
  }
  for (const LineAssignment &a : assignments)
    for (int line : a.lines)
      if (!plan.scripts.emplace(line, a.script).second) {
        report = std::string(kLinesOverlapText) + " (line " + std::to_string(line) + ")";
        return false;
      }
  // Setting keys with a process-wide value are applied by the reader at once: the ones that
  // apply at restart get their running value back below.
  const int dbMaxConn = GetDbMaxConn();
  plan.cfg = cfg_ ? *cfg_ : TagRunCfg{};
  if (int r = ReadRunCfgFile(cfgPath.c_str(), &plan.cfg); r < 0) {
    SetDbMaxConn(dbMaxConn);
    if (cfg_) SetLogLevel(cfg_->isWriteLog);
    report = RunCfgOpenError(cfgPath.c_str(), r);
    return false;
  }
  std::set<std::string> keys;
  for (const auto &[k, v] : settings_) keys.insert(k);
  for (const auto &[k, v] : plan.settings) keys.insert(k);
  std::vector<std::string> atRestart;
  const bool liveLast = liveLast_ >= 0;
  for (const std::string &k : keys) {
    auto was = settings_.find(k), now = plan.settings.find(k);
    if (was != settings_.end() && now != plan.settings.end() && was->second == now->second)
      continue;
    if (IsLiveSetting(k) || (k == "VIR_LINES_NUM" && liveLast)) continue;
    atRestart.push_back(k);
    // Compared with the running value again next time, so that each reload names it.
    if (was != settings_.end())
      plan.settings[k] = was->second;
    else
      plan.settings.erase(k);
  }
  if (std::find(atRestart.begin(), atRestart.end(), "DB_MAX_CONN") != atRestart.end())
    SetDbMaxConn(dbMaxConn);

  // The lines in use afterwards: the last card's count may change, within the room kept for it.
  const CardInfo &last = cards_.empty() ? CardInfo{} : cards_.back();
  int inUse = madeLines_.load();
  if (liveLast) {
    int want = std::max(0, last.card->LiveChannels(plan.cfg));
    const int room = int(lines_.size()) - last.firstLine;
    if (want > room) {
      atRestart.push_back("VIR_LINES_NUM above " + std::to_string(room));
      want = room;
    }
    plan.lastCardLines = want;
    inUse = last.firstLine + want;
  }
  plan.linesCount = inUse;
  if (plan.cfg.totalLinesNum > 0 && plan.cfg.totalLinesNum < inUse)
    plan.linesCount = plan.cfg.totalLinesNum;

  int assigned = 0, added = 0, removed = 0;
  for (const auto &[line, script] : plan.scripts)
    if (line >= 0 && line < plan.linesCount) ++assigned;
  const int before = LinesCount();
  if (plan.linesCount > before) added = plan.linesCount - before;
  if (plan.linesCount < before) removed = before - plan.linesCount;
  report = "reloading " + Plural(assigned, "line");
  if (added) report += ", " + Plural(added, "line") + " added";
  if (removed) report += ", " + Plural(removed, "line") + " removed after their call";
  if (!atRestart.empty()) {
    report += "; applies at restart:";
    for (const std::string &k : atRestart) report += " " + k;
  }
  return true;
}

// Starts a worker for a line that has none running, with the given script.
bool TagTelDrive::RestartLine(int lineNo, const std::string &script) {
  TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  // A worker that has just let its program go may still be on its way out.
  for (int ms = 0; ms < 2000 && slot.running.load(std::memory_order_acquire); ms += 10) SleepMs(10);
  if (slot.abandoned || slot.running.load(std::memory_order_acquire)) return false;
  if (slot.Program()) DestroyProgram(slot);
  slot.SetScript(script);
  return StartWorker(lineNo);
}

void TagTelDrive::ApplyReload(const ReloadPlan &plan) {
  TagTelDriveCore &core = *core_;
  // One pass at a time: a reload that comes during the start-up's load pass follows it.
  std::lock_guard<std::mutex> runGuard(core.runLock);
  const int before = LinesCount();
  if (plan.lastCardLines >= 0) {
    CardInfo &last = cards_.back();
    const size_t lastIndex = cards_.size() - 1;
    while (last.lines < plan.lastCardLines) {
      if (last.card->telCount <= last.lines) last.card->telCount = last.lines + 1;
      if (!AddLine(lastIndex, last.lines)) break;
      ++last.lines;
    }
    liveLast_ = plan.lastCardLines;
  }
  const int count = std::min(plan.linesCount, madeLines_.load());
  if (cfg_) {
    // The settings that apply live; the line count is published below.
    cfg_->virLinesNum = plan.cfg.virLinesNum;
    cfg_->totalLinesNum = plan.cfg.totalLinesNum;
    cfg_->loadDelay = plan.cfg.loadDelay;
    cfg_->isWriteLog = plan.cfg.isWriteLog;
    cfg_->maxMsgNum = plan.cfg.maxMsgNum;
    cfg_->lineMemLimit = plan.cfg.lineMemLimit;
    cfg_->rawLogSize = plan.cfg.rawLogSize;
    cfg_->logFilesKept = plan.cfg.logFilesKept;
    cfg_->stdoutSize = plan.cfg.stdoutSize;
    cfg_->scripts = plan.cfg.scripts;
    cfg_->maxAssignedLine = plan.cfg.maxAssignedLine;
    core.loadDelay.store(plan.cfg.loadDelay);
  }
  settings_ = plan.settings;
  // Lines leaving use are told first; lines joining are published before they start.
  if (count > before) linesCount_.store(count, std::memory_order_release);
  EmptyCache();
  const int delay = core.loadDelay.load() / 4 + 55;
  const int upTo = std::max(before, count);
  for (int i = 0; i < upTo && !core.closing.load(); ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    auto it = plan.scripts.find(i);
    const std::string script = i < count && it != plan.scripts.end() ? it->second : std::string();
    bool reloading = false;
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      TagTelBasic *p = slot.line->program;
      slot.line->scriptFile = script;
      if (p && slot.line->call && slot.running.load() && p->InitRet() == 0 && !p->IsFinished()) {
        p->SetReload(true);
        reloading = true;
      }
    }
    if (reloading) {
      ::SetLineScript(i, script);
    } else if (!script.empty()) {
      if (!RestartLine(i, script))
        WriteLogf(WriteLogAlways, "%d: reload: the line's thread is still busy", i);
    } else {
      continue;
    }
    core.PaceFor(delay);
  }
  if (count < before) linesCount_.store(count, std::memory_order_release);
  WriteLinesList();
}

bool TagTelDrive::StartReload(std::string *report) {
  std::string text;
  if (state.load() != 0 || core_->closing.load()) {
    if (report) *report = "the line manager is not running";
    return false;
  }
  bool expected = false;
  if (!core_->reloadBusy.compare_exchange_strong(expected, true)) {
    if (report) *report = "a reload is still running";
    return false;
  }
  core_->reloadThread.Join();  // the previous reload has ended
  auto plan = std::make_shared<ReloadPlan>();
  if (!PrepareReload(*plan, text)) {
    std::string log = "Reload refused, the running configuration stays: " + text;
    WriteLogAlways(log.c_str());
    WriteRawLog(log.c_str());
    core_->reloadBusy.store(false);
    if (report) *report = "the running configuration stays: " + text;
    return false;
  }
  std::string log = "Reload: " + text;
  WriteLogAlways(log.c_str());
  WriteRawLog(log.c_str());
  if (report) *report = text;
  core_->reloadsStarted.fetch_add(1);
  if (core_->reloadThread.Start([this, plan] {
        ApplyReload(*plan);
        core_->reloadsApplied.fetch_add(1);
        core_->reloadBusy.store(false);
      }))
    return true;
  core_->reloadsApplied.fetch_add(1);
  core_->reloadBusy.store(false);
  if (report) *report = "the reload thread cannot start";
  return false;
}

void TagTelDrive::WaitReloadApplied() const {
  while (core_->reloadsApplied.load() < core_->reloadsStarted.load() && !core_->closing.load())
    SleepMs(10);
}

void TagTelDrive::CloseAllTelLine() {
  TagTelDriveCore &core = *core_;
  const int n = madeLines_.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (!slot.line) continue;
    slot.closeReq.store(true);
    slot.AskToStop(false);
  }
  core.wake.Wake();
  WriteRawLog("CloseAllTelLine(): 1");
  auto allFinished = [&] {
    for (int i = 0; i < n; ++i) {
      TagLineSlot &slot = *core.slots[size_t(i)];
      if (!slot.line) continue;
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.line->program && !slot.line->program->IsFinished()) return false;
    }
    return true;
  };
  // Programs usually finish within milliseconds of the flags: looking often keeps shutdown short,
  // and the bound is kept by the clock, not by counting polls.
  const uint32_t waitStart = GetTickCount32();
  while (!allFinished() && int(GetTickCount32() - waitStart) < kCloseWaitMs) SleepMs(kClosePollMs);
  WriteRawLog("CloseAllTelLine(): 2");
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (slot.line) slot.AskToStop(true);
  }
  // The workers leave within moments of the stop flags; the rest of the bound is kept below.
  auto anyRunning = [&] {
    for (int i = 0; i < n; ++i) {
      TagLineSlot &slot = *core.slots[size_t(i)];
      if (slot.line && !slot.abandoned && slot.running.load(std::memory_order_acquire)) return true;
    }
    return false;
  };
  const uint32_t leaveStart = GetTickCount32();
  while (anyRunning() && int(GetTickCount32() - leaveStart) < kWorkersSettleMs)
    SleepMs(kClosePollMs);
  WriteRawLog("CloseAllTelLine(): 3");
  // A worker may have entered its run loop after the flags were raised (the loop clears them
  // when it starts): keep raising them until every worker has left, for a bounded time.
  const uint32_t start = GetTickCount32();
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (!slot.line || slot.abandoned) continue;
    while (slot.running.load(std::memory_order_acquire) &&
           int(GetTickCount32() - start) < kWorkerLeaveMs) {
      slot.AskToStop(true);
      SleepMs(10);
    }
    if (slot.running.load(std::memory_order_acquire)) {
      slot.abandoned = true;
      WriteLogf(WriteLogAlways,
                "CloseAllTelLine(): line %d did not stop; its program stays with its thread", i);
    }
  }
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (!slot.line) continue;
    WriteLogf(WriteRawLog, "\tCloseAllTelLine()3: %d", i);
    if (slot.abandoned) continue;
    if (slot.Program()) {
      DestroyProgram(slot);
      ::SetLineKeysMode(i, kKeysNoProgram);
    }
  }
  WriteRawLog("CloseAllTelLine(): 4");
}

void TagTelDrive::WaitHeadroom(int rounds, int pauseMs) const {
  const TagTelDriveCore &core = *core_;
  WaitCpuHeadroom(
      rounds, pauseMs, [&] { return core.closing.load() ? 0 : ProcessCpuUsage().Query(); },
      [&](int ms) { core.PaceFor(ms); });
}

// ---------------------------------------------------------------------------------------------
// Statistics

namespace {
bool IsEx(int t) { return t == LINE_A_EX || t == LINE_DIG; }
bool IsIp(int t) { return t >= 5 && t <= 127; }
}  // namespace

int TagTelDrive::CountLines(int &ex, int &in, int &vir, int &ip) const {
  ex = in = vir = ip = 0;
  for (int i = 0, n = LinesCount(); i < n; ++i) {
    const TagZsCall *call = lines_[size_t(i)]->call;
    if (!call) continue;
    int t = call->lineType;
    if (IsEx(t))
      ++ex;
    else if (t == LINE_A_IN)
      ++in;
    else if (t == LINE_VIR)
      ++vir;
    else if (IsIp(t))
      ++ip;
  }
  return LinesCount();
}

int TagTelDrive::CountConnected(int &ex, int &in, int &vir, int &ip) const {
  ex = in = vir = 0;
  int sum = 0;
  for (int i = 0, n = LinesCount(); i < n; ++i) {
    const TagZsCall *call = lines_[size_t(i)]->call;
    if (!call || call->GetCallState() != CS_CONNECTED) continue;
    int t = call->lineType;
    if (IsEx(t))
      ++ex, ++sum;
    else if (t == LINE_A_IN)
      ++in, ++sum;
    else if (t == LINE_VIR)
      ++vir, ++sum;
    else if (IsIp(t))
      ++ip, ++sum;
  }
  return sum;
}

int TagTelDrive::CountCalling(int &ex, int &ip) const {
  int sum = 0;
  for (int i = 0, n = LinesCount(); i < n; ++i) {
    const TagZsCall *call = lines_[size_t(i)]->call;
    if (!call || call->GetCallState() != CS_OUTGOING) continue;
    int t = call->lineType;
    if (IsEx(t))
      ++ex, ++sum;
    else if (IsIp(t))
      ++ip, ++sum;
  }
  return sum;
}

int TagTelDrive::CountWaitingReload() const {
  int n = 0;
  for (int i = 0, count = LinesCount(); i < count; ++i) {
    const TagLineSlot &slot = *core_->slots[size_t(i)];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.line->program && slot.line->program->GetReload()) ++n;
  }
  return n;
}

bool TagTelDrive::GetTalkTime(int lineNo, int &seconds, int64_t &startTime) const {
  if (lineNo < 0 || lineNo >= LinesCount()) return false;
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  const TagZsCall *call = slot.line->call;
  if (!slot.line->program || !call || call->GetCallState() != CS_CONNECTED) return false;
  startTime = call->GetConnectTime();
  seconds = static_cast<int>(static_cast<int64_t>(std::time(nullptr)) - startTime);
  return true;
}

int TagTelDrive::IsBlocked(int lineNo) const {
  if (lineNo < 0 || lineNo >= LinesCount()) return -1;
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (!slot.line->program || !slot.line->call) return -1;
  return slot.line->call->IsBlocked();
}

TagZsCall *TagTelDrive::GetCall(int lineNo, int *cardKind) const {
  const TagTelLine *line = lineNo >= 0 && lineNo < madeLines_.load(std::memory_order_acquire)
                               ? lines_[size_t(lineNo)]
                               : nullptr;
  for (const CardInfo &info : cards_) {
    if (!line || line->card != info.card) continue;
    if (cardKind) *cardKind = info.kind;
    return line->call;
  }
  if (cardKind) *cardKind = CARD_NONE;
  std::string text = "TagTelDrive::GetCall(ch=" + std::to_string(lineNo) + "):";
  for (size_t c = 0; c < cards_.size(); ++c)
    text += (c ? ", p" : " p") + cardLogNames_[c] +
            "->telCount=" + std::to_string(cards_[c].card->telCount);
  WriteLog(text.c_str());
  return nullptr;
}

TagZsCard *TagTelDrive::Card(int kind) const {
  for (const CardInfo &info : cards_)
    if (info.kind == kind) return info.card;
  return nullptr;
}

const char *TagTelDrive::CardName(int lineNo) const {
  const TagTelLine *line = lineNo >= 0 && lineNo < madeLines_.load(std::memory_order_acquire)
                               ? lines_[size_t(lineNo)]
                               : nullptr;
  for (const CardInfo &info : cards_)
    if (line && line->card == info.card) return info.name.c_str();
  return "-";
}

void TagTelDrive::WithProgram(int lineNo, const std::function<void(TagTelBasic *)> &fn) const {
  if (lineNo < 0 || lineNo >= LinesCount()) {
    fn(nullptr);
    return;
  }
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  fn(slot.line ? slot.line->program : nullptr);
}
