// Instant messages of a SIP line: the message operations of the call object on the SIP card's
// messenger. Sending waits for the far end's final answer like a dial waits for its outcome,
// and gives up when the line stops.
#include "runtime/RunCfg.h"
#include "sip/SipCall.h"
#include "sip/SipEndpoint.h"
#include "sip/SipMessage.h"

namespace {

// ImSend's type numbers; text is labelled with the scripts' code page.
std::string ContentTypeOf(int type) {
  // Type numbers 0 to 4 map to a content type; any other gives an empty string, so type 5 makes
  // ImSend return kImBadRequest before anything is sent.
  switch (type) {
    case 0: return "text/plain;charset=" + GetRunCfg().codePage;
    case 1: return "text/html;charset=" + GetRunCfg().codePage;
    case 2: return "application/json";
    case 3: return "application/xml";
    case 4: return "application/octet-stream";
    default: return {};
  }
}

// Null pointers from a script become empty strings, so no std::string is built from null.
std::string Text(const char *s) { return s ? s : ""; }

}  // namespace

int TagSipCall::ImSend(const char *to, int type, const char *body, int bodyLen) {
  SipImRequest req;
  req.to = Text(to);
  req.contentType = ContentTypeOf(type);
  if (req.contentType.empty()) {
    LineLogf("ImSend(%s): no content type %d", req.to.c_str(), type);
    return kImBadRequest;
  }
  // Copied by length, not up to a NUL, so an octet-stream body keeps zero bytes; a null body or
  // bodyLen <= 0 sends an empty body.
  if (body && bodyLen > 0) req.body.assign(body, size_t(bodyLen));
  req.fromUser = callerId;
  std::string id, reason;
  // Send blocks until the final answer; the first lambda stops it when the line aborts, the second
  // sleeps on the call's clock between polls. The message id it fills is not kept.
  int r = ep_->Messages().Send(
      req, id, reason, [this] { return GetAbort(); }, [this](int ms) { clock->Sleep(ms); });
  LineLogf("ImSend(%s, %d bytes): %d %s", req.to.c_str(), int(req.body.size()), r, reason.c_str());
  return r;
}

int TagSipCall::ImMakeReq(const char *const fields[8], std::string &id) {
  SipImRequest req;
  req.to = Text(fields[0]);
  // An empty or null sender falls back to callerId, an empty content type to type 0 text.
  req.fromUser = fields[1] && *fields[1] ? fields[1] : callerId;
  req.contentType = fields[2] && *fields[2] ? std::string(fields[2]) : ContentTypeOf(0);
  req.body = Text(fields[3]);
  req.headers = Text(fields[4]);
  req.subject = Text(fields[5]);
  req.fromName = Text(fields[6]);
  req.proxy = Text(fields[7]);
  // The caller's id goes in as the Call-ID, and Send writes the request's id back into the same
  // out-parameter.
  req.callId = id;
  std::string reason;
  int r = ep_->Messages().Send(
      req, id, reason, [this] { return GetAbort(); }, [this](int ms) { clock->Sleep(ms); });
  LineLogf("ImMakeReq(%s, %d bytes): %d %s", req.to.c_str(), int(req.body.size()), r,
           reason.c_str());
  return r;
}

int TagSipCall::ImTest() { return ep_->Messages().Waiting(channel); }

int TagSipCall::ImRecv(std::string &body, int &waiting) {
  SipImMessage m;
  // The handle stays held, so the script can read fields, answer and then call ImMsgFree.
  int h = ep_->Messages().Take(channel, m, waiting);
  if (h > 0) {
    body = m.body;
    LineLogf("ImRecv: message %d from %s", h, m.from.c_str());
  }
  return h;
}

int TagSipCall::ImRead(std::string &from, std::string &to, std::string &type, std::string &body) {
  SipImMessage m;
  int remaining = 0;
  SipMessenger &im = ep_->Messages();
  int h = im.Take(channel, m, remaining);
  if (h <= 0) return h;
  // Freed at once: m already holds its copy, and the result is 1 rather than a handle nobody could
  // free.
  im.Free(channel, h);
  from = m.from;
  to = m.to;
  type = m.contentType;
  body = m.body;
  LineLogf("ImRead: message from %s", m.from.c_str());
  return 1;
}

int TagSipCall::ImMsgGetField(int msg, const char *name, const char *def, std::string &value) {
  int r = ep_->Messages().Field(channel, msg, Text(name), value);
  // Only an unknown handle is logged; any negative result falls back to def.
  if (r == kImBadHandle) LineLogf("ImMsgGetField(%d): no such message", msg);
  if (r < 0) value = Text(def);
  return r;
}

int TagSipCall::ImMakeAns(int msg, int code, const char *reason, const char *type, const char *body,
                          const char *headers) {
  int r = ep_->Messages().Answer(channel, msg, code, Text(reason), Text(type), Text(body),
                                 Text(headers));
  LineLogf("ImMakeAns(%d, %d): %d", msg, code, r);
  return r;
}

int TagSipCall::ImMsgFree(int msg) {
  int r = ep_->Messages().Free(channel, msg);
  if (r < 0) LineLogf("ImMsgFree(%d): no such message", msg);
  return r;
}
