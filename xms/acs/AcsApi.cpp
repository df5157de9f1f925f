/*
 * Client side of the board protocol over one TCP connection. XMS_acsOpenStream connects, sends a
 * login frame and reads its reply on the calling thread. It then starts two threads per stream.
 * The reader thread splits incoming bytes into frames; it hands reply results to waiting requests
 * through replies and replyCv, and queues event payloads for the dispatcher thread, which decodes
 * them and runs the registered callback one at a time. Each request is a frame tagged with a fresh
 * sequence number and a blocking wait for the matching reply. XMS_acsShutdownStream stops both
 * threads in order, and XMS_acsCloseStream also frees the handle.
 */
#include "xms/acs/AcsApi.h"

#include "xms/acs/AcsWire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zadiz::acs;

namespace {
// Both waits are in milliseconds; the connect timeout applies to each resolved address.
constexpr int kReplyTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAbortPollMs = 100;
// Atomic so another thread may install or remove the hook while an open is waiting.
std::atomic<bool (*)()> openAbort{nullptr};

bool OpenAborted() {
  bool (*fn)() = openAbort.load();
  return fn && fn();
}

// poll() in short rounds so that an abort request is seen; 1 ready, 0 timed out or aborted.
int PollAbortable(pollfd &p, int timeoutMs) {
  // With a 5000 ms timeout this polls in up to 50 rounds of 100 ms; with 30 ms left the last poll
  // waits 30. A poll error other than EINTR is returned as is, and callers only treat 1 as ready.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (OpenAborted()) return 0;
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return 0;
    int r = poll(&p, 1, left < kAbortPollMs ? left : kAbortPollMs);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) return r;
  }
}
}  // namespace

// The object behind an AcsStreamHandle. It owns the socket and both threads, and stays alive until
// XMS_acsCloseStream deletes it.
struct AcsStream {
  int fd = -1;
  // Keeps frames sent by concurrent requests from interleaving on the socket.
  std::mutex writeLock;
  std::mutex lock;  // pending replies, event queue, callback registration
  std::condition_variable replyCv;
  std::condition_variable eventCv;
  std::map<uint32_t, int32_t> replies;  // seq -> result of a request still waited for
  std::set<uint32_t> waiting;           // requests whose caller still waits
  // Starts at 1; sequence 0 is used only by the login frame.
  std::atomic<uint32_t> nextSeq{1};
  std::atomic<bool> broken{false};
  std::atomic<bool> closedByUs{false};  // set before XMS_acsCloseStream shuts the socket
  // Guarded by lock; once set, the dispatcher exits without delivering what is still queued.
  bool stopping = false;
  // Raw event payloads in arrival order; an empty one is the end-of-stream marker.
  std::deque<std::vector<uint8_t>> events;
  AcsEsrFunc esr = nullptr;
  void *esrParam = nullptr;
  std::thread reader;
  std::thread dispatcher;
  // Lets shutdown and close refuse to run from inside the callback.
  std::thread::id dispatcherId;

  // Loops because send may take only part of the frame. MSG_NOSIGNAL turns a closed peer into an
  // error instead of SIGPIPE. Any failure marks the stream broken, so later requests fail at once.
  bool SendFrame(uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> frame = MakeFrame(type, seq, payload);
    std::lock_guard<std::mutex> g(writeLock);
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t k = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        broken = true;
        return false;
      }
      off += size_t(k);
    }
    return true;
  }

  // Returns the server's result for this request. It is ACS_ERR_CONNECT if the frame could not be
  // sent or the stream broke before the reply, and ACS_ERR_TIMEOUT if neither happened within
  // timeoutMs. A reply already stored wins over a break.
  int32_t Request(uint16_t type, Writer &w, int timeoutMs = kReplyTimeoutMs) {
    if (broken) return ACS_ERR_CONNECT;
    uint32_t seq = nextSeq.fetch_add(1);
    {
      std::lock_guard<std::mutex> g(lock);
      // Registered before sending: a fast reply that arrived first would otherwise be dropped by
      // the reader.
      waiting.insert(seq);
    }
    bool sent = SendFrame(type, seq, w.Buffer());
    std::unique_lock<std::mutex> g(lock);
    bool got = sent && replyCv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                        [&] { return replies.count(seq) != 0 || broken.load(); });
    // A reply that comes after the caller gave up is dropped by the reader.
    waiting.erase(seq);
    if (!sent) return ACS_ERR_CONNECT;
    auto it = replies.find(seq);
    if (it != replies.end()) {
      int32_t r = it->second;
      replies.erase(it);
      return r;
    }
    return got ? ACS_ERR_CONNECT : ACS_ERR_TIMEOUT;
  }

  // Bytes are accumulated in input because TCP may split a frame across reads or put several in
  // one. TakeFrame returns 1 per complete frame, a negative value for bad input, and otherwise
  // waits for more bytes.
  void ReaderLoop() {
    std::vector<uint8_t> input;
    uint8_t buf[16384];
    Frame f;
    for (;;) {
      ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      input.insert(input.end(), buf, buf + k);
      int t;
      bool bad = false;
      while ((t = TakeFrame(input, f)) == 1) {
        if (f.type == MSG_REPLY) {
          Reader r(f.payload.data(), f.payload.size());
          int32_t res = r.I32();
          // A reply must hold exactly one int32; extra bytes turn it into ACS_ERR_PROTOCOL.
          if (!r.AtEnd()) res = ACS_ERR_PROTOCOL;
          std::lock_guard<std::mutex> g(lock);
          // Stored only while the caller still waits, so late replies do not pile up in replies.
          if (waiting.count(f.seq)) {
            replies[f.seq] = res;
            replyCv.notify_all();
          }
        } else if (f.type == MSG_EVENT) {
          std::lock_guard<std::mutex> g(lock);
          events.push_back(std::move(f.payload));
          eventCv.notify_one();
        } else if (f.type == MSG_ERROR) {
          bad = true;
          break;
        }
        // Other types are ignored so that a newer server may add messages.
      }
      if (t < 0 || bad) break;
    }
    // Reached on EOF, a receive error, bad framing or MSG_ERROR. Waking replyCv makes every
    // pending request return ACS_ERR_CONNECT at once instead of timing out.
    std::lock_guard<std::mutex> g(lock);
    broken = true;
    replyCv.notify_all();
    // An empty payload never decodes as an event: it marks the end of the stream for the
    // dispatcher, queued after everything that arrived before the loss.
    if (!closedByUs) {
      events.emplace_back();
      eventCv.notify_one();
    }
  }

  void DispatchLoop() {
    // One AcsEvent is reused for every delivery and reset before each end marker.
    auto event = std::make_unique<AcsEvent>();
    for (;;) {
      std::vector<uint8_t> payload;
      AcsEsrFunc fn;
      void *param;
      {
        std::unique_lock<std::mutex> g(lock);
        eventCv.wait(g, [&] { return stopping || !events.empty(); });
        if (stopping) return;
        payload = std::move(events.front());
        events.pop_front();
        // The callback is copied under the lock and run outside it, so it may issue requests or
        // call XMS_acsSetESR without deadlocking.
        fn = esr;
        param = esrParam;
      }
      // Events arriving before a callback is registered, including the end marker, are dropped.
      if (!fn) continue;
      if (payload.empty()) {
        *event = AcsEvent{};
        event->m_DeviceID.m_s8ModuleID = -1;
        event->m_s32EventType = ACS_EVT_STREAM_BROKEN;
      } else if (!DecodeEvent(payload.data(), payload.size(), *event)) {
        // A payload that does not decode is skipped silently.
        continue;
      }
      try {
        fn(event.get(), param);
      } catch (...) {
        // The callback is a thread boundary: one bad event must not end the stream.
      }
    }
  }
};

namespace {

// Tries each resolved address in turn and returns the first connected socket, or -1. A null or
// empty host means 127.0.0.1. The connect is non-blocking so the wait can be bounded and aborted,
// and the previous flags are restored on success.
int ConnectTo(const char *host, uint32_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  char portText[16];
  snprintf(portText, sizeof portText, "%u", port);
  if (getaddrinfo(host && *host ? host : "127.0.0.1", portText, &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A socket is also writable after a failed connect, so SO_ERROR must confirm success.
      if (PollAbortable(p, kConnectTimeoutMs) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        rc = 0;
    }
    if (rc == 0) {
      fcntl(fd, F_SETFL, fl);
      int one = 1;
      // Disables Nagle's algorithm so small request frames go out without delay.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

// Reads exactly one frame with a deadline; used for the login reply before the threads exist.
bool ReadOneFrame(int fd, Frame &f, int timeoutMs) {
  std::vector<uint8_t> input;
  // One deadline covers all reads, so a reply arriving in pieces still has only timeoutMs in
  // total.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int t = TakeFrame(input, f);
    if (t == 1) return true;
    if (t < 0) return false;
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (PollAbortable(p, left) != 1) return false;
    uint8_t buf[512];
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) return false;
    input.insert(input.end(), buf, buf + k);
  }
}

// The payload is only the device id.
int32_t DevRequest(AcsStreamHandle h, uint16_t type, const AcsDeviceId *dev) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  return h->Request(type, w);
}

int32_t DevControl(AcsStreamHandle h, uint16_t type, const AcsDeviceId *dev,
                   const AcsControl *ctrl) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  // A null ctrl sends a default-constructed AcsControl.
  PutControl(w, ctrl ? *ctrl : AcsControl{});
  return h->Request(type, w);
}

}  // namespace

int32_t XMS_acsOpenStream(AcsStreamHandle *handle, const AcsServerId *server, uint8_t appId,
                          int32_t sendQueue, int32_t recvQueue, int32_t debug, void *) {
  // The handle is set to null first, so every failure leaves it null.
  if (!handle || !server) return ACS_ERR_ARGUMENT;
  *handle = nullptr;
  int fd = ConnectTo(server->m_s8ServerIp, server->m_u32ServerPort);
  if (fd < 0) return ACS_ERR_CONNECT;
  Writer w;
  w.U32(kMagic);
  w.U16(kVersion);
  // strnlen bounds the read to the field size, so a field filled to the end without a NUL is still
  // sent correctly.
  w.Text(std::string_view(server->m_s8UserName,
                          strnlen(server->m_s8UserName, sizeof server->m_s8UserName)));
  w.Text(std::string_view(server->m_s8UserPwd,
                          strnlen(server->m_s8UserPwd, sizeof server->m_s8UserPwd)));
  w.U8(appId);
  w.I32(sendQueue);
  w.I32(recvQueue);
  w.I32(debug);
  auto s = std::make_unique<AcsStream>();
  s->fd = fd;
  Frame f;
  // Until the threads start, the login reply is read here on the caller's thread.
  if (!s->SendFrame(MSG_OPEN_STREAM, 0, w.Buffer()) || !ReadOneFrame(fd, f, kReplyTimeoutMs)) {
    ::close(fd);
    return ACS_ERR_CONNECT;
  }
  Reader r(f.payload.data(), f.payload.size());
  int32_t res = r.I32();
  if (f.type == MSG_ERROR) {
    ::close(fd);
    // A server error that carries a negative code is passed through; anything else becomes
    // ACS_ERR_PROTOCOL.
    return r.Ok() && res < 0 ? res : ACS_ERR_PROTOCOL;
  }
  // Only a reply holding exactly one int32 with a value of 0 or more accepts the login.
  if (f.type != MSG_REPLY || !r.AtEnd()) res = ACS_ERR_PROTOCOL;
  if (res < 0) {
    ::close(fd);
    return res;
  }
  // The threads get a raw pointer because ownership passes to the caller's handle; they run until
  // XMS_acsShutdownStream joins them.
  AcsStream *raw = s.get();
  s->reader = std::thread([raw] { raw->ReaderLoop(); });
  s->dispatcher = std::thread([raw] { raw->DispatchLoop(); });
  // Set after the thread starts. No callback can run before the handle is returned, because esr is
  // still null.
  s->dispatcherId = s->dispatcher.get_id();
  *handle = s.release();
  return 0;
}

void XMS_acsSetOpenAbort(bool (*abort)()) { openAbort.store(abort); }

// closedByUs is set first, so the reader queues no end marker and no ACS_EVT_STREAM_BROKEN is
// delivered. shutdown() wakes the reader's blocked recv. The reader is joined before stopping is
// set, so nothing is queued after the dispatcher stops. The fd stays open and the handle valid; a
// second call finds nothing joinable and returns 0.
int32_t XMS_acsShutdownStream(AcsStreamHandle h) {
  if (!h) return ACS_ERR_ARGUMENT;
  if (std::this_thread::get_id() == h->dispatcherId) return ACS_ERR_STATE;  // would join itself
  h->closedByUs = true;
  ::shutdown(h->fd, SHUT_RDWR);
  if (h->reader.joinable()) h->reader.join();
  {
    std::lock_guard<std::mutex> g(h->lock);
    h->broken = true;
    h->stopping = true;
    h->eventCv.notify_all();
    h->replyCv.notify_all();
  }
  if (h->dispatcher.joinable()) h->dispatcher.join();
  return 0;
}

int32_t XMS_acsCloseStream(AcsStreamHandle h, void *) {
  if (!h) return ACS_ERR_ARGUMENT;
  if (std::this_thread::get_id() == h->dispatcherId) return ACS_ERR_STATE;  // would join itself
  h->closedByUs = true;
  // Tells the server with a 1 s wait and ignores the result; a broken stream skips this.
  if (!h->broken) {
    Writer w;
    h->Request(MSG_CLOSE_STREAM, w, 1000);
  }
  XMS_acsShutdownStream(h);
  ::close(h->fd);
  delete h;
  return 0;
}

int32_t XMS_acsSetESR(AcsStreamHandle h, AcsEsrFunc esr, void *param, int32_t) {
  if (!h || !esr) return ACS_ERR_ARGUMENT;
  std::lock_guard<std::mutex> g(h->lock);
  h->esr = esr;
  h->esrParam = param;
  // Registration is kept even on a broken stream, so a queued end marker still reaches the new
  // callback.
  return h->broken ? ACS_ERR_CONNECT : 0;
}

int32_t XMS_acsGetDeviceList(AcsStreamHandle h, void *) {
  if (!h) return ACS_ERR_ARGUMENT;
  Writer w;
  return h->Request(MSG_GET_DEVICE_LIST, w);
}

int32_t XMS_ctsOpenDevice(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_OPEN_DEVICE, dev);
}
int32_t XMS_ctsCloseDevice(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_CLOSE_DEVICE, dev);
}
int32_t XMS_ctsResetDevice(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_RESET_DEVICE, dev);
}
int32_t XMS_ctsGetDevState(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_GET_DEVICE_STATE, dev);
}
int32_t XMS_ctsAlertCall(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_ALERT_CALL, dev);
}
int32_t XMS_ctsAnswerCallIn(AcsStreamHandle h, const AcsDeviceId *dev, void *) {
  return DevRequest(h, MSG_ANSWER_CALL, dev);
}
int32_t XMS_ctsClearConf(AcsStreamHandle h, const AcsDeviceId *conf, void *) {
  return DevRequest(h, MSG_CLEAR_CONF, conf);
}
int32_t XMS_ctsStopSendFax(AcsStreamHandle h, const AcsDeviceId *fax, void *) {
  return DevRequest(h, MSG_STOP_SEND_FAX, fax);
}
int32_t XMS_ctsStopReceiveFax(AcsStreamHandle h, const AcsDeviceId *fax, void *) {
  return DevRequest(h, MSG_STOP_RECV_FAX, fax);
}

int32_t XMS_ctsMakeCallOut(AcsStreamHandle h, const AcsDeviceId *dev, const char *caller,
                           const char *callee, const AcsVoipCallData *voip) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  // Null numbers are sent as empty text; the flag byte tells the server whether VoIP data follows.
  w.Text(caller ? caller : "");
  w.Text(callee ? callee : "");
  w.U8(voip ? 1 : 0);
  if (voip) PutVoip(w, *voip);
  return h->Request(MSG_MAKE_CALLOUT, w);
}

int32_t XMS_ctsSetParam(AcsStreamHandle h, const AcsDeviceId *dev, uint16_t type, uint16_t size,
                        const void *data) {
  // size must not exceed ACS_MAX_REQ_DATA; data may be null only when size is 0.
  if (!h || !dev || (size && !data) || size > ACS_MAX_REQ_DATA) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  w.U16(type);
  w.Bytes(data, size);
  return h->Request(MSG_SET_PARAM, w);
}

// Only the device and type are sent; size and data are ignored.
int32_t XMS_ctsGetParam(AcsStreamHandle h, const AcsDeviceId *dev, uint16_t type, uint16_t,
                        const void *) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  w.U16(type);
  return h->Request(MSG_GET_PARAM, w);
}

static int32_t TwoDevices(AcsStreamHandle h, uint16_t type, const AcsDeviceId *a,
                          const AcsDeviceId *b) {
  if (!h || !a || !b) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*a);
  w.Device(*b);
  return h->Request(type, w);
}

int32_t XMS_ctsLinkDevice(AcsStreamHandle h, const AcsDeviceId *src, const AcsDeviceId *dst,
                          void *) {
  return TwoDevices(h, MSG_LINK_DEVICE, src, dst);
}
int32_t XMS_ctsUnlinkDevice(AcsStreamHandle h, const AcsDeviceId *src, const AcsDeviceId *dst,
                            void *) {
  return TwoDevices(h, MSG_UNLINK_DEVICE, src, dst);
}

int32_t XMS_ctsClearCall(AcsStreamHandle h, const AcsDeviceId *dev, int32_t cause, void *) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  w.I32(cause);
  return h->Request(MSG_CLEAR_CALL, w);
}

static int32_t ConfRequest(AcsStreamHandle h, uint16_t type, const AcsDeviceId *conf,
                           const AcsDeviceId *media, const AcsConfParam *param) {
  if (!h || !conf || !media) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*conf);
  w.Device(*media);
  // A null param sends a default-constructed AcsConfParam.
  AcsConfParam p = param ? *param : AcsConfParam{};
  w.U8(p.m_u8Input);
  w.U8(p.m_u8Output);
  return h->Request(type, w);
}

int32_t XMS_ctsJoinToConf(AcsStreamHandle h, const AcsDeviceId *conf, const AcsDeviceId *media,
                          const AcsConfParam *param, void *) {
  return ConfRequest(h, MSG_JOIN_CONF, conf, media, param);
}
int32_t XMS_ctsLeaveFromConf(AcsStreamHandle h, const AcsDeviceId *conf, const AcsDeviceId *media,
                             const AcsConfParam *param, void *) {
  return ConfRequest(h, MSG_LEAVE_CONF, conf, media, param);
}

int32_t XMS_ctsPlay(AcsStreamHandle h, const AcsDeviceId *voc, const AcsPlayProperty *prop,
                    void *) {
  if (!h || !voc || !prop) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*voc);
  PutPlay(w, *prop);
  return h->Request(MSG_PLAY, w);
}
int32_t XMS_ctsStopPlay(AcsStreamHandle h, const AcsDeviceId *voc, const AcsControl *ctrl, void *) {
  return DevControl(h, MSG_STOP_PLAY, voc, ctrl);
}
int32_t XMS_ctsRecord(AcsStreamHandle h, const AcsDeviceId *voc, const AcsRecordProperty *prop,
                      void *) {
  if (!h || !voc || !prop) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*voc);
  PutRecord(w, *prop);
  return h->Request(MSG_RECORD, w);
}
int32_t XMS_ctsStopRecord(AcsStreamHandle h, const AcsDeviceId *voc, const AcsControl *ctrl,
                          void *) {
  return DevControl(h, MSG_STOP_RECORD, voc, ctrl);
}

static int32_t Media3gp(AcsStreamHandle h, uint16_t type, const AcsDeviceId *dev,
                        const Acs3gpProperty *a, const Acs3gpProperty *v) {
  if (!h || !dev || !a || !v) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  // Audio properties are written before video.
  Put3gp(w, *a);
  Put3gp(w, *v);
  return h->Request(type, w);
}
int32_t XMS_ctsPlay3gp(AcsStreamHandle h, const AcsDeviceId *dev, const Acs3gpProperty *a,
                       const Acs3gpProperty *v) {
  return Media3gp(h, MSG_PLAY_3GP, dev, a, v);
}
int32_t XMS_ctsRecord3gp(AcsStreamHandle h, const AcsDeviceId *dev, const Acs3gpProperty *a,
                         const Acs3gpProperty *v) {
  return Media3gp(h, MSG_RECORD_3GP, dev, a, v);
}
int32_t XMS_ctsStopPlay3gp(AcsStreamHandle h, const AcsDeviceId *dev, const AcsControl *ctrl,
                           void *) {
  return DevControl(h, MSG_STOP_PLAY_3GP, dev, ctrl);
}
int32_t XMS_ctsStopRecord3gp(AcsStreamHandle h, const AcsDeviceId *dev, const AcsControl *ctrl,
                             void *) {
  return DevControl(h, MSG_STOP_RECORD_3GP, dev, ctrl);
}

static int32_t FaxRequest(AcsStreamHandle h, uint16_t type, const AcsDeviceId *fax,
                          const AcsDeviceId *voc, const char *file, const char *localId) {
  // file is required, and a null localId is sent as empty text.
  if (!h || !fax || !voc || !file) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*fax);
  w.Device(*voc);
  w.Text(file);
  w.Text(localId ? localId : "");
  return h->Request(type, w);
}
int32_t XMS_ctsSendFax(AcsStreamHandle h, const AcsDeviceId *fax, const AcsDeviceId *voc,
                       const char *file, const char *localId, void *) {
  return FaxRequest(h, MSG_SEND_FAX, fax, voc, file, localId);
}
int32_t XMS_ctsReceiveFax(AcsStreamHandle h, const AcsDeviceId *fax, const AcsDeviceId *voc,
                          const char *file, const char *localId, void *) {
  return FaxRequest(h, MSG_RECV_FAX, fax, voc, file, localId);
}

int32_t XMS_ctsSendIOData(AcsStreamHandle h, const AcsDeviceId *dev, uint16_t type, uint16_t size,
                          const void *data) {
  // Same limits as XMS_ctsSetParam.
  if (!h || !dev || (size && !data) || size > ACS_MAX_REQ_DATA) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  w.U16(type);
  w.Bytes(data, size);
  return h->Request(MSG_SEND_IO_DATA, w);
}

int32_t XMS_ctsControl324(AcsStreamHandle h, const AcsDeviceId *dev, uint16_t mode) {
  if (!h || !dev) return ACS_ERR_ARGUMENT;
  Writer w;
  w.Device(*dev);
  w.U16(mode);
  return h->Request(MSG_CONTROL_324, w);
}
