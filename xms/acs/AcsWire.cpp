/*
 * Encodes and decodes the board protocol's frames and fields, all little-endian. Writer appends
 * fields to a growing byte vector, and MakeFrame puts a 12-byte header in front of a payload.
 * TakeFrame cuts complete frames off the front of a receive buffer. Reader walks one payload, and
 * its first failed read makes every later read yield zeros. The Put/Get and
 * EncodeEvent/DecodeEvent pairs must write and read fields in the same order, or the two sides
 * drift apart.
 */
#include "xms/acs/AcsWire.h"

#include <cstring>

namespace zadiz::acs {

// Diagnostic text for a frame type; unlisted values give "?".
const char *MsgName(uint16_t type) {
  switch (type) {
    case MSG_OPEN_STREAM: return "OPEN_STREAM";
    case MSG_CLOSE_STREAM: return "CLOSE_STREAM";
    case MSG_GET_DEVICE_LIST: return "GET_DEVICE_LIST";
    case MSG_OPEN_DEVICE: return "OPEN_DEVICE";
    case MSG_CLOSE_DEVICE: return "CLOSE_DEVICE";
    case MSG_RESET_DEVICE: return "RESET_DEVICE";
    case MSG_GET_DEVICE_STATE: return "GET_DEVICE_STATE";
    case MSG_SET_PARAM: return "SET_PARAM";
    case MSG_GET_PARAM: return "GET_PARAM";
    case MSG_MAKE_CALLOUT: return "MAKE_CALLOUT";
    case MSG_ALERT_CALL: return "ALERT_CALL";
    case MSG_ANSWER_CALL: return "ANSWER_CALL";
    case MSG_CLEAR_CALL: return "CLEAR_CALL";
    case MSG_LINK_DEVICE: return "LINK_DEVICE";
    case MSG_UNLINK_DEVICE: return "UNLINK_DEVICE";
    case MSG_JOIN_CONF: return "JOIN_CONF";
    case MSG_LEAVE_CONF: return "LEAVE_CONF";
    case MSG_CLEAR_CONF: return "CLEAR_CONF";
    case MSG_PLAY: return "PLAY";
    case MSG_STOP_PLAY: return "STOP_PLAY";
    case MSG_RECORD: return "RECORD";
    case MSG_STOP_RECORD: return "STOP_RECORD";
    case MSG_PLAY_3GP: return "PLAY_3GP";
    case MSG_STOP_PLAY_3GP: return "STOP_PLAY_3GP";
    case MSG_RECORD_3GP: return "RECORD_3GP";
    case MSG_STOP_RECORD_3GP: return "STOP_RECORD_3GP";
    case MSG_SEND_FAX: return "SEND_FAX";
    case MSG_STOP_SEND_FAX: return "STOP_SEND_FAX";
    case MSG_RECV_FAX: return "RECV_FAX";
    case MSG_STOP_RECV_FAX: return "STOP_RECV_FAX";
    case MSG_SEND_IO_DATA: return "SEND_IO_DATA";
    case MSG_CONTROL_324: return "CONTROL_324";
    case MSG_REPLY: return "REPLY";
    case MSG_EVENT: return "EVENT";
    case MSG_ERROR: return "ERROR";
    default: return "?";
  }
}

// Low byte first, e.g. 0x1234 is written as 34 12.
void Writer::U16(uint16_t v) {
  buf_.push_back(uint8_t(v));
  buf_.push_back(uint8_t(v >> 8));
}
void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
}
// Text longer than kMaxText (1024) bytes is silently cut before the length prefix is written.
void Writer::Text(std::string_view s) {
  if (s.size() > kMaxText) s = s.substr(0, kMaxText);
  Bytes(s.data(), s.size());
}
// The u16 prefix cannot hold more than 0xFFFF, so longer data is cut to 65535 bytes and the rest
// is dropped.
void Writer::Bytes(const void *p, size_t n) {
  if (n > 0xFFFF) n = 0xFFFF;
  U16(uint16_t(n));
  Raw(p, n);
}
void Writer::Raw(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  buf_.insert(buf_.end(), b, b + n);
}
// Field order and widths (2+2+1+1+2+4+4+4 = 20 bytes) must match Reader::Device.
void Writer::Device(const AcsDeviceId &d) {
  U16(uint16_t(d.m_s16DeviceMain));
  U16(uint16_t(d.m_s16DeviceSub));
  U8(uint8_t(d.m_s8ModuleID));
  U8(uint8_t(d.m_s8MachineID));
  U16(uint16_t(d.m_s16ChannelID));
  I32(d.m_s32Serial);
  I32(d.m_s32Session);
  I32(d.m_s32Reserved);
}

// Written as n_ - pos_ < k rather than pos_ + k > n_ so a huge k cannot wrap around. Failure is
// sticky: once ok_ is false, every later Need fails.
bool Reader::Need(size_t k) {
  if (!ok_ || n_ - pos_ < k) {
    ok_ = false;
    return false;
  }
  return true;
}
uint8_t Reader::U8() { return Need(1) ? p_[pos_++] : 0; }
uint16_t Reader::U16() {
  if (!Need(2)) return 0;
  uint16_t v = uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}
uint32_t Reader::U32() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}
// An over-long length marks failure before Need, so the bytes are not consumed and an empty string
// is returned.
std::string Reader::Text(size_t maxLen) {
  uint16_t n = U16();
  if (n > maxLen) ok_ = false;
  if (!Need(n)) return {};
  std::string s(reinterpret_cast<const char *>(p_ + pos_), n);
  pos_ += n;
  return s;
}
// out is emptied first, so it holds "" whenever the field fails. cap must be at least 1; e.g. with
// cap 33 a length of 33 fails because the NUL needs a 34th byte.
void Reader::TextInto(char *out, size_t cap) {
  uint16_t n = U16();
  out[0] = 0;
  if (size_t(n) + 1 > cap) ok_ = false;
  if (!Need(n)) return;
  std::memcpy(out, p_ + pos_, n);
  out[n] = 0;
  pos_ += n;
}
// Returns 0 on failure, which looks the same as an empty field, so callers check Ok().
size_t Reader::BytesInto(void *out, size_t cap) {
  uint16_t n = U16();
  if (n > cap) ok_ = false;
  if (!Need(n)) return 0;
  std::memcpy(out, p_ + pos_, n);
  pos_ += n;
  return n;
}
std::vector<uint8_t> Reader::Bytes(size_t maxLen) {
  uint16_t n = U16();
  if (n > maxLen) ok_ = false;
  if (!Need(n)) return {};
  std::vector<uint8_t> v(p_ + pos_, p_ + pos_ + n);
  pos_ += n;
  return v;
}
AcsDeviceId Reader::Device() {
  AcsDeviceId d;
  d.m_s16DeviceMain = int16_t(U16());
  d.m_s16DeviceSub = int16_t(U16());
  d.m_s8ModuleID = int8_t(U8());
  d.m_s8MachineID = int8_t(U8());
  d.m_s16ChannelID = int16_t(U16());
  d.m_s32Serial = I32();
  d.m_s32Session = I32();
  d.m_s32Reserved = I32();
  return d;
}

// The length field counts the bytes after itself, i.e. 8 header bytes plus the payload; a 10-byte
// payload gives length 18 and a 22-byte frame.
std::vector<uint8_t> MakeFrame(uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload) {
  Writer w;
  w.U32(uint32_t(kHeaderSize - 4 + payload.size()));
  w.U16(type);
  w.U16(0);
  w.U32(seq);
  w.Raw(payload.data(), payload.size());
  return std::move(w.Buffer());
}

// The buffer is left untouched when 0 or -1 is returned; only a complete frame is erased from it.
int TakeFrame(std::vector<uint8_t> &input, Frame &frame) {
  if (input.size() < 4) return 0;
  Reader h(input.data(), input.size());
  uint32_t len = h.U32();
  // The length must cover at least the 8 remaining header bytes and at most kMaxFrame. This is
  // checked before waiting for more data, so a bad length is rejected at once.
  if (len < kHeaderSize - 4 || len > kMaxFrame) return -1;
  // From here the buffer holds at least 12 bytes, since len >= 8, so the header reads below cannot
  // fail.
  if (input.size() < 4 + size_t(len)) return 0;
  frame.type = h.U16();
  frame.flags = h.U16();
  frame.seq = h.U32();
  if (frame.flags != 0) return -1;
  frame.payload.assign(input.begin() + kHeaderSize, input.begin() + 4 + len);
  input.erase(input.begin(), input.begin() + 4 + len);
  return 1;
}

// Field order must match DecodeEvent exactly. Counts above the array sizes are clamped so the
// loops never read past m_Devices or m_u8Data.
void EncodeEvent(const AcsEvent &e, Writer &w) {
  w.I32(e.m_s32EventType);
  w.Device(e.m_DeviceID);
  w.I32(e.m_s32State);
  w.I32(e.m_s32ErrCode);
  w.I32(e.m_s32Value);
  w.U16(e.m_u16DataType);
  w.U8(e.m_u8SubType);
  w.U8(e.m_u8MediaType);
  w.Text(std::string_view(e.m_szCalling, strnlen(e.m_szCalling, sizeof e.m_szCalling)));
  w.Text(std::string_view(e.m_szCalled, strnlen(e.m_szCalled, sizeof e.m_szCalled)));
  uint16_t count =
      e.m_u16DeviceCount > ACS_MAX_EVT_DEVICES ? uint16_t(ACS_MAX_EVT_DEVICES) : e.m_u16DeviceCount;
  w.U16(count);
  for (uint16_t i = 0; i < count; ++i) w.Device(e.m_Devices[i]);
  size_t size = e.m_u16DataSize > ACS_MAX_EVT_DATA ? size_t(ACS_MAX_EVT_DATA) : e.m_u16DataSize;
  w.Bytes(e.m_u8Data, size);
}

bool DecodeEvent(const uint8_t *p, size_t n, AcsEvent &e) {
  // Only the used part of the large arrays is cleared: the record is reused for every event.
  AcsEvent *ep = &e;
  // Zeroes every member before m_Devices, including the device count and data size, so stale
  // counts from the previous event cannot survive.
  std::memset(static_cast<void *>(ep), 0, offsetof(AcsEvent, m_Devices));
  Reader r(p, n);
  e.m_s32EventType = r.I32();
  e.m_DeviceID = r.Device();
  e.m_s32State = r.I32();
  e.m_s32ErrCode = r.I32();
  e.m_s32Value = r.I32();
  e.m_u16DataType = r.U16();
  e.m_u8SubType = r.U8();
  e.m_u8MediaType = r.U8();
  r.TextInto(e.m_szCalling, sizeof e.m_szCalling);
  r.TextInto(e.m_szCalled, sizeof e.m_szCalled);
  uint16_t count = r.U16();
  // Marking failure here makes the loop below stop before writing past m_Devices.
  if (count > ACS_MAX_EVT_DEVICES) r.Fail();
  for (uint16_t i = 0; r.Ok() && i < count; ++i) e.m_Devices[i] = r.Device();
  // After a failed read the devices read so far are not counted, so callers see 0.
  e.m_u16DeviceCount = r.Ok() ? count : 0;
  size_t size = r.BytesInto(e.m_u8Data, sizeof e.m_u8Data);
  e.m_u16DataSize = uint16_t(size);
  // AtEnd is false after any failed read as well as when trailing bytes remain. The counts are
  // zeroed, but the scalar fields may hold partly decoded values.
  if (!r.AtEnd()) {
    e.m_u16DeviceCount = 0;
    e.m_u16DataSize = 0;
    return false;
  }
  // Keeps reads of a short data field from seeing the previous event's bytes.
  if (size < sizeof e.m_u8Data) e.m_u8Data[size] = 0;
  return true;
}

// Each Put writes fields in exactly the order its Get reads them; the Get functions return only
// the Reader's sticky status.
void PutPlay(Writer &w, const AcsPlayProperty &p) {
  w.Text(std::string_view(p.m_s8PlayContent, strnlen(p.m_s8PlayContent, sizeof p.m_s8PlayContent)));
  w.U32(p.m_u32MaxTime);
  w.U32(p.m_u32StartPos);
  w.U16(p.m_u16StopKeys);
}
bool GetPlay(Reader &r, AcsPlayProperty &p) {
  r.TextInto(p.m_s8PlayContent, sizeof p.m_s8PlayContent);
  p.m_u32MaxTime = r.U32();
  p.m_u32StartPos = r.U32();
  p.m_u16StopKeys = r.U16();
  return r.Ok();
}
void PutRecord(Writer &w, const AcsRecordProperty &p) {
  w.Text(std::string_view(p.m_s8FileName, strnlen(p.m_s8FileName, sizeof p.m_s8FileName)));
  w.U32(p.m_u32MaxTime);
  w.U8(p.m_u8Append);
  w.U8(p.m_u8MixerEnable);
  w.U8(p.m_Src1.m_u8SrcKind);
  w.U16(p.m_Src1.m_u16Channel);
  w.U8(p.m_Src2.m_u8SrcKind);
  w.U16(p.m_Src2.m_u16Channel);
}
bool GetRecord(Reader &r, AcsRecordProperty &p) {
  r.TextInto(p.m_s8FileName, sizeof p.m_s8FileName);
  p.m_u32MaxTime = r.U32();
  p.m_u8Append = r.U8();
  p.m_u8MixerEnable = r.U8();
  p.m_Src1.m_u8SrcKind = r.U8();
  p.m_Src1.m_u16Channel = r.U16();
  p.m_Src2.m_u8SrcKind = r.U8();
  p.m_Src2.m_u16Channel = r.U16();
  return r.Ok();
}
void PutControl(Writer &w, const AcsControl &c) {
  w.U32(c.m_u32ControlType);
  w.U32(c.m_u32Step);
}
bool GetControl(Reader &r, AcsControl &c) {
  c.m_u32ControlType = r.U32();
  c.m_u32Step = r.U32();
  return r.Ok();
}
void PutVoip(Writer &w, const AcsVoipCallData &v) {
  w.U16(v.m_u16Size);
  w.U8(v.m_u8Protocol);
  w.Text(
      std::string_view(v.m_s8CallerUserId, strnlen(v.m_s8CallerUserId, sizeof v.m_s8CallerUserId)));
  w.Text(std::string_view(v.m_s8CalleeAddr, strnlen(v.m_s8CalleeAddr, sizeof v.m_s8CalleeAddr)));
  w.U16(v.m_u16CalleePort);
  w.Text(
      std::string_view(v.m_s8CalleeUserId, strnlen(v.m_s8CalleeUserId, sizeof v.m_s8CalleeUserId)));
  // Clamped to the 10-byte array, e.g. a count of 12 sends 10 bytes.
  size_t n =
      v.m_u8MediaCapCount > sizeof v.m_u8MediaCaps ? sizeof v.m_u8MediaCaps : v.m_u8MediaCapCount;
  w.Bytes(v.m_u8MediaCaps, n);
}
bool GetVoip(Reader &r, AcsVoipCallData &v) {
  v.m_u16Size = r.U16();
  v.m_u8Protocol = r.U8();
  r.TextInto(v.m_s8CallerUserId, sizeof v.m_s8CallerUserId);
  r.TextInto(v.m_s8CalleeAddr, sizeof v.m_s8CalleeAddr);
  v.m_u16CalleePort = r.U16();
  r.TextInto(v.m_s8CalleeUserId, sizeof v.m_s8CalleeUserId);
  // The count is rebuilt from the received field length, not sent separately; on failure it
  // becomes 0.
  v.m_u8MediaCapCount = uint8_t(r.BytesInto(v.m_u8MediaCaps, sizeof v.m_u8MediaCaps));
  return r.Ok();
}
void Put3gp(Writer &w, const Acs3gpProperty &p) {
  w.Text(std::string_view(p.m_s8FileName, strnlen(p.m_s8FileName, sizeof p.m_s8FileName)));
  w.U8(p.m_u8MediaType);
  w.U16(p.m_u16Width);
  w.U16(p.m_u16Height);
  w.U8(p.m_u8Codec);
  w.U8(p.m_u8Fps);
  w.U16(p.m_u16Kbps);
}
bool Get3gp(Reader &r, Acs3gpProperty &p) {
  r.TextInto(p.m_s8FileName, sizeof p.m_s8FileName);
  p.m_u8MediaType = r.U8();
  p.m_u16Width = r.U16();
  p.m_u16Height = r.U16();
  p.m_u8Codec = r.U8();
  p.m_u8Fps = r.U8();
  p.m_u16Kbps = r.U16();
  return r.Ok();
}

}  // namespace zadiz::acs
