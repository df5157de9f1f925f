#pragma once
// The board client library: a stream to the board server, requests on devices, and an event
// callback run on the library's own thread, one event at a time.
//
// Every request returns 0 (or a positive value) when the server accepted it and a negative
// ACS_ERR_* code otherwise; most complete later with an event. Requests wait for the server's
// reply (at most 5 s) but never for the completing event, so they may be called from the event
// callback.
#include "xms/acs/AcsTypes.h"

// Opens a stream: connects, logs in with the server identity. Result < 0 on failure (no handle).
int32_t XMS_acsOpenStream(AcsStreamHandle *handle, const AcsServerId *server, uint8_t appId,
                          int32_t sendQueue, int32_t recvQueue, int32_t debug, void *reserved);
// Library extension: abort() is asked every 100 ms while XMS_acsOpenStream waits for the
// connection or the login reply; when it answers true the open gives up with ACS_ERR_CONNECT.
// nullptr removes it. Lets a program that is asked to quit during start-up stop at once.
void XMS_acsSetOpenAbort(bool (*abort)());
// Library extension: ends the connection and returns once the callback is not running and will
// not run again, but keeps the handle valid (every request answers ACS_ERR_CONNECT) until
// XMS_acsCloseStream frees it, so threads still holding it stay safe.
int32_t XMS_acsShutdownStream(AcsStreamHandle handle);
// Closes the stream: the callback is not running and will not run once this returns.
int32_t XMS_acsCloseStream(AcsStreamHandle handle, void *reserved);
// Registers the event callback; param is handed back with every event. When the stream ends
// without XMS_acsCloseStream, the callback gets one last event, ACS_EVT_STREAM_BROKEN, after
// every event that arrived before; requests return ACS_ERR_CONNECT from then on.
int32_t XMS_acsSetESR(AcsStreamHandle handle, AcsEsrFunc esr, void *param, int32_t notifyAll);
// Asks for discovery: QUERY_ONE_DSP_START, QUERY_DEVICE..., QUERY_ONE_DSP_END per DSP, then
// QUERY_DEVICE_END.
int32_t XMS_acsGetDeviceList(AcsStreamHandle handle, void *reserved);

int32_t XMS_ctsOpenDevice(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);
int32_t XMS_ctsCloseDevice(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);
int32_t XMS_ctsResetDevice(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);
int32_t XMS_ctsGetDevState(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);

int32_t XMS_ctsMakeCallOut(AcsStreamHandle handle, const AcsDeviceId *dev, const char *caller,
                           const char *callee, const AcsVoipCallData *voip);
int32_t XMS_ctsSetParam(AcsStreamHandle handle, const AcsDeviceId *dev, uint16_t type,
                        uint16_t size, const void *data);
int32_t XMS_ctsGetParam(AcsStreamHandle handle, const AcsDeviceId *dev, uint16_t type,
                        uint16_t size, const void *data);
int32_t XMS_ctsAlertCall(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);
int32_t XMS_ctsAnswerCallIn(AcsStreamHandle handle, const AcsDeviceId *dev, void *reserved);
int32_t XMS_ctsLinkDevice(AcsStreamHandle handle, const AcsDeviceId *src, const AcsDeviceId *dst,
                          void *reserved);
int32_t XMS_ctsUnlinkDevice(AcsStreamHandle handle, const AcsDeviceId *src, const AcsDeviceId *dst,
                            void *reserved);
int32_t XMS_ctsClearCall(AcsStreamHandle handle, const AcsDeviceId *dev, int32_t cause,
                         void *reserved);

int32_t XMS_ctsJoinToConf(AcsStreamHandle handle, const AcsDeviceId *conf, const AcsDeviceId *media,
                          const AcsConfParam *param, void *reserved);
int32_t XMS_ctsLeaveFromConf(AcsStreamHandle handle, const AcsDeviceId *conf,
                             const AcsDeviceId *media, const AcsConfParam *param, void *reserved);
int32_t XMS_ctsClearConf(AcsStreamHandle handle, const AcsDeviceId *conf, void *reserved);

int32_t XMS_ctsPlay(AcsStreamHandle handle, const AcsDeviceId *voc, const AcsPlayProperty *prop,
                    void *reserved);
int32_t XMS_ctsStopPlay(AcsStreamHandle handle, const AcsDeviceId *voc, const AcsControl *ctrl,
                        void *reserved);
int32_t XMS_ctsRecord(AcsStreamHandle handle, const AcsDeviceId *voc, const AcsRecordProperty *prop,
                      void *reserved);
int32_t XMS_ctsStopRecord(AcsStreamHandle handle, const AcsDeviceId *voc, const AcsControl *ctrl,
                          void *reserved);
int32_t XMS_ctsPlay3gp(AcsStreamHandle handle, const AcsDeviceId *dev, const Acs3gpProperty *audio,
                       const Acs3gpProperty *video);
int32_t XMS_ctsStopPlay3gp(AcsStreamHandle handle, const AcsDeviceId *dev, const AcsControl *ctrl,
                           void *reserved);
int32_t XMS_ctsRecord3gp(AcsStreamHandle handle, const AcsDeviceId *dev,
                         const Acs3gpProperty *audio, const Acs3gpProperty *video);
int32_t XMS_ctsStopRecord3gp(AcsStreamHandle handle, const AcsDeviceId *dev, const AcsControl *ctrl,
                             void *reserved);

int32_t XMS_ctsSendFax(AcsStreamHandle handle, const AcsDeviceId *fax, const AcsDeviceId *voc,
                       const char *file, const char *localId, void *reserved);
int32_t XMS_ctsStopSendFax(AcsStreamHandle handle, const AcsDeviceId *fax, void *reserved);
int32_t XMS_ctsReceiveFax(AcsStreamHandle handle, const AcsDeviceId *fax, const AcsDeviceId *voc,
                          const char *file, const char *localId, void *reserved);
int32_t XMS_ctsStopReceiveFax(AcsStreamHandle handle, const AcsDeviceId *fax, void *reserved);

int32_t XMS_ctsSendIOData(AcsStreamHandle handle, const AcsDeviceId *dev, uint16_t type,
                          uint16_t size, const void *data);
int32_t XMS_ctsControl324(AcsStreamHandle handle, const AcsDeviceId *dev, uint16_t mode);
