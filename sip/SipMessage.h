#pragma once
// Instant messages on SIP lines: SIP MESSAGE requests received by the endpoint wait in bounded
// queues until a line's script takes them into a message handle, and scripts send MESSAGE
// requests and learn their outcome. The stack's objects (the request, its server transaction,
// the client requests) live on the endpoint thread only; script threads see copies of the
// fields, under the messenger's lock.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class SipEndpoint;
struct sip;
struct sip_msg;

// A received message as scripts read it.
struct SipImMessage {
  std::string method, requestUri, source;  // source: "ip:port"
  std::string from, fromUser, fromName, to, toUser;
  std::string contentType, callId, body;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

// What a script sends: a MESSAGE to `to` (a SIP URI or a number through the dial routes).
struct SipImRequest {
  std::string to;
  std::string fromUser;  // "" = SIP_USER, else "zadiz"
  std::string fromName;  // display name of From, "" = none
  std::string contentType = "text/plain;charset=UTF-8";
  std::string body;
  std::string headers;  // extra "Name: value" lines
  std::string subject;
  std::string proxy;   // "host[:port]": send there whatever the request URI says; "" = none
  std::string callId;  // "" = make one
};

// Results of the message operations, as the scripts see them.
enum : int {
  kImBadHandle = -1,    // unknown, freed, or another line's message handle
  kImBadArgument = -2,  // an argument the request or answer cannot carry
  kImAnswered = -3,     // the message was answered already
  kImNotSent = -4,      // the stack could not send it
};
// Sending: a 2xx status when the far end took the message; the negative status when it refused
// it (-404, -486, ...); these when there was no answer at all.
enum : int {
  kImNoRoute = -1,     // no route leads to the number, or the URI is not a SIP URI
  kImBadRequest = -2,  // type, header, identifier or body the request cannot carry
  kImNoAnswer = -3,    // no final answer in time, or the transport failed
  kImAborted = -4,     // the line is stopping
};

class SipMessenger {
public:
  // Limits that keep a flood from growing without bound.
  static constexpr size_t kQueueMax = 64;        // messages waiting in the shared queue
  static constexpr size_t kPerSourceMax = 16;    // of those, from one address
  static constexpr size_t kLineQueueMax = 16;    // messages waiting for one line
  static constexpr size_t kHeldPerLine = 16;     // handles one line holds at once
  static constexpr size_t kBodyMax = 16 * 1024;  // bytes of a body, either way
  static constexpr int kAnswerWaitMs = 10000;    // a message nobody answers is answered then
  static constexpr int kSendWaitMs = 32000;      // longest wait for the answer to our request

  explicit SipMessenger(SipEndpoint *ep);
  ~SipMessenger();
  SipMessenger(const SipMessenger &) = delete;
  SipMessenger &operator=(const SipMessenger &) = delete;

  // --- endpoint thread ---
  // Starts listening for MESSAGE requests on the stack (after the session listener).
  int Open(struct sip *stack);
  // Answers what waits, ends what is under way and lets go of the stack.
  void Close();

  // --- any script thread; ch is the line's channel on the SIP card ---
  // Messages waiting for the line: its own and the shared ones.
  int Waiting(int ch);
  // Takes the next message for the line into a handle (> 0): 0 when none waits, kImBadArgument
  // when the line holds too many handles. remaining: messages still waiting for the line.
  int Take(int ch, SipImMessage &copy, int &remaining);
  // A field of a held message (names in docs/sip-lines.md); kImBadHandle, -2 when absent.
  int Field(int ch, int handle, const std::string &name, std::string &value);
  // Answers a held message: code 200-699; reason "" = the usual phrase for the code.
  int Answer(int ch, int handle, int code, const std::string &reason,
             const std::string &contentType, const std::string &body, const std::string &headers);
  // Frees a held message; one nobody answered is answered 200 first (the script had it).
  int Free(int ch, int handle);
  // Frees every handle of the line (its call object goes).
  void ReleaseLine(int ch);

  // Sends req and waits for its final answer, polling stop (true: give up) every few ms with
  // sleep. Returns the status as above; the id the request used goes to callId.
  template <typename Stop, typename Sleep>
  int Send(const SipImRequest &req, std::string &callId, std::string &reason, Stop stop,
           Sleep sleep) {
    int id = Start(req, callId);
    if (id <= 0) return id == 0 ? kImNotSentStatus : id;
    for (;;) {
      int r = Outcome(id, reason);
      if (r != 0) return r;
      if (stop()) {
        Cancel(id);
        return kImAborted;
      }
      sleep(20);
    }
  }

  // Checks extra header lines given by a script: "Name: value" lines (CRLF or LF between
  // them) with token names, none of the fields the stack writes itself. Normalised to CRLF
  // lines in out.
  static bool CheckHeaderLines(const std::string &text, std::string &out);

  struct Held;
  struct Outgoing;
  struct Impl;

private:
  static constexpr int kImNotSentStatus = kImNoAnswer;
  int Start(const SipImRequest &req, std::string &callId);  // id > 0, or a negative result
  int Outcome(int id, std::string &reason);                 // 0 while under way
  void Cancel(int id);

  SipEndpoint *ep_;
  std::unique_ptr<Impl> impl_;
};

// Message field names: the sender's URI for "From", and so on; any other name is the first
// header of that name. Shared with the tests.
bool SipImFieldOf(const SipImMessage &m, const std::string &name, std::string &value);
