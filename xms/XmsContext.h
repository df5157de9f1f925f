#pragma once
// The board context: configuration, stream, device records, flags and event log of the board
// driver. One per process in the platform (Instance()); tests make their own.
#include "xms/CasRule.h"
#include "xms/DevResource.h"
#include "xms/XmsConfig.h"
#include "xms/XmsEventLog.h"
#include "xms/acs/AcsTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class TagXmsContext {
public:
  TagXmsContext();
  TagXmsContext(const TagXmsContext &) = delete;
  TagXmsContext &operator=(const TagXmsContext &) = delete;

  // The process-wide context; XMS.cfg is read from the working directory when first used.
  static TagXmsContext &Instance();

  TagXmsCfg cfg;
  uint8_t casRule[kCasRuleSize] = {};
  std::atomic<AcsStreamHandle> stream{nullptr};
  TagXmsEventLog evtLog;
  TagPbxDrive pbx;
  std::atomic<uint8_t> closing{0};
  std::atomic<uint8_t> discoveryDone{0};
  // Set when the stream to the board server ends without being closed; cleared once a new
  // stream is open. Waits on board requests end while it is set.
  std::atomic<uint8_t> streamLost{0};
  // Run on the event thread after a lost stream has put every device in its failed state (the
  // driver starts its reconnect from here). Set before the stream is registered.
  std::function<void()> onStreamLost;
  // Held by the event thread while it handles one event; unbinding a call takes it once so that
  // an event already holding the call's pointer has finished with it.
  std::mutex dispatchLock;

  // Start-up and reconnect waits, shortened by tests only.
  int discoveryWaitMs = 60000;
  int boardOpenWaitMs = 10000;
  int reconnectFirstMs = 1000;
  int reconnectMaxMs = 30000;

  // The board event callback (registered with XMS_acsSetESR, param = the context).
  static void Esr(const AcsEvent *event, void *param);
  void OnEvent(const AcsEvent *event);
  bool IsClosing() const { return closing.load() != 0; }
  bool IsStreamLost() const { return streamLost.load() != 0; }

private:
  TagBaseDev *Need(const AcsEvent &e, const char *step);
  // Event groups of OnEvent (XmsEventDispatch.cpp).
  void RecvLine(const AcsEvent &e);
  void OnDeviceEvent(const AcsEvent &e);
  void OnGetParam(const AcsEvent &e);
  void OnCallEvent(const AcsEvent &e);
  void On324Event(const AcsEvent &e);
  void OnMediaEvent(const AcsEvent &e);
  void OnIoData(const AcsEvent &e);
  void SpecialForCas(TagBaseDev &d, int32_t type);
  void OnStreamBroken();
};
