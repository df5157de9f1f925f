// Feeds arbitrary bytes, as if they came from the board server, through the client's frame
// splitter and event decoder and then through the driver's event dispatch.
#include "tests/xms/FakeCallSink.h"
#include "xms/XmsContext.h"
#include "xms/acs/AcsWire.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

AcsDeviceId Id(int16_t kind, int16_t sub, int8_t module, int16_t ch) {
  AcsDeviceId d;
  d.m_s16DeviceMain = kind;
  d.m_s16DeviceSub = sub;
  d.m_s8ModuleID = module;
  d.m_s16ChannelID = ch;
  return d;
}

struct World {
  TagXmsContext ctx;
  std::unique_ptr<AcsEvent> ev = std::make_unique<AcsEvent>();
  FakeCallSink calls[8];  // the line devices' call objects
  World() {
    ctx.evtLog.DiscardForTest();
    ctx.pbx.CreateDsp(1);
    for (int16_t ch = 0; ch < 4; ++ch) {
      ctx.pbx.AddDev(Id(ACS_KIND_INTERFACE_CH, ACS_CH_SS7_ISUP, 1, ch))->call.store(&calls[ch]);
      ctx.pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, ch));
      ctx.pbx.AddDev(Id(ACS_KIND_VOIP, 0, 1, ch))->call.store(&calls[4 + ch]);
    }
    ctx.pbx.AddDev(Id(ACS_KIND_CONFERENCE, 0, 1, 0));
    ctx.pbx.AddDev(Id(ACS_KIND_FAX, 0, 1, 0));
  }
};

// Call and media events in any order, repeated, for known, unknown and closed devices: each
// 6 input bytes make one event (kind, device, state, error code, value, first data byte).
void RunSequence(World &w, const uint8_t *data, size_t size) {
  static const int32_t kTypes[] = {
      ACS_EVT_CALLIN,       ACS_EVT_DEVICESTATE, ACS_EVT_CALLOUT,       ACS_EVT_CLEARCALL,
      ACS_EVT_GETPARAM,     ACS_EVT_PLAY,        ACS_EVT_RECORD,        ACS_EVT_LINKDEVICE,
      ACS_EVT_UNLINKDEVICE, ACS_EVT_JOINTOCONF,  ACS_EVT_CLEARCONF,     ACS_EVT_SENDFAX,
      ACS_EVT_RECVFAX,      ACS_EVT_SENDIODATA,  ACS_EVT_RECVIODATA,    ACS_EVT_CLOSE_DEVICE,
      ACS_EVT_OPEN_DEVICE,  ACS_EVT_UNIFAILURE,  ACS_EVT_CAS_MFC_START, ACS_EVT_CAS_MFC_END,
      ACS_EVT_3G324M,       ACS_EVT_SETPARAM,    ACS_EVT_STREAM_BROKEN};
  static const int16_t kKinds[] = {ACS_KIND_INTERFACE_CH, ACS_KIND_VOICE, ACS_KIND_VOIP,
                                   ACS_KIND_CONFERENCE, ACS_KIND_FAX};
  AcsEvent &e = *w.ev;
  for (size_t i = 0; i + 6 <= size; i += 6) {
    const uint8_t *r = data + i;
    std::memset(static_cast<void *>(&e), 0, offsetof(AcsEvent, m_Devices));
    e.m_s32EventType = kTypes[r[0] % (sizeof kTypes / sizeof kTypes[0])];
    int16_t kind = kKinds[(r[1] >> 4) % 5];
    e.m_DeviceID = Id(kind, kind == ACS_KIND_INTERFACE_CH ? ACS_CH_SS7_ISUP : 0, (r[1] & 8) ? 2 : 1,
                      int16_t(r[1] & 7));
    e.m_s32State = r[2] % 13;
    e.m_s32ErrCode = int8_t(r[3]);
    e.m_s32Value = r[4];
    e.m_u16DataType = uint16_t(r[4] % 33);
    e.m_u8SubType = r[3] % 3;
    e.m_u8Data[0] = r[5];
    e.m_u8Data[1] = r[5];
    e.m_u8Data[3] = r[5];
    e.m_u16DataSize = uint16_t(r[2] % 5);
    std::snprintf(e.m_szCalling, sizeof e.m_szCalling, "%u", r[5]);
    w.ctx.OnEvent(&e);
  }
  for (int ch = 0; ch < 4; ++ch) {
    TagBaseDev *voc = w.ctx.pbx.FindDev(Id(ACS_KIND_VOICE, 0, 1, int16_t(ch)));
    std::lock_guard<std::mutex> g(voc->keyLock);
    if (voc->keyCount < 0 || voc->keyCount > TagBaseDev::kMaxKeys || voc->keyBuf[voc->keyCount])
      __builtin_trap();
  }
  for (const FakeCallSink &c : w.calls) {
    int32_t s = c.state.load();
    if (s != -1 && s != 0 && s != 1 && s != 2 && s != 6 && s != 11 && s != 12) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World *w = nullptr;
  static unsigned runs = 0;
  // Discovery events add device records for good; a fresh world now and then keeps memory flat.
  if (!w || ++runs % 20000 == 0) {
    delete w;
    w = new World();
  }
  // The first byte chooses between a raw stream and a bare event payload, so that the decoder
  // is reached without the fuzzer having to discover the frame header first.
  if (size == 0) return 0;
  if (data[0] & 2) {
    RunSequence(*w, data + 1, size - 1);
  } else if (data[0] & 1) {
    std::vector<uint8_t> in(data + 1, data + size);
    zadiz::acs::Frame f;
    while (zadiz::acs::TakeFrame(in, f) == 1)
      if (f.type == zadiz::acs::MSG_EVENT &&
          zadiz::acs::DecodeEvent(f.payload.data(), f.payload.size(), *w->ev))
        w->ctx.OnEvent(w->ev.get());
  } else if (zadiz::acs::DecodeEvent(data + 1, size - 1, *w->ev)) {
    w->ctx.OnEvent(w->ev.get());
  }
  w->ctx.closing.store(0);
  w->ctx.streamLost.store(0);
  return 0;
}
