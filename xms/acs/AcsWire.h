#pragma once
// Framing and field encoding shared by the board client library and the board server simulator.
// The layout is written down in docs/board-protocol.md.
#include "xms/acs/AcsTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadiz::acs {

constexpr uint32_t kMagic = 0x5053425Au;  // "ZBSP" little-endian
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 12;         // length u32, type u16, flags u16, sequence u32
constexpr uint32_t kMaxFrame = 64 * 1024;  // largest value of the length field
constexpr size_t kMaxText = 1024;          // longest text field

enum MsgType : uint16_t {
  // client -> server requests (each answered by MSG_REPLY with the same sequence)
  MSG_OPEN_STREAM = 0x0001,
  MSG_CLOSE_STREAM = 0x0002,
  MSG_GET_DEVICE_LIST = 0x0003,
  MSG_OPEN_DEVICE = 0x0010,
  MSG_CLOSE_DEVICE = 0x0011,
  MSG_RESET_DEVICE = 0x0012,
  MSG_GET_DEVICE_STATE = 0x0013,
  MSG_SET_PARAM = 0x0014,
  MSG_GET_PARAM = 0x0015,
  MSG_MAKE_CALLOUT = 0x0020,
  MSG_ALERT_CALL = 0x0021,
  MSG_ANSWER_CALL = 0x0022,
  MSG_CLEAR_CALL = 0x0023,
  MSG_LINK_DEVICE = 0x0024,
  MSG_UNLINK_DEVICE = 0x0025,
  MSG_JOIN_CONF = 0x0030,
  MSG_LEAVE_CONF = 0x0031,
  MSG_CLEAR_CONF = 0x0032,
  MSG_PLAY = 0x0040,
  MSG_STOP_PLAY = 0x0041,
  MSG_RECORD = 0x0042,
  MSG_STOP_RECORD = 0x0043,
  MSG_PLAY_3GP = 0x0044,
  MSG_STOP_PLAY_3GP = 0x0045,
  MSG_RECORD_3GP = 0x0046,
  MSG_STOP_RECORD_3GP = 0x0047,
  MSG_SEND_FAX = 0x0050,
  MSG_STOP_SEND_FAX = 0x0051,
  MSG_RECV_FAX = 0x0052,
  MSG_STOP_RECV_FAX = 0x0053,
  MSG_SEND_IO_DATA = 0x0060,
  MSG_CONTROL_324 = 0x0061,
  // server -> client
  MSG_REPLY = 0x8000,
  MSG_EVENT = 0x8001,
  MSG_ERROR = 0x8002,
};

const char *MsgName(uint16_t type);  // "OPEN_DEVICE"..., "?" when unknown

class Writer {
public:
  void U8(uint8_t v) { buf_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(std::string_view s);        // u16 length + bytes (cut at kMaxText)
  void Bytes(const void *p, size_t n);  // u16 length + bytes
  void Raw(const void *p, size_t n);
  void Device(const AcsDeviceId &d);  // 20 bytes
  std::vector<uint8_t> &Buffer() { return buf_; }

private:
  std::vector<uint8_t> buf_;
};

// Reads fields from one payload; any read past the end or over a limit sets the failed flag and
// yields zeros, so a decoder checks Ok() once at the end.
class Reader {
public:
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Text(size_t maxLen = kMaxText);
  // Copies a text into a fixed char array (NUL-terminated); longer than cap-1 fails.
  void TextInto(char *out, size_t cap);
  // Copies a byte field; longer than cap fails. Returns the length.
  size_t BytesInto(void *out, size_t cap);
  std::vector<uint8_t> Bytes(size_t maxLen);
  AcsDeviceId Device();
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && pos_ == n_; }
  void Fail() { ok_ = false; }

private:
  bool Need(size_t k);
  const uint8_t *p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct Frame {
  uint16_t type = 0;
  uint16_t flags = 0;
  uint32_t seq = 0;
  std::vector<uint8_t> payload;
};

// Builds a whole frame (header + payload).
std::vector<uint8_t> MakeFrame(uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload);

// Takes one complete frame off the front of an input buffer.
// Returns 1 and fills frame when one was taken, 0 when more bytes are needed, -1 when the
// header is malformed (length out of range, non-zero flags): the connection must be dropped.
int TakeFrame(std::vector<uint8_t> &input, Frame &frame);

// Event payload (MSG_EVENT).
void EncodeEvent(const AcsEvent &e, Writer &w);
// Decodes an event payload into e (zeroing it first). false on any malformation: truncated,
// over-long fields, trailing bytes.
bool DecodeEvent(const uint8_t *p, size_t n, AcsEvent &e);

// Record fields used by requests.
void PutPlay(Writer &w, const AcsPlayProperty &p);
bool GetPlay(Reader &r, AcsPlayProperty &p);
void PutRecord(Writer &w, const AcsRecordProperty &p);
bool GetRecord(Reader &r, AcsRecordProperty &p);
void PutControl(Writer &w, const AcsControl &c);
bool GetControl(Reader &r, AcsControl &c);
void PutVoip(Writer &w, const AcsVoipCallData &v);
bool GetVoip(Reader &r, AcsVoipCallData &v);
void Put3gp(Writer &w, const Acs3gpProperty &p);
bool Get3gp(Reader &r, Acs3gpProperty &p);

}  // namespace zadiz::acs
