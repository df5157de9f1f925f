// Feeds arbitrary bytes, as if they came from the board server, through the client's frame
// splitter and event decoder and then through the driver's event dispatch.
#include "xms/XmsContext.h"
#include "xms/acs/AcsWire.h"

#include <cstddef>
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
  World() {
    ctx.evtLog.DiscardForTest();
    ctx.pbx.CreateDsp(1);
    for (int16_t ch = 0; ch < 4; ++ch) {
      ctx.pbx.AddDev(Id(ACS_KIND_INTERFACE_CH, ACS_CH_SS7_ISUP, 1, ch));
      ctx.pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, ch));
      ctx.pbx.AddDev(Id(ACS_KIND_VOIP, 0, 1, ch));
    }
  }
};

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
  if (data[0] & 1) {
    std::vector<uint8_t> in(data + 1, data + size);
    acswire::Frame f;
    while (acswire::TakeFrame(in, f) == 1)
      if (f.type == acswire::MSG_EVENT &&
          acswire::DecodeEvent(f.payload.data(), f.payload.size(), *w->ev))
        w->ctx.OnEvent(w->ev.get());
  } else if (acswire::DecodeEvent(data + 1, size - 1, *w->ev)) {
    w->ctx.OnEvent(w->ev.get());
  }
  w->ctx.closing.store(0);
  return 0;
}
