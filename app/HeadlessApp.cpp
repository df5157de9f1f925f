/*
 * Runs the platform without a window. Begin takes the run folder's lock, reads ZaDizRun.cfg, opens
 * the main log, and starts the signal watcher and control server. Their threads only queue
 * Requests into requests_ under lock_, through Push or the blocking Ask. MainLoop, on the thread
 * that called Run, handles each batch through the virtual hooks and calls Refresh every DISP_DELAY
 * ms until a quit is handled. Shutdown then refuses and answers whatever is still queued, and
 * stops the parts roughly in the reverse order of start-up.
 */
#include "app/HeadlessApp.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "log/Log.h"
#include "log/ShowError.h"
#include "log/WriteLog.h"
#include "net/HttpProto.h"
#include "platform/ExitStatus.h"
#include "platform/RunFolder.h"
#include "runtime/CfgKeys.h"
#include "runtime/RunCfg.h"

#ifndef ZADIZ_VERSION
// Fallback used when the build defines no version.
#define ZADIZ_VERSION "0.0.0"
#endif

int HeadlessApp::Run() {
  int rc = Begin();
  // A status of 0 or more means Begin did not start the platform and has already undone its own
  // steps, so neither MainLoop nor Shutdown runs.
  if (rc >= 0) return rc;
  MainLoop();
  return Finish();
}

int HeadlessApp::Finish() {
  Shutdown();
  // Read after Shutdown, so a status requested while the lines were stopping still counts.
  return RequestedExitStatus();
}

int HeadlessApp::Begin() {
  int lock = instance_.Acquire(kInstanceLockName);
  // A negative result means the lock file cannot be opened. A positive one means another copy
  // holds it; that copy is then asked, waiting at most 1000 ms, to show itself.
  if (lock != 0) {
    if (lock < 0) {
      std::fprintf(stderr, "zadiz: cannot open %s in %s\n", kInstanceLockName,
                   CurrentRunFolder().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", kAlreadyRunningText);
    SendControlCommand(kControlSocketName, "show", nullptr, 1000);
    OnAlreadyRunning();
    return 1;
  }

  TagRunCfg &cfg = GetRunCfg();
  cfg.languageType = uint8_t(LanguageOfLocale());  // a LANGUAGE_TYPE in the file wins
  const std::string cfgPath = RunCfgPath();
  int cfgResult = ReadRunCfgFile(cfgPath.c_str(), &cfg);
  // Other failures are reported once, by the line manager, which reads the file again.
  zadiz::net::SetHttpMaxBody(size_t(cfg.httpMaxBody) << 20);

  // Only -2 stops start-up. It is acted on after the log exists, so the refusal also reaches the
  // main log.
  const bool noRunCfg = cfgResult == -2;
  // Runs before SetLogFp, so the new log does not open through a link left by an earlier run.
  ForgetOwnLogLink(cfg);
  SetLogFp(std::make_unique<TagWriteLog>(LogPath(cfg.logFile), cfg.logSize, cfg.isImmediateLog != 0,
                                         cfg.isWriteLog <= 0));
  if (noRunCfg) {
    // Nothing assigns a script to a line: a platform that ran on would look healthy doing nothing.
    std::string text =
        std::string(kRunCfgName) +
        (access(cfgPath.c_str(), F_OK) == 0 ? " cannot be read in " : " not found in ") +
        ConfigFolder() + ": no lines to run (the file assigns scripts to " +
        "lines, see the manual's getting-started page). Not started.";
    std::fprintf(stderr, "zadiz: %s\n", text.c_str());
    WriteLogAlways(text.c_str());
    // Run calls no Shutdown on this path, so the log and the lock are released here.
    DeleteLogFp();
    instance_.Release();
    return kExitStatusStartFailed;
  }
  UpdateLogLink();
  // Unknown keys and values are printed and logged but do not stop start-up.
  std::vector<std::string> warnings =
      UnknownCfgKeysInFile(cfgPath, {RunCfgKeyNames(), false, true});
  for (std::string &w : UnknownCfgValuesInFile(cfgPath, RunCfgValueRules()))
    warnings.push_back(std::move(w));
  for (const std::string &w : warnings) {
    std::fprintf(stderr, "zadiz: warning: %s\n", w.c_str());
    WriteLogAlways(w.c_str());
  }

  // The signal callbacks only queue a quit or reload, because they run off the Run thread.
  if (signals_.Start([this] { RequestQuit(); }, [this] { RequestReload(); }) != 0)
    ShowError("Cannot watch SIGTERM/SIGINT/SIGHUP.");
  ControlHandlers handlers;
  // Each control handler runs on the control server's thread and blocks in Ask until the Run
  // thread answers or 2.5 s pass.
  auto ask = [this](ControlRequest::Kind kind, int line = 0, std::string text = {}) {
    ControlRequest c;
    c.kind = kind;
    c.line = line;
    c.text = std::move(text);
    return Ask(c);
  };
  handlers.onShow = [ask] { return ask(ControlRequest::kShow); };
  handlers.onQuit = [ask] { return ask(ControlRequest::kQuit); };
  handlers.onReload = [ask] { return ask(ControlRequest::kReload); };
  handlers.onStatus = [ask] { return ask(ControlRequest::kStatus); };
  handlers.onKeys = [ask](int line, const std::string &text) {
    return ask(ControlRequest::kKeys, line, text);
  };
  handlers.onHangup = [ask](int line) { return ask(ControlRequest::kHangup, line); };
  // Notes are not queued: they are printed and logged straight from the server's thread.
  handlers.onNote = [](const std::string &text) {
    std::fprintf(stderr, "zadiz: %s\n", text.c_str());
    WriteLogAlways(text.c_str());
  };
  std::string error;
  if (control_.Start(kControlSocketName, handlers, &error) != 0)
    ShowError("Control socket: " + error);
  SetSysQuitHandler([this] { RequestQuit(); });

  char text[512];
  // snprintf truncates the line to 511 characters when the folder path is very long.
  std::snprintf(text, sizeof text, "ZaDiz %s %s, run folder %s", ZADIZ_VERSION, ModeText(true),
                CurrentRunFolder().c_str());
  WriteLogAlways(text);
  // The second line is written only when a folder differs from the run folder.
  if (ConfigFolder() != CurrentRunFolder() || LogFolder() != CurrentRunFolder()) {
    std::snprintf(text, sizeof text, "Configuration folder %s, log folder %s",
                  ConfigFolder().c_str(), LogFolder().c_str());
    WriteLogAlways(text);
  }
  StartLines();
  // When the lines fail to start, Shutdown runs here, because Run returns this status without
  // calling Finish.
  if (std::string failure = StartFailure(); !failure.empty()) {
    std::fprintf(stderr, "zadiz: %s\n", failure.c_str());
    WriteLogAlways(failure.c_str());
    Shutdown();
    return kExitStatusStartFailed;
  }
  WriteRawLog("InitSystem() OK.");
  std::string logName = LogFpFileName();
  // Writability is checked once at start-up, only for the message below.
  const bool writable = access(logName.c_str(), W_OK) == 0;
  if (English())
    std::printf("ZaDiz %s running %s in %s\nMain log: %s%s\n", ZADIZ_VERSION, ModeText(true),
                CurrentRunFolder().c_str(), logName.c_str(),
                writable ? "" : " (cannot be written)");
  else
    std::printf("ZaDiz %s %s运行, 运行目录 %s\n主日志: %s%s\n", ZADIZ_VERSION, ModeText(false),
                CurrentRunFolder().c_str(), logName.c_str(), writable ? "" : " (无法写入)");
  std::fflush(stdout);
  // The service manager hears "ready" only after the lines have started and the start-up lines are
  // printed.
  notify_.Ready(ServiceStatus());
  // -1 tells Run, or a front end, to go on to the refresh loop.
  return -1;
}

void HeadlessApp::Push(Request r) {
  // The main loop may still be starting the lines: the start-up's waits see this at once.
  if (r.kind == Request::kQuit) NoteQuitRequested();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Once AnswerPending has run, new requests are answered at once instead of waiting in a queue
    // that nobody empties.
    if (closing_) {
      if (r.answer) r.answer->set_value("ERR shutting down");
      return;
    }
    requests_.push_back(std::move(r));
  }
  // Notified after the lock is released, so the woken Run thread does not block on it again.
  wake_.notify_one();
  OnRequestQueued();
}

std::string HeadlessApp::Ask(const ControlRequest &command) {
  // The kind is only a placeholder until the switch below sets it.
  Request r{Request::kShow, command.line, command.text,
            std::make_shared<std::promise<std::string>>()};
  switch (command.kind) {
    case ControlRequest::kShow: r.kind = Request::kShow; break;
    case ControlRequest::kQuit: r.kind = Request::kQuit; break;
    case ControlRequest::kReload: r.kind = Request::kReload; break;
    case ControlRequest::kKeys: r.kind = Request::kKeys; break;
    case ControlRequest::kStatus: r.kind = Request::kStatus; break;
    case ControlRequest::kHangup: r.kind = Request::kHangup; break;
  }
  // Push moves r, which leaves r.answer empty, so the future has to be taken first. If the wait
  // times out, the queued shared_ptr keeps the promise alive, so a late answer is harmless.
  std::future<std::string> answer = r.answer->get_future();
  Push(std::move(r));
  // Below the client's 3 s wait, so a slow Run thread still gets an answer to the client.
  if (answer.wait_for(std::chrono::milliseconds(2500)) != std::future_status::ready)
    return "ERR busy: the platform did not answer in time";
  return answer.get();
}

void HeadlessApp::AnswerPending(const char *answer) {
  std::lock_guard<std::mutex> guard(lock_);
  closing_ = true;
  // Sets closing_ under the same lock, so no request slips in between the answers and the clear.
  for (Request &r : requests_)
    if (r.answer) r.answer->set_value(answer);
  requests_.clear();
}

// Quit does nothing here: HandleBatch answers "OK quitting" and stops the loop.
std::string HeadlessApp::Handle(const Request &r) {
  switch (r.kind) {
    case Request::kShow: return OnShow();
    case Request::kReload: return OnReload();
    case Request::kKeys: return OnKeys(r.line, r.text);
    case Request::kStatus: return OnStatus();
    case Request::kHangup: return OnHangup(r.line);
    case Request::kQuit: break;
  }
  return "OK quitting";
}

// These requests carry no promise, so nothing waits for their answer.
void HeadlessApp::RequestQuit() { Push({Request::kQuit, 0, {}, nullptr}); }
void HeadlessApp::RequestShow() { Push({Request::kShow, 0, {}, nullptr}); }
void HeadlessApp::RequestReload() { Push({Request::kReload, 0, {}, nullptr}); }
void HeadlessApp::RequestKeys(int line, const std::string &text) {
  Push({Request::kKeys, line, text, nullptr});
}

bool HeadlessApp::HandleRequests() {
  std::deque<Request> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The batch is swapped out under the lock and handled outside it, so a hook can call Push
    // without deadlocking.
    batch.swap(requests_);
  }
  return HandleBatch(batch);
}

bool HeadlessApp::HandleBatch(std::deque<Request> &batch) {
  for (size_t i = 0; i < batch.size(); ++i) {
    const Request &r = batch[i];
    std::string answer = Handle(r);
    if (r.answer) r.answer->set_value(answer);
    // A quit ends the batch, and the requests after it in the batch are refused here. Requests
    // still in requests_ are refused by AnswerPending during Shutdown.
    if (r.kind == Request::kQuit) {
      WriteRawLog("HasQuitEvent!");
      WriteRawLog("WMZsSysQuit()!");
      for (size_t j = i + 1; j < batch.size(); ++j)
        if (batch[j].answer) batch[j].answer->set_value("ERR shutting down");
      return false;
    }
  }
  return true;
}

void HeadlessApp::Refresh() {
  OnRefresh();
  // With immediate logging each write is already flushed, so the log is flushed here only
  // otherwise.
  if (GetRunCfg().isImmediateLog == 0) FlushLogFp();
  UpdateLogLink();
  notify_.Status(ServiceStatus());
  notify_.Watchdog();
}

void HeadlessApp::ForgetOwnLogLink(const TagRunCfg &cfg) {
  // A link left by a run that wrote dated files would take the fixed-name log's writes into an
  // old dated file: the fixed-name log starts a file of its own instead.
  if (cfg.isWriteLog > 0 || cfg.logFile.empty()) return;
  const std::string link = LogPath(cfg.logFile);
  std::error_code ec;
  if (!std::filesystem::is_symlink(link, ec)) return;
  const std::string target = std::filesystem::read_symlink(link, ec).string();
  const std::string stem = std::filesystem::path(link).stem().string();
  // Only a link whose target is a bare file name starting with the log's stem is removed. A link
  // Main.log pointing to Main-2.log is removed; one pointing to /var/x.log is kept.
  if (!ec && target.rfind(stem, 0) == 0 && target.find('/') == std::string::npos)
    std::filesystem::remove(link, ec);
}

void HeadlessApp::UpdateLogLink() {
  // With dated log files, LOG_FILE itself is a link to the current one, so that `tail -F` follows
  // the log across restarts and the start of each new file.
  namespace fs = std::filesystem;
  const std::string &logFile = GetRunCfg().logFile;
  const std::string link = logFile.empty() ? logFile : LogPath(logFile);
  const std::string current = LogFpFileName();
  // Nothing to do when there is no LOG_FILE or open log, when the log is the LOG_FILE itself, or
  // when the link already points at this file.
  if (link.empty() || current.empty() || current == link || current == linkedLog_) return;
  std::error_code ec;
  // A regular file at the link's name is renamed to .bak. If that rename fails, the file stays and
  // no link is made.
  if (fs::exists(fs::symlink_status(link, ec)) && !fs::is_symlink(link, ec)) {
    // A file of a run with a fixed-name log: kept as its backup, as a fixed-name log keeps one.
    fs::rename(link, link + ".bak", ec);
    if (ec) return;
  }
  // The link is made under a temporary name and renamed over the old one, so a reader never finds
  // the name missing.
  const std::string temp = link + ".new";
  fs::remove(temp, ec);
  fs::create_symlink(fs::path(current).filename(), temp, ec);
  if (!ec) fs::rename(temp, link, ec);  // replaces the old link in one step
  if (!ec) linkedLog_ = current;
}

// Waits until the sooner of the next refresh and the watchdog deadline, or until a request
// arrives. The predicate also catches requests queued before the wait began.
void HeadlessApp::MainLoop() {
  using Clock = std::chrono::steady_clock;
  auto nextRefresh = Clock::now() + std::chrono::milliseconds(GetRunCfg().dispDelay);
  while (true) {
    std::deque<Request> batch;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait_until(guard, std::min(nextRefresh, notify_.NextWatchdog()),
                       [this] { return !requests_.empty(); });
      batch.swap(requests_);
    }
    // Returns without shutting down; Run calls Finish next.
    if (!HandleBatch(batch)) return;
    notify_.Watchdog();
    if (Clock::now() >= nextRefresh) {
      Refresh();
      // The next refresh is timed from the end of this one, so a slow refresh delays the next one
      // instead of making refreshes pile up.
      nextRefresh = Clock::now() + std::chrono::milliseconds(GetRunCfg().dispDelay);
    }
  }
}

// Stops serving first: pending and new requests are refused and the control server stops. Only
// then are the lines stopped, while the log still exists. The instance lock is released last, so
// no second copy can start mid-shutdown.
void HeadlessApp::Shutdown() {
  notify_.Stopping();
  WriteRawLog("isCloseing = true;");
  AnswerPending("ERR shutting down");
  SetSysQuitHandler(nullptr);
  control_.Stop();
  BeforeStopLines();
  StopLines();
  WriteLogAlways("ZaDiz shutting down.");
  WriteRawLog("delete _logFp ...");
  DeleteLogFp();
  WriteRawLog("Close Ok.");
  signals_.Stop();
  instance_.Release();
}

// The default hooks below answer as a platform that has no lines loaded.
std::string HeadlessApp::OnShow() {
  WriteLogAlways("ZaDiz Show: no window in headless mode.");
  return "OK no window to show in headless mode (try: status)";
}

std::string HeadlessApp::OnReload() {
  WriteLogAlways("Reload requested: no lines are loaded.");
  return "ERR no lines are loaded";
}

std::string HeadlessApp::OnKeys(int line, const std::string &) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "Keys for line %d ignored: no lines are loaded.", line);
  WriteLog(buf);
  return "ERR no line " + std::to_string(line);
}

std::string HeadlessApp::OnStatus() { return "OK 0 lines"; }

std::string HeadlessApp::OnHangup(int line) { return "ERR no line " + std::to_string(line); }
