/*
 * Implements the base line call: state changes that wake the line, the prefixed line log, settings
 * kept in the object, sound-card play and speech built through factories, the talk-time check, and
 * neutral results for the telephony operations. The state is changed with an atomic exchange or
 * compare-exchange because the board event thread writes it too, and each real change calls
 * WakeLine so that WaitWake and WaitUntil return early. Loop play and PcPlay share one player: any
 * other play first pauses the loop bookkeeping, and KeysLen reopens a loop file that has ended.
 * The player and speaker factories fall back to process-wide defaults that are read under one
 * mutex.
 */
#include "runtime/ZsCall.h"

#include "media/AudioBridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <thread>

#include "log/Log.h"
#include "monitor/LineDisplay.h"
#include "platform/Platform.h"
#include "runtime/NameConf.h"

namespace {

// Guards both default factories; readers copy a factory under the lock and call the copy after
// releasing it, so a factory call never holds the lock.
std::mutex g_factoryMu;
ZsPlayerFactory g_playerFactory;
ZsSpeakerFactory g_speakerFactory;

}  // namespace

// Each name is four characters, with short names padded by a trailing space; a value outside the
// enum, such as 9, gives "OTH ".
const char *LineTypeShortName(int lineType) {
  switch (lineType) {
    case LINE_VIR: return "VIR ";
    case LINE_A_EX: return "A_EX";
    case LINE_A_IN: return "A_IN";
    case LINE_REC: return "REC ";
    case LINE_DIG: return "DIG ";
    case LINE_H323: return "H323";
    case LINE_SIP: return "SIP ";
    case LINE_VOIP: return "VOIP";
    case LINE_FAX: return "FAX ";
    default: return "OTH ";
  }
}

void SetDefaultPlayerFactory(ZsPlayerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMu);
  g_playerFactory = std::move(factory);
}

void SetDefaultSpeakerFactory(ZsSpeakerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMu);
  g_speakerFactory = std::move(factory);
}

uint32_t ZsCallClock::Tick() { return GetTickCount32(); }
int64_t ZsCallClock::Now() { return static_cast<int64_t>(std::time(nullptr)); }
// A zero or negative ms returns at once instead of sleeping.
void ZsCallClock::Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// A function-local static is built once on first use; WaitWake, WaitUntil and IdleStep compare a
// call's clock pointer with this address to tell the real clock from a test's.
ZsCallClock &RealCallClock() {
  static ZsCallClock clock;
  return clock;
}

// always bypasses the log-level gate by going to WriteLogAlways.
void ZsLineLogSink::Write(bool always, const char *text) {
  if (always)
    WriteLogAlways(text);
  else
    WriteLog(text);
}
ZsLineLogSink &MainLineLogSink() {
  static ZsLineLogSink sink;
  return sink;
}

TagZsCall::TagZsCall() = default;

// Playback is stopped before the unique_ptr destroys the player along with the call.
TagZsCall::~TagZsCall() {
  if (player) player->Stop();
}

// ---------------------------------------------------------------------------------------------
// State, log, settings

void TagZsCall::SetCallState(int32_t s) {
  // exchange hands back the previous state in the same atomic step, so only a real entry into
  // CS_CONNECTED stamps connectTime; setting the current state again neither stamps nor wakes.
  int32_t old = state.exchange(s, std::memory_order_acq_rel);
  if (s == CS_CONNECTED && old != CS_CONNECTED)
    connectTime.store(clock->Now(), std::memory_order_release);
  if (old != s) WakeLine();
}

void TagZsCall::WaitWake(uint32_t epoch, int ms) {
  // With a test clock the sleep takes the full ms and ignores wake-ups.
  if (ms <= 0) return;
  if (clock == &RealCallClock())
    waker.Wait(epoch, uint32_t(ms));
  else
    clock->Sleep(ms);
}

// On failure compare_exchange_weak reloads cur with what the other thread wrote, so each pass
// checks the excluded states again; a spurious failure simply loops.
bool TagZsCall::MarkDisconnected() {
  int32_t cur = state.load(std::memory_order_acquire);
  for (;;) {
    if (cur == CS_DISCONNECTED || cur == CS_DIAL_FAILED || cur == CS_IDLE ||
        cur == CS_DISCONNECT_HANDLING)
      return false;
    // The board event thread may move the state meanwhile; retry against what it wrote.
    if (state.compare_exchange_weak(cur, CS_DISCONNECTED, std::memory_order_acq_rel)) {
      // Only the thread whose exchange succeeded wakes the line and reports the change.
      WakeLine();
      return true;
    }
  }
}

void TagZsCall::WriteLineLog(bool always, const char *fmt, va_list ap) {
  // Formatting costs more than the write when the log is off: skip it then.
  if (!always && GetLogLevel() == 0 && logSink == &MainLineLogSink()) return;
  // Longer messages are cut off by vsnprintf at the end of this 2048-byte buffer.
  char buf[2048];
  int n = std::snprintf(buf, sizeof buf, "lcnt=%d, ", lineNo);
  // snprintf returns a negative value on an encoding error; the prefix is then treated as empty.
  if (n < 0) n = 0;
  // When the prefix alone fills the buffer, the body is skipped; snprintf has already terminated
  // buf.
  if (n < static_cast<int>(sizeof buf)) std::vsnprintf(buf + n, sizeof buf - n, fmt, ap);
  logSink->Write(always, buf);
}

void TagZsCall::LineLog(const char *text, bool unconditional) {
  // Passing the text through "%s" keeps any '%' in it from being read as a conversion; a null text
  // logs an empty body.
  LineLogFormat(unconditional, "%s", text ? text : "");
}

void TagZsCall::LineLogFormat(bool always, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteLineLog(always, fmt, ap);
  va_end(ap);
}

void TagZsCall::LineLogf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteLineLog(false, fmt, ap);
  va_end(ap);
}

void TagZsCall::LineLogAlwaysf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteLineLog(true, fmt, ap);
  va_end(ap);
}

// Example: sec=120 limits to 120 s counted from now; sec=30 gives 60 but leaves connectTime as it
// was, so those 60 s count from the last connect; sec=-5 gives 0.
int TagZsCall::SetMaxTalkTime(int sec) {
  if (sec >= 60) {
    maxTalkTime = sec;
    connectTime.store(clock->Now(), std::memory_order_release);
  } else if (sec > 0) {
    maxTalkTime = 60;
  } else {
    maxTalkTime = 0;
  }
  return maxTalkTime;
}

int TagZsCall::SetTones(const int32_t values[10]) {
  // Only tone numbers 250 through 256 are accepted; storing by number replaces any earlier entry
  // with the same number.
  if (values[0] < 250 || values[0] > 256) return -1;
  TagSignalTone t;
  std::memcpy(t.v, values, sizeof t.v);
  tones[values[0]] = t;
  return 0;
}

// len 0 only resets the stored length; -1 covers a negative length or null data with a positive
// length, -2 anything over kSigRawDataSize.
int TagZsCall::SetSigRawData(const void *data, int len) {
  if (len < 0 || (len > 0 && data == nullptr)) return -1;
  if (len > kSigRawDataSize) return -2;
  if (len > 0) std::memcpy(sigRawData, data, static_cast<size_t>(len));
  sigRawLen = len;
  return len;
}

// Same checks as SetSigRawData; data not yet taken by GetSigRawData is overwritten.
int TagZsCall::StoreReceivedSigRawData(const void *data, int len) {
  if (len < 0 || (len > 0 && data == nullptr)) return -1;
  if (len > kSigRawDataSize) return -2;
  if (len > 0) std::memcpy(sigRawRecv, data, static_cast<size_t>(len));
  sigRawRecvLen = len;
  return len;
}

// Read-once: after copying, the length is reset, so a second call returns 0 and leaves data
// untouched.
int TagZsCall::GetSigRawData(std::string &data) {
  int n = sigRawRecvLen;
  if (n <= 0) return 0;
  data.assign(reinterpret_cast<const char *>(sigRawRecv), static_cast<size_t>(n));
  sigRawRecvLen = 0;
  LineLogf("GetSigRawData=%d", n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Named conference rooms: the registry lives in the line manager.

int TagZsCall::CreateConfRoom(const std::string &room, int listen) {
  // Without a registry: -2 here, 0 for leaving and counting, -1 for recording and playing.
  if (!confCtrl) return -2;
  return confCtrl->CreateConfRoom(*this, room, listen);
}
int TagZsCall::ExitNameConf() { return confCtrl ? confCtrl->ExitNameConf(*this) : 0; }
int TagZsCall::ConfMemberCount(const std::string &room, std::map<int, int> *members) {
  return confCtrl ? confCtrl->MemberCount(room, members) : 0;
}
int TagZsCall::ConfMembership(int line, int &session, int &listen, std::string &room) {
  // Without a registry the out values are reset to 0 and empty.
  if (!confCtrl) {
    session = 0;
    listen = 0;
    room.clear();
    return 0;
  }
  return confCtrl->Membership(line, session, listen, room);
}
int TagZsCall::ConfRecord(const std::string &room, const char *file) {
  return confCtrl ? confCtrl->RoomRecord(*this, room, file) : -1;
}
int TagZsCall::ConfPlay(const std::string &room, const char *file, int wait) {
  return confCtrl ? confCtrl->RoomPlay(*this, room, file, wait) : -1;
}
int TagZsCall::ConfLineRecord(const std::string &room, int line, const char *file) {
  return confCtrl ? confCtrl->LineRecord(*this, room, line, file) : -1;
}

// ---------------------------------------------------------------------------------------------
// Sound-card play

bool TagZsCall::SleepUnlessAborted(int ms) {
  // Returns from the abort flag read after the wait, so an abort raised right at the timeout still
  // gives false.
  WaitUntil([this] { return GetAbort(); }, ms);
  return !GetAbort();
}

// The call's own factory wins; otherwise the process-wide default is copied under the mutex. An
// existing player is reused, and Open on it replaces what it plays.
int TagZsCall::OpenPlayer(const char *file, int startOffset) {
  if (!player) {
    ZsPlayerFactory factory = playerFactory;
    if (!factory) {
      std::lock_guard<std::mutex> lock(g_factoryMu);
      factory = g_playerFactory;
    }
    if (factory) player = factory(*this);
    if (!player) return -1;  // no sound card: as for a file that cannot be opened
  }
  // volume[1] is the sound-card playback volume.
  int r = player->Open(file ? file : "", volume[1], startOffset);
  if (r != 0) {
    // A failed open drops the player, so IsPcPlayEnd reports 1 and the next open builds a fresh
    // one; positive codes are turned into -1 so callers only see negatives.
    player.reset();
    return r < 0 ? r : -1;
  }
  return 0;
}

void TagZsCall::PauseLoopBookkeeping() {
  if (!loopPlay) return;
  // Example: loopStart 0xFFFFFF00 and a tick of 0x100 give elapsed 512 ms; at 8 bytes per ms (8
  // kHz, 8-bit) that adds 4096 bytes to loopPos, capped at INT32_MAX.
  uint32_t elapsed = clock->Tick() - loopStart;  // unsigned: survives the tick wrapping
  int64_t pos = static_cast<int64_t>(loopPos) + static_cast<int64_t>(elapsed) * 8;
  if (pos > std::numeric_limits<int32_t>::max()) pos = std::numeric_limits<int32_t>::max();
  loopPos = static_cast<int32_t>(pos);
  // Clearing loopPlay marks the loop as paused, which ReLoopPlay requires before resuming.
  loopPlay = 0;
}

int TagZsCall::StartLoopPlay(const char *file, int) {
  // file may be loopFile itself (a restart): copy before touching the member.
  std::string name(file ? file : "");
  if (OpenPlayer(name.c_str(), 0) != 0) return -2;
  // The player itself never loops; the loop comes from KeysLen noticing the end and restarting the
  // file.
  player->SetLoop(false);
  loopFile = std::move(name);
  loopPlay = 1;
  loopStart = clock->Tick();
  loopPos = 0;
  return 0;
}

int TagZsCall::ReLoopPlay() {
  if (loopPlay) return -1;
  if (loopFile.empty()) return -2;
  // Reopens at the byte offset kept by PauseLoopBookkeeping and returns that same offset.
  if (OpenPlayer(loopFile.c_str(), loopPos) != 0) return -3;
  player->SetLoop(false);
  loopStart = clock->Tick();
  loopPlay = 1;
  return loopPos;
}

void TagZsCall::StopPlay() {
  PauseLoopBookkeeping();
  if (player) {
    player->Stop();
    player.reset();
  }
}

int TagZsCall::KeysLen() {
  // An ended loop file is reopened from its start whenever keys are counted; the base always
  // reports 0 keys.
  if (loopPlay && IsPcPlayEnd()) StartLoopPlay(loopFile.c_str(), 0);
  return 0;
}

// No player counts as ended.
int TagZsCall::IsPcPlayEnd() { return player ? (player->IsEnd() ? 1 : 0) : 1; }

int TagZsCall::PcPlay(const char *file, int loop, int wait, int breakOn) {
  // The player is shared with the loop play: taking it over pauses the loop play (it can be
  // resumed with ReLoopPlay), otherwise the next key check would restart the loop file inside
  // this wait and the wait would never end.
  PauseLoopBookkeeping();
  // On a failed open the paused loop play stays paused.
  if (OpenPlayer(file, 0) != 0) return -2;
  player->SetLoop(loop != 0);
  // A looping play never ends, so it is never waited for; a play without wait returns at once.
  if (loop || !wait) return 0;
  bool broken = false;
  for (;;) {
    // The epoch is taken before the checks, so a wake that arrives between them and WaitWake ends
    // that wait instead of being lost.
    const uint32_t seen = waker.Epoch();
    if (broken || GetAbort() || !player || player->IsEnd()) break;
    // KeysLen gives 0 in the base, so breakOn only takes effect on line types that override it.
    if (breakOn && KeysLen() > 0) {
      if (player) player->Stop();
      broken = true;  // a stopped player is done, whether or not it says so yet
      clock->Sleep(200);
    }
    // Keeps the talk-time limit checked while the play is waited for.
    PollLine();
    // A player that wakes the line at its end lets each wait last up to IdleStep (1000 ms on the
    // real clock); otherwise it looks every 50 ms.
    WaitWake(seen, player && player->WakesAtEnd() ? IdleStep(50) : 50);
  }
  // 0 whether the play ended, was broken by a key or was aborted.
  return 0;
}

int TagZsCall::PlayFile(const char *file, int breakOn, int) {
  // StopPlay pauses the loop bookkeeping and drops the player, so PcPlay opens a fresh one.
  StopPlay();
  return PcPlay(file, 0, 1, breakOn);
}

int TagZsCall::PlayVoice(const void *, int, int, int, int) { return 0; }

int TagZsCall::TxtSpeak(const char *text, int fromFile, int markup, int allowed) {
  // -1 when speech is not allowed; otherwise Start's result, or -1 when no speaker can be made.
  if (!allowed) return -1;
  StopPlay();
  ZsSpeakerFactory factory = speakerFactory;
  if (!factory) {
    std::lock_guard<std::mutex> lock(g_factoryMu);
    factory = g_speakerFactory;
  }
  // A new speaker is made for each call and destroyed on return.
  std::unique_ptr<ZsSpeaker> speaker = factory ? factory(*this) : nullptr;
  if (!speaker) return -1;  // as for a voice that cannot be created
  int r = speaker->Start(text ? text : "", fromFile != 0, markup != 0);
  if (r == 0) {
    // The 1.8 s lead-in lets the engine get going before its done flag means anything; it is
    // cut short by an abort like every other wait of a call.
    if (SleepUnlessAborted(1800)) {
      while (!GetAbort() && !speaker->IsDone()) clock->Sleep(50);
    }
  }
  // Stop runs on every path once a speaker exists: after a failed start, an abort or the end.
  speaker->Stop();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Line check

bool TagZsCall::PollLine() {
  // A change seen here into CS_CONNECTED stamps connectTime too, so the talk-time count starts
  // from when this thread first sees the connection.
  int32_t s = GetCallState();
  if (s != prevState) {
    if (s == CS_CONNECTED) connectTime.store(clock->Now(), std::memory_order_release);
    prevState = s;
  } else if (s == CS_CONNECTED && maxTalkTime > 0 &&
             clock->Now() - connectTime.load(std::memory_order_acquire) > maxTalkTime) {
    // Example: maxTalkTime 60 and connectTime 1000 hang up once Now is 1061 (61 > 60), not at
    // 1060.
    LineLogf("Hangup On MaxTalkTime(%d).", maxTalkTime);
    Hangup();
    // prevState takes the state after the hang-up, so the next poll sees no change and does not
    // stamp again.
    s = GetCallState();
    prevState = s;
  }
  return s == CS_CONNECTED;
}

// ---------------------------------------------------------------------------------------------
// Base operations: settings and neutral results

void TagZsCall::SetCallerId(const char *number) { callerId = number ? number : ""; }
void TagZsCall::SetSubAddr(const char *subAddr1, const char *subAddr2) {
  subAddr[0] = subAddr1 ? subAddr1 : "";
  subAddr[1] = subAddr2 ? subAddr2 : "";
}
void TagZsCall::SetFirstCalleeId(const char *number, int value) {
  firstCalleeId = number ? number : "";
  firstCalleeValue = value;
}
// Relaxed order: the flag carries no other data with it.
void TagZsCall::OpenLine() { closed.store(0, std::memory_order_relaxed); }
void TagZsCall::CloseLine() { closed.store(1, std::memory_order_relaxed); }
void TagZsCall::ClearKeys() {}
// The base connects at once, so scripts written for board lines also run on virtual lines.
int TagZsCall::OutCall(const char *, int, int) {
  SetCallState(CS_CONNECTED);
  return 0;
}
int TagZsCall::WaitRing(int) {
  SetCallState(CS_CONNECTED);
  return 0;
}
int TagZsCall::IsRings(int) {
  SetCallState(CS_RINGING);
  return 1;
}
int TagZsCall::SetCharge(int) { return 1; }
int TagZsCall::Answer(int flag) { return flag; }
int TagZsCall::IsRinging(std::string &caller, std::string &callee) {
  // The base IsRings always reports ringing, so the numbers come from the base getters, which give
  // empty strings.
  int r = IsRings(2);
  if (r != 0) {
    GetCallerId(caller);
    GetCalleeId(callee);
  }
  return r;
}
int TagZsCall::SipGetPeerMsg(std::string &code, std::string &reason, int) {
  code.clear();
  reason.clear();
  return 0;
}
int TagZsCall::Record(const char *, int, int) { return 0; }
int TagZsCall::StartRecord(const char *, int) { return 0; }
int TagZsCall::GetKeys(std::string &, int, int, char) { return 0; }
void TagZsCall::SetKeyTime(int sec) { keyTime = sec; }
int TagZsCall::SetKeys(const char *) { return 0; }
// Only the state changes; playback is left running.
void TagZsCall::Hangup() { MarkDisconnected(); }
int TagZsCall::GetCallerId(std::string &number) {
  number.clear();
  return 0;
}
int TagZsCall::GetCalleeId(std::string &number) {
  number.clear();
  return 0;
}
int TagZsCall::GetFirstCalleeId(std::string &number) {
  number.clear();
  return 0;
}
void TagZsCall::SetFaxLocalId(const char *) {}
void TagZsCall::GetFaxResource(int &total, int &free) {
  total = 0;
  free = 0;
}
int TagZsCall::SendFax(const char *) { return 0; }
int TagZsCall::RecvFax(const char *) { return 0; }
int TagZsCall::TxtSpeakToFile(const char *, const char *, int, int) { return 0; }
void TagZsCall::SetNobkringAns(int flag) { nobkringAns = flag ? 1 : 0; }
int TagZsCall::GetNobkringAns() { return nobkringAns; }
// Example: type 1 sets the playback volume used by OpenPlayer; type 0 or 5 sets volume[0].
void TagZsCall::SetVolume(int value, int type) {
  if (type == 1)
    volume[1] = value;
  else if (type == 2)
    volume[2] = value;
  else
    volume[0] = value;
}
void TagZsCall::SetBusyPara(int, int, int) {}
void TagZsCall::SetRingbackPara(int, int, int) {}
void TagZsCall::SetSignalFreqPara(int, int, int) {}
void TagZsCall::EnableLineSpeaker(int) {}
int TagZsCall::LinkTo(int, int) { return 0; }
int TagZsCall::UnlinkTo(int, int) { return 0; }
int TagZsCall::UnlinkAll() { return 0; }
int TagZsCall::ListenTo(int, int) { return 0; }
int TagZsCall::GetLinkList(std::vector<int> &lines, std::vector<int> &modes,
                           std::vector<int> &values) {
  lines.clear();
  modes.clear();
  values.clear();
  return 0;
}
void TagZsCall::SetBreak(int flag) { breakFlag = flag ? 1 : 0; }
int TagZsCall::Dial(const char *) { return 0; }
int TagZsCall::ImSend(const char *, int, const char *, int) { return 0; }
int TagZsCall::ImTest() { return 0; }
int TagZsCall::ImRead(std::string &, std::string &, std::string &, std::string &) { return 0; }
int TagZsCall::ImRecv(std::string &, int &) { return 0; }
int TagZsCall::ImMsgGetField(int, const char *, const char *, std::string &) { return 0; }
int TagZsCall::ImMakeAns(int, int, const char *, const char *, const char *, const char *) {
  return 0;
}
int TagZsCall::ImMsgFree(int) { return 0; }
int TagZsCall::ImMakeReq(const char *const[8], std::string &) { return 0; }
int TagZsCall::ImFileSend(const char *, std::string &, int &, std::string &, int &, std::string &) {
  return 0;
}
int TagZsCall::ImFileRecv(const char *, const char *, int, int &, std::string &, std::string &,
                          std::string &, int &, std::string &) {
  return 0;
}
int TagZsCall::ImFileCheck(int, int &, int &) { return 0; }
int TagZsCall::ImFileEnd(int) { return 0; }
int TagZsCall::ImFileProcAnswer(const char *) { return 0; }
int TagZsCall::CheckDial() {
  SetCallState(CS_CONNECTED);
  return 1;
}
int TagZsCall::MakeRing(const char *) { return 0; }
int TagZsCall::GetHookState() {
  // A virtual line always reports off-hook.
  return (lineType == LINE_VIR || GetCallState() == CS_CONNECTED) ? 1 : 0;
}
int TagZsCall::TransferTo(const char *) { return 0; }
int TagZsCall::LinkPeer(TagZsCall *) { return 0; }
int TagZsCall::UnlinkPeer() {
  // Only the pointer is cleared; the peer is not owned and is left as it is.
  linkPeer.store(nullptr, std::memory_order_release);
  return 0;
}
int TagZsCall::StartRtp() { return 0; }
std::unique_ptr<MediaChannel> TagZsCall::OpenMediaChannel() { return nullptr; }
int TagZsCall::EndRtp() { return 0; }
int TagZsCall::GetCallType() { return 0; }
int TagZsCall::SendFskMsg(int, const char *, int) { return 0; }
int TagZsCall::RecvFskMsg(int &value, std::string &text, int) {
  value = 0;
  text.clear();
  return 0;
}
int TagZsCall::SipGetDestAddr(const char *, std::string &) { return -1; }
int TagZsCall::SipGetAccAddr(const char *, const char *, std::string &, int &) { return -1; }
int TagZsCall::SipSetDialRoute(const char *, const char *) { return 0; }
int TagZsCall::SipGetRtpCount(int &sent, int &received) {
  sent = 0;
  received = 0;
  return 0;
}
int TagZsCall::SetOnSipGetAccPwd(SipGetAccPwdFn) { return 0; }
int TagZsCall::SetOnSipGetAccPwdIp(SipGetAccPwdIpFn) { return 0; }
int TagZsCall::SetOnSipRegisterNotify(SipRegisterNotifyFn) { return 0; }
int TagZsCall::ConfCreateRoom(int &sipFlag, int &session) {
  sipFlag = 0;
  session = 0;
  return -1;
}
int TagZsCall::ConfJoinRoom(int, int, int) { return -1; }
int TagZsCall::ConfLeaveRoom(int, int) { return -1; }
int TagZsCall::ConfCloseRoom(int, int) { return -1; }
int TagZsCall::ConfStartRoomRecord(int, int, const char *, int &handle) {
  handle = 0;
  return -1;
}
int TagZsCall::ConfStopRoomRecord(int, int, int) { return -1; }
int TagZsCall::ConfStartLineRecord(int, const char *, int &handle) {
  handle = 0;
  return -1;
}
int TagZsCall::ConfStopLineRecord(int) { return -1; }
int TagZsCall::ConfStartRoomPlay(int, int, const char *, int &handle) {
  handle = 0;
  return -1;
}
int TagZsCall::ConfCheckRoomPlay(int, int, int) { return -1; }
int TagZsCall::ConfStopRoomPlay(int, int, int) { return -1; }
int TagZsCall::SipProxyRecv(std::string &, std::string &, int &, std::string &) { return 0; }
int TagZsCall::SipProxyGetField(int, const char *, const char *, std::string &) { return 0; }
int TagZsCall::SipProxyAddField(int, const char *, const char *, int) { return 0; }
int TagZsCall::SipProxyRemoveField(int, const char *) { return 0; }
int TagZsCall::SipProxySend(int, const char *) { return 0; }
int TagZsCall::SipProxySendEx(int, const char *, int) { return 0; }
int TagZsCall::SipProxyDirAns(int, int, const char *) { return 0; }
int TagZsCall::SipProxySendKeepAlives(const char *, const char *) { return 0; }
int TagZsCall::SipUnregisterSpecUser(const char *) { return 0; }
int TagZsCall::SipSetRtpAddr(const char *, int, const char *) { return 0; }
int TagZsCall::SetSigPara(int type, int value) {
  // type 1 stores into sigPara[0], type 2 into sigPara[1].
  if (type != 1 && type != 2) return -1;
  sigPara[type - 1] = value;
  return 0;
}
int TagZsCall::SetSigParaText(int, const char *) { return 0; }
int TagZsCall::SipGetAccStat(const char *) { return 0; }
bool TagZsCall::IsMediaOk() { return true; }
int TagZsCall::GetChState() { return 0; }

// lineNo picks the row whose keys cell is shown.
void TagZsCall::ShowKeys(std::string_view keys) const { DispKeys(lineNo, keys); }
