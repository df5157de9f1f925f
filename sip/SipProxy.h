#pragma once
// Script-driven handling of SIP requests the platform does not handle itself (SUBSCRIBE,
// PUBLISH, REFER outside a call, methods it does not know): once a SIP line's script asks for
// them, such requests wait in a bounded queue; the script takes one into a handle, reads and
// changes its header fields, and either forwards it (the far end's final answer goes back to
// the sender) or answers it directly. Also keep-alives sent to addresses the script names. The
// stack's objects live on the endpoint thread; scripts see copies under the desk's lock.
#include <cstdint>
#include <memory>
#include <string>

class SipEndpoint;
struct sip;

class SipProxyDesk {
public:
  static constexpr size_t kQueueMax = 64;
  static constexpr size_t kPerSourceMax = 16;
  static constexpr size_t kHeldPerLine = 16;
  static constexpr size_t kBodyMax = 16 * 1024;
  static constexpr int kAnswerWaitMs = 10000;  // a request nobody settles is answered then
  static constexpr int kSendWaitMs = 34000;    // longest wait for a forwarded request's answer
  static constexpr size_t kKeepAliveMax = 32;  // addresses kept alive at once

  explicit SipProxyDesk(SipEndpoint *ep);
  ~SipProxyDesk();
  SipProxyDesk(const SipProxyDesk &) = delete;
  SipProxyDesk &operator=(const SipProxyDesk &) = delete;

  // --- endpoint thread: listens last, after every part of the platform that answers requests
  int Open(struct sip *stack);
  void Close();

  // --- script threads; ch is the line's channel ---
  // Takes the next request into a handle (> 0); 0 when none waits; -2 when the line holds too
  // many. The first call lets requests queue at all. method, uri, source ("ip:port") and the
  // number still waiting are handed back.
  int Take(int ch, std::string &method, std::string &uri, int &remaining, std::string &source);
  // A field of a held request: a header by name, or Method, Uri, Source, Body; -1 bad handle,
  // -2 absent.
  int Field(int ch, int handle, const std::string &name, std::string &value);
  // Adds a header field: pos <= 0 before all fields, pos n after the first n, past the end at
  // the end. 0; -1 bad handle; -2 a name or value the request cannot carry.
  int AddField(int ch, int handle, const std::string &name, const std::string &value, int pos);
  // Removes every field of that name: how many went; -1 bad handle; -2 a field that makes the
  // request what it is (From, To, Call-ID, CSeq, Via, Content-Length, Max-Forwards).
  int RemoveField(int ch, int handle, const std::string &name);
  // Forwards a held request to dest ("host[:port]": the request URI stays; "sip:...": the new
  // request URI); the handle ends. wait: wait for the final answer and return its status
  // (2xx, or the negative status), else 0 at once. -1 bad handle, -2 bad dest, -3 no answer
  // or not sent, -4 the line stopped while waiting.
  template <typename Stop, typename Sleep>
  int Send(int ch, int handle, const std::string &dest, bool wait, Stop stop, Sleep sleep) {
    int token = 0;
    int r = Forward(ch, handle, dest, wait, token);
    if (r < 0 || !wait) return r;
    for (;;) {
      int s = Outcome(token);
      if (s != 0) return s;
      if (stop()) {
        Outcome(token, true);
        return -4;
      }
      sleep(20);
    }
  }
  // Answers a held request directly (code 200-699, text "" = the usual phrase); the handle ends.
  int DirectAnswer(int ch, int handle, int code, const std::string &text);
  // Sends keep-alives (an empty line pair over UDP) to dest ("host[:port]" or a SIP URI) every
  // interval seconds; interval 0 stops them. 0; -1 bad dest or interval; -2 too many addresses.
  int KeepAlive(const std::string &dest, const std::string &interval);
  // Frees the line's handles (its call object goes), answering what it did not settle.
  void ReleaseLine(int ch);

  struct Impl;

private:
  int Forward(int ch, int handle, const std::string &dest, bool wait, int &token);
  int Outcome(int token, bool drop = false);

  SipEndpoint *ep_;
  std::unique_ptr<Impl> impl_;
};
