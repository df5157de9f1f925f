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

// Native SIP event callbacks handed to the call by the SetOnSip... registrations.
using SipGetAccPwdFn = int (*)(const char *account, std::string &out2, std::string &out3);
using SipGetAccPwdIpFn = int (*)(const char *account, std::string &out2, std::string &out3,
                                 std::string &out4);
using SipRegisterNotifyFn = int (*)(const char *a, const char *b, int c, int d);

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

  // --- virtual operations, in slot order ---
  virtual int ReLoopPlay();
  virtual void SetCallerId(const char *number);
  virtual void SetSubAddr(const char *a, const char *b);
  virtual void SetFirstCalleeId(const char *number, int value);
  virtual void OpenLine();
  virtual void CloseLine();
  virtual void ClearKeys();
  virtual int OutCall(const char *number, int a, int b);
  virtual int WaitRing(int n);
  virtual int IsRings(int n);
  virtual int SetCharge(int flag);
  virtual int Answer(int flag);
  virtual int IsRinging(std::string &caller, std::string &callee);
  virtual int SipGetPeerMsg(std::string &a, std::string &b, int size);
  virtual int Spare1();
  virtual int PlayFile(const char *file, int breakOn, int x);
  virtual int PlayVoice(const void *data, int a, int length, int b, int breakOn);
  virtual int StartLoopPlay(const char *file, int x);
  virtual int PcPlay(const char *file, int loop, int wait, int breakOn);
  virtual int IsPcPlayEnd();
  virtual int Record(const char *file, int sec, int breakOn);
  virtual int StartRecord(const char *file, int sec);
  virtual int GetKeys(std::string &keys, int maxLen, int timeout, char endKey);
  virtual void SetKeyTime(int sec);
  virtual int SetKeys(const char *keys);
  virtual int KeysLen();
  virtual void StopPlay();
  virtual void Hangup();
  virtual int Spare2();
  virtual int Spare3();
  virtual int GetCallerId(std::string &number);
  virtual int GetCalleeId(std::string &number);
  virtual int GetFirstCalleeId(std::string &number);
  virtual void SetFaxLocalId(const char *id);
  virtual void GetFaxResource(int &total, int &free);
  virtual int SendFax(const char *file);
  virtual int RecvFax(const char *file);
  virtual void Spare4();
  virtual int TxtSpeak(const char *text, int fromFile, int markup, int allowed);
  virtual int TxtSpeakToFile(const char *text, const char *file, int value, int flag);
  virtual void SetNobkringAns(int flag);
  virtual int GetNobkringAns();
  virtual void SetVolume(int value, int type);
  virtual void SetBusyPara(int a, int b, int c);
  virtual void SetRingbackPara(int a, int b, int c);
  virtual void SetSignalFreqPara(int a, int b, int c);
  virtual void EnableLineSpeaker(int on);
  virtual int LinkTo(int destLine, int mode);
  virtual int UnlinkTo(int destLine, int mode);
  virtual int UnlinkAll();
  virtual int ListenTo(int destLine, int mode);
  virtual int GetLinkList(std::vector<int> &a, std::vector<int> &b, std::vector<int> &c);
  virtual void SetBreak(int flag);
  virtual int Dial(const char *number);
  virtual int ImSend(const char *to, int type, const char *body, int bodyLen);
  virtual int ImTest();
  virtual int ImRead(std::string &a, std::string &b, std::string &c, std::string &d);
  virtual int ImRecv(std::string &text, int &n);
  virtual int ImMsgGetField(int msg, const char *name, const char *def, std::string &value);
  virtual int ImMakeAns(int msg, int code, const char *a, const char *b, const char *c,
                        const char *d);
  virtual int ImMsgFree(int msg);
  virtual int ImMakeReq(const char *const s[8], std::string &id);
  virtual int ImFileSend(const char *to, std::string &id, int &n, std::string &a, int &m,
                         std::string &b);
  virtual int ImFileRecv(const char *p, const char *text, int q, int &x, std::string &a,
                         std::string &b, std::string &c, int &y, std::string &d);
  virtual int ImFileCheck(int id, int &a, int &b);
  virtual int ImFileEnd(int id);
  virtual int ImFileProcAnswer(const char *id);
  virtual int CheckDial();
  virtual int MakeRing(const char *number);
  virtual int GetHookState();
  virtual int TransferTo(const char *number);
  virtual bool PollLine();
  virtual int LinkPeer(TagZsCall *peer);
  virtual int UnlinkPeer();
  virtual int StartRtp();
  virtual int EndRtp();
  virtual int GetCallType();
  virtual int SendFskMsg(int a, const char *text, int b);
  virtual int RecvFskMsg(int &a, std::string &text, int b);
  virtual int SipGetDestAddr(const char *key, std::string &addr);
  virtual int SipGetAccAddr(const char *user, const char *domain, std::string &addr, int &port);
  virtual int SipSetDialRoute(const char *a, const char *b);
  virtual int SipGetRtpCount(int &a, int &b);
  virtual int SetOnSipGetAccPwd(SipGetAccPwdFn fn);
  virtual int SetOnSipGetAccPwdIp(SipGetAccPwdIpFn fn);
  virtual int SetOnSipRegisterNotify(SipRegisterNotifyFn fn);
  // Named-conference media; no line type of ZaDiz has them: -1 with out values 0.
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
  virtual int SipProxyRecv(std::string &a, std::string &b, int &n, std::string &c);
  virtual int SipProxyGetField(int msg, const char *name, const char *def, std::string &value);
  virtual int SipProxyAddField(int msg, const char *name, const char *value, int pos);
  virtual int SipProxyRemoveField(int msg, const char *name);
  virtual int SipProxySend(int msg, const char *dest);
  virtual int SipProxySendEx(int msg, const char *dest, int flag);
  virtual int SipProxyDirAns(int msg, int code, const char *text);
  virtual int SipProxySendKeepAlives(const char *a, const char *b);
  virtual int SipUnregisterSpecUser(const char *user);
  virtual int SipSetRtpAddr(const char *ip, int port, const char *codec);
  virtual int SetSigPara(int type, int value);
  virtual int SetSigParaText(int type, const char *text);
  virtual int SipGetAccStat(const char *user);
  virtual bool IsMediaOk();
  virtual int GetChState();
  // The call's audio as a media channel (media/AudioBridge.h), for a line of another type that
  // links to this one and carries the audio through its bridge. Null (the base): no such line
  // can link to this call.
  virtual std::unique_ptr<MediaChannel> OpenMediaChannel();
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
