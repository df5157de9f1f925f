#pragma once
// Text forms of board events, device kinds, sub-types, states and devices, for the logs.
#include "xms/acs/AcsTypes.h"

#include <string>

namespace XMS_Map_String {
const char *GetEventName(int32_t type);
const char *GetDevKindName(int32_t kind);
const char *GetDevSubName(const AcsDeviceId &dev);
// Writes the state name, or "0x%X" for an unnamed state; out holds at least 16 bytes.
void GetDevStateName(int32_t state, char *out, size_t size);
std::string GetDevStateName(int32_t state);
// "%s.%s.%d.%d.%d": kind, sub-type, module, machine, channel.
std::string GetDevText(const AcsDeviceId &dev);
}  // namespace XMS_Map_String
