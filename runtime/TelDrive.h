#pragma once
// TagTelDrive: the line manager. Owns the three cards (board, SIP, virtual), every line with its
// call object and program, and the threads that load and run the lines' scripts.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/NameConf.h"
#include "runtime/ZsCard.h"

struct TagRunCfg;
class TagZsCall;
class TagTelBasic;

// Card kinds answered by GetCall.
enum ZsCardKind : int {
  CARD_SIP = 0,
  CARD_BOARD = 1,
  CARD_VIRTUAL = 2,
  CARD_NONE = 255,
};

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
  // Makes the board card. Unset, the board card has no lines. The board integration installs
  // one that connects to the board server and turns its channels into lines.
  using BoardCardFactory = std::function<std::unique_ptr<TagZsCard>(const TagRunCfg *cfg)>;
  static void SetBoardCardFactory(BoardCardFactory factory);
  // Makes the SIP card. Unset (or returning null), the SIP card has no lines. The SIP
  // integration installs one that reads SIP.cfg in the run folder.
  using SipCardFactory = std::function<std::unique_ptr<TagZsCard>(const TagRunCfg *cfg)>;
  static void SetSipCardFactory(SipCardFactory factory);

  // Reads cfgFile into cfg (when both are given), makes the cards and lines and writes
  // LinesList.txt. Read state afterwards: 0 ready, -100 when the configuration was unreadable.
  TagTelDrive(const char *cfgFile, TagRunCfg *cfg);
  ~TagTelDrive();
  TagTelDrive(const TagTelDrive &) = delete;
  TagTelDrive &operator=(const TagTelDrive &) = delete;

  std::atomic<int32_t> state{-1};
  TagNameConfCtrl nameConf;

  TagZsCard *pPhyCard() const { return phyCard_.get(); }
  TagZsCard *pSipCard() const { return sipCard_.get(); }
  TagZsCard *pVirCard() const { return virCard_.get(); }

  // Lines in use (after the TOTAL_LINES_NUM limit).
  int LinesCount() const { return linesCount_; }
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
  // Rebuilds every program from its current script; a line in a connected call keeps its old
  // program until the call ends. Runs the whole Run instead when a program has stopped or failed.
  void Reload();
  // Starts Reload on a thread of its own; false while a reload is still running.
  bool StartReload();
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
  // The call of a line and the card it is on (ZsCardKind); null and CARD_NONE outside all cards.
  TagZsCall *GetCall(int lineNo, int *cardKind) const;
  // Runs fn with the line's program (null when it has none) while the program cannot be
  // swapped or destroyed. fn must not wait for the line's own thread.
  void WithProgram(int lineNo, const std::function<void(TagTelBasic *)> &fn) const;

  // Waits for processor headroom; returns early once the manager is closing.
  void WaitHeadroom(int rounds, int pauseMs) const;

private:
  void MakeCardDrive(const TagRunCfg *cfg);
  void InitLines();
  void WriteLinesList() const;
  bool StartWorker(int lineNo);
  void FreeAllLines();

  std::shared_ptr<TagTelDriveCore> core_;  // shared with the worker threads
  std::unique_ptr<TagZsCard> phyCard_, sipCard_, virCard_;
  std::vector<TagTelLine *> lines_;  // every line made, index = line number
  int linesCount_ = 0;
  TagRunCfg *cfg_ = nullptr;
};

// The process-wide manager (null while none exists).
TagTelDrive *GetTelDrive();
void SetTelDrive(TagTelDrive *drive);
