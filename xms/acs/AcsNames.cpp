/*
 * Maps the board's numeric event types, device kinds, sub-types and call states to fixed text
 * names and back, using small static tables of value/name pairs. Every look-up is a linear scan
 * through a table that returns the first match. The sub-type functions pick the voice or
 * interface-channel table by the device kind. Unknown values give a fallback text, nullptr for
 * states, or -1 for the reverse look-ups.
 */
#include "xms/acs/AcsNames.h"

#include "xms/acs/AcsTypes.h"

#include <cstring>
#include <iterator>

namespace {
// One table row; name points at a string literal, so returned pointers stay valid for the whole
// program.
struct Named {
  int32_t value;
  const char *name;
};

// Event types from 0x10001 to 0x90001; ACS_EVT_STREAM_BROKEN (0xA0001) has no row here, so
// AcsEventName gives "UNKNOWN" for it.
const Named kEvents[] = {
    {0x10001, "OPEN_STREAM"},
    {0x10002, "QUERY_DEVICE"},
    {0x10003, "QUERY_DEVICE_END"},
    {0x10004, "OPEN_DEVICE"},
    {0x10005, "CLOSE_DEVICE"},
    {0x10006, "RESET_DEVICE"},
    {0x10007, "DEVICESTATE"},
    {0x10008, "SETDEV_GROUP"},
    {0x10009, "SETPARAM"},
    {0x1000A, "GETPARAM"},
    {0x1000B, "QUERY_ONE_DSP_START"},
    {0x1000C, "QUERY_ONE_DSP_END"},
    {0x1000D, "QUERY_REMOVE_ONE_DSP_START"},
    {0x1000E, "QUERY_REMOVE_ONE_DSP_END"},
    {0x20001, "CALLOUT"},
    {0x20002, "CALLIN"},
    {0x20003, "ALERTCALL"},
    {0x20004, "ANSWERCALL"},
    {0x20005, "LINKDEVICE"},
    {0x20006, "UNLINKDEVICE"},
    {0x20007, "CLEARCALL"},
    {0x20008, "ANALOG_INTERFACE"},
    {0x20009, "CAS_MFC_START"},
    {0x2000A, "CAS_MFC_END"},
    {0x2000B, "EVT_SENDSIGMSG"},
    {0x2000D, "EVT_3G324M"},
    {0x20020, "SS7RawFrame"},
    {0x20021, "SS7SendRawFrame"},
    {0x30001, "JOINTOCONF"},
    {0x30002, "LEAVEFROMCONF"},
    {0x30003, "CLEARCONF"},
    {0x50001, "PLAY"},
    {0x50002, "INITINDEX"},
    {0x50003, "BUILDINDEX"},
    {0x50004, "CONTROLPLAY"},
    {0x50005, "RECORD"},
    {0x50006, "CONTROLRECORD"},
    {0x50009, "EVT_3GPP_PLAY"},
    {0x5000A, "EVT_3GPP_CONTROLPLAY"},
    {0x5000B, "EVT_3GPP_RECORD"},
    {0x5000C, "EVT_3GPP_CONTROLRECORD"},
    {0x5000D, "EVT_PLAYCSPREQ"},
    {0x5000E, "EVT_3GPP_INIT_INDEX"},
    {0x5000F, "EVT_3GPP_BUILD_INDEX"},
    {0x50010, "XMS_EVT_3GVCONF_JOIN"},
    {0x50011, "XMS_EVT_3GVCONF_LEAVE"},
    {0x50012, "XMS_EVT_3GVCONF_CLEAR"},
    {0x50013, "XMS_EVT_3GVCONF_GETLAYOUT"},
    {0x50014, "XMS_EVT_3GVCONF_SETLAYOUT"},
    {0x50015, "XMS_EVT_3GVCONF_GETVISIBLELIST"},
    {0x50016, "XMS_EVT_3GVCONF_SETVISIBLELIST"},
    {0x50017, "XMS_EVT_3GVCONF_STOP"},
    {0x60001, "SENDFAX"},
    {0x60002, "RECVFAX"},
    {0x70001, "SENDIODATA"},
    {0x70002, "RECVIODATA"},
    {0x80001, "XMS_EVT_MODMONITOR"},
    {0x80002, "XMS_EVT_DEV_TIMER"},
    {0x90001, "UNIFAILURE"},
};

// Device kinds; the numbers are not contiguous (11, 14, 15 and 18–30 are absent), so a look-up
// cannot index by value.
const Named kKinds[] = {
    {2, "VOC"},    {3, "FAX"},  {4, "DIGIT"}, {5, "INTCH"},      {6, "DSS1"},
    {7, "SS7"},    {8, "BRD"},  {9, "CTBUS"}, {10, "VOIP"},      {12, "CONF"},
    {13, "VIDEO"}, {16, "CTX"}, {17, "RTPX"}, {31, "VIDEOCONF"},
};

// Names only apply when the kind is ACS_KIND_VOICE; the same numbers mean channel sub-types under
// ACS_KIND_INTERFACE_CH.
const Named kVoiceSubs[] = {{0, "VOC"}, {1, "324"}, {2, "RAW"}};

const Named kChannelSubs[] = {
    {0, "BASE"},
    {1, "TRUNK"},
    {2, "A_USER"},
    {3, "A_HIZ"},
    {4, "A_EMPTY"},
    {5, "PCM"},
    {6, "CAS"},
    {7, "DSS1"},
    {8, "SS7_TUP"},
    {9, "SS7_ISUP"},
    {10, "A-VOC2W"},
    {11, "A-VOC4W"},
    {12, "A-EM"},
    {13, "A-MAG"},
    {14, "DCH"},
    {15, "BCH"},
    {16, "UNUSABLE"},
    {17, "HIZ_CAS"},
    {18, "HIZ_PRI"},
    {19, "HIZ_SS7BASE"},
    {20, "HIZ_PRI_LINK"},
    {21, "HIZ_SS7_64K_LINK"},
    {22, "HIZ_SS7_2M_LINK"},
    {23, "SS7_LINK"},
    {24, "LINESIDE"},
    {25, "A_REC"},
    {26, "HIZ_HDLC_N64K_LINK"},
    {32, "D_RECBASE"},
};

// The index is the state value; 0 and anything above 11 have no row, so AcsStateName returns
// nullptr for them.
const Named kStates[] = {
    {1, "S_FREE"},        {2, "S_LOCAL_BLOCK"}, {3, "S_REMOTE_BLOCK"}, {4, "S_BLOCK"},
    {5, "S_UNAVAILABLE"}, {6, "S_CALLOUT"},     {7, "S_CALLIN"},       {8, "S_ALERTING"},
    {9, "S_CONNECT"},     {10, "S_DISCONNECT"}, {11, "S_WAIT_FREE"},
};

// Linear scan returning the first row whose value equals v, or otherwise when none does; e.g.
// Find(kKinds, 12, "UNKNOWN") gives "CONF".
template <size_t N>
const char *Find(const Named (&table)[N], int32_t v, const char *otherwise) {
  for (const Named &n : table)
    if (n.value == v) return n.name;
  return otherwise;
}
// Exact, case-sensitive strcmp scan, so name must not be null. No table uses -1 as a value, so -1
// cannot be mistaken for a match.
template <size_t N>
int32_t FindName(const Named (&table)[N], const char *name) {
  for (const Named &n : table)
    if (std::strcmp(n.name, name) == 0) return n.value;
  return -1;
}
}  // namespace

const char *AcsEventName(int32_t type) { return Find(kEvents, type, "UNKNOWN"); }
const char *AcsKindName(int32_t kind) { return Find(kKinds, kind, "UNKNOWN"); }
// Kinds without their own sub-type table fall back to the kind name, e.g. (3, 0) gives "FAX" and
// (99, 0) gives "UNKNOWN". A voice or channel kind with an unlisted sub gives the text "NULL", not
// a null pointer.
const char *AcsSubTypeName(int32_t kind, int32_t sub) {
  if (kind == ACS_KIND_VOICE) return Find(kVoiceSubs, sub, "NULL");
  if (kind == ACS_KIND_INTERFACE_CH) return Find(kChannelSubs, sub, "NULL");
  return AcsKindName(kind);
}
// Callers must check for nullptr before printing or comparing the result.
const char *AcsStateName(int32_t state) { return Find(kStates, state, nullptr); }
int32_t AcsKindByName(const char *name) { return FindName(kKinds, name); }
// Only voice and interface-channel kinds have named sub-types; any other kind gives -1 even when
// name matches that kind's own name.
int32_t AcsSubTypeByName(int32_t kind, const char *name) {
  if (kind == ACS_KIND_VOICE) return FindName(kVoiceSubs, name);
  if (kind == ACS_KIND_INTERFACE_CH) return FindName(kChannelSubs, name);
  return -1;
}
