/*
 * Runs the board card's connection life. The constructor connects through Connect, then Populate
 * registers the event callback, waits for device discovery and opens every device. StartUp then
 * fixes the line count and, when lines exist, starts a reconnect thread. On the event thread,
 * OnStreamLost only sets lostPending_ under superLock_; ReconnectLoop wakes, retires the broken
 * stream and retries with a doubling delay until Populate succeeds. ShutDown stops that thread
 * before it closes devices and every stream, live or retired, then unbinds the calls. Named-room
 * handles sit in a map guarded by handleLock_.
 */
#include "xms/DjXmsDrive.h"

#include "platform/ExitStatus.h"
#include "xms/XmsLogOut.h"
#include "xms/XmsMapString.h"
#include "xms/acs/AcsApi.h"
#include "platform/RunFolder.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// snprintf with "%s" always NUL-terminates, so a configured string longer than the fixed server
// field is cut to cap-1 characters instead of overflowing it.
void CopyText(char *out, size_t cap, const std::string &s) {
  std::snprintf(out, cap, "%s", s.c_str());
}
}  // namespace

// A null file gives an empty path, returned without a directory prefix. Separators are converted
// before the absolute check, so "\\tmp\\x" counts as absolute "/tmp/x". With working directory
// "/run", "rec\\a.wav" becomes "/run/rec/a.wav". When getcwd fails, the relative path is returned
// unchanged.
std::string BoardFilePath(const char *file) {
  std::string path = file ? file : "";
  for (char &c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

TagDjXmsDrive::TagDjXmsDrive() : TagDjXmsDrive(TagXmsContext::Instance()) {}

TagDjXmsDrive::TagDjXmsDrive(TagXmsContext &ctx) : ctx_(ctx) { StartUp(); }

TagDjXmsDrive::~TagDjXmsDrive() { ShutDown(); }

namespace {
// Drives being destroyed: a connection attempt in progress gives up at once.
std::atomic<int> drivesClosing{0};
// A plain function with no capture, so it can be handed to XMS_acsSetOpenAbort as a function
// pointer. The namespace counter makes any drive in ShutDown abort every pending open.
bool OpenShouldStop() { return QuitWasRequested() || drivesClosing.load() > 0; }
}  // namespace

// Every wait loop in Populate also tests this, so a quit or a lost stream ends discovery and open
// waits early instead of sitting out their timeouts.
bool TagDjXmsDrive::StopWaiting() const {
  return ctx_.IsClosing() || ctx_.IsStreamLost() || QuitWasRequested();
}

AcsStreamHandle TagDjXmsDrive::Connect(bool quiet, int32_t &r) {
  TagXmsCfg &cfg = ctx_.cfg;
  AcsServerId server;
  CopyText(server.m_s8ServerIp, sizeof server.m_s8ServerIp, cfg.serverAddr);
  server.m_u32ServerPort = uint32_t(cfg.serverPort);
  CopyText(server.m_s8UserName, sizeof server.m_s8UserName, cfg.userName);
  CopyText(server.m_s8UserPwd, sizeof server.m_s8UserPwd, cfg.userPwd);
  AcsStreamHandle h = nullptr;
  r = XMS_acsOpenStream(&h, &server, uint8_t(cfg.appId), 32, 32, cfg.isDebug, nullptr);
  // Wipes the password from the local server record as soon as the open returns, on success and on
  // failure alike.
  std::memset(server.m_s8UserPwd, 0, sizeof server.m_s8UserPwd);
  if (r >= 0) return h;
  // Given up because of a quit: start-up says so itself.
  if (!quiet && !OpenShouldStop())
    // The password is a secret: the line shows that one was given, never what it is.
    XmsWriteLogAlways(
        "XMS_acsOpenStream(IP Addr:%s, port:%d, UserName:%s, UserPwd:%s) FAIL. ret=%d",
        cfg.serverAddr.c_str(), cfg.serverPort, cfg.userName.c_str(),
        cfg.userPwd.empty() ? "" : "***", r);
  // On failure, r keeps the open's error code for the caller to log.
  return nullptr;
}

bool TagDjXmsDrive::Populate(AcsStreamHandle h, bool startUp) {
  ctx_.stream.store(h);
  ctx_.pbx.SetStream(h);
  int32_t r = XMS_acsSetESR(h, &TagXmsContext::Esr, &ctx_, 1);
  if (r < 0) {
    XmsWriteLogAlways("XMS_acsSetESR() FAIL! ret = %d", r);
    return false;
  }
  XmsWriteLog("XMS_acsSetESR() OK!");
  // Cleared before the device list request, so a flag left over from an earlier stream cannot end
  // the discovery wait below at once.
  ctx_.discoveryDone.store(0);
  r = XMS_acsGetDeviceList(h, nullptr);
  if (r < 0) {
    XmsWriteLogAlways("XMS_acsGetDeviceList() FAIL! ret = %d", r);
  } else {
    // Polls in 100 ms steps. A discoveryWaitMs of 5000 allows at most 50 sleeps. When the list
    // request itself failed, there is no wait, and the code goes on to open whatever devices are
    // known.
    int waited = 0;
    for (; !ctx_.discoveryDone.load() && waited < ctx_.discoveryWaitMs && !StopWaiting();
         waited += 100)
      SleepMs(100);
    if (!ctx_.discoveryDone.load() && !StopWaiting())
      XmsWriteLogAlways(
          "Device discovery did not finish within %d s; using the %d line devices reported so "
          "far.",
          ctx_.discoveryWaitMs / 1000, ctx_.pbx.LineCount());
  }
  if (startUp) ctx_.pbx.WriteCounts();
  // OpenAll returns the number of boards that failed to open. The lambda lets it give up as soon
  // as StopWaiting holds.
  int failedBoards = ctx_.pbx.OpenAll(ctx_.boardOpenWaitMs, [this] { return StopWaiting(); });
  bool lastOpen = true;
  int32_t n = ctx_.pbx.LineCount();
  if (n > 0) {
    // The last line device serves as a sample of whether opening finished: 10 rounds of 200 ms
    // give the 2 s the log line names.
    TagBaseDev *last = ctx_.pbx.LineDev(n - 1);
    for (int i = 0; i < 10 && last->openState.load() != DEV_OPEN && !StopWaiting(); ++i)
      SleepMs(200);
    lastOpen = last->openState.load() == DEV_OPEN;
    if (!lastOpen && !StopWaiting())
      XmsWriteLogAlways("Line device '%s' did not open within 2 s.", last->DevText().c_str());
  }
  // A stream lost while opening returns false. ReconnectLoop treats that as a failed attempt,
  // while StartUp ignores the result.
  if (ctx_.IsStreamLost()) {
    if (startUp)
      XmsWriteLogAlways(
          "Board server connection lost during start-up; board lines stay blocked until it "
          "returns.");
    return false;
  }
  if (ctx_.IsClosing() || QuitWasRequested()) {
    XmsWriteLogAlways("Board start-up stopped: quit requested.");
    return false;
  }
  // The summary line needs discovery finished, no failed board and the last line open. True is
  // returned even when it is not written.
  if (failedBoards == 0 && lastOpen && ctx_.discoveryDone.load())
    XmsWriteLog("All Devices is Open OK.");
  return true;
}

void TagDjXmsDrive::StartUp() {
  TagXmsCfg &cfg = ctx_.cfg;
  // ShutDown leaves closing at 1 on its context. Clearing these flags here lets a later drive on
  // the same context wait and open normally.
  ctx_.closing.store(0);
  ctx_.discoveryDone.store(0);
  ctx_.streamLost.store(0);
  // Like XMS.cfg itself, a relative rule file is read in the configuration folder.
  if (ReadCasRuleFile(ConfigPath(cfg.casCfgPath), ctx_.casRule) != 0)
    XmsWriteLog("CAS_Common_Cfg_ReadCfg \"%s\" Error!", cfg.casCfgPath.c_str());

  XMS_acsSetOpenAbort(&OpenShouldStop);
  ctx_.onStreamLost = [this] { OnStreamLost(); };
  int32_t r = 0;
  AcsStreamHandle h = Connect(false, r);
  if (h) {
    XmsWriteLog("XMS_acsOpenStream(%s,%d) OK!", cfg.serverAddr.c_str(), cfg.serverPort);
    // Populate's result is not checked here; whatever lines it found are still counted below.
    Populate(h, true);
  } else if (QuitWasRequested()) {
    XmsWriteLogAlways("Board start-up stopped: quit requested.");
  }
  telCount = ctx_.pbx.LineCount();
  ctx_.pbx.FreezeLines();
  // Sized by telCount, clamped at zero. Device() bounds every channel by telCount, so AttachCall's
  // index into calls_ is always in range.
  calls_.assign(size_t(telCount > 0 ? telCount : 0), nullptr);
  if (telCount <= 0) {
    char text[128];
    std::snprintf(text, sizeof text, "初始化交换机不成功, 线路数: %d", telCount);
    XmsShowMessage(text, "Corvane系统");
    state = -1;
  } else {
    state = 0;
    // Only lines found at start-up can come back: without any there is nothing to reconnect.
    reconnect_ = std::thread([this] { ReconnectLoop(); });
  }
}

// Runs on the event thread. It only raises the flag and notifies, leaving all slow reconnect work
// to ReconnectLoop.
void TagDjXmsDrive::OnStreamLost() {
  std::lock_guard<std::mutex> g(superLock_);
  lostPending_ = true;
  superCv_.notify_all();
}

// Returns false as soon as ShutDown sets stopSuper_, waking early instead of after ms. The
// predicate absorbs spurious wakeups, so true means a full sleep passed.
bool TagDjXmsDrive::SleepUnlessStopped(int ms) {
  std::unique_lock<std::mutex> g(superLock_);
  superCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopSuper_; });
  return !stopSuper_;
}

void TagDjXmsDrive::ReconnectLoop() {
  const TagXmsCfg &cfg = ctx_.cfg;
  // Ends a stream that broke; its handle stays valid for script threads that still hold it.
  auto retire = [this] {
    // exchange guarantees that a handle is shut down once. It is only shut down here; it is closed
    // in ShutDown, after this thread is joined.
    AcsStreamHandle old = ctx_.stream.exchange(nullptr);
    ctx_.pbx.SetStream(nullptr);
    if (old) {
      XMS_acsShutdownStream(old);
      deadStreams_.push_back(old);
    }
    std::lock_guard<std::mutex> g(superLock_);
    // Also drops a loss reported while a failed Populate ran, so that loss does not restart the
    // outer wait.
    lostPending_ = false;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> g(superLock_);
      superCv_.wait(g, [this] { return stopSuper_ || lostPending_; });
      if (stopSuper_) return;
    }
    XmsWriteLogAlways(
        "Board server connection lost (%s:%d); board calls end, reconnecting in the background.",
        cfg.serverAddr.c_str(), cfg.serverPort);
    retire();
    // The delay doubles up to reconnectMaxMs. With a first delay of 1000 and a maximum of 30000,
    // the delays run 1000, 2000, 4000, 8000, 16000, then 30000 every time.
    int delay = ctx_.reconnectFirstMs;
    for (int attempt = 1;; ++attempt) {
      if (!SleepUnlessStopped(delay)) return;
      int32_t r = 0;
      if (AcsStreamHandle h = Connect(true, r)) {
        // Cleared before Populate so that StopWaiting does not cut its waits short on the old
        // loss.
        ctx_.streamLost.store(0);
        if (Populate(h, false)) {
          int open = 0;
          for (int i = 0; i < telCount; ++i)
            if (ctx_.pbx.LineDev(i)->openState.load() == DEV_OPEN) ++open;
          XmsWriteLogAlways(
              "Board server connection restored (%s:%d) after %d attempts; %d of %d board lines "
              "open.",
              cfg.serverAddr.c_str(), cfg.serverPort, attempt, open, telCount);
          break;
        }
        // Closing during Populate returns without retiring. ShutDown then closes the handle still
        // stored in ctx_.stream.
        if (ctx_.IsClosing()) return;
        // Lost again while the devices were opening: start over with the next attempt.
        retire();
        ctx_.streamLost.store(1);
        // Reported as the attempt's result in the failure log below.
        r = ACS_ERR_CONNECT;
      }
      // With the numbers above, attempts 1 to 5 are logged while the delay still grows; after that
      // only attempts 10, 20, 30 and so on.
      const int next = delay * 2 < ctx_.reconnectMaxMs ? delay * 2 : ctx_.reconnectMaxMs;
      // Every attempt while the delay still grows, then one in ten: an outage of hours
      // leaves a few lines an hour.
      if (next > delay || attempt % 10 == 0)
        XmsWriteLogAlways(
            "Board server reconnect attempt %d to %s:%d failed, ret=%d; next attempt in %d ms.",
            attempt, cfg.serverAddr.c_str(), cfg.serverPort, r, next);
      delay = next;
    }
  }
}

void TagDjXmsDrive::ShutDown() {
  // Set first, so a pending open aborts through OpenShouldStop and the reconnect thread stops
  // waiting.
  ctx_.closing.store(1);
  drivesClosing.fetch_add(1);
  {
    std::lock_guard<std::mutex> g(superLock_);
    stopSuper_ = true;
    superCv_.notify_all();
  }
  // Joined before any stream is touched, because that thread writes ctx_.stream and deadStreams_.
  if (reconnect_.joinable()) reconnect_.join();
  AcsStreamHandle h = ctx_.stream.load();
  if (h) {
    SleepMs(500);
    int32_t n = ctx_.pbx.LineCount();
    TagBaseDev *last = n > 0 ? ctx_.pbx.LineDev(n - 1) : nullptr;
    // A device that never opened will not report its close either.
    const bool lastWasOpen = last && last->openState.load() == DEV_OPEN;
    ctx_.pbx.CloseAll();
    if (lastWasOpen) {
      // Waits up to 2 s for the last line's close report, and not at all once the stream is lost.
      for (int i = 0; i < 10 && last->openState.load() != DEV_CLOSED && !ctx_.IsStreamLost(); ++i)
        SleepMs(200);
    }
    SleepMs(300);
    XMS_acsCloseStream(h, nullptr);
    ctx_.stream.store(nullptr);
    ctx_.pbx.SetStream(nullptr);
  }
  // Streams retired by the reconnect thread are closed only here, once that thread can no longer
  // add to the list.
  for (AcsStreamHandle dead : deadStreams_) XMS_acsCloseStream(dead, nullptr);
  deadStreams_.clear();
  drivesClosing.fetch_sub(1);
  ctx_.onStreamLost = nullptr;
  ctx_.evtLog.Close();
  // Unbinding through AttachCall waits out an event still being dispatched to each call.
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i]) AttachCall(int(i), nullptr);
}

int TagDjXmsDrive::GetChannelName(int channel, std::string &name) const {
  TagBaseDev *d = Device(channel);
  if (!d) {
    name.clear();
    return -1;
  }
  // Any state ordered below DEV_OPEN shows as "FailDev!" instead of the device text.
  name = d->openState.load() < DEV_OPEN ? "FailDev!" : d->DevText();
  return 0;
}

TagBaseDev *TagDjXmsDrive::Device(int channel) const {
  // Bounded by telCount as fixed at start-up, not by the line manager's current count.
  return channel >= 0 && channel < telCount ? ctx_.pbx.LineDev(channel) : nullptr;
}

std::vector<TagBoardChannel> TagDjXmsDrive::Channels() const {
  std::vector<TagBoardChannel> v;
  // Entries are pushed in channel order, so the index of an entry is its channel number.
  for (int i = 0; i < telCount; ++i) {
    TagBoardChannel c;
    c.dev = Device(i);
    c.lineType = c.dev->lineType;
    GetChannelName(i, c.name);
    v.push_back(c);
  }
  return v;
}

void TagDjXmsDrive::AttachCall(int channel, TagXmsCallSink *call) {
  TagBaseDev *d = Device(channel);
  // An out-of-range channel is ignored, with no change to calls_ or to any device.
  if (!d) return;
  calls_[size_t(channel)] = call;
  d->call.store(call);
  if (!call) {
    // The event thread may have loaded the old pointer just before; let that event finish.
    std::lock_guard<std::mutex> g(ctx_.dispatchLock);
  } else if (d->openState.load() < DEV_OPEN) {
    // Binding to an unopened device blocks the call. Binding to an open one leaves the blocked
    // flag as it was.
    call->SetBlocked(true);
  }
}

int TagDjXmsDrive::AddHandle(TagBaseDev *dev, TagBaseDev *conf) {
  std::lock_guard<std::mutex> g(handleLock_);
  // Starts at 1 and only rises, so 0 is never a valid handle; the first three are 1, 2 and 3.
  int h = nextHandle_++;
  handles_[h] = {dev, conf};
  return h;
}

TagBaseDev *TagDjXmsDrive::HandleDev(int handle, TagBaseDev **conf) {
  std::lock_guard<std::mutex> g(handleLock_);
  auto it = handles_.find(handle);
  // An unknown handle yields nullptr both as the result and in *conf. conf may be null when the
  // room is not wanted.
  if (conf) *conf = it == handles_.end() ? nullptr : it->second.second;
  return it == handles_.end() ? nullptr : it->second.first;
}

void TagDjXmsDrive::DropHandle(int handle) {
  std::lock_guard<std::mutex> g(handleLock_);
  // Erasing an unknown handle does nothing.
  handles_.erase(handle);
}
