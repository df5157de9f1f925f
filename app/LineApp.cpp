/*
 * Runs the platform's lines without a window. StartLines applies the run configuration, builds and
 * publishes the line manager, builds the monitor model and the remote-control server, and starts
 * the manager's main run thread last. StopLines tears these down with the manager first. OnRefresh
 * recomputes connection counts and problem lines on each refresh. OnReload, OnKeys, OnHangup and
 * OnStatus act on the lines, and they fall back to HeadlessApp while no lines are up. The monitor
 * server's thread writes panelText_ under panelLock_.
 */
#include "app/LineApp.h"
#include "app/LineGrid.h"
#include "app/Glossary.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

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
#include "runtime/ZsCall.h"
#include "platform/RunFolder.h"

// Reads GetRunCfg when called, so the language and statement-display settings are captured as they
// are at that moment. StartLines therefore calls it again once the manager has reread the
// configuration.
void InstallPlatformEngineHooks() {
  TagEngineHooks &hooks = EngineHooks();
  hooks.postQuit = [](int exitStatus) {
    RequestExitStatus(exitStatus);
    PostSysQuit();
  };
  const bool english = GetRunCfg().languageType != 0;
  hooks.english = english;
  hooks.showError = [english](const std::string &text) {
    ShowError(text, english ? "Error" : "出错了");
  };
  // Cleared first, so a later call with a non-English language drops an English hook that an
  // earlier call installed.
  hooks.explainDiagnostic = nullptr;
  if (english)
    hooks.explainDiagnostic = [](const std::string &entry) {
      return ExplainDiagnostic(entry, BuiltinGlossary());
    };
  // With no manager published, this waits on the processor headroom instead.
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
    // Mixes the tick count with the calling thread's id, so that lines whose scripts start in the
    // same tick are unlikely to share a seed.
    zadiz::builtins::SeedScriptRand(GetTickCount32() ^ (CurrentThreadId() * 2654435761u));
  };
}

namespace {

// The connection counts the monitor server passes on to remote consoles.
std::string ConnectionCountText(const TagTelDrive &drive, bool english) {
  // Example: connected 3, calling 1, ex 2, callEx 1, in 0, vir 1, ip 0, callIp 0 gives
  // "Connected:3.1: Ex:2.1, In:0, Vir:1, Ip:0.0". snprintf cuts the text at 199 characters.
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

// Returns -1 when the list cannot be opened, which is distinct from 0 board lines. A row counts
// when its second token starts with a letter and is not VIR, IP or SIP-prefixed. "0-29 = DIG (30)"
// is skipped because %s reads "-29" there. Rows longer than 255 characters are read in pieces.
int CountBoardLinesInList(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (!f) return -1;
  int board = 0;
  char row[256];
  while (std::fgets(row, sizeof row, f)) {
    int line = 0;
    char type[16] = {};
    // Line rows are "number  type  name"; the summary rows ("0-29 = DIG (30)") are not.
    if (std::sscanf(row, "%d %15s", &line, type) != 2 || !std::isalpha((unsigned char)type[0]))
      continue;
    std::string t = type;
    if (t != "VIR" && t.rfind("SIP", 0) != 0 && t != "IP") ++board;
  }
  std::fclose(f);
  return board;
}

// Example: 2 SIP lines and 10 virtual lines give total 12, and the message says the virtual lines
// are now 2-11.
void WarnNoBoardLines(int boardLinesBefore, int total, int vir) {
  std::string text = "zadiz: warning: XMS.cfg is present but the board server gave no lines";
  if (boardLinesBefore > 0)
    text += " (the last start had " + std::to_string(boardLinesBefore) + " board lines)";
  text += "; see the main log for the reason. Lines are numbered without them: ";
  if (vir > 0)
    text += "the virtual lines are now " + std::to_string(total - vir) + "-" +
            std::to_string(total - 1) + ", so scripts assigned to line numbers in ZaDizRun.cfg " +
            "may run on other lines than intended.";
  else
    text += "no lines run.";
  std::fprintf(stderr, "%s\n", text.c_str());
  WriteLogAlways(text.c_str());
}

}  // namespace

TagLineApp::TagLineApp() = default;

TagLineApp::~TagLineApp() {
  // Normally gone by now (StopLines); this covers an early return from Run.
  if (drive_) StopLines();
}

// Refresh stays suspended while the objects are built, so OnRefresh never sees them half made. The
// manager-failure path turns refresh back on before returning.
void TagLineApp::StartLines() {
  TagRunCfg &cfg = GetRunCfg();
  startFailure_.clear();
  SetRefreshSuspended(true);
  // An unknown SOUND_DEVICE was warned about with the file's other values.
  SetSoundDevice(cfg.soundDevice);
  // On an unknown code page, the message names the page that stays in use.
  if (!zadiz::builtins::SetSystemCodePage(cfg.codePage)) {
    std::string text = "CODE_PAGE = " + cfg.codePage + ": unknown code page, using " +
                       std::string(zadiz::builtins::GetSystemCodePage());
    ShowError(text);
  }
  InstallPlatformEngineHooks();

  // The line list of the previous start, read before the manager rewrites it: it tells how many
  // board lines an operator is used to when the board server is missing this time.
  const int boardLinesBefore = CountBoardLinesInList("LinesList.txt");
  const std::string cfgPath = RunCfgPath();
  // The manager reports through state: a negative value means initialisation failed, and OnReload
  // and OnHangup act only when it is 0.
  drive_ = std::make_unique<TagTelDrive>(cfgPath.c_str(), &cfg);
  SetTelDrive(drive_.get());
  SetLogLevel(cfg.isWriteLog);
  const bool english = cfg.languageType != 0;
  english_ = english;
  int state = drive_->state.load();
  // The manager is unpublished before it is destroyed, so the engine hooks that read it
  // (waitHeadroom, linesCount) never reach a freed object.
  if (state < 0) {
    SetTelDrive(nullptr);
    drive_.reset();
    SleepMs(600);
    char text[120];
    std::snprintf(text, sizeof text,
                  english ? "Initialize failed. return : %d" : "初始化系统失败: 返回值=%d", state);
    startedText_ = text;
    ShowError(text);
    startFailure_ = std::string("the line manager could not start (") + text +
                    "): see the message above. Not started.";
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
  // Warns only when there are no external or internal (board) lines even though XMS.cfg is
  // present.
  if (ex + in == 0 && access(ConfigPath("XMS.cfg").c_str(), F_OK) == 0)
    WarnNoBoardLines(boardLinesBefore, total, vir);
  // With no lines at all, no monitor or server is created and linesText_ stays as it was.
  if (total == 0) {
    startFailure_ = "no lines: no board lines, no SIP lines (SIP.cfg) and VIR_LINES_NUM = " +
                    std::to_string(cfg.virLinesNum) + " in " + kRunCfgName + ". Not started.";
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char started[80];
  // Month and day are not zero-padded, while the time fields always have two digits.
  std::snprintf(started, sizeof started, "%d-%d-%d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  startedText_ = started;
  linesText_ = counts;

  WriteLogAlways("TagMonitor()...");
  TagMonitorSettings settings;
  settings.language = cfg.languageType;
  settings.dispSente = cfg.isDispSente;
  settings.dispTalkTime = cfg.isDispTalkTime;
  settings.colGroupNum = cfg.colGroupNum;
  settings.titles[0] = cfg.title1;
  settings.titles[1] = cfg.title2;
  settings.titles[2] = cfg.title3;
  // The display is sized by the manager's line count and published for the rest of the platform.
  monitor_ = std::make_unique<TagMonitor>(drive_->LinesCount(), settings);
  SetCurrentMonitor(monitor_.get());
  WriteLogAlways("TagMonitor() OK.");

  // Each line's cell reads "i : name". Its status is Unset when it has no program, InitFailed when
  // its program's InitRet is nonzero, and Running otherwise.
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
  // The monitor panel's text goes to the main log, and to the window's panel when there is one.
  remote_ =
      std::make_unique<TagRemoteCtrl>(*monitor_, remote, english, [this](const std::string &text) {
        WriteLog(text.c_str());
        std::lock_guard<std::mutex> guard(panelLock_);
        panelText_ = text;
      });
  if (remote_->Running()) {
    std::printf(english ? "Monitor server on port %d\n" : "监视服务器端口 %d\n", remote_->Port());
  }

  // Started only after the monitor is published and its grid is laid out.
  drive_->StartMainRunThread(RunCfgPath().c_str());
  WriteLogAlways("Create : MainRunThread..");

  std::printf(english ? "Started %s\n%s\n" : "启动于 %s\n%s\n", started, counts);
  std::fflush(stdout);
}

// Refresh is suspended first so OnRefresh stops using these objects. The remote server is
// destroyed before the monitor because it was built over a reference to *monitor_.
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
  // Does nothing while suspended or before a successful start.
  if (IsRefreshSuspended() || !drive_ || !monitor_) return;
  TagTelDrive *drive = drive_.get();
  countText_ = ConnectionCountText(*drive, GetRunCfg().languageType != 0);
  if (remote_) remote_->SetStatusText(countText_);
  // A blocked line gets no talk time. The count of problem lines is whatever RefreshActivity
  // returns.
  problems_ = monitor_->RefreshActivity([drive](int line) {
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

std::string TagLineApp::ServiceStatus() const {
  // Gives the line counts alone until a refresh has produced connection counts, then both joined
  // by "; ".
  return countText_.empty() ? linesText_ : linesText_ + "; " + countText_;
}

std::string TagLineApp::MonitorPanelText() const {
  std::lock_guard<std::mutex> guard(panelLock_);
  return panelText_;
}

std::string TagLineApp::OnReload() {
  // Only a started manager in state 0 handles a reload. A failure is logged and answered with
  // "ERR", and a success is answered with "OK" without logging.
  if (!drive_ || drive_->state.load() != 0) return HeadlessApp::OnReload();
  std::string report;
  if (!drive_->StartReload(&report)) {
    WriteLogAlways(("Reload requested: " + report + ".").c_str());
    return "ERR " + report;
  }
  return "OK " + report;
}

std::string TagLineApp::OnKeys(int line, const std::string &text) {
  if (!monitor_) return HeadlessApp::OnKeys(line, text);
  // Checked against the monitor's line count. An out-of-range line is answered here, unlike in
  // OnHangup.
  if (line < 0 || line >= monitor_->LineCount()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Keys for line %d ignored: no such line (lines 0-%d).", line,
                  monitor_->LineCount() - 1);
    WriteLogAlways(buf);
    return "ERR no line " + std::to_string(line);
  }
  monitor_->SetKeysCell(line, text);
  return "OK keys '" + text + "' for line " + std::to_string(line);
}

std::string TagLineApp::OnHangup(int line) {
  // Anything the manager cannot handle, including an out-of-range line, goes to HeadlessApp.
  if (!drive_ || drive_->state.load() != 0 || line < 0 || line >= drive_->LinesCount())
    return HeadlessApp::OnHangup(line);
  TagZsCall *call = drive_->GetCall(line, nullptr);
  if (!call) return "ERR line " + std::to_string(line) + " has no call object";
  call->Hangup();
  WriteLogAlways(
      ("Hangup of line " + std::to_string(line) + " through the control socket.").c_str());
  return "OK hung up line " + std::to_string(line);
}

std::string TagLineApp::OnStatus() {
  if (!drive_ || !monitor_) return HeadlessApp::OnStatus();
  return "OK " + FormatLineGrid(*drive_, *monitor_);
}
