#pragma once
#include <functional>

#include "platform/Thread.h"

// SIGTERM and SIGINT mean quit, SIGHUP means reload. The handlers only write the signal number to
// a pipe (async-signal-safe); a thread of the watcher reads it and calls the callbacks there.
// One watcher per process at a time.
class SignalWatcher {
public:
  SignalWatcher() = default;
  ~SignalWatcher() { Stop(); }
  SignalWatcher(const SignalWatcher &) = delete;
  SignalWatcher &operator=(const SignalWatcher &) = delete;

  // 0 on success, -1 when another watcher is active or the pipe or thread cannot be set up.
  int Start(std::function<void()> onQuit, std::function<void()> onReload);
  // Restores the default handlers and joins the thread.
  void Stop();

private:
  void Watch();

  std::function<void()> onQuit_;
  std::function<void()> onReload_;
  bool running_ = false;
  StackThread thread_;
};
