#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/Signals.h"

inline constexpr const char *kAlreadyRunningText = "程序已经启动！";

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
  // RequestExitStatus (10 after Exit with a non-zero argument), 1 when another copy runs here.
  int Run();

  // Thread-safe; queue a request for the Run thread.
  void RequestQuit();
  void RequestShow();
  void RequestReload();
  void RequestKeys(int line, const std::string &text);

protected:
  virtual void StartLines() {}  // after the main log exists and the control socket serves
  virtual void StopLines() {}   // first step of shutdown, before the log is destroyed
  virtual void OnRefresh() {}   // every DISP_DELAY ms, before the log flush
  virtual void OnShow();
  virtual void OnReload();
  virtual void OnKeys(int line, const std::string &text);

private:
  struct Request {
    enum Kind {
      kQuit,
      kShow,
      kReload,
      kKeys
    } kind;
    int line = 0;
    std::string text;
  };
  void Push(Request r);
  void MainLoop();
  void Shutdown();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  InstanceLock instance_;
  ControlServer control_;
  SignalWatcher signals_;
};
