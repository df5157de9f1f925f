#include "runtime/TelDrive.h"

#include <thread>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <new>

#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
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
#include "runtime/VirCard.h"
#include "runtime/ZsCall.h"

namespace {

std::atomic<bool> g_refreshSuspended{true};
std::atomic<TagTelDrive *> g_drive{nullptr};
// Built on first use: a board integration may install its factory from a static initialiser.
struct TagDriveStatics {
  std::mutex lock;
  std::string versionText = "ZaDiz-DjXms";
  TagTelDrive::BoardCardFactory boardFactory;
  TagTelDrive::SipCardFactory sipFactory;
};
TagDriveStatics &Statics() {
  static TagDriveStatics statics;
  return statics;
}

constexpr int kCloseWaitMs = 35000;
constexpr int kClosePollMs = 10;
// After the stop flags, how long CloseAllTelLine keeps asking workers to leave before it gives
// up on them (a builtin that ignores every abort request).
constexpr int kWorkerLeaveMs = 3000;

void Logf(void (*out)(const char *), const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Logf(void (*out)(const char *), const char *fmt, ...) {
  char buf[1200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out(buf);
}

void LogBoth(const char *text) {
  WriteRawLog(text);
  WriteLog(text);
}

// The board card when no board integration is installed: no channels.
class TagNoBoardCard : public TagZsCard {
public:
  TagNoBoardCard() { telCount = 0; }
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

void TagTelDrive::SetBoardCardFactory(BoardCardFactory factory) {
  std::lock_guard<std::mutex> guard(Statics().lock);
  Statics().boardFactory = std::move(factory);
}

void TagTelDrive::SetSipCardFactory(SipCardFactory factory) {
  std::lock_guard<std::mutex> guard(Statics().lock);
  Statics().sipFactory = std::move(factory);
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

  bool Aborting(const TagLineSlot &slot) const {
    return closing.load(std::memory_order_relaxed) || slot.closeReq.load(std::memory_order_relaxed);
  }
  // Sleeps ms in short steps; false as soon as the slot must stop.
  bool SleepFor(const TagLineSlot &slot, int ms) const {
    while (ms > 0) {
      if (Aborting(slot)) return false;
      int step = ms < 20 ? ms : 20;
      SleepMs(step);
      ms -= step;
    }
    return !Aborting(slot);
  }
  void Headroom(const TagLineSlot &slot, int rounds, int pauseMs) const {
    WaitCpuHeadroom(
        rounds, pauseMs, [&] { return Aborting(slot) ? 0 : ProcessCpuUsage().Query(); },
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
    Logf(WriteRawLog, "pBasic->initRet=%d", prog ? prog->InitRet() : -2);
    if (!prog || prog->InitRet() != 0) return;
    while (!core.allStarted.load(std::memory_order_acquire))
      if (!core.SleepFor(slot, 200)) return;
    if (!core.SleepFor(slot, (slot.lineNo % 10) * 100)) return;
    core.Headroom(slot, 20, 65);
    if (core.Aborting(slot)) return;
    slot.AttachDisplay(*prog);
    prog->RunLoop();
    CloseLineStdOut(slot.lineNo);
    if (!prog->GetReload() || core.Aborting(slot)) return;
    // Reload: the program is rebuilt from the line's current script file.
    if (!core.SleepFor(slot, 35)) return;
    core.Headroom(slot, 20, 65);
    if (core.Aborting(slot)) return;
    DestroyProgram(slot);
    TagTelBasic *fresh = BuildProgram(slot, slot.line->scriptFile, true);
    slot.SetProgram(fresh);
    ::SetLineKeysMode(slot.lineNo, fresh ? kKeysShown : kKeysNoProgram);
    if (fresh && fresh->InitRet() != 0) ::SetLineStatus(slot.lineNo, "加载不成功");
    Logf(WriteRawLog, "LineRunThread: %d.", slot.lineNo);
  }
}

// Line-log entries about the line's memory bound, made on the line's thread.
void ReportLineMemory(void *ctx, const char *text) {
  auto *slot = static_cast<TagLineSlot *>(ctx);
  if (slot->line && slot->line->call)
    slot->line->call->LineLog(text, true);
  else
    Logf(WriteLogAlways, "%d: %s", slot->lineNo, text);
}

// An allocation failed on the line's thread (its memory bound, or the machine's): the line
// stops and gives its memory back; the platform and the other lines go on.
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
  slot.running.store(false, std::memory_order_release);
}

void LineWork(TagTelDriveCore &coreRef, TagLineSlot &slot) {
  TagTelDriveCore *core = &coreRef;
  const int lineNo = slot.lineNo;
  const std::string script = slot.line->scriptFile;
  ::SetLineScript(lineNo, script);
  ::SetLineStatus(lineNo, "加载...");
  Logf(LogBoth, "%d Loading...", lineNo);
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
  Logf(WriteRawLog, "%d Loaded.", lineNo);
  if (prog && prog->InitRet() == 0 && !core->Aborting(slot)) RunLine(*core, slot);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TagTelDrive::TagTelDrive(const char *cfgFile, TagRunCfg *cfg)
    : core_(std::make_shared<TagTelDriveCore>()), cfg_(cfg) {
  core_->allStarted.store(true);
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
  core_->runStarted.store(false);
  MakeCardDrive(cfg);
  InitLines();
  state.store(0);
  LogBoth("Driver OK.");
  WriteLinesList();
}

void TagTelDrive::MakeCardDrive(const TagRunCfg *cfg) {
  WriteRawLog("MakeCardDrive() ...");
  BoardCardFactory factory;
  SipCardFactory sipFactory;
  {
    std::lock_guard<std::mutex> guard(Statics().lock);
    factory = Statics().boardFactory;
    sipFactory = Statics().sipFactory;
  }
  if (factory) phyCard_ = factory(cfg);
  if (!phyCard_) phyCard_ = std::make_unique<TagNoBoardCard>();
  WriteRawLog("MakeCardDrive() OK.");
  if (sipFactory) sipCard_ = sipFactory(cfg);
  if (!sipCard_) sipCard_ = std::make_unique<TagSipNoneDrive>();
  if (cfg)
    virCard_ = std::make_unique<TagVirCard>(cfg->virLinesNum, cfg->languageType != 0);
  else
    virCard_ = std::make_unique<TagVirCard>(1, false);
}

void TagTelDrive::InitLines() {
  WriteRawLog("Init Lines ...");
  linesCount_ = 0;
  for (TagZsCard *card : {phyCard_.get(), sipCard_.get(), virCard_.get()}) {
    for (int ch = 0; ch < card->telCount; ++ch) {
      TagTelLine *line = card->CreateLine(ch, linesCount_);
      if (!line) continue;  // a card that refuses a channel gives no line for it
      line->program = nullptr;
      if (line->call) line->call->confCtrl = &nameConf;
      lines_.push_back(line);
      auto slot = std::make_unique<TagLineSlot>();
      slot->lineNo = linesCount_;
      slot->line = line;
      core_->slots.push_back(std::move(slot));
      ++linesCount_;
    }
  }
  if (cfg_ && cfg_->totalLinesNum > 0 && cfg_->totalLinesNum < linesCount_)
    linesCount_ = cfg_->totalLinesNum;
}

void TagTelDrive::WriteLinesList() const {
  FILE *f = std::fopen("LinesList.txt", "w+");
  if (!f) return;
  const bool english = cfg_ && cfg_->languageType != 0;
  std::fprintf(f, "linesCount: %d\n", linesCount_);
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
  for (int i = 0; i < linesCount_; ++i) {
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
  if (linesCount_ > 0) record(prevType, first, linesCount_ - 1);
  std::fprintf(f, english ? "Lines by type:\n" : "线路统计：\n");
  for (auto &[key, value] : groups) std::fprintf(f, "%s\n", value.c_str());
  std::fprintf(f, "==============================================\n");
  std::fclose(f);
}

TagTelDrive::~TagTelDrive() {
  core_->closing.store(true);
  core_->mainThread.Join();
  core_->reloadThread.Join();
  if (state.load() != -100) {
    WriteRawLog("Driver Close...");
    WriteRawLog("CloseAllTelLine()...");
    CloseAllTelLine();
    WriteRawLog("CloseAllTelLine() OK.");
    FreeAllLines();
    virCard_.reset();
    WriteRawLog("delete pVirCard OK.");
    sipCard_.reset();
    WriteRawLog("delete pSipCard OK.");
    phyCard_.reset();
    WriteRawLog("delete pPhyCard OK.");
    WriteRawLog("Driver Closed.");
  }
  if (GetTelDrive() == this) SetTelDrive(nullptr);
}

void TagTelDrive::FreeAllLines() {
  // Card by card in numbering order, the lines beyond TOTAL_LINES_NUM included.
  const std::pair<TagZsCard *, const char *> cards[] = {
      {phyCard_.get(), "pPhyCard->FreeLine() OK."},
      {sipCard_.get(), "pSipCard->FreeLine() OK."},
      {virCard_.get(), "pVirCard->FreeLine() OK."}};
  for (auto &[card, text] : cards) {
    for (size_t i = 0; i < lines_.size(); ++i) {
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
    WriteRawLog(text);
  }
}

TagTelLine *TagTelDrive::Line(int lineNo) const {
  if (lineNo < 0 || lineNo >= linesCount_) return nullptr;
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
  if (linesCount_ <= 0) {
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
  Logf(WriteLog, "LOAD_DELAY = %d", loadDelay);
  LogBoth("Run End.");
  SleepMs(200);
  SetRefreshSuspended(false);
  core.allStarted.store(true, std::memory_order_release);
  return 0;
}

int TagTelDrive::LoadLine(int lineNo, const std::string &script, bool startThread) {
  if (lineNo < 0 || lineNo >= linesCount_) return -1;
  TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  if (slot.abandoned || slot.running.load(std::memory_order_acquire))
    return 0;  // still owned by a worker
  if (TagTelBasic *prog = slot.Program()) {
    if (core_->runStarted.load()) return prog->InitRet();
    DestroyProgram(slot);
  }
  slot.line->scriptFile = script;
  if (startThread) {
    StartWorker(lineNo);
    const int delay = core_->loadDelay.load() / 4 + 55;
    for (int ms = 0; ms < delay && !core_->closing.load(); ms += 20)
      SleepMs(delay - ms < 20 ? delay - ms : 20);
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
    Logf(WriteLogAlways, "%d: cannot start the line's thread", lineNo);
    return false;
  }
  return true;
}

void TagTelDrive::Reload() {
  TagTelDriveCore &core = *core_;
  bool fullRun = false;
  for (int i = 0; i < linesCount_ && !fullRun; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    std::lock_guard<std::mutex> guard(slot.lock);
    TagTelBasic *p = slot.line->program;
    if (p && (p->IsFinished() || p->InitRet() < 0)) fullRun = true;
  }
  if (fullRun) {
    Run(kRunCfgName);
    return;
  }
  EmptyCache();
  const int delay = core.loadDelay.load() / 4 + 55;
  for (int i = 0; i < linesCount_ && !core.closing.load(); ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    bool set = false;
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      TagTelBasic *p = slot.line->program;
      if (p && slot.line->call) {
        p->SetReload(true);
        set = true;
      }
    }
    if (set)
      for (int ms = 0; ms < delay && !core.closing.load(); ms += 20)
        SleepMs(delay - ms < 20 ? delay - ms : 20);
  }
}

bool TagTelDrive::StartReload() {
  if (state.load() != 0 || core_->closing.load()) return false;
  bool expected = false;
  if (!core_->reloadBusy.compare_exchange_strong(expected, true)) return false;
  core_->reloadThread.Join();  // the previous reload has ended
  if (core_->reloadThread.Start([this] {
        Reload();
        core_->reloadBusy.store(false);
      }))
    return true;
  core_->reloadBusy.store(false);
  return false;
}

void TagTelDrive::CloseAllTelLine() {
  TagTelDriveCore &core = *core_;
  const int n = static_cast<int>(core.slots.size());
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (!slot.line) continue;
    slot.closeReq.store(true);
    slot.AskToStop(false);
  }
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
  for (int i = 0; i < 7; ++i) SleepMs(50);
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
      Logf(WriteLogAlways,
           "CloseAllTelLine(): line %d did not stop; its program stays with its thread", i);
    }
  }
  for (int i = 0; i < n; ++i) {
    TagLineSlot &slot = *core.slots[size_t(i)];
    if (!slot.line) continue;
    Logf(WriteRawLog, "\tCloseAllTelLine()3: %d", i);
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
      [&](int ms) {
        for (; ms > 0 && !core.closing.load(); ms -= 20) SleepMs(ms < 20 ? ms : 20);
      });
}

// ---------------------------------------------------------------------------------------------
// Statistics

namespace {
bool IsEx(int t) { return t == LINE_A_EX || t == LINE_DIG; }
bool IsIp(int t) { return t >= 5 && t <= 127; }
}  // namespace

int TagTelDrive::CountLines(int &ex, int &in, int &vir, int &ip) const {
  ex = in = vir = ip = 0;
  for (int i = 0; i < linesCount_; ++i) {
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
  return linesCount_;
}

int TagTelDrive::CountConnected(int &ex, int &in, int &vir, int &ip) const {
  ex = in = vir = 0;
  int sum = 0;
  for (int i = 0; i < linesCount_; ++i) {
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
  for (int i = 0; i < linesCount_; ++i) {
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
  for (int i = 0; i < linesCount_; ++i) {
    const TagLineSlot &slot = *core_->slots[size_t(i)];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.line->program && slot.line->program->GetReload()) ++n;
  }
  return n;
}

bool TagTelDrive::GetTalkTime(int lineNo, int &seconds, int64_t &startTime) const {
  if (lineNo < 0 || lineNo >= linesCount_) return false;
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  const TagZsCall *call = slot.line->call;
  if (!slot.line->program || !call || call->GetCallState() != CS_CONNECTED) return false;
  startTime = call->GetConnectTime();
  seconds = static_cast<int>(static_cast<int64_t>(std::time(nullptr)) - startTime);
  return true;
}

int TagTelDrive::IsBlocked(int lineNo) const {
  if (lineNo < 0 || lineNo >= linesCount_) return -1;
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  if (!slot.line->program || !slot.line->call) return -1;
  return slot.line->call->IsBlocked();
}

TagZsCall *TagTelDrive::GetCall(int lineNo, int *cardKind) const {
  const int phy = phyCard_ ? phyCard_->telCount : 0;
  const int sip = sipCard_ ? sipCard_->telCount : 0;
  const int vir = virCard_ ? virCard_->telCount : 0;
  int kind = CARD_NONE;
  if (lineNo >= 0 && lineNo < phy)
    kind = CARD_BOARD;
  else if (lineNo >= phy && lineNo < phy + sip)
    kind = CARD_SIP;
  else if (lineNo >= phy + sip && lineNo < phy + sip + vir)
    kind = CARD_VIRTUAL;
  if (cardKind) *cardKind = kind;
  if (kind == CARD_NONE || size_t(lineNo) >= lines_.size() || !lines_[size_t(lineNo)]) {
    if (cardKind) *cardKind = CARD_NONE;
    Logf(WriteLog,
         "TagTelDrive::GetCall(ch=%d): pPhyCard->telCount=%d, pSipCard->telCount=%d, "
         "pVirCard->telCount=%d",
         lineNo, phy, sip, vir);
    return nullptr;
  }
  return lines_[size_t(lineNo)]->call;
}

void TagTelDrive::WithProgram(int lineNo, const std::function<void(TagTelBasic *)> &fn) const {
  if (lineNo < 0 || lineNo >= linesCount_) {
    fn(nullptr);
    return;
  }
  const TagLineSlot &slot = *core_->slots[size_t(lineNo)];
  std::lock_guard<std::mutex> guard(slot.lock);
  fn(slot.line ? slot.line->program : nullptr);
}
