#pragma once
// TagZsCall: a line as scripts see it. Every telephony builtin calls one virtual operation of
// the line's call object; the base class implements what needs no telephony hardware (sound-card
// play, speech, settings kept in the object) and answers everything else with a neutral result,
// so that scripts written for board lines also run on virtual lines. TagDjXmsCall (board lines)
// and TagVirCall (virtual lines) replace operations.
//
// Threads: a call is driven by its line's script thread. The board event thread writes the
// state, blocked flag and connect time; the line manager and the interpreter raise the abort
// flag; other lines' scripts set the link peer. Those members are atomics; everything else
// belongs to the script thread.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CallIface.h"
#include "platform/LineWaker.h"

class TagZsCard;
class MediaChannel;
class TagZsCall;
class TagNameConfCtrl;

// Line types (one byte).
enum ZsLineType : uint8_t {
  LINE_VIR = 0,
  LINE_A_EX = 1,
  LINE_A_IN = 2,
  LINE_REC = 3,
  LINE_DIG = 4,
  LINE_H323 = 5,
  LINE_SIP = 6,
  LINE_VOIP = 7,
  LINE_FAX = 8,
};
// The four-character short name of a line type ("VIR ", "A_EX", ..., "OTH " for any other value).
const char *LineTypeShortName(int lineType);

// ---------------------------------------------------------------------------------------------
// Seams bound by the lead once the components exist.

// Sound-card player (the real one plays through the audio device layer). A player plays one file
// at a time; Open on a player that is playing replaces what it plays.
class ZsSoundPlayer {
public:
  virtual ~ZsSoundPlayer() = default;
  // Opens file and starts playing at startOffset bytes into its sound data, at volume 0-100.
  // 0 on success; -1 file not found, -2 too short or unreadable, -3 device or thread failure.
  virtual int Open(const char *file, int volume, int startOffset) = 0;
  // A looping player rewinds to the start of the sound data at its end instead of ending.
  virtual void SetLoop(bool loop) = 0;
  // Stops playback and waits for the device; returns the bytes of sound data played, -1 unknown.
  virtual int Stop() = 0;
  virtual bool IsEnd() = 0;
  // 0; -1 when locked or closed, -2 when the device refuses.
  virtual int SetVolume(int volume) = 0;
  // Whether the end of a play wakes the line (TagZsCall::WakeLine): a wait for it then sleeps
  // until woken instead of looking every 50 ms.
  virtual bool WakesAtEnd() const { return false; }
};
using ZsPlayerFactory = std::function<std::unique_ptr<ZsSoundPlayer>(const TagZsCall &)>;

// Speech on the sound card.
class ZsSpeaker {
public:
  virtual ~ZsSpeaker() = default;
  // Starts speaking asynchronously: text is a file name when fromFile is set (its content parsed
  // as speech markup when markup is set), else text spoken as Chinese. 0 when speaking started.
  virtual int Start(const char *text, bool fromFile, bool markup) = 0;
  virtual bool IsDone() = 0;
  virtual void Stop() = 0;
};
using ZsSpeakerFactory = std::function<std::unique_ptr<ZsSpeaker>(const TagZsCall &)>;

// Process-wide defaults, used by every call that has no factory of its own. Unset, a call has no
// player (play operations answer as for a file that cannot be opened) and no speech (-1).
void SetDefaultPlayerFactory(ZsPlayerFactory factory);
void SetDefaultSpeakerFactory(ZsSpeakerFactory factory);

// Time and sleeping, replaceable so that waits and talk-time limits can be driven by a test.
class ZsCallClock {
public:
  virtual ~ZsCallClock() = default;
  virtual uint32_t Tick();  // milliseconds, wraps
  virtual int64_t Now();    // seconds since 1970
  virtual void Sleep(int ms);
};
ZsCallClock &RealCallClock();

// Where the line log goes; the default writes the main log.
class ZsLineLogSink {
public:
  virtual ~ZsLineLogSink() = default;
  virtual void Write(bool always, const char *text);
};
ZsLineLogSink &MainLineLogSink();

// Native SIP event callbacks handed to the call by the SetOnSip... registrations: the account's
// password is asked for (realm and the peer's address come in filled and may be changed); a
// registration's change is told with its user, contact, state (1 added, 0 removed, -1 expired,
// -2 dropped) and expiry seconds.
using SipGetAccPwdFn = int (*)(const char *account, std::string &password, std::string &realm);
using SipGetAccPwdIpFn = int (*)(const char *account, std::string &password, std::string &realm,
                                 std::string &peerAddr);
using SipRegisterNotifyFn = int (*)(const char *user, const char *contact, int state, int expires);

// ---------------------------------------------------------------------------------------------

struct TagSignalTone {
  int32_t v[10] = {};  // v[0] is the tone number
};

constexpr int kZsCallNameSize = 81;
constexpr int kSigRawDataSize = 300;

class TagZsCall : public TagCallIface {
public:
  TagZsCall();
  TagZsCall(const TagZsCall &) = delete;
  TagZsCall &operator=(const TagZsCall &) = delete;

  // --- declared members, defaults as at construction ---
  int32_t initRet = 0;              // negative when the line's device could not be prepared
  char name[kZsCallNameSize] = {};  // copied by the card
  std::atomic<uint8_t> abortFlag{0};
  int32_t lineNo = 0;
  std::atomic<int32_t> blocked{0};
  std::atomic<int32_t> state{CS_IDLE};  // CallState
  int32_t prevState = CS_IDLE;          // the state seen by the last PollLine
  int32_t maxTalkTime = 0;              // seconds, 0 = unlimited
  // Seconds since 1970 when the state last became 1 (64-bit: a 32-bit stamp ends in 2038).
  std::atomic<int64_t> connectTime{0};
  uint8_t nobkringAns = 0;
  int32_t volume[3] = {100, 100, 100};  // general, sound-card playback, third
  std::atomic<uint8_t> closed{0};
  uint8_t breakFlag = 1;
  int32_t keyTime = 0;       // inter-key time, seconds
  int32_t dialFailedTo = 0;  // 1: a failed dial moves the state to 11
  std::unique_ptr<ZsSoundPlayer> player;
  TagZsCard *card = nullptr;  // not owned
  uint8_t lineType = LINE_VIR;
  uint8_t loopPlay = 0;  // a loop play is active
  std::string loopFile;
  uint32_t loopStart = 0;  // tick when the loop play (re)started
  int32_t loopPos = 0;     // bytes of 8 kHz 8-bit sound already played
  std::string callerId;    // caller number to send
  std::string subAddr[2];
  int32_t acmBci1 = 0, acmBci2 = 0, causeId = 0;
  std::string firstCalleeId;
  int32_t firstCalleeValue = 0;
  std::map<int32_t, TagSignalTone> tones;
  std::atomic<int32_t> dialOn{0};  // read by the board event thread
  int32_t dialOnValue = 0;
  uint8_t sigRawData[kSigRawDataSize] = {};
  int32_t sigRawLen = 0;  // data stored by SetSigRawData
  uint8_t sigRawRecv[kSigRawDataSize] = {};
  int32_t sigRawRecvLen = 0;  // received data not yet handed out by GetSigRawData
  int32_t confSession = 0;    // named-conference session
  int32_t isLastExitConf = 0;
  std::atomic<TagZsCall *> linkPeer{nullptr};  // not owned
  int32_t callType = 0;                        // 1 = video call
  int32_t hangupCause = 0;
  int32_t recPos = 0;  // negative: board recordings append
  // What the next Stop() returns: a line whose recording beside the call could not be written
  // whole (a full disk) sets -2.
  std::atomic<int> stopResult{0};
  int32_t sigPara[2] = {-1, -1};
  int32_t ttsType = 0;  // speech engine chosen by the script
  // The line's wake-up path: every thread that changes something the line may be waiting for
  // (state, abort, keys, a device event, a stop request) calls WakeLine() after the change.
  zadiz::LineWaker waker;

  // --- bindings (not owned) ---
  ZsCallClock *clock = &RealCallClock();
  ZsLineLogSink *logSink = &MainLineLogSink();
  TagNameConfCtrl *confCtrl = nullptr;  // the line manager's named conference registry
  ZsPlayerFactory playerFactory;        // empty: the process-wide default
  ZsSpeakerFactory speakerFactory;      // empty: the process-wide default

  // --- the engine's call interface, and what the line manager reads ---
  int32_t GetCallState() const override { return state.load(std::memory_order_acquire); }
  const std::atomic<int32_t> *StateWord() const override { return &state; }
  // Sets the state; entering state 1 stamps the connect time.
  void SetCallState(int32_t s) override;
  // The disconnect transition of a hang-up: the state becomes 2 unless it is 2, 11, -1 or 12
  // (idle, already down, or its disconnect handler running). Returns true when it changed.
  bool MarkDisconnected();
  bool GetAbort() const override { return abortFlag.load(std::memory_order_acquire) != 0; }
  void SetAbort(bool on) override {
    abortFlag.store(on ? 1 : 0, std::memory_order_release);
    if (on) WakeLine();
  }
  zadiz::LineWaker *Waker() override { return &waker; }
  void WakeLine() { waker.Wake(); }
  // Sleeps until the line is woken after `epoch` (see LineWaker) or ms milliseconds have passed;
  // with a clock of a test's own, sleeps on that clock instead.
  void WaitWake(uint32_t epoch, int ms);
  // The longest a wait sleeps between looks at conditions nothing wakes it for (a card
  // closing); on a test's clock, `testStep` as before.
  int IdleStep(int testStep) const { return clock == &RealCallClock() ? 1000 : testStep; }
  // Waits until done() or ms milliseconds have passed, woken by the line's wake-up path (on a
  // test's clock: in steps of `step` ms on that clock). True when done() became true.
  template <class Done>
  bool WaitUntil(Done done, int ms, int step = 50) {
    if (clock == &RealCallClock()) return waker.WaitFor(done, ms > 0 ? uint32_t(ms) : 0u);
    for (;;) {
      if (done()) return true;
      if (ms <= 0) return false;
      const int s = ms < step ? ms : step;
      clock->Sleep(s);
      ms -= s;
    }
  }
  int32_t GetLineType() const override { return lineType; }
  int32_t GetInitRet() const override { return initRet; }
  int32_t GetLineNo() const { return lineNo; }
  int32_t IsBlocked() const { return blocked.load(std::memory_order_relaxed); }
  // Connect time (seconds since 1970) of the call in progress, for the talk-time display.
  int64_t GetConnectTime() const { return connectTime.load(std::memory_order_acquire); }

  // Line log: "lcnt=%d, " and the text. The plain form is level-gated (main log when the log
  // level is non-zero), the unconditional one is written whatever the level.
  void LineLog(const char *text, bool unconditional) override;
  void LineLogf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void LineLogAlwaysf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // --- settings written by the builtins ---
  // sec >= 60: limit sec counted from now; 0 < sec < 60: 60; sec <= 0: none. Returns the limit.
  int SetMaxTalkTime(int sec);
  // values[0] is the tone number, 250..256; -1 otherwise (table unchanged).
  int SetTones(const int32_t values[10]);
  void ClearTones() { tones.clear(); }
  // Stores len bytes for the next outgoing signalling message: len, -2 above 300, -1 bad args.
  int SetSigRawData(const void *data, int len);
  // Hands out received raw signalling data once: its length (0 when none).
  int GetSigRawData(std::string &data);
  // For a line type that receives raw signalling data.
  int StoreReceivedSigRawData(const void *data, int len);

  // --- named conference rooms (registry side; media operations are the virtual ones below) ---
  int CreateConfRoom(const std::string &room, int listen);  // member count or negative
  int ExitNameConf();                                       // session of the room left, or 0
  int ConfMemberCount(const std::string &room, std::map<int, int> *members);
  int ConfMembership(int line, int &session, int &listen, std::string &room);
  int ConfRecord(const std::string &room, const char *file);
  int ConfPlay(const std::string &room, const char *file, int wait);
  int ConfLineRecord(const std::string &room, int line, const char *file);

  // --- virtual operations, by group ---
  // A line type overrides the groups it has; an operation it leaves alone gets the base result
  // given in its group's heading. Parameters named unused... are read by no line type (what the
  // callers pass is noted beside them); they stay so that the builtins hand every argument on.

  // Line settings kept in the call. Every line type keeps them in the base members (a board line
  // also sends the caller number with its calls); the tone-detection parameters and the line
  // speaker belong to no line type of ZaDiz: they are dropped.
  virtual void OpenLine();   // clears the closed flag
  virtual void CloseLine();  // sets the closed flag
  virtual void SetCallerId(const char *number);
  // The sub-address pair of SetSubAddr(, kept for the next outgoing call (no line type sends it).
  virtual void SetSubAddr(const char *subAddr1, const char *subAddr2);
  virtual void SetFirstCalleeId(const char *number, int value);
  virtual void SetNobkringAns(int flag);
  virtual int GetNobkringAns();
  // type 1 sets volume[1] (sound-card playback), type 2 volume[2], any other type volume[0].
  virtual void SetVolume(int value, int type);
  virtual void SetBreak(int flag);
  virtual void SetKeyTime(int sec);
  // type 1 or 2 stores value in sigPara[type - 1] and gives 0; any other type -1. The text form
  // gives 0.
  virtual int SetSigPara(int type, int value);
  virtual int SetSigParaText(int type, const char *text);
  // The script's three busy-tone, ringback-tone and signal-frequency detection parameters.
  virtual void SetBusyPara(int busyPara1, int busyPara2, int busyPara3);
  virtual void SetRingbackPara(int ringbackPara1, int ringbackPara2, int ringbackPara3);
  virtual void SetSignalFreqPara(int freqPara1, int freqPara2, int freqPara3);
  virtual void EnableLineSpeaker(int on);

  // Call control. Without it (the base, a virtual line) the line behaves as one that is always
  // answered: OutCall and WaitRing set the state to 1 and give 0, CheckDial sets it to 1 and
  // gives 1, IsRings sets it to 6 and gives 1; Dial, MakeRing and TransferTo give 0; Answer gives
  // its flag, SetCharge 1; Hangup moves the state to 2 (MarkDisconnected); the numbers are empty
  // (0); GetHookState is 1 on a virtual line or while the state is 1, else 0; GetCallType 0,
  // GetChState 0, IsMediaOk true. PollLine does the talk-time check (maxTalkTime) and tells
  // whether the state is 1.
  virtual int OutCall(const char *number, int unused1, int unused2);  // callers pass 0, 0
  virtual int Dial(const char *number);
  virtual int CheckDial();
  virtual int MakeRing(const char *number);
  // rings: the script's ring count, read by no line type (each answers at the first ring).
  virtual int WaitRing(int rings);
  virtual int IsRings(int rings);
  // IsRings(2); when ringing, the caller and callee numbers.
  virtual int IsRinging(std::string &caller, std::string &callee);
  virtual int Answer(int flag);
  virtual int SetCharge(int flag);
  virtual void Hangup();
  virtual int TransferTo(const char *number);
  virtual int GetCallerId(std::string &number);
  virtual int GetCalleeId(std::string &number);
  virtual int GetFirstCalleeId(std::string &number);
  virtual int GetHookState();
  virtual int GetCallType();
  virtual bool PollLine();
  virtual bool IsMediaOk();
  virtual int GetChState();

  // Play, record and speech. The base plays and speaks on the computer's sound card (the player
  // and speaker seams above); PlayVoice, Record, StartRecord and TxtSpeakToFile give 0 and do
  // nothing.
  // Stops any loop play, then PcPlay(file, no loop, wait, breakOn). unusedSoundCard: PlayNumber('s
  // sound-card flag, 0 from the other callers.
  virtual int PlayFile(const char *file, int breakOn, int unusedSoundCard);
  // Voice data loaded by LoadVocFile(: played by no line type (0). Callers pass 0 for both
  // unused values.
  virtual int PlayVoice(const void *data, int unused1, int length, int unused2, int breakOn);
  // Loop play: started, paused by StopPlay (the position is kept), resumed by ReLoopPlay, and
  // restarted by KeysLen when the file has ended. StartLoopPlay: 0, -2 when the file cannot be
  // played. ReLoopPlay: the position resumed at (bytes); -1 playing, -2 none started, -3 failed.
  virtual int StartLoopPlay(const char *file, int unused);  // callers pass 0
  virtual int ReLoopPlay();
  virtual void StopPlay();
  // Plays file on the sound card, looping or not; waits for its end when wait is set and loop is
  // not (a key ends the wait when breakOn is set). 0; -2 when the file cannot be played.
  virtual int PcPlay(const char *file, int loop, int wait, int breakOn);
  virtual int IsPcPlayEnd();  // 1 when nothing plays
  virtual int Record(const char *file, int sec, int breakOn);
  virtual int StartRecord(const char *file, int sec);
  // Speaks text (a file name when fromFile is set, read as speech markup when markup is set)
  // and waits for the end: the speaking result; -1 when allowed is clear or there is no speech.
  virtual int TxtSpeak(const char *text, int fromFile, int markup, int allowed);
  // format: 1 A-law, 2 mu-law, other 16-bit PCM; chinese: non-zero speaks Chinese.
  virtual int TxtSpeakToFile(const char *text, const char *file, int format, int chinese);

  // Keys. The base has none: GetKeys and SetKeys give 0, ClearKeys does nothing, KeysLen gives 0
  // after restarting an ended loop play.
  virtual int GetKeys(std::string &keys, int maxLen, int timeout, char endKey);
  virtual int SetKeys(const char *keys);
  virtual int KeysLen();
  virtual void ClearKeys();

  // Links between lines. The base links nothing: LinkTo, ListenTo, UnlinkTo, UnlinkAll, LinkPeer,
  // StartRtp and EndRtp give 0, GetLinkList empties its lists and gives 0, UnlinkPeer clears
  // linkPeer and gives 0, OpenMediaChannel gives null.
  // value: any number the script gives, kept in the link list (GetLinkList's values).
  virtual int LinkTo(int destLine, int value);
  virtual int ListenTo(int destLine, int value);
  virtual int UnlinkTo(int destLine, int unusedValue);  // the script's value, ignored
  virtual int UnlinkAll();
  // The links in line order: line numbers, modes (0 talk, 1 listen) and values.
  virtual int GetLinkList(std::vector<int> &lines, std::vector<int> &modes,
                          std::vector<int> &values);
  virtual int LinkPeer(TagZsCall *peer);
  virtual int UnlinkPeer();
  virtual int StartRtp();
  virtual int EndRtp();
  // The call's audio as a media channel (media/AudioBridge.h), for a line of another type that
  // links to this one and carries the audio through its bridge. Null: no such line can link to
  // this call.
  virtual std::unique_ptr<MediaChannel> OpenMediaChannel();

  // Named-conference media (the rooms' registry is the non-virtual part above). Without it:
  // -1, with out values 0.
  virtual int ConfCreateRoom(int &sipFlag, int &session);
  virtual int ConfJoinRoom(int session, int sipFlag, int listen);
  virtual int ConfLeaveRoom(int session, int sipFlag);
  virtual int ConfCloseRoom(int session, int sipFlag);
  virtual int ConfStartRoomRecord(int session, int sipFlag, const char *file, int &handle);
  virtual int ConfStopRoomRecord(int session, int sipFlag, int handle);
  virtual int ConfStartLineRecord(int memberSession, const char *file, int &handle);
  virtual int ConfStopLineRecord(int handle);
  virtual int ConfStartRoomPlay(int session, int sipFlag, const char *file, int &handle);
  virtual int ConfCheckRoomPlay(int session, int sipFlag, int handle);
  virtual int ConfStopRoomPlay(int session, int sipFlag, int handle);

  // Fax. Without it: SetFaxLocalId does nothing, GetFaxResource gives 0 and 0, SendFax and
  // RecvFax give 0.
  virtual void SetFaxLocalId(const char *id);
  virtual void GetFaxResource(int &total, int &free);
  virtual int SendFax(const char *file);
  virtual int RecvFax(const char *file);

  // FSK messages: no line type of ZaDiz carries them. Send gives 0; Recv gives 0 with its
  // value 0 and its text empty. unusedArg3 is the script's third argument.
  virtual int SendFskMsg(int unusedArg1, const char *text, int unusedArg3);
  virtual int RecvFskMsg(int &value, std::string &text, int unusedArg3);

  // SIP. Without it: SipGetDestAddr and SipGetAccAddr give -1 (the port left as it is),
  // SipGetPeerMsg empties both texts, SipGetRtpCount gives 0 and 0; every other operation gives
  // 0.
  // The last final status the peer answered with: its code as a number, and code and reason as
  // texts of at most maxLen bytes.
  virtual int SipGetPeerMsg(std::string &code, std::string &reason, int maxLen);
  virtual int SipGetDestAddr(const char *key, std::string &addr);
  virtual int SipGetAccAddr(const char *user, const char *domain, std::string &addr, int &port);
  // Numbers starting with prefix are dialled to target; an empty target removes the route.
  virtual int SipSetDialRoute(const char *prefix, const char *target);
  virtual int SipGetRtpCount(int &sent, int &received);
  virtual int SipSetRtpAddr(const char *ip, int port, const char *codec);
  virtual int SipGetAccStat(const char *user);
  virtual int SipUnregisterSpecUser(const char *user);
  virtual int SetOnSipGetAccPwd(SipGetAccPwdFn fn);
  virtual int SetOnSipGetAccPwdIp(SipGetAccPwdIpFn fn);
  virtual int SetOnSipRegisterNotify(SipRegisterNotifyFn fn);

  // SIP requests left to the scripts, by request handle. Without them every operation gives 0
  // and leaves its out values as they are.
  // The next request: its handle (0 none), method, request URI, how many still wait, and the
  // sender's ip:port.
  virtual int SipProxyRecv(std::string &method, std::string &uri, int &waiting,
                           std::string &source);
  virtual int SipProxyGetField(int msg, const char *name, const char *def, std::string &value);
  virtual int SipProxyAddField(int msg, const char *name, const char *value, int pos);
  virtual int SipProxyRemoveField(int msg, const char *name);
  virtual int SipProxySend(int msg, const char *dest);
  virtual int SipProxySendEx(int msg, const char *dest, int flag);
  virtual int SipProxyDirAns(int msg, int code, const char *text);
  // Keep-alives to dest every interval seconds (a text; "0" stops them).
  virtual int SipProxySendKeepAlives(const char *dest, const char *interval);

  // Instant messages, by message handle. Without them every operation gives 0 and leaves its out
  // values as they are.
  virtual int ImSend(const char *to, int type, const char *body, int bodyLen);
  virtual int ImTest();  // how many messages wait
  virtual int ImRead(std::string &from, std::string &to, std::string &type, std::string &body);
  // The next message: its handle (0 none), its body and how many still wait.
  virtual int ImRecv(std::string &body, int &waiting);
  virtual int ImMsgGetField(int msg, const char *name, const char *def, std::string &value);
  virtual int ImMakeAns(int msg, int code, const char *reason, const char *type, const char *body,
                        const char *headers);
  virtual int ImMsgFree(int msg);
  // fields: to, from, type, body, headers, subject, name, proxy (ImMakeReq('s first eight
  // arguments); id is made when empty.
  virtual int ImMakeReq(const char *const fields[8], std::string &id);
  // File transfer: no line type carries it. Its other parameters mean nothing beyond the
  // script argument they come from or go to, which their names number (from 1).
  virtual int ImFileSend(const char *to, std::string &id, int &arg3, std::string &arg4, int &arg5,
                         std::string &arg6);
  virtual int ImFileRecv(const char *arg1, const char *text, int arg3, int &arg6, std::string &arg4,
                         std::string &arg5, std::string &arg7, int &arg8, std::string &arg9);
  virtual int ImFileCheck(int id, int &arg2, int &arg3);
  virtual int ImFileEnd(int id);
  virtual int ImFileProcAnswer(const char *id);
  ~TagZsCall() override;

protected:
  // Reuses the player or makes one, and opens file at startOffset with volume 1; on failure
  // the player is dropped. Returns the player's open result (-1 when there is no player).
  int OpenPlayer(const char *file, int startOffset);
  // Sleeps ms in steps of at most 50 ms; false as soon as the abort flag is raised.
  bool SleepUnlessAborted(int ms);
  // Shows the keys the line has collected in its grid row (the Keys cell).
  void ShowKeys(std::string_view keys) const;

private:
  void PauseLoopBookkeeping();
  void WriteLineLog(bool always, const char *fmt, va_list ap);
  void LineLogFormat(bool always, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
};
