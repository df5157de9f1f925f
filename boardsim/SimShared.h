#pragma once
// Helpers the simulator's files share: a device's name as the logs and the control verbs show it,
// and the clock the call timings are taken on.
#include "xms/acs/AcsNames.h"
#include "xms/acs/AcsTypes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zadiz::boardsim {

inline std::string DevText(const AcsDeviceId &d) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s.%s.%d.%d.%d", AcsKindName(d.m_s16DeviceMain),
                AcsSubTypeName(d.m_s16DeviceMain, d.m_s16DeviceSub), d.m_s8ModuleID,
                d.m_s8MachineID, d.m_s16ChannelID);
  return buf;
}

inline uint64_t SimNowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace zadiz::boardsim
