#pragma once
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/ServiceNotify.h"
#include "platform/Signals.h"

inline constexpr const char *kAlreadyRunningText = "程序已经启动！";
// The exit status of a start that cannot run any line (no ZaDizRun.cfg, a line manager that
// failed to start, no lines at all).
inline constexpr int kExitStatusStartFailed = 3;

struct TagRunCfg;

// The platform's life without a window: take the run folder's lock, read ZaDizRun.cfg, create the
// main log, serve the control socket and signals, refresh every DISP_DELAY ms until quit, then shut
// down in order. The current directory must already be the run folder.
//
// Control requests and signals arrive on their own threads; they are queued and handled on the
// thread that called Run, which owns start-up, refresh and shutdown (as a window thread would).
// The hooks below are where the line manager plugs in.
class HeadlessApp {
public:
  HeadlessApp() = default;
  virtual ~HeadlessApp() = default;
  HeadlessApp(const HeadlessApp &) = delete;
  HeadlessApp &operator=(const HeadlessApp &) = delete;

  // Returns the process exit status: 0 after an ordinary shutdown, the status requested through
  // RequestExitStatus (10 after Exit with a non-zero argument), 1 when another copy runs here,
  // 3 (kExitStatusStartFailed) when no line can run.
  int Run();

  // Run in steps, for a front end with an event loop of its own (the window): Begin does all of
  // Run up to the refresh loop and returns -1 when the platform runs (else the exit status);
  // HandleRequests handles what is queued without waiting and returns false once quit was
  // handled; Refresh is one DISP_DELAY step; Finish shuts down and returns the exit status.
  int Begin();
  bool HandleRequests();
  void Refresh();
  int Finish();

  // Thread-safe; queue a request for the Run thread.
  void RequestQuit();
  void RequestShow();
  void RequestReload();
  void RequestKeys(int line, const std::string &text);

  // Thread-safe: queue a control command for the Run thread and wait (bounded) for its answer,
  // "OK what it did" or "ERR reason".
  std::string Ask(const ControlRequest &command);

protected:
  virtual void StartLines() {}  // after the main log exists and the control socket serves
  virtual void StopLines() {}   // first step of shutdown, before the log is destroyed
  // Why the lines could not start ("" when they run); the platform then shuts down at once.
  virtual std::string StartFailure() const { return {}; }
  // The service manager's status line: the line counts.
  virtual std::string ServiceStatus() const { return "running"; }
  // Shutdown once requests are no longer served, before StopLines: a window closes its parts.
  virtual void BeforeStopLines() {}
  // Another copy runs in this run folder and was asked to show itself.
  virtual void OnAlreadyRunning() {}
  virtual void OnRefresh() {}  // every DISP_DELAY ms, before the log flush
  // Control commands, on the Run thread; each returns its answer.
  virtual std::string OnShow();
  virtual std::string OnReload();
  virtual std::string OnKeys(int line, const std::string &text);
  virtual std::string OnStatus();
  virtual std::string OnHangup(int line);
  // The language of the start-up lines (LANGUAGE_TYPE once the lines are started).
  virtual bool English() const { return true; }
  // A request was queued (any thread): a front end with its own event loop wakes up for it.
  virtual void OnRequestQueued() {}
  // "headless" in the start-up lines; the window says so.
  virtual const char *ModeText(bool english) const { return english ? "headless" : "无窗口"; }

private:
  struct Request {
    enum Kind {
      kQuit,
      kShow,
      kReload,
      kKeys,
      kStatus,
      kHangup
    } kind;
    int line = 0;
    std::string text;
    std::shared_ptr<std::promise<std::string>> answer;  // set when someone waits for it
  };
  void Push(Request r);
  std::string Handle(const Request &r);
  bool HandleBatch(std::deque<Request> &batch);  // false once quit was handled
  void AnswerPending(const char *answer);
  void MainLoop();
  void Shutdown();
  void ForgetOwnLogLink(const TagRunCfg &cfg);
  void UpdateLogLink();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  bool closing_ = false;  // under lock_: requests are no longer handled
  InstanceLock instance_;
  ControlServer control_;
  SignalWatcher signals_;
  ServiceNotify notify_;
  std::string linkedLog_;  // the dated log file LOG_FILE links to; Run thread only
};
