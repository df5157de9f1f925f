#pragma once
// The headless platform with its lines: the line manager and the line display model plugged
// into HeadlessApp's start-up, refresh, reload, keys and shutdown.
#include <memory>
#include <mutex>
#include <string>

#include "app/HeadlessApp.h"

class TagTelDrive;
class TagMonitor;
class TagRemoteCtrl;

class TagLineApp : public HeadlessApp {
public:
  TagLineApp();
  ~TagLineApp() override;

protected:
  void StartLines() override;
  void StopLines() override;
  void OnRefresh() override;
  std::string OnReload() override;
  std::string OnKeys(int line, const std::string &text) override;
  std::string OnStatus() override;
  std::string OnHangup(int line) override;
  bool English() const override { return english_; }
  std::string StartFailure() const override { return startFailure_; }
  std::string ServiceStatus() const override;

public:
  // What a window shows besides the grid; run thread (the window's) only, except where said.
  TagTelDrive *Drive() const { return drive_.get(); }
  TagMonitor *Monitor() const { return monitor_.get(); }
  // Problem lines at the last refresh (blocked, failed to start, or ended).
  int ProblemCount() const { return problems_; }
  // The connection counts of the last refresh.
  const std::string &CountText() const { return countText_; }
  // The line counts and start time of the last start, or the start failure.
  const std::string &LinesText() const { return linesText_; }
  const std::string &StartedText() const { return startedText_; }
  // The monitor server's state (any thread).
  std::string MonitorPanelText() const;

private:
  std::unique_ptr<TagTelDrive> drive_;
  std::unique_ptr<TagMonitor> monitor_;
  std::unique_ptr<TagRemoteCtrl> remote_;
  bool english_ = true;  // LANGUAGE_TYPE, read by StartLines
  int problems_ = 0;
  std::string countText_, linesText_, startedText_;
  std::string startFailure_;  // why StartLines could not start any line
  mutable std::mutex panelLock_;
  std::string panelText_;  // under panelLock_: written by the monitor server's thread
};

// Points the engine's hooks at the platform: Exit ends it with its exit status, processor
// headroom waits end early while the line manager closes, _linesCount reads the manager, and
// operator error boxes go to stderr and the main log.
void InstallPlatformEngineHooks();
