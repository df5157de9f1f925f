#include "app/LineApp.h"

#include <cstdio>
#include <ctime>

#include "builtins/ScriptRand.h"
#include "builtins/TextCodec.h"
#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "log/ShowError.h"
#include "media/AudioDevice.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "monitor/RemoteCtrl.h"
#include "platform/CpuUsage.h"
#include "platform/ExitStatus.h"
#include "platform/Platform.h"
#include "runtime/RunCfg.h"
#include "runtime/TelDrive.h"

void InstallPlatformEngineHooks() {
  TagEngineHooks &hooks = EngineHooks();
  hooks.postQuit = [](int exitStatus) {
    RequestExitStatus(exitStatus);
    PostSysQuit();
  };
  hooks.showError = [](const std::string &text) { ShowError(text, "出错了"); };
  hooks.waitHeadroom = [](int rounds, int pauseMs) {
    if (TagTelDrive *drive = GetTelDrive())
      drive->WaitHeadroom(rounds, pauseMs);
    else
      WaitCpuHeadroom(rounds, pauseMs);
  };
  hooks.linesCount = [] {
    TagTelDrive *drive = GetTelDrive();
    return drive ? drive->LinesCount() : 0;
  };
  hooks.keepStatementText = GetRunCfg().isDispSente != 0;
  // Each line's Rand( generator starts afresh whenever its script starts running.
  hooks.onRunStart = [] {
    zadiz::builtins::SeedScriptRand(GetTickCount32() ^ (CurrentThreadId() * 2654435761u));
  };
}

namespace {

// The connection counts the monitor server passes on to remote consoles.
std::string ConnectionCountText(const TagTelDrive &drive, bool english) {
  int ex = 0, in = 0, vir = 0, ip = 0, callEx = 0, callIp = 0;
  int connected = drive.CountConnected(ex, in, vir, ip);
  int calling = drive.CountCalling(callEx, callIp);
  char text[200];
  std::snprintf(text, sizeof text,
                english ? "Connected:%d.%d: Ex:%d.%d, In:%d, Vir:%d, Ip:%d.%d"
                        : "连通数:%d.%d: 外:%d.%d, 内:%d, 虚:%d, Ip:%d.%d",
                connected, calling, ex, callEx, in, vir, ip, callIp);
  std::string s = text;
  if (int waiting = drive.CountWaitingReload(); waiting > 0)
    s += " Waiting Reload Num:" + std::to_string(waiting);
  return s;
}

}  // namespace

TagLineApp::TagLineApp() = default;

TagLineApp::~TagLineApp() {
  // Normally gone by now (StopLines); this covers an early return from Run.
  if (drive_) StopLines();
}

void TagLineApp::StartLines() {
  TagRunCfg &cfg = GetRunCfg();
  SetRefreshSuspended(true);
  if (SetSoundDevice(cfg.soundDevice) < 0) {
    std::string text =
        "SOUND_DEVICE = " + cfg.soundDevice + ": unknown sound device, using the default";
    ShowError(text);
  }
  if (!zadiz::builtins::SetSystemCodePage(cfg.codePage)) {
    std::string text = "CODE_PAGE = " + cfg.codePage + ": unknown code page, using " +
                       std::string(zadiz::builtins::GetSystemCodePage());
    ShowError(text);
  }
  InstallPlatformEngineHooks();

  drive_ = std::make_unique<TagTelDrive>(kRunCfgName, &cfg);
  SetTelDrive(drive_.get());
  SetLogLevel(cfg.isWriteLog);
  const bool english = cfg.languageType != 0;
  int state = drive_->state.load();
  if (state < 0) {
    SetTelDrive(nullptr);
    drive_.reset();
    SleepMs(600);
    char text[120];
    std::snprintf(text, sizeof text,
                  english ? "Initialize failed. return : %d" : "初始化系统失败: 返回值=%d", state);
    ShowError(text);
    SetRefreshSuspended(false);
    return;
  }
  InstallPlatformEngineHooks();  // the configuration was read again by the manager

  int ex = 0, in = 0, vir = 0, ip = 0;
  int total = drive_->CountLines(ex, in, vir, ip);
  char counts[160];
  std::snprintf(
      counts, sizeof counts,
      english ? "Lines:%d: Ex:%d, In:%d, Vir:%d, Ip:%d" : "总线数:%d: 外:%d, 内:%d, 虚:%d, Ip:%d",
      total, ex, in, vir, ip);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char started[80];
  std::snprintf(started, sizeof started, "%d-%d-%d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

  WriteLogAlways("TagMonitor()...");
  TagMonitorSettings settings;
  settings.language = cfg.languageType;
  settings.dispSente = cfg.isDispSente;
  settings.dispTalkTime = cfg.isDispTalkTime;
  settings.colGroupNum = cfg.colGroupNum;
  settings.titles[0] = cfg.title1;
  settings.titles[1] = cfg.title2;
  settings.titles[2] = cfg.title3;
  monitor_ = std::make_unique<TagMonitor>(drive_->LinesCount(), settings);
  SetCurrentMonitor(monitor_.get());
  WriteLogAlways("TagMonitor() OK.");

  for (int i = 0; i < drive_->LinesCount(); ++i) {
    TagTelLine *line = drive_->Line(i);
    char text[120];
    std::snprintf(text, sizeof text, "%d : %s", i, line->name);
    monitor_->SetField(text, i, kFieldLine);
    bool hasProgram = false, failed = false;
    drive_->WithProgram(i, [&](TagTelBasic *p) {
      hasProgram = p != nullptr;
      failed = p && p->InitRet() != 0;
    });
    SetLineScript(i, hasProgram ? line->scriptFile : std::string());
    SetLineStatus(i, hasProgram ? (failed ? StatusWord::InitFailed : StatusWord::Running)
                                : StatusWord::Unset);
  }
  monitor_->LayoutGrid();
  WriteLogAlways("DispMonitor().");

  TagRemoteSettings remote;
  remote.port = cfg.monitorPort;
  remote.maxConn = cfg.monitorMaxConn;
  remote.allow = cfg.monitorAllow;
  // Headless, the monitor panel's text goes to the main log.
  remote_ = std::make_unique<TagRemoteCtrl>(
      *monitor_, remote, english, [](const std::string &text) { WriteLog(text.c_str()); });
  if (remote_->Running()) {
    std::printf("Monitor server on port %d\n", remote_->Port());
  }

  drive_->StartMainRunThread(kRunCfgName);
  WriteLogAlways("Create : MainRunThread..");

  std::printf("Started %s\n%s\n", started, counts);
  std::fflush(stdout);
}

void TagLineApp::StopLines() {
  SetRefreshSuspended(true);
  if (drive_) {
    WriteRawLog("delete pTelDrive;");
    drive_.reset();  // the manager unpublishes itself
    SleepMs(150);
  }
  if (remote_) {
    WriteRawLog("delete pRemoteCtrl;");
    remote_.reset();
  }
  if (monitor_) {
    WriteRawLog("delete pMonitor;");
    monitor_.reset();
  }
}

void TagLineApp::OnRefresh() {
  if (IsRefreshSuspended() || !drive_ || !monitor_) return;
  TagTelDrive *drive = drive_.get();
  if (remote_) remote_->SetStatusText(ConnectionCountText(*drive, GetRunCfg().languageType != 0));
  monitor_->RefreshActivity([drive](int line) {
    TagLineActivity a;
    a.blocked = drive->IsBlocked(line);
    if (a.blocked == 0) {
      int seconds = 0;
      int64_t start = 0;
      a.connected = drive->GetTalkTime(line, seconds, start);
      a.talkSeconds = seconds;
    }
    return a;
  });
}

void TagLineApp::OnReload() {
  if (!drive_ || drive_->state.load() != 0) {
    WriteLogAlways("Reload requested: no lines are loaded.");
    return;
  }
  if (!drive_->StartReload()) WriteLogAlways("Reload requested: a reload is still running.");
}

void TagLineApp::OnKeys(int line, const std::string &text) {
  if (!monitor_ || line < 0 || line >= monitor_->LineCount()) {
    HeadlessApp::OnKeys(line, text);
    return;
  }
  monitor_->SetKeysCell(line, text);
}
