#pragma once
// TagDjXmsCall: the call object of a board line. The board event thread stores call states,
// connect times and the blocked flag through TagXmsCallSink and results in the device record;
// the script thread starts board requests and polls those results.
//
// Call control lives in DjXmsCall.cpp, play/record/keys/fax in DjXmsMedia.cpp, links,
// conferences and named rooms in DjXmsLink.cpp.
//
// Lifetime: the call is bound to its channel's device from construction to destruction; the
// destructor unbinds it and waits out an event being dispatched, so the event thread never
// reaches a freed call. The card (and its board driver) must outlive its calls.
#include "runtime/ZsCall.h"
#include "xms/XmsCallSink.h"
#include "xms/acs/AcsTypes.h"

#include <atomic>
#include <map>

class TagDjXmsDrive;
class TagBaseDev;

// The call data of a VoIP number "callee:protocol:address:port:user" (parts may be missing): the
// protocol is H.323 only when the second part says so (any case), else SIP; the callee's user
// id is the fifth part, or the callee when there is none. Returns the callee.
std::string VoipCallData(const std::string &number, const std::string &caller,
                         AcsVoipCallData &data);

class TagDjXmsCall : public TagZsCall, public TagXmsCallSink {
public:
  // Binds itself to channel ch of drive (a failed device makes it blocked).
  TagDjXmsCall(TagDjXmsDrive &drive, int ch);
  ~TagDjXmsCall() override;

  TagBaseDev *Device() const { return dev_; }
  int32_t Channel() const { return channel_; }

  // --- TagXmsCallSink (board event thread) ---
  int32_t GetCallState() const override { return TagZsCall::GetCallState(); }
  void SetCallState(int32_t s) override { TagZsCall::SetCallState(s); }
  void SetConnected() override;
  void SetBlocked(bool on) override { blocked.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool IsDialOn() const override { return dialOn.load(std::memory_order_relaxed) != 0; }
  using TagZsCall::LineLog;
  void LineLog(const char *text) override { TagZsCall::LineLog(text, false); }
  void WakeLine() override { TagZsCall::WakeLine(); }

  // --- call control ---
  int OutCall(const char *number, int unused1, int unused2) override;
  int Dial(const char *number) override;
  int CheckDial() override;
  int MakeRing(const char *number) override;
  int WaitRing(int rings) override;
  int IsRings(int rings) override;
  int IsRinging(std::string &caller, std::string &callee) override;
  int Answer(int flag) override;
  void Hangup() override;
  int SetCharge(int flag) override;
  void SetCallerId(const char *number) override;
  int GetCallerId(std::string &number) override;
  int GetCalleeId(std::string &number) override;
  int GetHookState() override;
  int GetCallType() override;
  bool PollLine() override;

  // --- media ---
  int PlayFile(const char *file, int breakOn, int unusedSoundCard) override;
  int StartLoopPlay(const char *file, int unused) override;
  int ReLoopPlay() override;
  void StopPlay() override;
  int Record(const char *file, int sec, int breakOn) override;
  int StartRecord(const char *file, int sec) override;
  int GetKeys(std::string &keys, int maxLen, int timeout, char endKey) override;
  int KeysLen() override;
  void ClearKeys() override;
  int SetKeys(const char *keys) override;
  void SetFaxLocalId(const char *id) override;
  void GetFaxResource(int &total, int &free) override;
  int SendFax(const char *file) override;
  int RecvFax(const char *file) override;

  // --- links and conferences ---
  int LinkTo(int destLine, int value) override;
  int ListenTo(int destLine, int value) override;
  int UnlinkTo(int destLine, int unusedValue) override;
  int UnlinkAll() override;
  int GetLinkList(std::vector<int> &lines, std::vector<int> &modes,
                  std::vector<int> &values) override;

  // --- named conference rooms on conference devices ---
  int ConfCreateRoom(int &sipFlag, int &session) override;
  int ConfJoinRoom(int session, int sipFlag, int listen) override;
  int ConfLeaveRoom(int session, int sipFlag) override;
  int ConfCloseRoom(int session, int sipFlag) override;
  int ConfStartRoomRecord(int session, int sipFlag, const char *file, int &handle) override;
  int ConfStopRoomRecord(int session, int sipFlag, int handle) override;
  int ConfStartLineRecord(int memberSession, const char *file, int &handle) override;
  int ConfStopLineRecord(int handle) override;
  int ConfStartRoomPlay(int session, int sipFlag, const char *file, int &handle) override;
  int ConfCheckRoomPlay(int session, int sipFlag, int handle) override;
  int ConfStopRoomPlay(int session, int sipFlag, int handle) override;

  // Polls field every 28 ms until it is non-zero: its value; -20 after sec seconds; -4 at once
  // when the call is aborted; 0 when the board context closes; -10 while the server is lost.
  int WaitResult(const std::atomic<int32_t> &field, int sec);

private:
  struct ConfMember {
    int32_t line;
    uint8_t mode;  // 0 talk, 1 listen
    int32_t value;
  };

  AcsStreamHandle Stream() const;
  bool Closing() const;
  // Device state "S_CONNECT"; while connected it also refreshes the line's key display.
  bool DevCheck();
  // Shows the key device's buffer in the line's Keys cell when its count changed (a VoIP line's
  // on every check).
  void RefreshKeyDisplay();
  // Sleeps in 120 ms rounds until the device state is st, at most ms; false when it was not.
  bool WaitDevState(int32_t st, int ms);
  int CallRequest(const char *number);
  void Alert();
  // settle: the short pause before the answer request (the ring paths have their alert wait).
  int AnswerStep(bool settle = true);

  bool IsVoip() const { return lineType == LINE_VOIP; }
  // The device that collects this line's keys (the channel itself on VoIP lines).
  TagBaseDev *KeyDev() const;

  // Resources (kind 0 voice, 1 fax, 2 conference), from this line's DSP or from.
  // keepLinkKeys: a new voice device keeps the keys that reach it with the link.
  int LinkResource(int kind, TagBaseDev *from = nullptr, bool keepLinkKeys = false);
  void UnlinkVoc(TagBaseDev &d);
  void ReleaseFax();
  void ReleaseConf(TagBaseDev &d);
  int StartPlay(const char *file);
  void StopPlayOnly();
  void StopAllMedia(TagBaseDev &d);
  int StopRecord();
  int FaxTransfer(const char *file, bool send);

  // The 3G video path (DjXmsVideo.cpp). VideoDev is the device that carries a video call's
  // media (its H.324 device, or the channel of a VoIP line), null for a voice call.
  TagBaseDev *VideoDev() const;
  // After answer or connect: 0, or -1 (no H.324 device) / -2 (handshake failed); both hang up.
  int VideoSetup();
  int InitSipVideo();
  int LinkH324();
  int BindH324(TagBaseDev &h);
  void UnbindH324(TagBaseDev &h);
  void UnlinkH324();
  int StartPlay3gp(TagBaseDev &vd, const char *file);
  int StartRecord3gp(TagBaseDev &vd, const char *file);
  void Media3gp(const char *file, uint8_t type, uint8_t codec, Acs3gpProperty &audio,
                Acs3gpProperty &video) const;
  void Stop3gp(TagBaseDev &vd, bool wait);
  int LinkTo3gDev(TagBaseDev *dest);
  int UnlinkTo3gDev(TagBaseDev *dest);

  int LinkByIndex(int destLine, uint8_t mode);
  int UnlinkByIndex(int destLine, uint8_t mode);
  int AddForLink(TagBaseDev *dest);
  int SubForLink();
  int CreateConf(TagBaseDev *destHint);
  int AddConf(TagBaseDev *dest, uint8_t mode);
  int SubConf(TagBaseDev *dest, uint8_t mode);
  int ClearConf();
  int DoLink(int destLine, int value, uint8_t mode);
  int RoomMediaStart(TagBaseDev *conf, const char *file, bool play, int &handle);
  void RoomMediaStop(int handle, bool play);

  TagDjXmsDrive &drive_;
  TagBaseDev *dev_;
  int32_t channel_;
  std::map<int32_t, ConfMember> links_;  // line -> member, script thread only
  TagBaseDev *loopVoc_ = nullptr;        // the voice device a loop play runs on
  TagBaseDev *roomConf_ = nullptr;       // the named room's conference device while a member
  uint8_t roomListen_ = 0;
  int32_t shownKeyCount_ = 0;  // key count last shown in the Keys cell
  bool videoChecked_ = false;  // the video set-up of the current call out has run
};
