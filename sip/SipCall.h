#pragma once
// TagSipCall: the call object of a SIP line. Call control, keys and media go through the SIP
// card's endpoint; results and waits are those of a board line for the same operation, so a
// script moves between board and SIP lines unchanged. Play and loop play use the base call's
// player seam with a player that feeds the line's RTP stream.
#include <memory>
#include <string>
#include <vector>

#include "runtime/ZsCall.h"

class SipEndpoint;
struct SipLine;
class MediaChannel;

class TagSipCall : public TagZsCall {
public:
  TagSipCall(SipEndpoint *ep, int channel, int lineNo, TagZsCard *card);
  ~TagSipCall() override;

  int channel = 0;

  void ClearKeys() override;
  int OutCall(const char *number, int unused1, int unused2) override;
  int WaitRing(int rings) override;
  int IsRings(int rings) override;
  int SetCharge(int flag) override;
  int Answer(int flag) override;
  int IsRinging(std::string &caller, std::string &callee) override;
  int SipGetPeerMsg(std::string &code, std::string &reason, int maxLen) override;
  int Record(const char *file, int sec, int breakOn) override;
  int GetKeys(std::string &keys, int maxLen, int timeout, char endKey) override;
  int SetKeys(const char *keys) override;
  int KeysLen() override;
  void Hangup() override;
  int GetCallerId(std::string &number) override;
  int GetCalleeId(std::string &number) override;
  int LinkTo(int destLine, int value) override;
  int UnlinkTo(int destLine, int unusedValue) override;
  int UnlinkAll() override;
  std::unique_ptr<MediaChannel> OpenMediaChannel() override;
  int Dial(const char *number) override;
  int CheckDial() override;
  int GetHookState() override;
  int SipGetDestAddr(const char *key, std::string &addr) override;
  int SipGetAccAddr(const char *user, const char *domain, std::string &addr, int &port) override;
  int SipSetDialRoute(const char *prefix, const char *target) override;
  int SipGetRtpCount(int &sent, int &received) override;
  int SipSetRtpAddr(const char *ip, int port, const char *codec) override;
  int SipGetAccStat(const char *user) override;
  int SipUnregisterSpecUser(const char *user) override;

  // Instant messages as SIP MESSAGE (SipCallIm.cpp).
  int ImSend(const char *to, int type, const char *body, int bodyLen) override;
  int ImTest() override;
  int ImRead(std::string &from, std::string &to, std::string &type, std::string &body) override;
  int ImRecv(std::string &body, int &waiting) override;
  int ImMsgGetField(int msg, const char *name, const char *def, std::string &value) override;
  int ImMakeAns(int msg, int code, const char *reason, const char *type, const char *body,
                const char *headers) override;
  int ImMsgFree(int msg) override;
  int ImMakeReq(const char *const fields[8], std::string &id) override;

  // Requests handed to the script (SipCallProxy.cpp).
  int SipProxyRecv(std::string &method, std::string &uri, int &waiting,
                   std::string &source) override;
  int SipProxyGetField(int msg, const char *name, const char *def, std::string &value) override;
  int SipProxyAddField(int msg, const char *name, const char *value, int pos) override;
  int SipProxyRemoveField(int msg, const char *name) override;
  int SipProxySend(int msg, const char *dest) override;
  int SipProxySendEx(int msg, const char *dest, int flag) override;
  int SipProxyDirAns(int msg, int code, const char *text) override;
  int SipProxySendKeepAlives(const char *dest, const char *interval) override;

  // Recording beside the call, conference rooms and transfer (SipCallMedia.cpp).
  int PlayFile(const char *file, int breakOn, int unusedSoundCard) override;
  int StartRecord(const char *file, int sec) override;
  void StopPlay() override;
  int TransferTo(const char *number) override;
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

  SipLine &Line() const;
  SipEndpoint *Endpoint() const { return ep_; }

private:
  bool Talking() const;
  int AnswerCall();

  SipEndpoint *ep_;
  bool linking_ = false;
  bool unlinking_ = false;
};

// Reads a voice file (WAV of any supported encoding, or raw A-law) as 8 kHz samples: 0, -1
// when it cannot be read, -2 when it holds no sound.
int LoadSipVoice(const char *file, std::vector<int16_t> &pcm);

// The media channel a virtual line's audio bridge uses towards a SIP line: A-law in 40 ms
// buffers both ways, carried by the SIP line's RTP stream.
std::unique_ptr<MediaChannel> MakeSipMediaChannel(SipEndpoint *ep, int channel);
