#include "xms/DjXmsDrive.h"

#include "xms/XmsLogOut.h"
#include "xms/XmsMapString.h"
#include "xms/acs/AcsApi.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CopyText(char *out, size_t cap, const std::string &s) {
  std::snprintf(out, cap, "%s", s.c_str());
}
}  // namespace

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

void TagDjXmsDrive::StartUp() {
  TagXmsCfg &cfg = ctx_.cfg;
  ctx_.closing.store(0);
  ctx_.discoveryDone.store(0);
  if (ReadCasRuleFile(cfg.casCfgPath, ctx_.casRule) != 0)
    XmsWriteLog("CAS_Common_Cfg_ReadCfg \"%s\" Error!", cfg.casCfgPath.c_str());

  AcsServerId server;
  CopyText(server.m_s8ServerIp, sizeof server.m_s8ServerIp, cfg.serverAddr);
  server.m_u32ServerPort = uint32_t(cfg.serverPort);
  CopyText(server.m_s8UserName, sizeof server.m_s8UserName, cfg.userName);
  CopyText(server.m_s8UserPwd, sizeof server.m_s8UserPwd, cfg.userPwd);
  AcsStreamHandle h = nullptr;
  int32_t r = XMS_acsOpenStream(&h, &server, uint8_t(cfg.appId), 32, 32, cfg.isDebug, nullptr);
  std::memset(server.m_s8UserPwd, 0, sizeof server.m_s8UserPwd);
  if (r < 0) {
    // The password is a secret: the line shows that one was given, never what it is.
    XmsWriteLogAlways(
        "XMS_acsOpenStream(IP Addr:%s, port:%d, UserName:%s, UserPwd:%s) FAIL. ret=%d",
        cfg.serverAddr.c_str(), cfg.serverPort, cfg.userName.c_str(),
        cfg.userPwd.empty() ? "" : "***", r);
  } else {
    ctx_.stream.store(h);
    ctx_.pbx.SetStream(h);
    XmsWriteLog("XMS_acsOpenStream(%s,%d) OK!", cfg.serverAddr.c_str(), cfg.serverPort);
    r = XMS_acsSetESR(h, &TagXmsContext::Esr, &ctx_, 1);
    if (r < 0) {
      XmsWriteLogAlways("XMS_acsSetESR() FAIL! ret = %d", r);
    } else {
      XmsWriteLog("XMS_acsSetESR() OK!");
      XMS_acsGetDeviceList(h, nullptr);
      for (int waited = 0; !ctx_.discoveryDone.load() && waited < ctx_.discoveryWaitMs;
           waited += 100)
        SleepMs(100);
      ctx_.pbx.WriteCounts();
      ctx_.pbx.OpenAll(ctx_.closing);
      int32_t n = ctx_.pbx.LineCount();
      if (n > 0) {
        TagBaseDev *last = ctx_.pbx.LineDev(n - 1);
        for (int i = 0; i < 10 && last->openState.load() != DEV_OPEN; ++i) SleepMs(200);
      }
      XmsWriteLog("All Devices is Open OK.");
    }
  }
  telCount = ctx_.pbx.LineCount();
  calls_.assign(size_t(telCount > 0 ? telCount : 0), nullptr);
  if (telCount <= 0) {
    char text[128];
    std::snprintf(text, sizeof text, "初始化交换机不成功, 线路数: %d", telCount);
    XmsShowMessage(text, "Corvane系统");
    state = -1;
  } else {
    state = 0;
  }
}

void TagDjXmsDrive::ShutDown() {
  ctx_.closing.store(1);
  AcsStreamHandle h = ctx_.stream.load();
  if (h) {
    SleepMs(500);
    ctx_.pbx.CloseAll();
    int32_t n = ctx_.pbx.LineCount();
    if (n > 0) {
      TagBaseDev *last = ctx_.pbx.LineDev(n - 1);
      for (int i = 0; i < 10 && last->openState.load() != DEV_CLOSED; ++i) SleepMs(200);
    }
    SleepMs(300);
    XMS_acsCloseStream(h, nullptr);
    ctx_.stream.store(nullptr);
    ctx_.pbx.SetStream(nullptr);
  }
  ctx_.evtLog.Close();
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i]) AttachCall(int(i), nullptr);
}

int TagDjXmsDrive::GetChannelName(int channel, std::string &name) const {
  TagBaseDev *d = Device(channel);
  if (!d) {
    name.clear();
    return -1;
  }
  name = d->openState.load() < DEV_OPEN ? "FailDev!" : d->DevText();
  return 0;
}

TagBaseDev *TagDjXmsDrive::Device(int channel) const {
  return channel >= 0 && channel < telCount ? ctx_.pbx.LineDev(channel) : nullptr;
}

std::vector<TagBoardChannel> TagDjXmsDrive::Channels() const {
  std::vector<TagBoardChannel> v;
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
  if (!d) return;
  calls_[size_t(channel)] = call;
  d->call.store(call);
  if (!call) {
    // The event thread may have loaded the old pointer just before; let that event finish.
    std::lock_guard<std::mutex> g(ctx_.dispatchLock);
  } else if (d->openState.load() < DEV_OPEN) {
    call->SetBlocked(true);
  }
}

int TagDjXmsDrive::AddHandle(TagBaseDev *dev, TagBaseDev *conf) {
  std::lock_guard<std::mutex> g(handleLock_);
  int h = nextHandle_++;
  handles_[h] = {dev, conf};
  return h;
}

TagBaseDev *TagDjXmsDrive::HandleDev(int handle, TagBaseDev **conf) {
  std::lock_guard<std::mutex> g(handleLock_);
  auto it = handles_.find(handle);
  if (conf) *conf = it == handles_.end() ? nullptr : it->second.second;
  return it == handles_.end() ? nullptr : it->second.first;
}

void TagDjXmsDrive::DropHandle(int handle) {
  std::lock_guard<std::mutex> g(handleLock_);
  handles_.erase(handle);
}
