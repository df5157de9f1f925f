// TagSipCall: recording beside the call (StartRecord), conference rooms mixed by the endpoint,
// and blind transfer.
#include <algorithm>
#include <mutex>

#include "sip/SipCall.h"
#include "sip/SipConference.h"
#include "sip/SipEndpoint.h"
#include "sip/SipTransfer.h"

namespace {

std::string FilePath(const char *file) {
  std::string p = file ? file : "";
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

// --- recording beside the call --------------------------------------------------------------

// A play starts without ending a recording that runs beside the call; only Stop ends both.
int TagSipCall::PlayFile(const char *file, int breakOn, int) {
  TagZsCall::StopPlay();
  return PcPlay(file, 0, 1, breakOn);
}

int TagSipCall::StartRecord(const char *file, int sec) {
  if (!Talking()) {
    LineLog("Record Err: no call on the line", false);
    return -1;
  }
  std::string why;
  int r = ep_->Conference().StartLineRecord(channel, FilePath(file), std::max(sec, 0), recPos < 0,
                                            &why);
  LineLogf("Record '%s': %d%s%s", file ? file : "", r, why.empty() ? "" : " ", why.c_str());
  return r;
}

void TagSipCall::StopPlay() {
  TagZsCall::StopPlay();
  const int r = ep_->Conference().StopLineRecord(channel);
  if (r >= 0) LineLog("StopRecord().", false);
  if (r == -2) stopResult.store(-2);
  loopPlay = 0;
}

// --- transfer -------------------------------------------------------------------------------

int TagSipCall::TransferTo(const char *number) {
  const std::string target = number ? number : "";
  const std::string uri = ep_->ResolveTarget(target);
  if (uri.empty()) {
    LineLogf("TransferTo(%s): no route", target.c_str());
    return -1;
  }
  std::shared_ptr<SipReferState> st = Talking() ? SipSendRefer(*ep_, channel, uri) : nullptr;
  if (!st) {
    LineLogf("TransferTo(%s): no call to transfer", target.c_str());
    return -1;
  }
  // The stack ends the request itself when the peer stays silent, so this wait has an end.
  while (!st->done.load(std::memory_order_acquire)) {
    if (GetAbort()) return -2;
    clock->Sleep(50);
  }
  const int code = st->scode.load();
  {
    SipLine &l = Line();
    std::lock_guard<std::mutex> g(l.mu);
    std::lock_guard<std::mutex> g2(st->mu);
    l.peerCode = code ? std::to_string(code) : "";
    l.peerReason = st->reason;
  }
  LineLogf("TransferTo(%s): REFER to %s answered %d", target.c_str(), uri.c_str(), code);
  return code >= 200 && code < 300 ? 0 : -2;
}

// --- conference rooms -----------------------------------------------------------------------
// A room's session is the endpoint's room number, a member's session its SIP channel above
// kSipConfBase; handles number the recordings and plays. Rooms of other line types (another SIP flag) are
// never touched here.

int TagSipCall::ConfCreateRoom(int &sipFlag, int &session) {
  sipFlag = kSipRoomFlag;
  session = ep_->Conference().CreateRoom();
  if (session > 0) return 0;
  session = 0;
  return -1;
}

int TagSipCall::ConfJoinRoom(int session, int sipFlag, int listen) {
  if (sipFlag != kSipRoomFlag || !Talking()) return -1;
  int r = ep_->Conference().JoinRoom(session, channel, listen != 0);
  if (r == 0) confSession = kSipConfBase + channel;
  return r;
}

int TagSipCall::ConfLeaveRoom(int session, int sipFlag) {
  if (sipFlag != kSipRoomFlag) return -1;
  return ep_->Conference().LeaveRoom(session, channel);
}

int TagSipCall::ConfCloseRoom(int session, int sipFlag) {
  if (sipFlag != kSipRoomFlag) return -1;
  return ep_->Conference().CloseRoom(session);
}

int TagSipCall::ConfStartRoomRecord(int session, int sipFlag, const char *file, int &handle) {
  handle = 0;
  if (sipFlag != kSipRoomFlag || !file || !*file) return -1;
  return ep_->Conference().StartRoomRecord(session, FilePath(file), handle);
}

int TagSipCall::ConfStopRoomRecord(int, int sipFlag, int handle) {
  if (sipFlag != kSipRoomFlag) return -1;
  return ep_->Conference().StopHandle(handle);
}

int TagSipCall::ConfStartLineRecord(int memberSession, const char *file, int &handle) {
  handle = 0;
  if (!file || !*file || memberSession < kSipConfBase) return -1;
  return ep_->Conference().StartMemberRecord(memberSession - kSipConfBase, FilePath(file), handle);
}

int TagSipCall::ConfStopLineRecord(int handle) { return ep_->Conference().StopHandle(handle); }

int TagSipCall::ConfStartRoomPlay(int session, int sipFlag, const char *file, int &handle) {
  handle = 0;
  if (sipFlag != kSipRoomFlag) return -1;
  std::vector<int16_t> pcm;
  if (LoadSipVoice(file, pcm) < 0) {
    LineLogf("PlayConf: cannot read '%s'", file ? file : "");
    return -1;
  }
  return ep_->Conference().StartRoomPlay(session, std::move(pcm), handle);
}

int TagSipCall::ConfCheckRoomPlay(int, int, int handle) {
  return ep_->Conference().RoomPlayEnded(handle);
}

int TagSipCall::ConfStopRoomPlay(int, int sipFlag, int handle) {
  if (sipFlag != kSipRoomFlag) return -1;
  return ep_->Conference().StopHandle(handle);
}
