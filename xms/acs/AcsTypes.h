#pragma once
// Records and numeric values of the board client library. The numbers are the ones the board
// server reports and that the driver compares against; the record layouts are ours (see
// docs/board-protocol.md for how they travel).
#include <cstddef>
#include <cstdint>

// ---- event types ----
enum : int32_t {
  ACS_EVT_OPEN_STREAM = 0x10001,
  ACS_EVT_QUERY_DEVICE = 0x10002,
  ACS_EVT_QUERY_DEVICE_END = 0x10003,
  ACS_EVT_OPEN_DEVICE = 0x10004,
  ACS_EVT_CLOSE_DEVICE = 0x10005,
  ACS_EVT_RESET_DEVICE = 0x10006,
  ACS_EVT_DEVICESTATE = 0x10007,
  ACS_EVT_SETDEV_GROUP = 0x10008,
  ACS_EVT_SETPARAM = 0x10009,
  ACS_EVT_GETPARAM = 0x1000A,
  ACS_EVT_QUERY_ONE_DSP_START = 0x1000B,
  ACS_EVT_QUERY_ONE_DSP_END = 0x1000C,
  ACS_EVT_QUERY_REMOVE_ONE_DSP_START = 0x1000D,
  ACS_EVT_QUERY_REMOVE_ONE_DSP_END = 0x1000E,
  ACS_EVT_CALLOUT = 0x20001,
  ACS_EVT_CALLIN = 0x20002,
  ACS_EVT_ALERTCALL = 0x20003,
  ACS_EVT_ANSWERCALL = 0x20004,
  ACS_EVT_LINKDEVICE = 0x20005,
  ACS_EVT_UNLINKDEVICE = 0x20006,
  ACS_EVT_CLEARCALL = 0x20007,
  ACS_EVT_ANALOG_INTERFACE = 0x20008,
  ACS_EVT_CAS_MFC_START = 0x20009,
  ACS_EVT_CAS_MFC_END = 0x2000A,
  ACS_EVT_SENDSIGMSG = 0x2000B,
  ACS_EVT_3G324M = 0x2000D,
  ACS_EVT_SS7RAWFRAME = 0x20020,
  ACS_EVT_SS7SENDRAWFRAME = 0x20021,
  ACS_EVT_JOINTOCONF = 0x30001,
  ACS_EVT_LEAVEFROMCONF = 0x30002,
  ACS_EVT_CLEARCONF = 0x30003,
  ACS_EVT_PLAY = 0x50001,
  ACS_EVT_INITINDEX = 0x50002,
  ACS_EVT_BUILDINDEX = 0x50003,
  ACS_EVT_CONTROLPLAY = 0x50004,
  ACS_EVT_RECORD = 0x50005,
  ACS_EVT_CONTROLRECORD = 0x50006,
  ACS_EVT_3GPP_PLAY = 0x50009,
  ACS_EVT_3GPP_CONTROLPLAY = 0x5000A,
  ACS_EVT_3GPP_RECORD = 0x5000B,
  ACS_EVT_3GPP_CONTROLRECORD = 0x5000C,
  ACS_EVT_SENDFAX = 0x60001,
  ACS_EVT_RECVFAX = 0x60002,
  ACS_EVT_SENDIODATA = 0x70001,
  ACS_EVT_RECVIODATA = 0x70002,
  ACS_EVT_MODMONITOR = 0x80001,
  ACS_EVT_DEV_TIMER = 0x80002,
  ACS_EVT_UNIFAILURE = 0x90001,
  // Made by the client library, never sent by a server: the stream to the server has ended
  // (connection lost, ERROR from the server, malformed input). The last event of a stream.
  ACS_EVT_STREAM_BROKEN = 0xA0001,
};

// ---- device kinds ----
enum : int16_t {
  ACS_KIND_VOICE = 2,
  ACS_KIND_FAX = 3,
  ACS_KIND_DIGITAL_PORT = 4,
  ACS_KIND_INTERFACE_CH = 5,
  ACS_KIND_DSS1_LINK = 6,
  ACS_KIND_SS7_LINK = 7,
  ACS_KIND_BOARD = 8,
  ACS_KIND_CTBUS_TS = 9,
  ACS_KIND_VOIP = 10,
  ACS_KIND_CONFERENCE = 12,
  ACS_KIND_VIDEO = 13,
  ACS_KIND_CTX = 16,
  ACS_KIND_RTPX = 17,
  ACS_KIND_VIDEOCONF = 31,
};

// ---- sub-types: voice devices ----
enum : int16_t {
  ACS_VOC_SUB_VOC = 0,
  ACS_VOC_SUB_324 = 1,
  ACS_VOC_SUB_RAW = 2
};

// ---- sub-types: interface channels ----
enum : int16_t {
  ACS_CH_BASE = 0,
  ACS_CH_TRUNK = 1,
  ACS_CH_USER = 2,
  ACS_CH_HIZ = 3,
  ACS_CH_EMPTY = 4,
  ACS_CH_PCM = 5,
  ACS_CH_CAS = 6,
  ACS_CH_DSS1 = 7,
  ACS_CH_SS7_TUP = 8,
  ACS_CH_SS7_ISUP = 9,
  ACS_CH_VOC2W = 10,
  ACS_CH_VOC4W = 11,
  ACS_CH_EM = 12,
  ACS_CH_MAG = 13,
  ACS_CH_DCH = 14,
  ACS_CH_BCH = 15,
  ACS_CH_UNUSABLE = 16,
  ACS_CH_HIZ_CAS = 17,
  ACS_CH_HIZ_PRI = 18,
  ACS_CH_HIZ_SS7 = 19,
  ACS_CH_HIZ_PRI_LINK = 20,
  ACS_CH_HIZ_SS7_64K_LINK = 21,
  ACS_CH_HIZ_SS7_2M_LINK = 22,
  ACS_CH_SS7_LINK = 23,
  ACS_CH_LINESIDE = 24,
  ACS_CH_REC = 25,
  ACS_CH_HIZ_HDLC_N64K_LINK = 26,
  ACS_CH_DIGITAL_REC = 32,
};

// ---- call-control device states ----
enum : int32_t {
  ACS_STATE_FREE = 1,
  ACS_STATE_LOCAL_BLOCK = 2,
  ACS_STATE_REMOTE_BLOCK = 3,
  ACS_STATE_BLOCK = 4,
  ACS_STATE_UNAVAILABLE = 5,
  ACS_STATE_CALLOUT = 6,
  ACS_STATE_CALLIN = 7,
  ACS_STATE_ALERTING = 8,
  ACS_STATE_CONNECT = 9,
  ACS_STATE_DISCONNECT = 10,
  ACS_STATE_WAIT_FREE = 11,
};

// ---- parameter types (set / get device parameter) ----
enum : uint16_t {
  ACS_PARAM_CAS_RULE = 0,        // CAS register rule record, 296 bytes
  ACS_PARAM_ISUP_CALL = 2,       // ISUP signalling parameter
  ACS_PARAM_VOIP_RTPCODEC = 5,   // VoIP RTP codec of the call
  ACS_PARAM_VOIP_MEDIA = 6,      // route a voice device into a VoIP channel, 8 bytes
  ACS_PARAM_CALLED_STATUS = 17,  // called party status (byte 1)
  ACS_PARAM_CAUSE = 18,          // clearing cause (byte 3)
  ACS_PARAM_USER_SERVICE = 29,   // user service information (byte 2 == 166: video)
  ACS_PARAM_ACCESS_TRANSPORT = 32,
  ACS_PARAM_H324_TCS = 48,    // H.324 terminal capability set of the session to start
  ACS_PARAM_H324_MEDIA = 49,  // H.324 media parameters: the four negotiated codec bytes
};
enum : uint8_t {
  ACS_USI_VIDEO = 166
};

// ---- IO data types (send / receive IO data) ----
enum : uint16_t {
  ACS_IO_DTMF = 1,
  ACS_IO_SIP_INFO = 2,
  ACS_IO_RTP_DTMF = 3,
  ACS_IO_RTP_TONE = 4,
  ACS_IO_FSK = 5,
  ACS_IO_VOIP_REGSTATE = 7,
  ACS_IO_VOIP_REGISTER = 8,
};
// SIP INFO payload: content type in the first 50 bytes, body in the rest.
enum : size_t {
  ACS_SIPINFO_CTYPE_LEN = 50,
  ACS_SIPINFO_SIZE = 850
};

// ---- H.324 session events (data type of ACS_EVT_3G324M) and controls ----
enum : uint16_t {
  ACS_324_EVT_STOP = 2,
  ACS_324_EVT_RESET = 3,
  ACS_324_EVT_UII = 4,
  ACS_324_EVT_SIG = 5,
  ACS_324_EVT_OLC = 6,
};
enum : uint16_t {
  ACS_324_CTRL_START = 1,
  ACS_324_CTRL_STOP = 2
};
// Data of a logical-channel event (ACS_324_EVT_OLC): direction, media, codec and the logical
// channel number (u16, little-endian).
enum : size_t {
  ACS_324_OLC_DIR = 0,    // 0 receive, 1 transmit
  ACS_324_OLC_MEDIA = 1,  // 0 audio, 1 video
  ACS_324_OLC_CODEC = 2,
  ACS_324_OLC_LCN = 3,
  ACS_324_OLC_SIZE = 5,
};
// Codecs of the H.324 and VoIP video paths; 255 = not negotiated yet.
enum : uint8_t {
  ACS_CODEC_G723 = 2,
  ACS_CODEC_AMR = 5,
  ACS_CODEC_H263 = 129,
  ACS_CODEC_MPEG4 = 131,
  ACS_CODEC_NONE = 255,
};
// Media types of the 3GP play and record requests.
enum : uint8_t {
  ACS_3GP_AUDIO = 5,
  ACS_3GP_PICTURE = 6,  // a still picture (.jpg, .bmp)
  ACS_3GP_AUDIO_VIDEO = 7,
};

// ---- record source kinds for the recording mixer ----
enum : uint8_t {
  ACS_MIXER_SRC_NONE = 0,
  ACS_MIXER_SRC_DEVICE = 1,
  ACS_MIXER_SRC_CONF = 3,
  ACS_MIXER_SRC_CHANNEL = 4
};

// ---- VoIP call protocols ----
enum : uint8_t {
  ACS_VOIP_H323 = 1,
  ACS_VOIP_SIP = 2
};

// ---- request results (negative = failure) ----
enum : int32_t {
  ACS_OK = 0,
  ACS_ERR_FAIL = -1,           // the server refused the request
  ACS_ERR_LOGIN = -2,          // user name or password refused
  ACS_ERR_NO_DEVICE = -3,      // no such device
  ACS_ERR_NOT_SUPPORTED = -4,  // request known but not carried out by this server
  ACS_ERR_STATE = -5,          // device not in a state that allows the request
  ACS_ERR_PROTOCOL = -6,       // malformed message
  ACS_ERR_CONNECT = -7,        // no connection to the server
  ACS_ERR_TIMEOUT = -8,        // no answer in time
  ACS_ERR_ARGUMENT = -9,       // bad argument on the client side
  ACS_ERR_VERSION = -10,       // protocol version not spoken by the server
};

// Device identifier: kind, sub-type, module (DSP), machine, channel, and identification fields
// that the server fills in when the device opens and that are passed back unchanged.
struct AcsDeviceId {
  int16_t m_s16DeviceMain = 0;
  int16_t m_s16DeviceSub = 0;
  int8_t m_s8ModuleID = 0;
  int8_t m_s8MachineID = 0;
  int16_t m_s16ChannelID = 0;
  int32_t m_s32Serial = 0;   // server's handle of the opened device
  int32_t m_s32Session = 0;  // server session that opened it
  int32_t m_s32Reserved = 0;
};
static_assert(sizeof(AcsDeviceId) == 20, "device identifier is 20 bytes");

struct AcsServerId {
  char m_s8ServerIp[100] = {};
  uint32_t m_u32ServerPort = 0;
  char m_s8UserName[100] = {};
  char m_s8UserPwd[100] = {};
};

enum : size_t {
  ACS_MAX_NUMBER = 32,         // calling / called number characters
  ACS_MAX_FILE = 259,          // file name characters
  ACS_MAX_EVT_DEVICES = 1024,  // devices in one QUERY_DEVICE event
  ACS_MAX_EVT_DATA = 4096,     // bytes of event data
  ACS_MAX_REQ_DATA = 4096,     // bytes of parameter / IO data in one request
};

// One event as the callback receives it. Which members an event type fills is listed in
// docs/board-protocol.md; the rest are zero.
struct AcsEvent {
  AcsDeviceId m_DeviceID;
  int32_t m_s32EventType = 0;
  int32_t m_s32State = 0;    // DEVICESTATE: new state; CALLOUT: 1 = success; LINKDEVICE: link state
  int32_t m_s32ErrCode = 0;  // CALLOUT, LINKDEVICE, UNIFAILURE: error code; PLAY, RECORD: end code
  int32_t m_s32Value = 0;    // CLEARCALL: clearing cause; SENDFAX/RECVFAX: pages
  uint16_t m_u16DataType = 0;  // GETPARAM: parameter type; RECVIODATA: IO type; 3G324M: data type
  uint8_t m_u8SubType = 0;     // 3G324M: stop reason (STOP) or user-input type (UII)
  uint8_t m_u8MediaType = 0;   // 3GPP play/record: media type
  char m_szCalling[ACS_MAX_NUMBER + 1] = {};
  char m_szCalled[ACS_MAX_NUMBER + 1] = {};
  uint16_t m_u16DeviceCount = 0;  // QUERY_DEVICE
  uint16_t m_u16DataSize = 0;
  AcsDeviceId m_Devices[ACS_MAX_EVT_DEVICES];
  uint8_t m_u8Data[ACS_MAX_EVT_DATA];
};

// Request records.
struct AcsPlayProperty {
  char m_s8PlayContent[ACS_MAX_FILE + 1] = {};
  uint32_t m_u32MaxTime = 0;  // 0 = whole file
  uint32_t m_u32StartPos = 0;
  uint16_t m_u16StopKeys = 0;
};
struct AcsMixerSource {
  uint8_t m_u8SrcKind = 0;  // ACS_MIXER_SRC_*
  uint16_t m_u16Channel = 0;
};
struct AcsRecordProperty {
  char m_s8FileName[ACS_MAX_FILE + 1] = {};
  uint32_t m_u32MaxTime = 0;  // in 10 ms units
  uint8_t m_u8Append = 0;
  uint8_t m_u8MixerEnable = 0;
  AcsMixerSource m_Src1;
  AcsMixerSource m_Src2;
};
struct AcsControl {
  uint32_t m_u32ControlType = 0;  // 0 = stop
  uint32_t m_u32Step = 0;
};
struct AcsConfParam {
  uint8_t m_u8Input = 0;   // option byte 1
  uint8_t m_u8Output = 0;  // option byte 2
};
struct AcsVoipCallData {
  uint16_t m_u16Size = 148;
  uint8_t m_u8Protocol = ACS_VOIP_SIP;
  char m_s8CallerUserId[40] = {};
  char m_s8CalleeAddr[20] = {};
  uint16_t m_u16CalleePort = 0;
  char m_s8CalleeUserId[40] = {};
  uint8_t m_u8MediaCapCount = 0;
  uint8_t m_u8MediaCaps[10] = {};
};
struct Acs3gpProperty {
  char m_s8FileName[ACS_MAX_FILE + 1] = {};
  uint8_t m_u8MediaType = 0;
  uint16_t m_u16Width = 0, m_u16Height = 0;
  uint8_t m_u8Codec = 0, m_u8Fps = 0;
  uint16_t m_u16Kbps = 0;
};

using AcsStreamHandle = struct AcsStream *;
using AcsEsrFunc = void (*)(const AcsEvent *event, void *param);
