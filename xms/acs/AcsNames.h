#pragma once
// Text names of event types, device kinds, sub-types and device states, shared by the driver's
// name tables and the simulator's configuration and control texts.
#include <cstdint>

const char *AcsEventName(int32_t type);  // "UNKNOWN" for others
const char *AcsKindName(int32_t kind);   // "UNKNOWN" for others
const char *AcsSubTypeName(int32_t kind,
                           int32_t sub);  // kind name for kinds without sub-type names
const char *AcsStateName(int32_t state);  // nullptr when the state has no name
// Reverse look-ups (exact, case-sensitive); -1 when unknown.
int32_t AcsKindByName(const char *name);
int32_t AcsSubTypeByName(int32_t kind, const char *name);
