// The board event callback: logs every event and stores its result in the device records.
#include "xms/XmsContext.h"
#include "xms/XmsLogOut.h"
#include "xms/XmsMapString.h"
#include "xms/acs/AcsApi.h"

#include <cctype>
#include <cstring>
#include <string>

// The param given at registration is the context itself. The lock covers all of OnEvent, including
// an onStreamLost handler it runs.
void TagXmsContext::Esr(const AcsEvent *event, void *param) {
  auto *ctx = static_cast<TagXmsContext *>(param);
  std::lock_guard<std::mutex> g(ctx->dispatchLock);
  ctx->OnEvent(event);
}

// Looks up the event's device in the records; a miss is logged under the step's name and yields
// null, so the caller skips that step.
TagBaseDev *TagXmsContext::Need(const AcsEvent &e, const char *step) {
  TagBaseDev *d = pbx.FindDev(e.m_DeviceID);
  if (!d)
    XmsWriteLog("%s: devId '%s' Not found!", step,
                XMS_Map_String::GetDevText(e.m_DeviceID).c_str());
  return d;
}

namespace {

// The sixteen DTMF symbols: 0-9, *, # and A-D.
bool IsKey(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' ||
         (c >= 'A' && c <= 'D');
}

// Bounded copy of a text field inside event data.
std::string Field(const uint8_t *p, size_t n) {
  // Ends at the first NUL within n bytes, or at n when the field has no terminator.
  return std::string(reinterpret_cast<const char *>(p),
                     strnlen(reinterpret_cast<const char *>(p), n));
}

}  // namespace

// CAS register signalling: a voice device joins the channel for the register exchange and gets
// the rule record. Runs on the event thread, so it never waits for the link results (they come
// through this same thread).
void TagXmsContext::SpecialForCas(TagBaseDev &d, int32_t type) {
  // Only CAS channels take part; every other device ignores these events.
  if (d.devId.m_s16DeviceSub != ACS_CH_CAS) return;
  AcsStreamHandle h = stream.load();
  if (type == ACS_EVT_CAS_MFC_START) {
    if (!d.dspDev) {
      evtLog.Write("SendLinkVoc: dspDev==NULL.");
    } else if (TagBaseDev *v = d.dspDev->GetIdleDev(DEV_LIST_VOC)) {
      // Any voice device held from before is released before the idle one is stored. The two link
      // requests then join the two directions separately.
      d.ReleaseVoc();
      d.voc.store(v);
      d.linkResult.store(0);
      XMS_ctsLinkDevice(h, &d.devId, &v->devId, nullptr);
      XMS_ctsLinkDevice(h, &v->devId, &d.devId, nullptr);
      evtLog.Write("SendLinkVoc: end.");
    } else {
      evtLog.Write("SendLinkVoc: GetIdleDev==NULL.");
    }
    evtLog.Write("SpecialForCas: XMS_EVT_CAS_MFC_START: SendLinkVoc.");
    // d.voc is read back instead of v, so when no idle voice device was found a device still held
    // from before, if any, is used.
    if (TagBaseDev *v = d.voc.load()) {
      static_assert(sizeof(AcsDeviceId) == 20, "the rule record starts with a device identifier");
      // Only the first 20 bytes of the rule record are overwritten with the voice device's
      // identifier; the rest of casRule is sent as it stands.
      std::memcpy(casRule, &v->devId, sizeof(AcsDeviceId));
      XMS_ctsSetParam(h, &d.devId, ACS_PARAM_CAS_RULE, uint16_t(kCasRuleSize), casRule);
    } else {
      evtLog.Write("SpecialForCas: XMS_EVT_CAS_MFC_START: voc==NULL.");
    }
  } else if (type == ACS_EVT_CAS_MFC_END) {
    d.ReleaseVoc();
    evtLog.Write("SendlUnlinkVoc: end.");
    evtLog.Write("SpecialForCas: XMS_EVT_CAS_MFC_END.");
  } else if (type == ACS_EVT_CALLOUT) {
    evtLog.Write("SpecialForCas: XMS_EVT_CALLOUT.");
  }
}

// One event: logged, then handed to the step of its group. Every group stores results in the
// device records only; none waits.
void TagXmsContext::OnEvent(const AcsEvent *ev) {
  if (!ev) {
    XmsWriteLog("Evt NULL");
    return;
  }
  const AcsEvent &e = *ev;
  if (e.m_s32EventType == ACS_EVT_STREAM_BROKEN) {
    OnStreamBroken();
    return;
  }
  RecvLine(e);
  // While closing, only close-device events reach a step, so close results still arrive; every
  // other event is logged and dropped.
  if (IsClosing() && e.m_s32EventType != ACS_EVT_CLOSE_DEVICE) return;
  const int32_t type = e.m_s32EventType;
  // The device's fields change as one: its line sees all of this event or none of it.
  TagBaseDev *dev = pbx.FindDev(e.m_DeviceID);
  if (dev) dev->BeginEvent();
  // The upper 16 bits of the type pick the group: 1 device, 2 call (with 3G-324M split out), 7
  // media or received IO data, 9 failures. Any other group goes to the media step.
  switch (type >> 16) {
    case 1: OnDeviceEvent(e); break;
    case 2: type == ACS_EVT_3G324M ? On324Event(e) : OnCallEvent(e); break;
    case 7:
      if (type == ACS_EVT_RECVIODATA)
        OnIoData(e);
      else
        OnMediaEvent(e);
      break;
    case 9:
      // Only a failure naming a non-negative module marks that device's open as failed; other
      // failures are just logged.
      if (type == ACS_EVT_UNIFAILURE && e.m_DeviceID.m_s8ModuleID >= 0)
        if (TagBaseDev *d = Need(e, "SetOpenFail")) d->SetOpenFail();
      break;
    default: OnMediaEvent(e); break;
  }
  // Whatever the step changed, the line waiting on the device looks at it now.
  if (dev) {
    dev->EndEvent();
    // The wake follows EndEvent, so the woken line sees the whole update.
    dev->WakeLine();
  }
}

// The server is gone, and with it every call, play, record and link it was carrying: each device
// takes its failed results so that the waits on them end, calls go down through the disconnect
// path, and lines stay blocked until the devices open again.
void TagXmsContext::OnStreamBroken() {
  // A break seen while closing is ignored, so closing neither marks the stream lost nor fails the
  // devices.
  if (IsClosing()) return;
  streamLost.store(1);
  evtLog.Write("Stream to the board server lost.");
  // Walks the seven device lists of each DSP.
  for (TagDspDev *dsp : pbx.Dsps())
    for (TagDevList *l : {&dsp->trunks, &dsp->voips, &dsp->vocs, &dsp->h324s, &dsp->faxs,
                          &dsp->confs, &dsp->others})
      for (int32_t i = 0, n = l->Count(); i < n; ++i)
        if (TagBaseDev *d = l->At(i)) {
          d->SetStreamLost();
          d->WakeLine();
        }
  // Runs on the event thread, still holding dispatchLock.
  if (onStreamLost) onStreamLost();
}

void TagXmsContext::RecvLine(const AcsEvent &e) {
  evtLog.Writef("Recv Event: %s(0x%x), '%s'", XMS_Map_String::GetEventName(e.m_s32EventType),
                unsigned(e.m_s32EventType), XMS_Map_String::GetDevText(e.m_DeviceID).c_str());
}

namespace {
size_t DataSize(const AcsEvent &e) {
  // The reported size is capped at ACS_MAX_EVT_DATA so reads stay inside m_u8Data. ByteAt gives 0
  // past the data; for example, byte 3 of a 2-byte payload reads 0.
  return e.m_u16DataSize > ACS_MAX_EVT_DATA ? size_t(ACS_MAX_EVT_DATA) : e.m_u16DataSize;
}
int ByteAt(const AcsEvent &e, size_t i) { return i < DataSize(e) ? e.m_u8Data[i] : 0; }
}  // namespace

// Discovery, open and close, device states and parameters.
void TagXmsContext::OnDeviceEvent(const AcsEvent &e) {
  AcsStreamHandle h = stream.load();
  switch (e.m_s32EventType) {
    case ACS_EVT_QUERY_ONE_DSP_START:
      // Only admitted modules get a DSP record and devices. Later events from other modules then
      // fail Need and are only logged.
      if (cfg.AdmitsDsp(e.m_DeviceID.m_s8ModuleID)) pbx.CreateDsp(e.m_DeviceID.m_s8ModuleID);
      break;
    case ACS_EVT_QUERY_DEVICE:
      if (cfg.AdmitsDsp(e.m_DeviceID.m_s8ModuleID)) {
        // The reported device count is capped at the array's size.
        size_t n = e.m_u16DeviceCount > ACS_MAX_EVT_DEVICES ? size_t(ACS_MAX_EVT_DEVICES)
                                                            : e.m_u16DeviceCount;
        for (size_t i = 0; i < n; ++i) pbx.AddDev(e.m_Devices[i]);
      }
      break;
    case ACS_EVT_QUERY_DEVICE_END: discoveryDone.store(1); break;
    case ACS_EVT_OPEN_DEVICE:
      if (TagBaseDev *d = Need(e, "SetOpenOk")) {
        d->SetOpenOk(e.m_DeviceID);
        // Each opened device other than a board is reset and asked for its state, without waiting,
        // since this runs on the event thread.
        if (d->devId.m_s16DeviceMain != ACS_KIND_BOARD) {
          XMS_ctsResetDevice(h, &d->devId, nullptr);
          XMS_ctsGetDevState(h, &d->devId, nullptr);
        }
      }
      break;
    case ACS_EVT_CLOSE_DEVICE:
      if (TagBaseDev *d = Need(e, "SetClosed")) d->SetClosed();
      break;
    case ACS_EVT_DEVICESTATE:
      if (TagBaseDev *d = Need(e, "SetLineState")) d->SetLineState(e.m_s32State, IsClosing());
      break;
    case ACS_EVT_SETPARAM:
      // A parameter-set result is stored as link result 1 whatever its error code, the same as
      // link and unlink events.
      if (TagBaseDev *d = Need(e, "SetLinkRet")) d->SetLinkRet(1);
      break;
    case ACS_EVT_GETPARAM: OnGetParam(e); break;
    default: break;
  }
}

void TagXmsContext::OnGetParam(const AcsEvent &e) {
  // An empty answer stores nothing.
  if (DataSize(e) == 0) {
    if (e.m_u16DataType == ACS_PARAM_CALLED_STATUS) RecvLine(e);
    return;
  }
  switch (e.m_u16DataType) {
    case ACS_PARAM_CALLED_STATUS:
      if (TagBaseDev *d = Need(e, "SetRedirCode")) {
        // Called status is byte 1 of the data; a missing byte reads as 0.
        d->SetRedirCode(ByteAt(e, 1));
        evtLog.Writef("   CalledStat: %d", ByteAt(e, 1));
      }
      break;
    case ACS_PARAM_CAUSE:
      if (TagBaseDev *d = Need(e, "SetCasue")) {
        // The cause value is byte 3.
        d->SetCasue(ByteAt(e, 3));
        evtLog.Writef("   CauseValue: %d", ByteAt(e, 3));
      }
      break;
    case ACS_PARAM_USER_SERVICE:
      if (TagBaseDev *d = Need(e, "Set3gCall")) {
        // Byte 2 equal to ACS_USI_VIDEO marks a 3G video call; any other value marks it 2G.
        if (ByteAt(e, 2) == ACS_USI_VIDEO) {
          d->Set3gCall(1);
          evtLog.Write("   3G Calling");
        } else {
          d->Set3gCall(0);
          evtLog.Writef("   2G Calling: ui[2]=0x%02X", ByteAt(e, 2));
        }
      }
      break;
    case ACS_PARAM_VOIP_RTPCODEC:
      // The codec data is passed with its capped size.
      if (TagBaseDev *d = Need(e, "SetSipCodec")) d->SetSipCodec(e.m_u8Data, DataSize(e));
      break;
    default: break;
  }
}

// Call control: call out and in, links, clearing and CAS register signalling.
void TagXmsContext::OnCallEvent(const AcsEvent &e) {
  switch (e.m_s32EventType) {
    case ACS_EVT_CALLOUT: {
      // CAS channels see the callout first; for a callout SpecialForCas only logs.
      if (TagBaseDev *d = Need(e, "SpecialForCas")) SpecialForCas(*d, e.m_s32EventType);
      // State 1 is success and stores nothing here. Any other state fails the dial with -1 and
      // logs the event's error code.
      int x = e.m_s32State == 1 ? 1 : -1;
      int err = x == 1 ? 0 : e.m_s32ErrCode;
      evtLog.Writef("callout: x=%d, errCode=%d", x, err);
      if (x == -1)
        if (TagBaseDev *dd = Need(e, "SetDialRet")) dd->SetDialRet(-1);
      break;
    }
    case ACS_EVT_CALLIN:
      if (TagBaseDev *d = Need(e, "SetCallIn")) d->SetCallIn(e.m_szCalling, e.m_szCalled);
      break;
    case ACS_EVT_LINKDEVICE:
      evtLog.Writef("  linkState: %d, errCode=%d", e.m_s32State, e.m_s32ErrCode);
      if (TagBaseDev *d = Need(e, "SetLinkRet")) d->SetLinkRet(1);
      break;
    case ACS_EVT_UNLINKDEVICE:
      if (TagBaseDev *d = Need(e, "SetLinkRet")) d->SetLinkRet(1);
      break;
    case ACS_EVT_CLEARCALL:
      // The clear-call reason comes from m_s32Value and is stored as the cause.
      if (TagBaseDev *d = Need(e, "SetCasue")) d->SetCasue(e.m_s32Value);
      break;
    case ACS_EVT_CAS_MFC_START:
    case ACS_EVT_CAS_MFC_END:
      if (TagBaseDev *d = Need(e, "SpecialForCas")) SpecialForCas(*d, e.m_s32EventType);
      break;
    default: break;
  }
}

// The H.324 session of a 3G video call.
void TagXmsContext::On324Event(const AcsEvent &e) {
  // H.324 events are told apart by m_u16DataType, not by the event type.
  switch (e.m_u16DataType) {
    case ACS_324_EVT_STOP:
      evtLog.Write("XMS_324_EVT_TYPE_STOP");
      // Only stop subtype 2 reports -4 to the device; other stops are only logged.
      if (e.m_u8SubType == 2)
        if (TagBaseDev *d = Need(e, "SetRetForH324")) d->SetRetForH324(-4);
      break;
    case ACS_324_EVT_RESET:
      evtLog.Write("XMS_324_EVT_TYPE_RESET");
      if (TagBaseDev *d = Need(e, "SetRetForH324")) d->SetRetForH324(2);
      break;
    case ACS_324_EVT_UII:
      if (e.m_u8SubType == 1) {
        // Subtype 1 carries one H.245 key in byte 0. Subtype 2 carries UII text up to its first
        // NUL, passed whole as keys.
        char key[2] = {char(ByteAt(e, 0)), 0};
        evtLog.Writef("XMS_324_EVT_TYPE_UII: h245DTMF: [%s]", key);
        if (TagBaseDev *d = Need(e, "SetRecvDtmf")) d->SetRecvDtmf(key);
      } else if (e.m_u8SubType == 2) {
        std::string text = Field(e.m_u8Data, DataSize(e));
        evtLog.Writef("XMS_324_EVT_TYPE_UII: UII text: %s", text.c_str());
        if (TagBaseDev *d = Need(e, "SetRecvDtmf")) d->SetRecvDtmf(text.c_str());
      } else {
        evtLog.Write("XMS_324_EVT_TYPE_UII m_u8Type!=1 or 2.");
      }
      break;
    case ACS_324_EVT_SIG: evtLog.Write("H.245 signal data event"); break;
    case ACS_324_EVT_OLC:
      evtLog.Write("XMS_324_EVT_TYPE_OLC");
      if (TagBaseDev *d = Need(e, "SetH324Olc")) d->SetH324Olc(e.m_u8Data, DataSize(e));
      break;
    default: evtLog.Writef("p324EvtData->m_u8DataType=%d", e.m_u16DataType); break;
  }
}

// Conferences, play, record, 3GP media, fax and the end of sending IO data.
void TagXmsContext::OnMediaEvent(const AcsEvent &e) {
  switch (e.m_s32EventType) {
    case ACS_EVT_JOINTOCONF:
    case ACS_EVT_LEAVEFROMCONF:
    case ACS_EVT_CLEARCONF:
      // Join, leave and clear each report conference result 1, whatever their error code.
      if (TagBaseDev *d = Need(e, "SetConfRet")) d->SetConfRet(1);
      break;
    case ACS_EVT_PLAY:
      evtLog.Writef("XMS_EVT_PLAY: endCode=%d", e.m_s32ErrCode);
      // The end code is only logged; the device learns just that the play ended.
      if (TagBaseDev *d = Need(e, "SetPlayEnd")) d->SetPlayEnd();
      break;
    case ACS_EVT_RECORD:
      evtLog.Writef("XMS_EVT_RECORD: endCode=%d", e.m_s32ErrCode);
      if (TagBaseDev *d = Need(e, "SetRecordEnd")) d->SetRecordEnd();
      break;
    case ACS_EVT_3GPP_PLAY:
    case ACS_EVT_3GPP_RECORD: {
      bool play = e.m_s32EventType == ACS_EVT_3GPP_PLAY;
      // Media types 5 to 7 differ only in the log line; the play or record end is stored the same
      // way.
      if (e.m_u8MediaType >= 5 && e.m_u8MediaType <= 7)
        evtLog.Writef("mediaex play or rec evt %d %d(%d)", play ? 1 : 0, e.m_u8MediaType,
                      e.m_s32ErrCode);
      else
        evtLog.Writef("3gp play or rec evt %d(%d)", play ? 1 : 0, e.m_s32ErrCode);
      if (TagBaseDev *d = Need(e, play ? "SetPlayEnd" : "SetRecordEnd"))
        play ? d->SetPlayEnd() : d->SetRecordEnd();
      break;
    }
    case ACS_EVT_SENDFAX:
    case ACS_EVT_RECVFAX:
      // The fax result is taken from m_s32Value.
      if (TagBaseDev *d = Need(e, "SetFaxEnd")) d->SetFaxEnd(e.m_s32Value);
      break;
    case ACS_EVT_SENDIODATA:
      if (TagBaseDev *d = Need(e, "SetSendDataEnd")) d->SetSendDataEnd();
      break;
    default: break;
  }
}

// Data a device received: keys in their several forms, VoIP registrations.
void TagXmsContext::OnIoData(const AcsEvent &e) {
  const size_t dataSize = DataSize(e);
  const uint8_t *data = e.m_u8Data;
  // Empty IO data stores nothing; the RTP key case below reads data[0] on the strength of this.
  if (dataSize == 0) return;
  switch (e.m_u16DataType) {
    case ACS_IO_DTMF: {
      std::string keys;
      // Keys are taken up to the first byte that is not a DTMF symbol, so "12#" followed by a NUL
      // gives "12#".
      for (size_t i = 0; i < dataSize && IsKey(char(data[i])); ++i) keys += char(data[i]);
      evtLog.Writef("genDTMF: [%s]", keys.c_str());
      if (TagBaseDev *d = Need(e, "SetRecvDtmf")) d->SetRecvDtmf(keys.c_str());
      break;
    }
    case ACS_IO_SIP_INFO: {
      // The data is a content-type field of ACS_SIPINFO_CTYPE_LEN bytes followed by the body. Only
      // "application/dtmf" yields a key: the character after the body's first '='. For example,
      // "Signal=5\r\nDuration=160" gives '5'. Other types give '?', and a body ending at '=' gives
      // an empty key.
      std::string ctype =
          Field(data, dataSize < ACS_SIPINFO_CTYPE_LEN ? dataSize : ACS_SIPINFO_CTYPE_LEN);
      std::string body = dataSize > ACS_SIPINFO_CTYPE_LEN
                             ? Field(data + ACS_SIPINFO_CTYPE_LEN, dataSize - ACS_SIPINFO_CTYPE_LEN)
                             : std::string();
      char key[2] = {'?', 0};
      if (ctype == "application/dtmf") {
        size_t eq = body.find('=');
        key[0] = eq != std::string::npos && eq + 1 < body.size() ? body[eq + 1] : 0;
      }
      evtLog.Writef("sipinfoDTMF: [%s]", key);
      if (TagBaseDev *d = Need(e, "SetRecvDtmf")) d->SetRecvDtmf(key);
      break;
    }
    case ACS_IO_RTP_DTMF: {
      // The key is data[0] as received.
      char key[2] = {char(data[0]), 0};
      evtLog.Writef("rtpDTMF: [%s]", key);
      if (TagBaseDev *d = Need(e, "SetRecvDtmf")) d->SetRecvDtmf(key);
      break;
    }
    case ACS_IO_VOIP_REGISTER: {
      // userId[40], telNo[40], address[40], port (32-bit little-endian)
      std::string user = Field(data, dataSize < 40 ? dataSize : 40);
      std::string tel =
          dataSize > 40 ? Field(data + 40, dataSize - 40 < 40 ? dataSize - 40 : 40) : "";
      std::string addr =
          dataSize > 80 ? Field(data + 80, dataSize - 80 < 40 ? dataSize - 80 : 40) : "";
      int port = dataSize >= 124
                     ? int(data[120] | data[121] << 8 | data[122] << 16 | uint32_t(data[123]) << 24)
                     : 0;
      evtLog.Writef("Sip Registrates: userId=%s, TelNo=%s@%s:%d", user.c_str(), tel.c_str(),
                    addr.c_str(), port);
      break;
    }
    case ACS_IO_VOIP_REGSTATE: evtLog.Write("XMS_IO_TYPE_VOIP_REGSTATE"); break;
    case ACS_IO_RTP_TONE:
    // Tones and FSK data are logged again as a received line; nothing is stored.
    case ACS_IO_FSK: RecvLine(e); break;
    default: evtLog.Writef("ioType: [%d]", e.m_u16DataType); break;
  }
}
