#include "app/HeadlessApp.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "log/Log.h"
#include "log/ShowError.h"
#include "log/WriteLog.h"
#include "platform/ExitStatus.h"
#include "platform/RunFolder.h"
#include "runtime/RunCfg.h"

#ifndef ZADIZ_VERSION
#define ZADIZ_VERSION "0.0.0"
#endif

int HeadlessApp::Run() {
  int lock = instance_.Acquire(kInstanceLockName);
  if (lock != 0) {
    if (lock < 0) {
      std::fprintf(stderr, "zadiz: cannot open %s in %s\n", kInstanceLockName,
                   CurrentRunFolder().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", kAlreadyRunningText);
    SendControlCommand(kControlSocketName, "show", nullptr, 1000);
    return 1;
  }

  TagRunCfg &cfg = GetRunCfg();
  int cfgResult = ReadRunCfgFile(kRunCfgName, &cfg);
  if (cfgResult == -2)
    std::fprintf(stderr, "zadiz: %s not found in %s, running with defaults\n", kRunCfgName,
                 CurrentRunFolder().c_str());
  // Other failures are reported once, by the line manager, which reads the file again.
  SetLogFp(std::make_unique<TagWriteLog>(cfg.logFile, cfg.logSize, cfg.isImmediateLog != 0,
                                         cfg.isWriteLog <= 0));

  if (signals_.Start([this] { RequestQuit(); }, [this] { RequestReload(); }) != 0)
    ShowError("Cannot watch SIGTERM/SIGINT/SIGHUP.");
  ControlHandlers handlers;
  handlers.onShow = [this] { RequestShow(); };
  handlers.onQuit = [this] { RequestQuit(); };
  handlers.onReload = [this] { RequestReload(); };
  handlers.onKeys = [this](int line, const std::string &text) { RequestKeys(line, text); };
  std::string error;
  if (control_.Start(kControlSocketName, handlers, &error) != 0)
    ShowError("Control socket: " + error);
  SetSysQuitHandler([this] { RequestQuit(); });

  char text[512];
  std::snprintf(text, sizeof text, "ZaDiz %s headless, run folder %s", ZADIZ_VERSION,
                CurrentRunFolder().c_str());
  WriteLogAlways(text);
  StartLines();
  WriteRawLog("InitSystem() OK.");
  std::string logName = LogFpFileName();
  std::printf("ZaDiz %s running headless in %s\nMain log: %s%s\n", ZADIZ_VERSION,
              CurrentRunFolder().c_str(), logName.c_str(),
              access(logName.c_str(), W_OK) == 0 ? "" : " (cannot be written)");
  std::fflush(stdout);

  MainLoop();
  Shutdown();
  return RequestedExitStatus();
}

void HeadlessApp::Push(Request r) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(r));
  }
  wake_.notify_one();
}

void HeadlessApp::RequestQuit() { Push({Request::kQuit, 0, {}}); }
void HeadlessApp::RequestShow() { Push({Request::kShow, 0, {}}); }
void HeadlessApp::RequestReload() { Push({Request::kReload, 0, {}}); }
void HeadlessApp::RequestKeys(int line, const std::string &text) {
  Push({Request::kKeys, line, text});
}

void HeadlessApp::MainLoop() {
  using Clock = std::chrono::steady_clock;
  auto nextRefresh = Clock::now() + std::chrono::milliseconds(GetRunCfg().dispDelay);
  while (true) {
    std::deque<Request> batch;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait_until(guard, nextRefresh, [this] { return !requests_.empty(); });
      batch.swap(requests_);
    }
    for (const Request &r : batch) {
      switch (r.kind) {
        case Request::kQuit:
          WriteRawLog("HasQuitEvent!");
          WriteRawLog("WMZsSysQuit()!");
          return;
        case Request::kShow: OnShow(); break;
        case Request::kReload: OnReload(); break;
        case Request::kKeys: OnKeys(r.line, r.text); break;
      }
    }
    if (Clock::now() >= nextRefresh) {
      OnRefresh();
      if (GetRunCfg().isImmediateLog == 0) FlushLogFp();
      nextRefresh = Clock::now() + std::chrono::milliseconds(GetRunCfg().dispDelay);
    }
  }
}

void HeadlessApp::Shutdown() {
  WriteRawLog("isCloseing = true;");
  SetSysQuitHandler(nullptr);
  control_.Stop();
  StopLines();
  WriteLogAlways("ZaDiz shutting down.");
  WriteRawLog("delete _logFp ...");
  DeleteLogFp();
  WriteRawLog("Close Ok.");
  signals_.Stop();
  instance_.Release();
}

void HeadlessApp::OnShow() { WriteLogAlways("ZaDiz Show: no window in headless mode."); }

void HeadlessApp::OnReload() { WriteLogAlways("Reload requested: no lines are loaded."); }

void HeadlessApp::OnKeys(int line, const std::string &text) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "Keys for line %d ignored: no lines are loaded.", line);
  WriteLog(buf);
  (void)text;
}
