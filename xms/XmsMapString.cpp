/*
 * Turns board codes and device ids into log text by looking up names in the ACS name tables.
 */
#include "xms/XmsMapString.h"

#include "xms/acs/AcsNames.h"

#include <cstdio>

namespace XMS_Map_String {

const char *GetEventName(int32_t type) { return AcsEventName(type); }
const char *GetDevKindName(int32_t kind) { return AcsKindName(kind); }
const char *GetDevSubName(const AcsDeviceId &dev) {
  return AcsSubTypeName(dev.m_s16DeviceMain, dev.m_s16DeviceSub);
}

void GetDevStateName(int32_t state, char *out, size_t size) {
  const char *name = AcsStateName(state);
  // For a negative state the cast gives its two's-complement bits: -1 prints as "0xFFFFFFFF", 10
  // characters, which fits the 24-byte buffer.
  if (name)
    std::snprintf(out, size, "%s", name);
  else
    std::snprintf(out, size, "0x%X", unsigned(state));
}

std::string GetDevStateName(int32_t state) {
  char buf[24];
  GetDevStateName(state, buf, sizeof buf);
  return buf;
}

std::string GetDevText(const AcsDeviceId &dev) {
  char buf[96];
  // Text longer than 95 characters is truncated by snprintf.
  std::snprintf(buf, sizeof buf, "%s.%s.%d.%d.%d", GetDevKindName(dev.m_s16DeviceMain),
                GetDevSubName(dev), dev.m_s8ModuleID, dev.m_s8MachineID, dev.m_s16ChannelID);
  return buf;
}

}  // namespace XMS_Map_String
