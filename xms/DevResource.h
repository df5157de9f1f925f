#pragma once
// Board device records: one TagBaseDev per device, grouped per DSP module (TagDspDev) into typed
// lists (TagDevList); TagPbxDrive keeps the DSPs and the devices that become board lines.
#include "platform/LineWaker.h"
#include "xms/acs/AcsTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TagXmsCallSink;
class TagXmsEventLog;
class TagDspDev;
class TagPbxDrive;

// Open states of a device record.
enum : int32_t {
  DEV_CLOSED = 0,
  DEV_OPEN_REQUESTED = 1,
  DEV_OPEN = 2,
  DEV_OPEN_FAILED = -1
};
// List selectors of the attach and count operations.
enum : int {
  DEV_LIST_VOC = 0,
  DEV_LIST_FAX = 1,
  DEV_LIST_CONF = 2,
  DEV_LIST_H324 = 3
};

class TagBaseDev {
public:
  static constexpr int kMaxKeys = 1000;

  TagBaseDev(const AcsDeviceId &id, TagDspDev *dsp, uint8_t type);
  TagBaseDev(const TagBaseDev &) = delete;
  TagBaseDev &operator=(const TagBaseDev &) = delete;

  std::mutex devLock;  // held while a hang-up stops media
  std::mutex keyLock;  // guards keyCount and keyBuf

  AcsDeviceId devId;
  TagDspDev *dspDev;
  std::atomic<int32_t> playEnded{1};
  std::atomic<int32_t> recordEnded{1};
  std::atomic<TagBaseDev *> voc{nullptr};
  std::atomic<TagBaseDev *> fax{nullptr};
  std::atomic<TagBaseDev *> conf{nullptr};
  std::atomic<TagBaseDev *> recDev{nullptr};
  std::atomic<int32_t> changed{0};
  std::atomic<int32_t> is3gCall{0};
  std::atomic<int32_t> h324Result{0};
  std::atomic<TagBaseDev *> h324{nullptr};
  std::atomic<uint8_t> audioRxCodec{0}, audioTxCodec{0}, videoRxCodec{0}, videoTxCodec{0};
  std::atomic<TagBaseDev *> _3gvoc{nullptr};
  std::atomic<TagBaseDev *> _3gdest{nullptr};
  uint8_t lineType;
  std::atomic<int32_t> curState{ACS_STATE_FREE};
  std::atomic<uint8_t> callInPending{0};
  int32_t interKeyLimit = 0;
  int32_t keyCount = 0;            // keyLock
  char keyBuf[kMaxKeys + 1] = {};  // keyLock
  std::atomic<int32_t> sendDataEnded{0};
  std::atomic<uint8_t> linkIdle{1};
  std::atomic<uint8_t> unlinking{0};
  std::atomic<uint8_t> mediaStopping{0};
  std::atomic<uint8_t> isHanguping{0};
  std::string callerToSend;  // script thread only
  std::atomic<int32_t> dialResult{-1};
  std::atomic<int32_t> faxResult{0};
  std::string faxLocalId;  // script thread only
  std::atomic<int32_t> linkResult{0};
  std::atomic<int32_t> openState{DEV_CLOSED};
  std::atomic<uint8_t> inUse{0};
  std::atomic<TagXmsCallSink *> call{nullptr};
  std::atomic<int32_t> confResult{0};
  std::atomic<TagBaseDev *> linkDev{nullptr};
  std::atomic<int32_t> clearCause{0};
  std::atomic<int32_t> dialFailCode{0};
  std::atomic<uint32_t> lastCallTick{0};
  // The wake-up path of the line a resource device (voice, fax, conference) is bound to.
  std::atomic<zadiz::LineWaker *> waker{nullptr};

private:
  std::atomic<uint32_t> eventSeq_{0};  // odd while the event thread applies an event

public:
  // Requests the open; 0 (or the state when already open / requested) or the negative result.
  int32_t Open();
  // Requests the close of an open or opening device.
  void Close();
  std::string DevText() const;
  void Release() {
    waker.store(nullptr);
    inUse.store(0);
  }
  // After an event step: wakes the line of the device (the line it belongs to, or the line the
  // resource is bound to).
  void WakeLine();

  // The fields one event changes (state, dial result, call-in pending, numbers, causes, the
  // call's state) are published together: the event thread brackets its step on the device
  // with BeginEvent and EndEvent, and a reader that needs several of them reads them through
  // ReadSettled, which refuses a view taken while a step was under way. Such a reader tries
  // again when the line is woken, which happens right after the step.
  void BeginEvent() {
    eventSeq_.store(eventSeq_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void EndEvent() {
    eventSeq_.store(eventSeq_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  template <class Read>
  bool ReadSettled(Read read) const {
    const uint32_t before = eventSeq_.load(std::memory_order_acquire);
    if (before & 1) return false;
    read();
    std::atomic_thread_fence(std::memory_order_acquire);
    return eventSeq_.load(std::memory_order_relaxed) == before;
  }
  // Detaches the voice device: unlinks it both ways and hands it back.
  void ReleaseVoc();

  // Calling and called numbers, written by the event thread, read by the line's thread.
  void SetNumbers(const char *calling, const char *called);
  void GetNumbers(std::string &calling, std::string &called);
  void SetCalled(const std::string &called);

  // Key buffer. AppendKeys drops the whole text when it would overflow the buffer.
  bool AppendKeys(const char *text);
  void ClearKeys();
  std::string PeekKeys();

  bool IsIsup() const {
    return devId.m_s16DeviceMain == ACS_KIND_INTERFACE_CH &&
           devId.m_s16DeviceSub == ACS_CH_SS7_ISUP;
  }

  // ---- steps of the board event callback (event thread) ----
  void SetOpenOk(const AcsDeviceId &opened);
  void SetOpenFail();
  // The stream to the server ended: results failed (as SetOpenFail), device closed and
  // unavailable, a call in progress disconnected, the call blocked.
  void SetStreamLost();
  void SetClosed() { openState.store(DEV_CLOSED); }
  void SetLineState(int32_t state, bool closing);
  void SetCallIn(const char *calling, const char *called);
  void SetCasue(int32_t cause);
  void SetRedirCode(int32_t status);
  void Set3gCall(int32_t video);
  void SetDialRet(int32_t r) { dialResult.store(r); }
  void SetLinkRet(int32_t r) { linkResult.store(r); }
  void SetConfRet(int32_t r) { confResult.store(r); }
  void SetPlayEnd() { playEnded.store(1); }
  void SetRecordEnd() { recordEnded.store(1); }
  void SetSendDataEnd() { sendDataEnded.store(1); }
  void SetFaxEnd(int32_t pages) { faxResult.store(pages == 0 ? -1 : pages); }
  void SetRecvDtmf(const char *keys) { AppendKeys(keys); }
  void SetRetForH324(int32_t r) { h324Result.store(r); }
  // A logical channel of this H.324 device's session opened: its codec fills one of the four
  // codec bytes; once all four are known the media parameters go to the device (result 1, or
  // -3 when refused). A codec the platform cannot carry makes the result -2.
  void SetH324Olc(const uint8_t *data, size_t size);
  void ResetCodecs() {
    for (auto *c : {&audioRxCodec, &audioTxCodec, &videoRxCodec, &videoTxCodec})
      c->store(ACS_CODEC_NONE);
  }
  void SetSipCodec(const uint8_t *data, size_t size);

private:
  std::mutex numLock_;
  std::string calling_, called_;
};

class TagDevList {
public:
  TagDevList(TagDspDev *owner, uint8_t defType) : owner_(owner), defType_(defType) {}
  // Adds a device or returns the record already holding the same kind/sub-type/module/channel.
  TagBaseDev *Add(const AcsDeviceId &id, uint8_t type);
  TagBaseDev *Find(const AcsDeviceId &id);
  // Round-robin: the next open device not in use after the last one handed out.
  TagBaseDev *GetIdle();
  void FreeCount(int32_t &total, int32_t &free);
  int32_t Count();
  TagBaseDev *At(int32_t i);
  int32_t Cursor();

private:
  TagDspDev *owner_;
  uint8_t defType_;
  std::mutex lock_;
  std::vector<std::unique_ptr<TagBaseDev>> devs_;
  int32_t cursor_ = -1;
};

class TagDspDev {
public:
  TagDspDev(int32_t module, TagPbxDrive *owner);
  const int32_t module;
  TagPbxDrive *const owner;
  std::atomic<TagBaseDev *> board{nullptr};
  TagDevList trunks, voips, vocs, h324s, faxs, confs, others;

  TagBaseDev *AddDev(const AcsDeviceId &id);
  TagBaseDev *FindDev(const AcsDeviceId &id);
  TagBaseDev *GetIdleDev(int list);
  void GetFreeCount(int list, int32_t &total, int32_t &free);
  TagDevList *List(int list);
};

class TagPbxDrive {
public:
  explicit TagPbxDrive(TagXmsEventLog *evtLog) : evtLog_(evtLog) {}
  TagDspDev *CreateDsp(int32_t module);
  TagDspDev *GetDsp(int32_t module);
  TagBaseDev *AddDev(const AcsDeviceId &id);
  TagBaseDev *FindDev(const AcsDeviceId &id);
  int32_t LineCount();
  // After start-up the line devices are fixed: a device first reported by a later discovery
  // (after a reconnect) is kept as a device but never becomes a line, so line numbers stay.
  void FreezeLines() { linesFrozen_.store(true); }
  TagBaseDev *LineDev(int32_t index);
  // Opens every device: the board devices of all DSPs first, waiting for them together at most
  // boardWaitMs (a DSP whose board device does not open does not hold up the others), then
  // every other device. stop() ends the wait early. Returns the board devices left unopened.
  int OpenAll(int boardWaitMs, const std::function<bool()> &stop);
  void CloseAll();
  void WriteCounts();
  std::vector<TagDspDev *> Dsps();

  void SetStream(AcsStreamHandle h) { stream_.store(h); }
  AcsStreamHandle Stream() const { return stream_.load(); }
  TagXmsEventLog *EventLog() const { return evtLog_; }

private:
  std::mutex lock_;
  std::map<int32_t, std::unique_ptr<TagDspDev>> dsps_;
  std::vector<TagBaseDev *> lineDevs_;
  std::atomic<bool> linesFrozen_{false};
  std::atomic<AcsStreamHandle> stream_{nullptr};
  TagXmsEventLog *evtLog_;
};
