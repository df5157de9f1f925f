// Call control of a board line: call requests, incoming calls, answer, hang-up and the line
// check. The event thread moves the device record; these operations start requests and poll it.
#include "xms/DjXmsCall.h"

#include "platform/Platform.h"
#include "xms/DjXmsDrive.h"
#include "xms/XmsMapString.h"
#include "xms/acs/AcsApi.h"

#include <cstring>

// Registers this call with the drive for channel ch, and the destructor registers nullptr for the
// same channel, so the drive does not keep a pointer past this object's life. dev_ can be null,
// which is why most operations check it first.
TagDjXmsCall::TagDjXmsCall(TagDjXmsDrive &drive, int ch)
    : drive_(drive), dev_(drive.Device(ch)), channel_(ch) {
  lineNo = ch;
  if (dev_) lineType = dev_->lineType;
  drive_.AttachCall(ch, this);
}

TagDjXmsCall::~TagDjXmsCall() { drive_.AttachCall(channel_, nullptr); }

void TagDjXmsCall::SetConnected() {
  // Restamped even when already connected: the event says the call is (again) up now.
  connectTime.store(clock->Now(), std::memory_order_release);
  TagZsCall::SetCallState(CS_CONNECTED);
}

AcsStreamHandle TagDjXmsCall::Stream() const { return drive_.Context().stream.load(); }
bool TagDjXmsCall::Closing() const { return drive_.Context().IsClosing(); }

// True only while the device is in the connect state, and it refreshes the key display on the way.
// GetHookState and PollLine read the line's hook state through this check.
bool TagDjXmsCall::DevCheck() {
  if (!dev_ || dev_->curState.load() != ACS_STATE_CONNECT) return false;
  RefreshKeyDisplay();
  return true;
}

// Waits at most ms for the device to reach st, and gives up early on close, abort or a lost
// stream. It returns whether st was reached, so a caller cannot tell a timeout from an early end.
// dev_ must be non-null.
bool TagDjXmsCall::WaitDevState(int32_t st, int ms) {
  // Without the server the state only moves when the devices open again.
  WaitUntil(
      [&] {
        return dev_->curState.load() == st || Closing() || GetAbort() ||
               drive_.Context().IsStreamLost();
      },
      ms, 120);
  return dev_->curState.load() == st;
}

// A field of 0 means "no result yet". The result is then the field's own value, or -4 on abort, 0
// on closing, -10 on a lost stream, or -20 when sec seconds pass (sec=5 waits 5000 ms).
int TagDjXmsCall::WaitResult(const std::atomic<int32_t> &field, int sec) {
  WaitUntil(
      [&] {
        return field.load() != 0 || GetAbort() || Closing() || drive_.Context().IsStreamLost();
      },
      sec * 1000, 28);
  int32_t v = field.load();
  if (v != 0) return v;
  if (GetAbort()) return -4;
  if (Closing()) return 0;
  // The server that would answer is gone: the device's failed result.
  if (drive_.Context().IsStreamLost()) return -10;
  return -20;
}

// ---------------------------------------------------------------------------------------------
// Outgoing calls

namespace {
// snprintf cuts s to cap-1 characters and always ends the text with a terminator.
void CopyText(char *out, size_t cap, const std::string &s) {
  std::snprintf(out, cap, "%s", s.c_str());
}
}  // namespace

// Example: "200:h323:gw:1720" gives callee "200", protocol H323, address "gw", port 1720 and user
// id "200", because the fifth part is empty. The fifth part is taken without searching for a
// colon, so it keeps any further colons. A protocol other than H323 (in any case) becomes SIP, and
// a non-numeric port becomes 0.
std::string VoipCallData(const std::string &number, const std::string &caller,
                         AcsVoipCallData &data) {
  // "callee:protocol:address:port:user"; missing parts stay empty.
  std::string part[5];
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    size_t colon = i < 4 ? number.find(':', start) : std::string::npos;
    part[i] = number.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  data = AcsVoipCallData{};
  std::string proto = part[1];
  for (char &c : proto) c = char(std::toupper(static_cast<unsigned char>(c)));
  data.m_u8Protocol = proto == "H323" ? ACS_VOIP_H323 : ACS_VOIP_SIP;
  CopyText(data.m_s8CallerUserId, sizeof data.m_s8CallerUserId, caller);
  CopyText(data.m_s8CalleeAddr, sizeof data.m_s8CalleeAddr, part[2]);
  data.m_u16CalleePort = uint16_t(std::atoi(part[3].c_str()));
  CopyText(data.m_s8CalleeUserId, sizeof data.m_s8CalleeUserId,
           part[4].empty() ? part[0] : part[4]);
  data.m_u8MediaCapCount = 0;
  data.m_u8MediaCaps[0] = 2;
  data.m_u8MediaCaps[1] = 1;
  data.m_u8MediaCaps[2] = 3;
  return part[0];
}

// Waits up to 6 s for the line to become free and forces a hang-up if it does not. It then clears
// the results so that CheckDial reads 0 as pending until the event thread answers. It returns the
// call-out result. Callers must check dev_ first.
int TagDjXmsCall::CallRequest(const char *numberText) {
  std::string number = numberText ? numberText : "";
  WaitUntil(
      [&] {
        return dev_->curState.load() == ACS_STATE_FREE || Closing() || GetAbort() ||
               drive_.Context().IsStreamLost();
      },
      6000, 120);
  if (dev_->curState.load() != ACS_STATE_FREE) {
    LineLogf("WaitUnblocked() is Timeout : curState is [%s]",
             XMS_Map_String::GetDevStateName(dev_->curState.load()).c_str());
    Hangup();
  }
  std::string caller = dev_->callerToSend;
  dev_->SetCalled(number);
  // Reset before the request so a result, failure code or cause left by the previous call is not
  // read as this call's.
  dev_->dialResult.store(0);
  dev_->dialFailCode.store(0);
  dev_->clearCause.store(0);
  // A video call out is signalled as such on ISUP trunks; a VoIP call learns it from its codecs.
  UnlinkH324();  // a session the last call left behind
  dev_->is3gCall.store(callType == 1 && dev_->IsIsup() ? 1 : 0);
  videoChecked_ = false;
  int32_t r;
  if (IsVoip()) {
    AcsVoipCallData data;
    std::string callee = VoipCallData(number, caller, data);
    r = XMS_ctsMakeCallOut(Stream(), &dev_->devId, caller.c_str(), callee.c_str(), &data);
    LineLogf("XMS_ctsMakeCallOut(caller=%s, callee=%s, user=%s): %d", caller.c_str(),
             callee.c_str(), data.m_s8CalleeUserId, r);
  } else {
    // Only for a video call on an ISUP trunk are these three parameters set on the device, and
    // they are set before the call-out request.
    if (callType == 1 && dev_->IsIsup()) {
      uint8_t p2[4] = {2, 0, 0, 0};
      uint8_t p29[36] = {0x88, 0x90, 0xA6};
      p29[32] = 3;
      uint8_t p32[244] = {};
      p32[240] = 0x19;
      XMS_ctsSetParam(Stream(), &dev_->devId, ACS_PARAM_ISUP_CALL, sizeof p2, p2);
      XMS_ctsSetParam(Stream(), &dev_->devId, ACS_PARAM_USER_SERVICE, sizeof p29, p29);
      XMS_ctsSetParam(Stream(), &dev_->devId, ACS_PARAM_ACCESS_TRANSPORT, sizeof p32, p32);
    }
    r = XMS_ctsMakeCallOut(Stream(), &dev_->devId, caller.c_str(), number.c_str(), nullptr);
  }
  // A refused request is stored as -1 so CheckDial reports the failure at once instead of waiting
  // for an event.
  if (r < 0) {
    LineLogf("XMS_ctsMakeCallOut(%s -> %s) Err, ret=%d, [%s]", caller.c_str(), number.c_str(), r,
             dev_->DevText().c_str());
    dev_->dialResult.store(-1);
  } else {
    LineLogf("XMS_ctsMakeCallOut(%s -> %s)...", caller.c_str(), number.c_str());
  }
  dev_->lastCallTick.store(GetTickCount32());
  return r;
}

int TagDjXmsCall::Dial(const char *number) {
  if (!dev_) return -1;
  LineLogf("Dial(%s)...", number ? number : "");
  return CallRequest(number);
}

// Polls CheckDial until it is non-zero and has no timeout of its own. It returns the dial result,
// 0 when closing, or -4 on abort. A failed request is hung up before returning.
int TagDjXmsCall::OutCall(const char *number, int, int) {
  if (!dev_) return -1;
  int r = CallRequest(number);
  if (r < 0) {
    Hangup();
    return r;
  }
  for (;;) {
    // The epoch is read before the check so that a wake arriving between CheckDial and WaitWake is
    // not missed.
    const uint32_t seen = waker.Epoch();
    int d = CheckDial();
    if (d != 0 || Closing()) return d;
    if (GetAbort()) return -4;
    WaitWake(seen, IdleStep(100));
  }
}

// The first time dialResult reads 1, VideoSetup runs once for this call; CallRequest resets
// videoChecked_ for the next one.
int TagDjXmsCall::CheckDial() {
  if (!dev_) return -1;
  DevCheck();
  if (dev_->dialResult.load() == 1 && !videoChecked_) {
    videoChecked_ = true;
    VideoSetup();
  }
  return dev_->dialResult.load();
}

// Allowed only on LINE_A_IN lines. The number is also the caller that CallRequest sends.
int TagDjXmsCall::MakeRing(const char *number) {
  if (!dev_ || lineType != LINE_A_IN) return -1;
  dev_->callerToSend = number ? number : "";
  return CallRequest(number);
}

// ---------------------------------------------------------------------------------------------
// Incoming calls

int TagDjXmsCall::IsRinging(std::string &caller, std::string &callee) {
  // ReadSettled fails while the event thread is mid-step, and 0 is returned then; the wake after
  // that step retries. Clearing callInPending consumes the call so each incoming call is reported
  // once.
  caller.clear();
  callee.clear();
  if (!dev_) return 0;
  bool pending = false;
  // The numbers of the call that came in, never half of them or the previous call's.
  if (!dev_->ReadSettled([&] {
        pending = dev_->callInPending.load() != 0;
        if (pending) dev_->GetNumbers(caller, callee);
      }) ||
      !pending) {
    caller.clear();
    callee.clear();
    return 0;
  }
  dev_->dialFailCode.store(0);
  dev_->clearCause.store(0);
  dev_->callInPending.store(0);
  return 1;
}

void TagDjXmsCall::Alert() {
  int32_t r = XMS_ctsAlertCall(Stream(), &dev_->devId, nullptr);
  LineLogf("XMS_ctsAlertCall: %d.", r);
}

// Waits up to 8 s for the connect state whatever the answer request returned, and returns
// VideoSetup's result.
int TagDjXmsCall::AnswerStep(bool settle) {
  if (settle) clock->Sleep(50);
  int32_t r = XMS_ctsAnswerCallIn(Stream(), &dev_->devId, nullptr);
  LineLogf("XMS_ctsAnswerCallIn: %d.", r);
  WaitDevState(ACS_STATE_CONNECT, 8000);
  LineLog("Ans.", false);
  return VideoSetup();
}

int TagDjXmsCall::Answer(int) {
  if (!dev_) return -1;
  return AnswerStep();
}

int TagDjXmsCall::IsRings(int) {
  std::string caller, callee;
  if (IsRinging(caller, callee) == 0) return 0;
  Alert();
  clock->Sleep(70);
  return AnswerStep(false) < 0 ? 0 : 1;
}

// Returns -1 (no device or closing) or -2 (abort) only at entry or on abort. Otherwise it returns
// 1, even when closing ended the loop without a call. The keys are cleared so digits from before
// the answer are not kept.
int TagDjXmsCall::WaitRing(int) {
  if (!dev_) return -1;
  if (Closing()) return -1;
  if (GetAbort()) return -2;
  std::string caller, callee;
  // The event thread wakes the line when the call comes in.
  while (!Closing()) {
    const uint32_t seen = waker.Epoch();
    if (GetAbort()) return -2;
    if (IsRinging(caller, callee)) {
      Alert();
      clock->Sleep(70);
      AnswerStep(false);
      break;
    }
    WaitWake(seen, IdleStep(100));
  }
  ClearKeys();
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Hang-up and line check

void TagDjXmsCall::Hangup() {
  // Without a device the call is only marked disconnected.
  if (!dev_) {
    MarkDisconnected();
    return;
  }
  // exchange lets only one hang-up run at a time; a second caller returns at once, without
  // MarkDisconnected.
  if (dev_->isHanguping.exchange(1)) return;
  LineLog("Hangup()...", false);
  StopAllMedia(*dev_);
  loopPlay = 0;
  ClearKeys();
  dev_->callInPending.store(0);
  dev_->SetNumbers("", "");
  clock->Sleep(100);
  UnlinkH324();
  // A line that still carries a link, a conference or a named room keeps its voice device.
  if (!dev_->conf.load() && !dev_->linkDev.load() && !roomConf_) UnlinkVoc(*dev_);
  int32_t st = dev_->curState.load();
  // ClearCall is sent only while the device is still in a call. Free and disconnecting states skip
  // it and the 3 s wait for the free state.
  if (st != ACS_STATE_FREE && st != ACS_STATE_DISCONNECT && st != ACS_STATE_WAIT_FREE) {
    LineLog("ClearCall ...", false);
    XMS_ctsClearCall(Stream(), &dev_->devId, 0, nullptr);
    WaitDevState(ACS_STATE_FREE, 3000);
    LineLog("ClearCall.", false);
  }
  // Exchanged to null so the record device is released exactly once.
  if (TagBaseDev *rec = dev_->recDev.exchange(nullptr))
    rec->Release();
  else
    LineLog("UnbindRecDev: recDev==NULL", false);
  dev_->isHanguping.store(0);
  LineLog("Hangup().", false);
  MarkDisconnected();
}

int TagDjXmsCall::SetCharge(int) { return 0; }

// The base class stores callerId; it is copied to the device because CallRequest sends
// callerToSend.
void TagDjXmsCall::SetCallerId(const char *number) {
  TagZsCall::SetCallerId(number);
  if (dev_) dev_->callerToSend = callerId;
}

int TagDjXmsCall::GetCallerId(std::string &number) {
  std::string called;
  number.clear();
  if (dev_) dev_->GetNumbers(number, called);
  return int(number.size());
}

// Unlike GetCallerId, which returns the number's length, this returns the dial failure code.
int TagDjXmsCall::GetCalleeId(std::string &number) {
  std::string calling;
  number.clear();
  if (!dev_) return 0;
  dev_->GetNumbers(calling, number);
  return dev_->dialFailCode.load();
}

int TagDjXmsCall::GetHookState() { return DevCheck() ? 1 : 0; }

int TagDjXmsCall::GetCallType() {
  if (!dev_) {
    LineLog("GetCallType(), dev==NULL.", false);
    return 0;
  }
  int32_t t = dev_->is3gCall.load();
  LineLogf("GetCallType(): %d", t);
  return t;
}

// While connected, a finished loop play is restarted from loopFile. It returns false whenever the
// line is not connected.
bool TagDjXmsCall::PollLine() {
  TagZsCall::PollLine();
  if (!DevCheck()) return false;
  if (loopPlay && loopVoc_ && loopVoc_->playEnded.load() != 0 && !loopFile.empty())
    StartPlay(loopFile.c_str());
  return true;
}
