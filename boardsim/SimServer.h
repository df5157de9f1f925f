#pragma once
// The board server simulator: serves the board protocol on TCP and a text control interface on a
// Unix socket, from one poll loop (all simulator state lives on that loop's thread).
#include "boardsim/SimConfig.h"
#include "xms/acs/AcsTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SimServer {
public:
  explicit SimServer(const SimConfig &cfg);
  ~SimServer();
  SimServer(const SimServer &) = delete;
  SimServer &operator=(const SimServer &) = delete;

  // Binds the board port (0 = any free port) and, when ctlPath is not empty, the control socket.
  bool Bind(const std::string &addr, int port, const std::string &ctlPath, std::string &error);
  int Port() const { return port_; }
  // Serves until Stop() or the control verb "quit".
  void Run();
  // Safe from any thread and from a signal handler.
  void Stop();
  // Media runs this many times faster than real time (tests use large factors).
  void SetSpeed(double factor) { speed_ = factor > 0 ? factor : 1.0; }

  // Runs one control command (the texts of the control socket) on the caller's thread; only for
  // use while Run() is not running. Returns the reply text.
  std::string ControlForTest(const std::string &line) { return Control(line); }

private:
  struct Dev {
    AcsDeviceId id;
    bool line = false;  // becomes a board line on the platform side
    int open = 0;       // 0 closed, 2 open
    int owner = 0;      // client that opened it
    bool failOpen = false;
    int32_t state = ACS_STATE_FREE;
    std::string calling, called;
    std::string answerMode = "answer";  // how an outgoing call is answered
    std::string farKeys;        // keys the far end has sent and that wait for a voice device
    std::string sentKeys;       // DTMF the platform has sent on this device
    bool sipInfoKeys = false;   // a VoIP far end sends its keys as SIP INFO
    bool outgoing = false;      // the current call was made by the platform
    bool video = false;         // the current call is a video call
    int calledStatus = 0;       // called party status reported for the current call
    int32_t lastCause = 0;      // clearing cause of the last call
    std::vector<size_t> links;  // devices this one sends its audio to (indices into devs_)
    std::string sayFile;        // what the far end says on this line (voice file)
    std::string farFax;         // the document the far end sends on this line (TIFF)
    uint32_t playGen = 0, recGen = 0, faxGen = 0, callGen = 0;  // a timer of an older run is void
    uint64_t answerAfterMs = 0;  // the far end rings this long before it answers
    bool playing = false, recording = false, faxing = false;
    std::string recFile;
    bool recAppend = false;
    uint64_t recStartMs = 0;
    uint64_t recMaxMs = 0;  // 0 = until stopped
    int32_t faxEvent = 0;   // SENDFAX or RECVFAX
    int faxPages = 0;
    std::string faxFile;             // where a fax receive writes the document
    std::vector<uint8_t> playAudio;  // what the running play sends, whole
    uint64_t playStartMs = 0;
    std::vector<std::pair<uint8_t, uint16_t>> recSources;  // mixer sources of the recording
    // What the far end of a line hears, kept whole and written to hearFile.
    std::string hearFile;
    std::vector<uint8_t> heard;
    std::vector<uint8_t> farFaxData;  // the document the far end sends (or was sent by its peer)
    int peer = -1;                    // a line whose far end is this line's far end (connect)
    int pendingRecvFax = -1;          // fax device waiting for the far end's document
    struct Member {
      size_t dev;
      bool talk = false, plays = false, hears = false;
    };
    std::vector<Member> members;  // conference devices: who is in the conference
    uint64_t callInMs = 0;        // when the far end's call was offered (0: answered or none)
    // The far end of a video call: the codecs it opens its logical channels with, how it
    // answers the H.324 handshake ("ok", "never", "reset": resets the first session of a call),
    // the 3GP file it sends to a recording, and what it was shown (3GP and picture files).
    uint8_t farAudioCodec = ACS_CODEC_AMR, farVideoCodec = ACS_CODEC_H263;
    std::string handshake = "ok";
    std::string farVideoFile;
    std::vector<std::string> shown;
    bool videoOut = false;  // a video user service was set for the next call out
    int h324Starts = 0;     // H.324 sessions started on this call
    // H.324 devices and 3GP media on them (or on a VoIP channel of a video call).
    bool h324On = false;
    bool playing3gp = false, recording3gp = false;
    uint32_t play3gpGen = 0, rec3gpGen = 0;
    uint8_t play3gpType = 0, rec3gpType = 0;
    std::string play3gpFile, rec3gpFile;
  };
  struct Req {
    uint16_t subType = 0;
    int32_t cause = 0;
    uint8_t opt1 = 0, opt2 = 0;  // conference options
    std::string caller, callee, file, localId;
    std::vector<uint8_t> data;
    AcsPlayProperty play;
    AcsRecordProperty rec;
    Acs3gpProperty media3gpAudio, media3gpVideo;
  };
  struct Timer {
    uint64_t due;
    size_t dev;
    int what;  // 1 play end, 2 record end, 3 fax end, 4 far end answers, 5 3GP play end
    uint32_t gen;
  };
  struct Client;
  struct CtlClient;
  struct CtlArgs;
  struct VerbRow;

  struct LoginFailures {
    int count = 0;
    uint64_t lastMs = 0;
  };

  // Connection layer: accepting, the login, timeouts and limits.
  void Accept();
  void AcceptCtl();
  void ShedAtDescriptorLimit(int fromFd);
  int ConnectionTimeoutMs() const;
  void ExpireConnections();
  // The first frame of a connection; false = protocol error (the client is told and dropped).
  bool Login(Client &c, uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload);
  bool ReadClient(Client &c);
  void WriteClient(Client &c);
  void DropClient(size_t index);
  // Handles one request frame; false = protocol error (the client is told and dropped).
  bool Handle(Client &c, uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload);
  void Reply(Client &c, uint32_t seq, int32_t result);
  void Error(Client &c, int32_t code, const std::string &text);
  void Send(Client &c, uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload);
  AcsEvent &NewEvent(int32_t type, const AcsDeviceId &dev);
  void SendEvent(Client &c);
  void SendEventToOwner(const Dev &d);
  void Discover(Client &c);
  void Act(Client &c, uint32_t seq, uint16_t type, Dev &d, Dev *d2, const Req &req);
  bool Media(Client &c, uint32_t seq, uint16_t type, Dev &d, Dev *d2, const Req &req);
  void StopPlay(Dev &d, int32_t endCode);
  void FinishRecord(Dev &d, int32_t endCode);
  void AddTimer(Dev &d, uint64_t simMs, int what, uint32_t gen);
  void RunTimers();
  int PollTimeoutMs();
  void SetState(Dev &d, int32_t state);
  void FarEndAnswers(Dev &d);
  void ClearCall(Dev &d, int32_t cause);
  void DeliverKeys(Dev &d);
  // H.324 sessions and 3GP media of video calls.
  bool Video(Client &c, uint32_t seq, uint16_t type, Dev &d, const Req &req);
  Dev *VideoLineOf(size_t h324);
  size_t H324Of(const Dev &line) const;  // the H.324 device in session for line, or SIZE_MAX
  void Send324(Dev &h324, uint16_t dataType, uint8_t subType, const std::vector<uint8_t> &data);
  void StartH324(Dev &h324, Dev &line);
  void End3gp(Dev &d, bool play, int32_t endCode);
  // Audio paths: what the far end of a line hears, from plays, direct links and conferences.
  void Hear(Dev &line, const std::vector<uint8_t> &audio);
  std::vector<size_t> LinesFeeding(size_t dev) const;
  std::vector<size_t> LinesHearing(size_t dev) const;
  void ConfHearers(const Dev &conf, size_t except, std::vector<size_t> &out) const;
  void FarEndSays(size_t line, const std::vector<uint8_t> &audio);
  void PlayHeard(size_t voc, const std::vector<uint8_t> &audio);
  void JoinConf(Dev &conf, size_t media, uint8_t in, uint8_t out);
  void DropMember(size_t media);
  std::vector<uint8_t> RecordedAudio(const Dev &rec) const;
  Dev *ModuleDev(int module, int16_t kind, int channel);
  Dev *FindDev(const AcsDeviceId &id);
  // Control verbs (SimControl.cpp): Control finds the verb's row and its device.
  Dev *ParseDevSpec(const std::string &text);
  std::string Control(const std::string &line);
  std::string CtlQuit(const CtlArgs &a, Dev *d);
  std::string CtlStatus(const CtlArgs &a, Dev *d);
  std::string CtlStats(const CtlArgs &a, Dev *d);
  std::string CtlFailOpen(const CtlArgs &a, Dev *d);
  std::string CtlCall(const CtlArgs &a, Dev *d);
  std::string CtlHangup(const CtlArgs &a, Dev *d);
  std::string CtlAnswer(const CtlArgs &a, Dev *d);
  std::string CtlKeys(const CtlArgs &a, Dev *d);
  std::string CtlFarEndFile(const CtlArgs &a, Dev *d);
  std::string CtlConnect(const CtlArgs &a, Dev *d);
  std::string CtlVideo(const CtlArgs &a, Dev *d);
  std::string CtlAnswerMode(const CtlArgs &a, Dev *d);
  void ReleaseDevices(int clientId);
  Client *ClientById(int id);

  std::vector<Dev> devs_;  // ordered: per DSP ascending, in discovery order
  std::vector<int> dspModules_;
  std::vector<size_t> lines_;  // indices into devs_ of line devices
  SimConfig cfg_;
  int listenFd_ = -1;
  int ctlFd_ = -1;
  std::string ctlPath_;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  int nextClientId_ = 1;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<CtlClient>> ctlClients_;
  std::unique_ptr<AcsEvent> evt_;
  double speed_ = 1.0;
  std::vector<Timer> timers_;
  // Figures for load runs (the "stats" verb).
  std::vector<uint32_t> answerMs_;
  uint64_t callsOffered_ = 0, playsWhole_ = 0, playsCut_ = 0;
  std::map<std::string, LoginFailures> failures_;  // by client address
  int spareFd_ = -1;  // given up to accept-and-close when out of descriptors
  bool fdLimitLogged_ = false;
};
