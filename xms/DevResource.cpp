/*
 * Holds the device tree that the ACS server reports. TagPbxDrive owns one TagDspDev per module,
 * and each of those keeps typed TagDevList pools of TagBaseDev. Server events reach a device
 * through the Set* methods, which store results in atomics, raise changed and forward call-state
 * changes to the line's TagXmsCallSink. AddDev sorts each reported device into a list by kind and
 * sub-kind and records line devices in report order. OpenAll opens board devices first and waits
 * for them before opening the rest. GetIdle hands out pooled resources in rotation.
 */
#include "xms/DevResource.h"

#include "platform/Platform.h"
#include "xms/XmsCallSink.h"
#include "xms/XmsEventLog.h"
#include "xms/XmsLogOut.h"
#include "xms/XmsMapString.h"
#include "xms/acs/AcsApi.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {
// A device with no DSP or no owning drive gets no event log and a null stream handle.
TagXmsEventLog *EvtLogOf(TagDspDev *dsp) {
  return dsp && dsp->owner ? dsp->owner->EventLog() : nullptr;
}
AcsStreamHandle StreamOf(TagDspDev *dsp) {
  return dsp && dsp->owner ? dsp->owner->Stream() : nullptr;
}
// Identity is the kind, sub-kind, module and channel. Serial and session are left out, so a device
// still matches after SetOpenOk copies the values the open event assigned.
bool SameDevice(const AcsDeviceId &a, const AcsDeviceId &b) {
  return a.m_s16DeviceMain == b.m_s16DeviceMain && a.m_s16DeviceSub == b.m_s16DeviceSub &&
         a.m_s8ModuleID == b.m_s8ModuleID && a.m_s16ChannelID == b.m_s16ChannelID;
}
}  // namespace

// ---------------------------------------------------------------- TagBaseDev

TagBaseDev::TagBaseDev(const AcsDeviceId &id, TagDspDev *dsp, uint8_t type)
    : devId(id), dspDev(dsp), lineType(type) {}

std::string TagBaseDev::DevText() const { return XMS_Map_String::GetDevText(devId); }

// A positive state returns at once without sending another request.
int32_t TagBaseDev::Open() {
  int32_t st = openState.load();
  if (st > 0) return st;
  // The state moves to "requested" before the request goes out: the open event may arrive
  // before XMS_ctsOpenDevice returns, and must not be overwritten.
  openState.store(DEV_OPEN_REQUESTED);
  int32_t r = XMS_ctsOpenDevice(StreamOf(dspDev), &devId, nullptr);
  if (r < 0) {
    int32_t expected = DEV_OPEN_REQUESTED;
    // On failure the previous state comes back only if the state is still "requested", so a state
    // set meanwhile by an event is kept.
    openState.compare_exchange_strong(expected, st);
    char text[160];
    std::snprintf(text, sizeof text, "OpenDevice('%s') Error, ret=%d", DevText().c_str(), r);
    // The error goes to the line's own log when a call sink is attached, otherwise to the global
    // log.
    if (TagXmsCallSink *c = call.load())
      c->LineLog(text);
    else
      XmsWriteLog("%s", text);
    return r;
  }
  return 0;
}

// States below DEV_OPEN_REQUESTED are left alone. The linked voice resource is let go before the
// close request, and the state returns to "requested" until the close completes.
void TagBaseDev::Close() {
  if (openState.load() < DEV_OPEN_REQUESTED) return;
  ReleaseVoc();
  openState.store(DEV_OPEN_REQUESTED);
  XMS_ctsCloseDevice(StreamOf(dspDev), &devId, nullptr);
}

// Wakes both the call sink and any separate waker attached to the device.
void TagBaseDev::WakeLine() {
  if (TagXmsCallSink *c = call.load()) c->WakeLine();
  if (zadiz::LineWaker *w = waker.load()) w->Wake();
}

void TagBaseDev::ReleaseVoc() {
  // Swapping in null means only one caller unlinks and releases a given voice resource. The link
  // is undone in both directions before the resource returns to its pool.
  TagBaseDev *v = voc.exchange(nullptr);
  if (!v) return;
  linkResult.store(0);
  AcsStreamHandle h = StreamOf(dspDev);
  XMS_ctsUnlinkDevice(h, &devId, &v->devId, nullptr);
  XMS_ctsUnlinkDevice(h, &v->devId, &devId, nullptr);
  v->Release();
}

// Numbers are written from event handling and read by the line, so all three accessors take
// numLock_.
void TagBaseDev::SetNumbers(const char *calling, const char *called) {
  std::lock_guard<std::mutex> g(numLock_);
  calling_ = calling;
  called_ = called;
}
void TagBaseDev::GetNumbers(std::string &calling, std::string &called) {
  std::lock_guard<std::mutex> g(numLock_);
  calling = calling_;
  called = called_;
}
void TagBaseDev::SetCalled(const std::string &called) {
  std::lock_guard<std::mutex> g(numLock_);
  called_ = called;
}

// All or nothing: if the text would push the count past kMaxKeys, nothing is added and false is
// returned. With 30 keys held and kMaxKeys 32, "abc" is refused. On success the buffer stays
// NUL-terminated after the last key.
bool TagBaseDev::AppendKeys(const char *text) {
  size_t n = std::strlen(text);
  std::lock_guard<std::mutex> g(keyLock);
  if (size_t(keyCount) + n > size_t(kMaxKeys)) return false;
  std::memcpy(keyBuf + keyCount, text, n);
  keyCount += int32_t(n);
  keyBuf[keyCount] = 0;
  return true;
}
void TagBaseDev::ClearKeys() {
  std::lock_guard<std::mutex> g(keyLock);
  keyCount = 0;
  keyBuf[0] = 0;
}
// Copied under keyLock so an append cannot change the buffer mid-read.
std::string TagBaseDev::PeekKeys() {
  std::lock_guard<std::mutex> g(keyLock);
  return std::string(keyBuf, size_t(keyCount));
}

// Only the fields the server assigns at open are copied; these are the ones SameDevice ignores.
// The line is unblocked once its device is open.
void TagBaseDev::SetOpenOk(const AcsDeviceId &opened) {
  devId.m_s32Serial = opened.m_s32Serial;
  devId.m_s32Session = opened.m_s32Session;
  devId.m_s32Reserved = opened.m_s32Reserved;
  openState.store(DEV_OPEN);
  if (TagXmsCallSink *c = call.load()) c->SetBlocked(false);
  if (TagXmsEventLog *log = EvtLogOf(dspDev))
    log->Writef("OpenDevice('%s') OK.", DevText().c_str());
}

// Sets every result a line may wait on to -10, marks the open as failed and blocks the line.
void TagBaseDev::SetOpenFail() {
  dialResult.store(-10);
  faxResult.store(-10);
  sendDataEnded.store(-10);
  playEnded.store(-10);
  recordEnded.store(-10);
  confResult.store(-10);
  linkResult.store(-10);
  openState.store(DEV_OPEN_FAILED);
  if (TagXmsCallSink *c = call.load()) c->SetBlocked(true);
  if (TagXmsEventLog *log = EvtLogOf(dspDev))
    log->Writef("OpenDevice('%s') Failed.", DevText().c_str());
}

// Goes further than SetOpenFail: it also drops a pending incoming call, marks the device closed
// and unavailable, and moves the call to state 2 unless it is already in state 2, 11, -1 or 12.
void TagBaseDev::SetStreamLost() {
  callInPending.store(0);
  dialResult.store(-10);
  faxResult.store(-10);
  sendDataEnded.store(-10);
  playEnded.store(-10);
  recordEnded.store(-10);
  confResult.store(-10);
  linkResult.store(-10);
  openState.store(DEV_CLOSED);
  curState.store(ACS_STATE_UNAVAILABLE);
  if (TagXmsCallSink *c = call.load()) {
    int32_t s = c->GetCallState();
    if (s != 2 && s != 11 && s != -1 && s != 12) c->SetCallState(2);
    c->SetBlocked(true);
  }
}

// The state is always recorded and logged. While closing, or with no call attached, the call side
// is left untouched.
void TagBaseDev::SetLineState(int32_t state, bool closing) {
  curState.store(state);
  TagXmsCallSink *c = call.load();
  if (!closing && c) {
    auto toDisconnected = [c] {
      int32_t s = c->GetCallState();
      if (s != 2 && s != 11 && s != -1 && s != 12) c->SetCallState(2);
    };
    switch (state) {
      // The dial result is stored before the call state: a line woken by the state change
      // finds the result that goes with it.
      case ACS_STATE_CONNECT:
        dialResult.store(1);
        c->SetConnected();
        break;
      case ACS_STATE_DISCONNECT:
        dialResult.store(-1);
        toDisconnected();
        break;
      case ACS_STATE_FREE: toDisconnected(); break;
      case ACS_STATE_ALERTING:
        // On an ISUP line, alerting for a call still in state 0 requests the called status and the
        // cause from the server.
        if (c->GetCallState() == 0 && IsIsup()) {
          XMS_ctsGetParam(StreamOf(dspDev), &devId, ACS_PARAM_CALLED_STATUS, 0, nullptr);
          XMS_ctsGetParam(StreamOf(dspDev), &devId, ACS_PARAM_CAUSE, 0, nullptr);
        }
        dialResult.store(2);
        // While dialling is on, alerting already counts as connected.
        if (c->IsDialOn()) c->SetConnected();
        break;
      case ACS_STATE_CALLOUT: c->SetCallState(0); break;
      default: break;
    }
    // Every state except unavailable unblocks the line.
    c->SetBlocked(state == ACS_STATE_UNAVAILABLE);
  }
  if (TagXmsEventLog *log = EvtLogOf(dspDev))
    log->Writef("\t%s : State to [%s]", DevText().c_str(),
                XMS_Map_String::GetDevStateName(state).c_str());
}

// Numbers and the pending flag are stored before the call state moves to 6, so a line that sees
// the change finds the caller and called numbers already set.
void TagBaseDev::SetCallIn(const char *calling, const char *called) {
  SetNumbers(calling, called);
  callInPending.store(1);
  if (TagXmsCallSink *c = call.load()) c->SetCallState(6);
  is3gCall.store(0);
  changed.store(1);
  // A session the last call left bound goes back to the pool rather than stay taken.
  if (TagBaseDev *old = h324.exchange(nullptr)) old->Release();
  if (IsIsup()) XMS_ctsGetParam(StreamOf(dspDev), &devId, ACS_PARAM_USER_SERVICE, 0, nullptr);
  if (TagXmsEventLog *log = EvtLogOf(dspDev))
    log->Writef("\t%s : Ring... caller=%s, called=%s", DevText().c_str(), calling, called);
}

// clearCause is always stored. dialFailCode changes only when the call is not in state 6: cause 17
// gives -4; 1, 27 and 28 give -5; 0 and 16 leave it unchanged; any other cause gives -3.
void TagBaseDev::SetCasue(int32_t cause) {
  clearCause.store(cause);
  TagXmsCallSink *c = call.load();
  if (c && c->GetCallState() != 6) {
    if (cause == 17)
      dialFailCode.store(-4);
    else if (cause == 1 || cause == 27 || cause == 28)
      dialFailCode.store(-5);
    else if (cause != 0 && cause != 16)
      dialFailCode.store(-3);
  }
  if (TagXmsEventLog *log = EvtLogOf(dspDev)) log->Writef("  casueCode is [%d]", cause);
  changed.store(1);
}

// In state 6 the status itself becomes the fail code and the called number is cleared. Otherwise
// status 1 gives -1. For any other status, an 11-digit called number starting with '1', or a
// 12-digit one starting with "01", gives -3 when fewer than 4050 ms have passed since
// lastCallTick.
void TagBaseDev::SetRedirCode(int32_t status) {
  TagXmsCallSink *c = call.load();
  if (c && c->GetCallState() == 6) {
    dialFailCode.store(status);
    SetCalled("");
  } else if (status == 1) {
    dialFailCode.store(-1);
  } else {
    std::string calling, called;
    GetNumbers(calling, called);
    bool mobile = (called.size() == 11 && called[0] == '1') ||
                  (called.size() == 12 && called.rfind("01", 0) == 0);
    if (mobile && GetTickCount32() - lastCallTick.load() < 4050) dialFailCode.store(-3);
  }
  changed.store(1);
}

void TagBaseDev::Set3gCall(int32_t video) {
  is3gCall.store(video);
  changed.store(1);
}

// The data holds audio enable, audio rx and tx codecs, video enable, and video rx and tx codecs,
// in that order. Shorter data is ignored.
void TagBaseDev::SetSipCodec(const uint8_t *data, size_t size) {
  if (size < 6) return;
  audioRxCodec.store(data[1]);
  audioTxCodec.store(data[2]);
  videoRxCodec.store(data[4]);
  videoTxCodec.store(data[5]);
  // The call carries video when the far end enabled it.
  is3gCall.store(data[3] != 0 ? 1 : 0);
  changed.store(1);
  if (TagXmsEventLog *log = EvtLogOf(dspDev))
    log->Writef(
        "SetSipCodec(): audio.m_u8Enable=%d, pCodec->video.m_u8Enable=%d: RxCodec=%d,TxCodec=%d",
        data[0], data[3], data[4], data[5]);
}

// Each logical-channel event fills one of four codec slots, chosen by direction and media. Once no
// slot holds ACS_CODEC_NONE, all four are sent as the H.324 media parameter. h324Result becomes 1
// on success, -3 on failure, and -2 for short data or a codec other than H263/MPEG4 (video) or
// G723/AMR (audio).
void TagBaseDev::SetH324Olc(const uint8_t *data, size_t size) {
  TagXmsEventLog *log = EvtLogOf(dspDev);
  const std::string text = DevText();
  if (size < ACS_324_OLC_SIZE) {
    if (log) log->Writef("%s Unkown(%d)", text.c_str(), -1);
    h324Result.store(-2);
    return;
  }
  const bool tx = data[ACS_324_OLC_DIR] != 0, video = data[ACS_324_OLC_MEDIA] != 0;
  const uint8_t codec = data[ACS_324_OLC_CODEC];
  // The channel number is two bytes, low byte first: 0x05, 0x01 gives 261.
  const int lcn = data[ACS_324_OLC_LCN] | data[ACS_324_OLC_LCN + 1] << 8;
  const char *name = nullptr;
  if (video)
    name = codec == ACS_CODEC_H263 ? "H263" : codec == ACS_CODEC_MPEG4 ? "MPEG4" : nullptr;
  else
    name = codec == ACS_CODEC_G723 ? "G723" : codec == ACS_CODEC_AMR ? "AMR" : nullptr;
  if (!name) {
    if (log) log->Writef("%s Unkown(%d)", text.c_str(), codec);
    h324Result.store(-2);
    return;
  }
  (video ? (tx ? videoTxCodec : videoRxCodec) : (tx ? audioTxCodec : audioRxCodec)).store(codec);
  changed.store(1);
  if (log) {
    if (video)
      log->Writef("%s: %s-%d %s, video.%sCodec=%u", text.c_str(), tx ? "TX" : "RX", lcn, name,
                  tx ? "Tx" : "Rx", unsigned(codec));
    else
      log->Writef("%s: %s-%d %s", text.c_str(), tx ? "TX" : "RX", lcn, name);
  }
  const uint8_t codecs[4] = {audioRxCodec.load(), audioTxCodec.load(), videoRxCodec.load(),
                             videoTxCodec.load()};
  for (uint8_t c : codecs)
    if (c == ACS_CODEC_NONE) return;
  // After a successful send, later channel events only update their codec slot.
  if (h324Result.load() == 1) return;  // a channel opened again: the parameters stand
  int32_t r =
      XMS_ctsSetParam(StreamOf(dspDev), &devId, ACS_PARAM_H324_MEDIA, sizeof codecs, codecs);
  if (log) log->Write(r >= 0 ? "Set media parameter ok." : "Set media parameter failed!");
  h324Result.store(r >= 0 ? 1 : -3);
}

// ---------------------------------------------------------------- TagDevList

TagBaseDev *TagDevList::Add(const AcsDeviceId &id, uint8_t type) {
  // A device already listed is returned rather than added twice. Type 0 takes the list's default
  // type.
  std::lock_guard<std::mutex> g(lock_);
  for (auto &d : devs_)
    if (SameDevice(d->devId, id)) return d.get();
  devs_.push_back(std::make_unique<TagBaseDev>(id, owner_, type ? type : defType_));
  return devs_.back().get();
}

TagBaseDev *TagDevList::Find(const AcsDeviceId &id) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto &d : devs_)
    if (SameDevice(d->devId, id)) return d.get();
  return nullptr;
}

// Rotates through the list starting after the last device handed out. The scan runs from the
// cursor to the end, then from 0. A device qualifies when its state is past "requested" and inUse
// is 0, and it is marked in use under the list lock. With 4 devices and the cursor at 1, it tries
// 2 and 3, then 0..3.
TagBaseDev *TagDevList::GetIdle() {
  std::lock_guard<std::mutex> g(lock_);
  int32_t count = int32_t(devs_.size());
  ++cursor_;
  if (cursor_ < 0 || cursor_ >= count) cursor_ = 0;
  auto take = [&](int32_t i) -> TagBaseDev * {
    TagBaseDev *d = devs_[size_t(i)].get();
    if (d->openState.load() > DEV_OPEN_REQUESTED && d->inUse.load() == 0) {
      d->inUse.store(1);
      cursor_ = i;
      return d;
    }
    return nullptr;
  };
  for (int32_t i = cursor_; i < count; ++i)
    if (TagBaseDev *d = take(i)) return d;
  for (int32_t i = 0; i < count; ++i)
    if (TagBaseDev *d = take(i)) return d;
  // When nothing is free, the cursor steps back so the next call starts from the same place.
  --cursor_;
  return nullptr;
}

// Free means not in use; whether the device is open is not considered.
void TagDevList::FreeCount(int32_t &total, int32_t &free) {
  std::lock_guard<std::mutex> g(lock_);
  total = int32_t(devs_.size());
  free = 0;
  for (auto &d : devs_)
    if (d->inUse.load() == 0) ++free;
}

int32_t TagDevList::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return int32_t(devs_.size());
}

// Out-of-range indices give null.
TagBaseDev *TagDevList::At(int32_t i) {
  std::lock_guard<std::mutex> g(lock_);
  return i >= 0 && size_t(i) < devs_.size() ? devs_[size_t(i)].get() : nullptr;
}

int32_t TagDevList::Cursor() {
  std::lock_guard<std::mutex> g(lock_);
  return cursor_;
}

// ---------------------------------------------------------------- TagDspDev

TagDspDev::TagDspDev(int32_t m, TagPbxDrive *o)
    : module(m),
      owner(o),
      trunks(this, 1),
      voips(this, 7),
      vocs(this, 0),
      h324s(this, 0),
      faxs(this, 0),
      confs(this, 0),
      others(this, 255) {}

// Line types by kind: user 2, trunk 1, HIZ 3, signalling trunks 4, VoIP 7, other channels and
// board or link devices 255, pool resources 0. Unusable channels and unknown voice sub-kinds are
// not added.
TagBaseDev *TagDspDev::AddDev(const AcsDeviceId &id) {
  TagXmsEventLog *log = owner ? owner->EventLog() : nullptr;
  switch (id.m_s16DeviceMain) {
    case ACS_KIND_INTERFACE_CH:
      switch (id.m_s16DeviceSub) {
        case ACS_CH_USER: return trunks.Add(id, 2);
        case ACS_CH_TRUNK: return trunks.Add(id, 1);
        case ACS_CH_HIZ: return trunks.Add(id, 3);
        case ACS_CH_CAS:
        case ACS_CH_DSS1:
        case ACS_CH_SS7_TUP:
        case ACS_CH_SS7_ISUP: return trunks.Add(id, 4);
        case ACS_CH_UNUSABLE: return nullptr;
        default: return others.Add(id, 255);
      }
    case ACS_KIND_VOICE:
      if (id.m_s16DeviceSub == ACS_VOC_SUB_VOC) {
        if (log) log->Write("vocs->Add()");
        return vocs.Add(id, 0);
      }
      if (id.m_s16DeviceSub == ACS_VOC_SUB_324) {
        if (log) log->Write("h324s->Add()");
        return h324s.Add(id, 0);
      }
      return nullptr;
    case ACS_KIND_VOIP: return voips.Add(id, 7);
    case ACS_KIND_CONFERENCE: return confs.Add(id, 0);
    case ACS_KIND_FAX: return faxs.Add(id, 0);
    case ACS_KIND_BOARD: {
      TagBaseDev *d = others.Add(id, 255);
      // The board device is remembered separately so OpenAll can open it before everything else.
      board.store(d);
      return d;
    }
    case ACS_KIND_DSS1_LINK:
    case ACS_KIND_SS7_LINK: return others.Add(id, 255);
    default: return nullptr;
  }
}

TagBaseDev *TagDspDev::FindDev(const AcsDeviceId &id) {
  for (TagDevList *l : {&trunks, &vocs, &voips, &faxs, &confs, &h324s, &others})
    if (TagBaseDev *d = l->Find(id)) return d;
  return nullptr;
}

// Only the four resource pools can be selected. Any other value gives null, so GetIdleDev returns
// null and GetFreeCount reports 0 of 0.
TagDevList *TagDspDev::List(int list) {
  switch (list) {
    case DEV_LIST_VOC: return &vocs;
    case DEV_LIST_FAX: return &faxs;
    case DEV_LIST_CONF: return &confs;
    case DEV_LIST_H324: return &h324s;
    default: return nullptr;
  }
}

TagBaseDev *TagDspDev::GetIdleDev(int list) {
  TagDevList *l = List(list);
  return l ? l->GetIdle() : nullptr;
}

void TagDspDev::GetFreeCount(int list, int32_t &total, int32_t &free) {
  total = free = 0;
  if (TagDevList *l = List(list)) l->FreeCount(total, free);
}

// ---------------------------------------------------------------- TagPbxDrive

TagDspDev *TagPbxDrive::CreateDsp(int32_t module) {
  // Repeated calls for the same module return the first DSP object.
  std::lock_guard<std::mutex> g(lock_);
  auto &slot = dsps_[module];
  if (!slot) slot = std::make_unique<TagDspDev>(module, this);
  return slot.get();
}

TagDspDev *TagPbxDrive::GetDsp(int32_t module) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = dsps_.find(module);
  return it == dsps_.end() ? nullptr : it->second.get();
}

// Returns a snapshot of pointers, so callers walk the DSPs without holding lock_.
std::vector<TagDspDev *> TagPbxDrive::Dsps() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TagDspDev *> v;
  for (auto &p : dsps_) v.push_back(p.second.get());
  return v;
}

// A device whose module has no DSP is logged and dropped.
TagBaseDev *TagPbxDrive::AddDev(const AcsDeviceId &id) {
  TagDspDev *dsp = GetDsp(id.m_s8ModuleID);
  if (!dsp) {
    XmsWriteLog("dspId=%d not found!", id.m_s8ModuleID);
    return nullptr;
  }
  // Checked before AddDev, because AddDev also returns an existing device, and a repeat must not
  // become a second line.
  bool known = dsp->FindDev(id) != nullptr;
  TagBaseDev *d = dsp->AddDev(id);
  // A device reported twice keeps its one line.
  if (d && !known && int8_t(d->lineType) > 0 && !linesFrozen_.load()) {
    std::lock_guard<std::mutex> g(lock_);
    lineDevs_.push_back(d);
  }
  return d;
}

TagBaseDev *TagPbxDrive::FindDev(const AcsDeviceId &id) {
  TagDspDev *dsp = GetDsp(id.m_s8ModuleID);
  return dsp ? dsp->FindDev(id) : nullptr;
}

int32_t TagPbxDrive::LineCount() {
  std::lock_guard<std::mutex> g(lock_);
  return int32_t(lineDevs_.size());
}

TagBaseDev *TagPbxDrive::LineDev(int32_t index) {
  std::lock_guard<std::mutex> g(lock_);
  return index >= 0 && size_t(index) < lineDevs_.size() ? lineDevs_[size_t(index)] : nullptr;
}

// Count is read once, so devices added during the loop are not visited.
static void OpenList(TagDevList &l) {
  for (int32_t i = 0, n = l.Count(); i < n; ++i) l.At(i)->Open();
}
static void CloseList(TagDevList &l) {
  for (int32_t i = 0, n = l.Count(); i < n; ++i) l.At(i)->Close();
}

// Opens every board device, then checks every 100 ms until each is open or failed, boardWaitMs
// runs out, or stop returns true. With 5000 ms that is at most 50 waits. All lists are then opened
// whatever the boards did, and the return value is the number of boards not open.
int TagPbxDrive::OpenAll(int boardWaitMs, const std::function<bool()> &stop) {
  std::vector<TagDspDev *> dsps = Dsps();
  std::vector<TagBaseDev *> boards;
  for (TagDspDev *dsp : dsps) {
    if (TagBaseDev *bord = dsp->board.load()) {
      bord->Open();
      XmsWriteLog("bord->Open().");
      boards.push_back(bord);
    } else {
      XmsWriteLog("bord==NULL");
      XmsWriteLog("GetMacAddr(): bord==NULL");
    }
  }
  // A board device the server refused is settled too: only silence is waited out.
  auto allSettled = [&] {
    for (TagBaseDev *b : boards)
      if (b->openState.load() != DEV_OPEN && b->openState.load() != DEV_OPEN_FAILED) return false;
    return true;
  };
  for (int waited = 0; !allSettled() && waited < boardWaitMs && !stop(); waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int unopened = 0;
  for (TagBaseDev *b : boards)
    if (b->openState.load() != DEV_OPEN) {
      ++unopened;
      XmsWriteLog("GetMacAddr(): bord->isOpen");
      // The timeout message is written only for a board that neither failed nor was interrupted by
      // stop.
      if (b->openState.load() != DEV_OPEN_FAILED && !stop())
        XmsWriteLogAlways("Board device '%s' did not open within %d s.", b->DevText().c_str(),
                          boardWaitMs / 1000);
    }
  // Resource lists are opened before the trunk and VoIP lists.
  for (TagDspDev *dsp : dsps)
    for (TagDevList *l : {&dsp->vocs, &dsp->h324s, &dsp->others, &dsp->trunks, &dsp->voips,
                          &dsp->faxs, &dsp->confs})
      OpenList(*l);
  return unopened;
}

// Closes in a different order from OpenAll: trunks first, board and link devices last.
void TagPbxDrive::CloseAll() {
  for (TagDspDev *dsp : Dsps())
    for (TagDevList *l : {&dsp->trunks, &dsp->vocs, &dsp->h324s, &dsp->voips, &dsp->faxs,
                          &dsp->confs, &dsp->others})
      CloseList(*l);
}

// The trunk list is logged as "pcms", followed by every line device in line order.
void TagPbxDrive::WriteCounts() {
  for (TagDspDev *dsp : Dsps())
    XmsWriteLog("dspId=%d: pcms:%d, vocs:%d, voips:%d, faxs:%d, confs:%d, other:%d", dsp->module,
                dsp->trunks.Count(), dsp->vocs.Count(), dsp->voips.Count(), dsp->faxs.Count(),
                dsp->confs.Count(), dsp->others.Count());
  int32_t n = LineCount();
  XmsWriteLog("devCount: %d:", n);
  for (int32_t i = 0; i < n; ++i) XmsWriteLog("\t\t%s", LineDev(i)->DevText().c_str());
}
