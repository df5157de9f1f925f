#pragma once
// The headless platform with its lines: the line manager and the line display model plugged
// into HeadlessApp's start-up, refresh, reload, keys and shutdown.
#include <memory>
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

private:
  std::unique_ptr<TagTelDrive> drive_;
  std::unique_ptr<TagMonitor> monitor_;
  std::unique_ptr<TagRemoteCtrl> remote_;
  bool english_ = true;  // LANGUAGE_TYPE, read by StartLines
};

// Points the engine's hooks at the platform: Exit ends it with its exit status, processor
// headroom waits end early while the line manager closes, _linesCount reads the manager, and
// operator error boxes go to stderr and the main log.
void InstallPlatformEngineHooks();
