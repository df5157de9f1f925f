#pragma once
// TagTelDrive: the line manager. Owns the cards of the registered line types, every line with its
// call object and program, and the threads that load and run the lines' scripts. It knows no line
// type: each registers a card factory, and lines are numbered card by card in registration order.
//
// Threads: the owner (the window or the headless app) constructs and destroys the manager and
// polls the statistics; MainRunThread runs one Run; a reload runs on a thread of its own; every
// assigned line has one worker thread that compiles its script (the load step) and then runs
// and rebuilds its program (the run step). Cross-thread signals are atomics; a line's program
// pointer is swapped only under that line's lock, which the statistics take too.
//
// Lifetime: a program is destroyed only by its worker thread (on reload) or after that thread
// has left (CloseAllTelLine). A worker that ignores every stop request past the bounded waits
// keeps its program and call: they are left to it rather than destroyed under it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/NameConf.h"
#include "runtime/ZsCard.h"

struct TagRunCfg;
class TagZsCall;
class TagTelBasic;

// The card kind GetCall answers for a line outside every card. Each line type defines its own
// kind number (the board 1, SIP 0, the virtual line 2); a new type takes one not in use.
constexpr int CARD_NONE = 255;

// The window-wide refresh-suspended flag: set while the platform starts and exits; the line
// manager clears it once line loading is under way.
bool IsRefreshSuspended();
void SetRefreshSuspended(bool on);

// The debugger's window on the lines' run threads. The run threads call it for a program that a
// debugger page watches, is paused or has breakpoints: before each statement (Follow*) and when
// the line stops in the debugger (RefreshVariables). Calls come from any line's run thread and
// must not wait for the window.
class TagDebugSink {
public:
  virtual ~TagDebugSink() = default;
  virtual void FollowMain(int line, int index) = 0;
  virtual void FollowFunction(int line, TagTelBasic *func, int index) = 0;
  virtual void RefreshVariables(int line, TagTelBasic *program) = 0;
};
// Installs the sink (nullptr: none). Uninstalling returns once no run thread is inside the old one.
void SetDebugSink(TagDebugSink *sink);

// The version text written at construction (the application's version followed by "-DjXms").
void SetVersionText(const std::string &text);
std::string VersionText();

struct TagTelDriveCore;

class TagTelDrive {
public:
  // Makes a line type's card from the run configuration; null gives the type no lines.
  using CardFactory = std::function<std::unique_ptr<TagZsCard>(const TagRunCfg *cfg)>;
  // Registers a line type, process-wide, before the manager is built: kind is what GetCall
  // answers for its lines, name its short name (the grid's type column), logName the name its
  // card has in the log ("p<logName>->FreeLine() OK."; empty: name). Cards are made and their
  // lines numbered in registration order; registering a kind again replaces it in place, and a
  // null factory removes it.
  static void RegisterCardType(int kind, const std::string &name, CardFactory make,
                               const std::string &logName = {});
  // Forgets every registered line type.
  static void ClearCardTypes();

  // Reads cfgFile into cfg (when both are given), makes the cards and lines and writes
  // LinesList.txt. Read state afterwards: 0 ready, -100 when the configuration was unreadable.
  TagTelDrive(const char *cfgFile, TagRunCfg *cfg);
  ~TagTelDrive();
  TagTelDrive(const TagTelDrive &) = delete;
  TagTelDrive &operator=(const TagTelDrive &) = delete;

  std::atomic<int32_t> state{-1};
  TagNameConfCtrl nameConf;

  // One registered line type's card and where its lines are.
  struct CardInfo {
    int kind = CARD_NONE;
    std::string name;
    TagZsCard *card = nullptr;  // never null while the manager is ready
    int firstLine = 0;          // its first line number
    int lines = 0;              // lines made from its channels
  };
  // The cards in numbering order (none when the configuration was unreadable).
  const std::vector<CardInfo> &Cards() const { return cards_; }
  // The card of a kind, or null.
  TagZsCard *Card(int kind) const;
  // The short name of the line type a line belongs to; "-" outside every card.
  const char *CardName(int lineNo) const;

  // Lines in use (after the TOTAL_LINES_NUM limit).
  int LinesCount() const { return linesCount_.load(std::memory_order_acquire); }
  // A line in use, or null.
  TagTelLine *Line(int lineNo) const;
  bool AllStarted() const;
  bool RunStarted() const;

  // ---- loading and running ----
  // Stops every line, then reads the assignments of cfgFile and starts a worker per assigned
  // line. 0; -1 without lines; -2 when cfgFile cannot be opened.
  int Run(const char *cfgFile);
  // Starts Run(cfgFile) on MainRunThread (stack 512 KiB). False when it cannot start.
  bool StartMainRunThread(const std::string &cfgFile);
  // Re-reads ZaDizRun.cfg and applies it without stopping the platform (the reload thread runs
  // the part that waits). Every running program is rebuilt from its line's script, which may
  // have changed; a line in a connected call keeps its old program until the call ends. Lines
  // added to the count (VIR_LINES_NUM of the last card, TOTAL_LINES_NUM) start; lines removed
  // from it, or whose assignment was removed, finish their call and stop; an assigned line
  // without a running program (failed, stopped at its memory bound) starts again. Settings that
  // can change live do; the others are named as applying at restart. False, with the reason in
  // report, while a reload is still running or when the new configuration is broken: the
  // running one stays. On success report holds what the reload does.
  bool StartReload(std::string *report = nullptr);
  // Waits until the reload thread has applied the last reload (tests).
  void WaitReloadApplied() const;
  // Gives lineNo the script: with startThread a worker loads and runs it (0); without, the
  // program is built here, check-only, and its initRet returned. -1 for a line out of range.
  int LoadLine(int lineNo, const std::string &script, bool startThread);
  // Asks every program to quit (OnSysQuit runs), waits at most 35 s, stops the rest, and
  // destroys every program whose worker has left.
  void CloseAllTelLine();
  // Scripts loaded by the current Run (each load, successful or not, counts).
  int LoadedLinesCount() const;

  // ---- statistics ----
  int CountLines(int &ex, int &in, int &vir, int &ip) const;
  int CountConnected(int &ex, int &in, int &vir, int &ip) const;
  int CountCalling(int &ex, int &ip) const;
  int CountWaitingReload() const;
  bool GetTalkTime(int lineNo, int &seconds, int64_t &startTime) const;
  int IsBlocked(int lineNo) const;

  // ---- other lines ----
  // The call of a line and its card's kind; null and CARD_NONE outside all cards.
  TagZsCall *GetCall(int lineNo, int *cardKind) const;
  // Runs fn with the line's program (null when it has none) while the program cannot be
  // swapped or destroyed. fn must not wait for the line's own thread.
  void WithProgram(int lineNo, const std::function<void(TagTelBasic *)> &fn) const;

  // Replaces the process's processor use (percent of one processor) that the lines' load and
  // run starts wait on; null: the measured one. For tests.
  static void SetCpuSampler(std::function<int()> sampler);

  // Waits for processor headroom; returns early once the manager is closing.
  void WaitHeadroom(int rounds, int pauseMs) const;

private:
  struct ReloadPlan;
  void MakeCardDrive(const TagRunCfg *cfg);
  void InitLines();
  bool AddLine(size_t card, int ch);
  bool PrepareReload(ReloadPlan &plan, std::string &report);
  void ApplyReload(const ReloadPlan &plan);
  bool RestartLine(int lineNo, const std::string &script);
  void WriteLinesList() const;
  bool StartWorker(int lineNo);
  void FreeAllLines();

  std::shared_ptr<TagTelDriveCore> core_;  // shared with the worker threads
  std::vector<CardInfo> cards_;
  std::vector<std::unique_ptr<TagZsCard>> ownedCards_;  // same order as cards_
  std::vector<std::string> cardLogNames_;               // same order as cards_
  // Every line made, index = line number. Sized once for the lines a reload may add, so that
  // other threads can read entries below madeLines_ while the reload thread adds lines.
  std::vector<TagTelLine *> lines_;
  std::atomic<int> madeLines_{0};
  std::atomic<int> linesCount_{0};  // lines in use
  int liveLast_ = -1;  // lines of the last card in use, when it can change live (reload thread)
  TagRunCfg *cfg_ = nullptr;
  std::map<std::string, std::string> settings_;  // the settings in force, by key
};

// The process-wide manager (null while none exists).
TagTelDrive *GetTelDrive();
void SetTelDrive(TagTelDrive *drive);
