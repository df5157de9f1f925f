/*
 * Feeds hand-built AcsEvent records straight into TagXmsContext::OnEvent and checks what the
 * dispatcher stores on devices and on a fake call sink, and what it logs. The Dispatch fixture
 * builds DSP 1 with one CAS trunk, whose call is the FakeCallSink, and one voice device. Event()
 * clears and addresses the one shared event, Data() fills its payload, and each test then passes
 * it to OnEvent. Results are read back from device fields, the sink's state and blocked flag, the
 * event log file, and lines caught by the log observer.
 */
#include "tests/xms/FakeCallSink.h"
#include "xms/XmsContext.h"
#include "xms/XmsLogOut.h"
#include "platform/Platform.h"
#include "tests/support/TempRunFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <glob.h>

namespace {

// Fills the four id fields from kind, sub-kind, module and channel; the module is the DSP number,
// as CreateDsp(1) and the names "INTCH.CAS.1.0.0" show. The serial is not set here.
AcsDeviceId Id(int16_t kind, int16_t sub, int8_t module, int16_t ch) {
  AcsDeviceId d;
  d.m_s16DeviceMain = kind;
  d.m_s16DeviceSub = sub;
  d.m_s8ModuleID = module;
  d.m_s16ChannelID = ch;
  return d;
}

// A context with DSP 1 holding one CAS trunk (with a call) and one voice device, fed events
// directly (no stream).
struct Dispatch : ::testing::Test {
  TagXmsContext ctx;
  // One event record serves every step; Event() zeroes it first, so no field from an earlier step
  // carries over.
  std::unique_ptr<AcsEvent> ev = std::make_unique<AcsEvent>();
  TagBaseDev *trunk = nullptr, *voc = nullptr;
  FakeCallSink call;
  zadiz_test::TempRunFolder folder{zadiz_test::TempRunFolder::kStay, "zadiz-dispatch"};
  std::string dir = folder.Path();
  // Filled by the observer set in SetUp, so tests can check messages that do not go to the event
  // log file.
  std::vector<std::string> logLines;

  // DSP 1 is created before the devices with module 1 are added. The trunk gets the fake call so
  // that state events have a sink to move.
  void SetUp() override {
    ctx.evtLog.SetFolder(dir);
    ctx.pbx.CreateDsp(1);
    trunk = ctx.pbx.AddDev(Id(ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 1, 0));
    voc = ctx.pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, 0));
    trunk->call = &call;
    SetXmsLogObserver([this](const char *l) { logLines.push_back(l); });
  }
  // The observer lambda captures this, so it is removed before the fixture goes away. The log is
  // closed so its file is complete.
  void TearDown() override {
    SetXmsLogObserver(nullptr);
    ctx.evtLog.Close();
  }
  // Zeroes the whole event, then sets type and device. It returns a reference so a caller can set
  // one more field in the same expression.
  AcsEvent &Event(int32_t type, const AcsDeviceId &dev) {
    std::memset(static_cast<void *>(ev.get()), 0, sizeof(AcsEvent));
    ev->m_s32EventType = type;
    ev->m_DeviceID = dev;
    return *ev;
  }
  // n must fit in m_u8Data; the callers here pass at most ACS_SIPINFO_SIZE bytes.
  void Data(const void *p, size_t n) {
    std::memcpy(ev->m_u8Data, p, n);
    ev->m_u16DataSize = uint16_t(n);
  }
  std::string EventLogText() {
    std::ifstream f(ctx.evtLog.CurrentPath());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

}  // namespace

TEST_F(Dispatch, DtmfIoDataKeepsLeadingKeys) {
  // Only the leading run of key characters is kept: "12#X5" stops at X, "x12" gives nothing, and
  // "1 2" stops at the space. "*0AD9" shows that *, A and D count as keys.
  struct Case {
    const char *data;
    const char *keys;
  } cases[] = {{"12#X5", "12#"}, {"*0AD9", "*0AD9"}, {"x12", ""}, {"1 2", "1"}};
  for (const Case &k : cases) {
    voc->ClearKeys();
    Event(ACS_EVT_RECVIODATA, voc->devId).m_u16DataType = ACS_IO_DTMF;
    Data(k.data, std::strlen(k.data));
    ctx.OnEvent(ev.get());
    EXPECT_EQ(voc->PeekKeys(), k.keys) << k.data;
  }
  // Zero data size: nothing.
  voc->ClearKeys();
  Event(ACS_EVT_RECVIODATA, voc->devId).m_u16DataType = ACS_IO_DTMF;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(voc->PeekKeys(), "");
  // The first case's trimmed keys are what the log records as "genDTMF: [12#]".
  EXPECT_NE(EventLogText().find("genDTMF: [12#]"), std::string::npos);
}

TEST_F(Dispatch, SipInfoAndRtpKeys) {
  // Builds a SIP INFO record with the content type at offset 0 and the body at
  // ACS_SIPINFO_CTYPE_LEN, zero elsewhere, and sends all ACS_SIPINFO_SIZE bytes.
  auto sipInfo = [&](const char *ctype, const char *body) {
    uint8_t rec[ACS_SIPINFO_SIZE] = {};
    std::memcpy(rec, ctype, std::strlen(ctype));
    std::memcpy(rec + ACS_SIPINFO_CTYPE_LEN, body, std::strlen(body));
    Event(ACS_EVT_RECVIODATA, voc->devId).m_u16DataType = ACS_IO_SIP_INFO;
    Data(rec, sizeof rec);
    ctx.OnEvent(ev.get());
  };
  sipInfo("application/dtmf", "dtmf=7");
  sipInfo("application/dtmf-relay", "Signal=5\r\nDuration=160");
  sipInfo("application/dtmf", "Signal=#");
  Event(ACS_EVT_RECVIODATA, voc->devId).m_u16DataType = ACS_IO_RTP_DTMF;
  Data("9", 1);
  ctx.OnEvent(ev.get());
  // Keys append in arrival order. The dtmf records give 7 and #, the dtmf-relay record gives '?',
  // and the RTP byte gives 9.
  EXPECT_EQ(voc->PeekKeys(), "7?#9");
  EXPECT_NE(EventLogText().find("sipinfoDTMF: [?]"), std::string::npos);
}

TEST_F(Dispatch, ClosingFlagLetsOnlyCloseEventsThrough) {
  trunk->openState = DEV_OPEN;
  call.state = 1;
  // While closing, the DEVICESTATE event is still logged as received, but neither curState nor the
  // call moves and the DTMF data is dropped. Only the close event still changes the device.
  ctx.closing = 1;
  Event(ACS_EVT_DEVICESTATE, trunk->devId).m_s32State = ACS_STATE_FREE;
  trunk->curState = ACS_STATE_CONNECT;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->curState.load(), ACS_STATE_CONNECT);
  EXPECT_EQ(call.state.load(), 1);
  Event(ACS_EVT_RECVIODATA, voc->devId).m_u16DataType = ACS_IO_DTMF;
  Data("1", 1);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(voc->PeekKeys(), "");
  Event(ACS_EVT_CLOSE_DEVICE, trunk->devId);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->openState.load(), DEV_CLOSED);
  std::string log = EventLogText();
  EXPECT_NE(log.find("Recv Event: DEVICESTATE(0x10007), 'INTCH.CAS.1.0.0'"), std::string::npos);
  // No "State to" line shows the state handler never ran.
  EXPECT_EQ(log.find("State to"), std::string::npos);
}

TEST_F(Dispatch, DeviceStatesDriveTheCall) {
  struct Step {
    int32_t devState;
    int32_t callBefore;
    int32_t callAfter;
    int32_t dialResult;
  } steps[] = {
      {ACS_STATE_CALLOUT, -1, 0, -1},   {ACS_STATE_ALERTING, 0, 0, 2}, {ACS_STATE_CONNECT, 0, 1, 1},
      {ACS_STATE_DISCONNECT, 1, 2, -1}, {ACS_STATE_FREE, 1, 2, -1},    {ACS_STATE_FREE, 12, 12, -1},
      {ACS_STATE_FREE, -1, -1, -1},
  };
  // Each step sets the call state, resets dialResult to -1, then sends one device state. CALLOUT
  // moves -1 to 0; ALERTING keeps 0 with dialResult 2; CONNECT moves 0 to 1 with dialResult 1.
  // DISCONNECT and FREE move 1 to 2, while FREE leaves 12 and -1 as they are. curState takes every
  // device state.
  for (const Step &s : steps) {
    call.state = s.callBefore;
    trunk->dialResult = -1;
    Event(ACS_EVT_DEVICESTATE, trunk->devId).m_s32State = s.devState;
    ctx.OnEvent(ev.get());
    EXPECT_EQ(call.state.load(), s.callAfter) << s.devState;
    EXPECT_EQ(trunk->dialResult.load(), s.dialResult) << s.devState;
    EXPECT_EQ(trunk->curState.load(), s.devState);
  }
  // UNAVAILABLE blocks the call.
  Event(ACS_EVT_DEVICESTATE, trunk->devId).m_s32State = ACS_STATE_UNAVAILABLE;
  ctx.OnEvent(ev.get());
  EXPECT_TRUE(call.blocked);
  // Dial-on: far-end ringing counts as connected.
  call.dialOn = true;
  call.state = 0;
  Event(ACS_EVT_DEVICESTATE, trunk->devId).m_s32State = ACS_STATE_ALERTING;
  ctx.OnEvent(ev.get());
  // With dialOn, ALERTING moves 0 to 1 instead of keeping 0, and it also clears the block set by
  // UNAVAILABLE.
  EXPECT_EQ(call.state.load(), 1);
  EXPECT_FALSE(call.blocked);
  EXPECT_NE(EventLogText().find("\tINTCH.CAS.1.0.0 : State to [S_ALERTING]"), std::string::npos);
}

TEST_F(Dispatch, ClearingCausesAndCalledStatus) {
  struct Case {
    int32_t cause;
    int32_t code;
  } cases[] = {{16, 0}, {17, -4}, {1, -5}, {27, -5}, {28, -5}, {0, 0}, {34, -3}};
  // clearCause always takes the cause. dialFailCode follows the table: 16 and 0 give 0, 17 gives
  // -4, 1, 27 and 28 give -5, and 34 gives -3.
  for (const Case &k : cases) {
    call.state = 0;
    trunk->dialFailCode = 0;
    Event(ACS_EVT_CLEARCALL, trunk->devId).m_s32Value = k.cause;
    ctx.OnEvent(ev.get());
    EXPECT_EQ(trunk->dialFailCode.load(), k.code) << k.cause;
    EXPECT_EQ(trunk->clearCause.load(), k.cause);
  }
  // Cause byte 3 of the GETPARAM data.
  call.state = 0;
  trunk->dialFailCode = 0;
  // Only the fourth byte carries the cause; 17 maps to -4, as with CLEARCALL.
  uint8_t cause[4] = {0, 0, 0, 17};
  Event(ACS_EVT_GETPARAM, trunk->devId).m_u16DataType = ACS_PARAM_CAUSE;
  Data(cause, 4);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->dialFailCode.load(), -4);
  // While ringing, the called status becomes the failure code and the called number is emptied.
  call.state = 6;
  trunk->SetNumbers("1380000", "95555");
  // The status is the second byte. In call state 6, the state CALLIN sets in ResultEvents, status
  // 3 is stored unchanged as dialFailCode and the called number is emptied.
  uint8_t status[2] = {0, 3};
  Event(ACS_EVT_GETPARAM, trunk->devId).m_u16DataType = ACS_PARAM_CALLED_STATUS;
  Data(status, 2);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->dialFailCode.load(), 3);
  std::string calling, called;
  trunk->GetNumbers(calling, called);
  EXPECT_EQ(called, "");
  // A quick rejection of a mobile number.
  call.state = 0;
  trunk->dialFailCode = 0;
  trunk->SetNumbers("", "13800000000");
  // With lastCallTick set to now and the number the test calls mobile, status 2 is stored as -3
  // rather than as 2.
  trunk->lastCallTick = GetTickCount32();
  status[1] = 2;
  Event(ACS_EVT_GETPARAM, trunk->devId).m_u16DataType = ACS_PARAM_CALLED_STATUS;
  Data(status, 2);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->dialFailCode.load(), -3);
}

TEST_F(Dispatch, OpenFailureUnknownDevicesAndOtherDsps) {
  // UNIFAILURE marks the open as failed, sets play and link results to -10 and blocks the call.
  // The OPEN_DEVICE after it reopens the device, copies the event's serial into devId and unblocks
  // the call.
  Event(ACS_EVT_UNIFAILURE, trunk->devId);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->openState.load(), DEV_OPEN_FAILED);
  EXPECT_EQ(trunk->playEnded.load(), -10);
  EXPECT_EQ(trunk->linkResult.load(), -10);
  EXPECT_TRUE(call.blocked);
  Event(ACS_EVT_OPEN_DEVICE, trunk->devId).m_DeviceID.m_s32Serial = 77;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->openState.load(), DEV_OPEN);
  EXPECT_EQ(trunk->devId.m_s32Serial, 77);
  EXPECT_FALSE(call.blocked);

  // DSP list 1, 3: DSP 2's devices are never added and its events find nothing.
  ParseXmsCfg("DSP_LIST = 1,3", ctx.cfg);
  // With DSP_LIST 1,3 in ctx.cfg, the start and query events for module 2 create nothing, while
  // module 3's start creates its DSP.
  AcsDeviceId dsp2 = Id(ACS_KIND_BOARD, 0, 2, 0);
  ctx.OnEvent(&Event(ACS_EVT_QUERY_ONE_DSP_START, dsp2));
  AcsEvent &q = Event(ACS_EVT_QUERY_DEVICE, dsp2);
  q.m_u16DeviceCount = 1;
  q.m_Devices[0] = Id(ACS_KIND_VOICE, 0, 2, 0);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(ctx.pbx.GetDsp(2), nullptr);
  AcsDeviceId dsp3 = Id(ACS_KIND_BOARD, 0, 3, 0);
  ctx.OnEvent(&Event(ACS_EVT_QUERY_ONE_DSP_START, dsp3));
  EXPECT_NE(ctx.pbx.GetDsp(3), nullptr);
  // A play event for a device on DSP 2 finds no device and logs exactly one line.
  logLines.clear();
  Event(ACS_EVT_PLAY, Id(ACS_KIND_VOICE, 0, 2, 0));
  ctx.OnEvent(ev.get());
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0], "SetPlayEnd: devId 'VOC.VOC.2.0.0' Not found!");
  // A null event is only logged, as "Evt NULL".
  ctx.OnEvent(nullptr);
  EXPECT_EQ(logLines.back(), "Evt NULL");
  // discoveryDone stays false through the query events above and turns true at QUERY_DEVICE_END,
  // whose device id is all zero.
  EXPECT_FALSE(ctx.discoveryDone.load());
  ctx.OnEvent(&Event(ACS_EVT_QUERY_DEVICE_END, AcsDeviceId{}));
  EXPECT_TRUE(ctx.discoveryDone.load());
}

TEST_F(Dispatch, ResultEvents) {
  voc->playEnded = 0;
  voc->recordEnded = 0;
  ctx.OnEvent(&Event(ACS_EVT_PLAY, voc->devId));
  ctx.OnEvent(&Event(ACS_EVT_RECORD, voc->devId));
  EXPECT_EQ(voc->playEnded.load(), 1);
  EXPECT_EQ(voc->recordEnded.load(), 1);
  // A SENDFAX value of 0 is stored as -1; the RECVFAX value 3 is stored as it is.
  Event(ACS_EVT_SENDFAX, voc->devId).m_s32Value = 0;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(voc->faxResult.load(), -1);
  Event(ACS_EVT_RECVFAX, voc->devId).m_s32Value = 3;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(voc->faxResult.load(), 3);
  ctx.OnEvent(&Event(ACS_EVT_LINKDEVICE, voc->devId));
  EXPECT_EQ(voc->linkResult.load(), 1);
  ctx.OnEvent(&Event(ACS_EVT_JOINTOCONF, voc->devId));
  EXPECT_EQ(voc->confResult.load(), 1);
  // With ACS_USI_VIDEO in the third byte, is3gCall becomes 1.
  uint8_t usi[3] = {0x88, 0x90, ACS_USI_VIDEO};
  Event(ACS_EVT_GETPARAM, trunk->devId).m_u16DataType = ACS_PARAM_USER_SERVICE;
  Data(usi, 3);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->is3gCall.load(), 1);
  // CALLIN sets callInPending, resets is3gCall to 0 and moves the call to state 6.
  AcsEvent &in = Event(ACS_EVT_CALLIN, trunk->devId);
  std::strcpy(in.m_szCalling, "1380000");
  std::strcpy(in.m_szCalled, "95555");
  ctx.OnEvent(ev.get());
  EXPECT_EQ(trunk->callInPending.load(), 1);
  EXPECT_EQ(trunk->is3gCall.load(), 0);
  EXPECT_EQ(call.state.load(), 6);
}

// The H.324 session's events on its device: logical channels fill the codec bytes, and the
// result moves with resets, stops and codecs the line cannot carry.
TEST_F(Dispatch, H324SessionEvents) {
  TagBaseDev *h = ctx.pbx.AddDev(Id(ACS_KIND_VOICE, ACS_VOC_SUB_324, 1, 8));
  ASSERT_NE(h, nullptr);
  // Sends one logical channel event. Byte 0 is the direction (0 logs as RX, 1 as TX), byte 1 the
  // media (0 audio, 1 video), byte 2 the codec, and byte 3 media+1, which the log shows as the
  // channel number. A smaller size cuts the data short.
  auto olc = [&](uint8_t dir, uint8_t media, uint8_t codec, size_t size = ACS_324_OLC_SIZE) {
    Event(ACS_EVT_3G324M, h->devId).m_u16DataType = ACS_324_EVT_OLC;
    const uint8_t data[ACS_324_OLC_SIZE] = {dir, media, codec, uint8_t(media + 1), 0};
    Data(data, size);
    ctx.OnEvent(ev.get());
  };
  h->ResetCodecs();
  olc(0, 0, ACS_CODEC_G723);
  olc(1, 0, ACS_CODEC_AMR);
  olc(0, 1, ACS_CODEC_MPEG4);
  EXPECT_EQ(h->h324Result.load(), 0);  // one channel still to come
  olc(1, 1, ACS_CODEC_H263);
  // Without a server the media parameters are refused.
  EXPECT_EQ(h->h324Result.load(), -3);
  EXPECT_EQ(h->audioRxCodec.load(), ACS_CODEC_G723);
  EXPECT_EQ(h->videoRxCodec.load(), ACS_CODEC_MPEG4);
  std::string log = EventLogText();
  for (const char *text :
       {"VOC.324.1.0.8: RX-1 G723", "VOC.324.1.0.8: TX-1 AMR",
        "VOC.324.1.0.8: RX-2 MPEG4, video.RxCodec=131",
        "VOC.324.1.0.8: TX-2 H263, video.TxCodec=129", "Set media parameter failed!"})
    EXPECT_NE(log.find(text), std::string::npos) << text;

  // An unknown codec, or a channel event too short to read, fails the session.
  struct Case {
    uint8_t media, codec;
    size_t size;
  } bad[] = {{0, ACS_CODEC_H263, ACS_324_OLC_SIZE}, {1, 7, ACS_324_OLC_SIZE}, {0, 5, 2}};
  for (const Case &c : bad) {
    h->h324Result = 0;
    olc(0, c.media, c.codec, c.size);
    EXPECT_EQ(h->h324Result.load(), -2) << int(c.codec);
  }
  EXPECT_NE(EventLogText().find("VOC.324.1.0.8 Unkown(7)"), std::string::npos);

  // RESET sets the result to 2; a STOP with sub-type 2 then sets -4.
  Event(ACS_EVT_3G324M, h->devId).m_u16DataType = ACS_324_EVT_RESET;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(h->h324Result.load(), 2);
  AcsEvent &stop = Event(ACS_EVT_3G324M, h->devId);
  stop.m_u16DataType = ACS_324_EVT_STOP;
  stop.m_u8SubType = 1;  // our own stop leaves the result
  ctx.OnEvent(ev.get());
  EXPECT_EQ(h->h324Result.load(), 2);
  stop.m_u8SubType = 2;
  ctx.OnEvent(ev.get());
  EXPECT_EQ(h->h324Result.load(), -4);
  // A UII event with sub-type 2 carries key text, which lands in the device's keys.
  AcsEvent &uii = Event(ACS_EVT_3G324M, h->devId);
  uii.m_u16DataType = ACS_324_EVT_UII;
  uii.m_u8SubType = 2;
  Data("12#", 3);
  ctx.OnEvent(ev.get());
  EXPECT_EQ(h->PeekKeys(), "12#");
}

TEST_F(Dispatch, CasRegisterExchangeWithoutFreeVoiceDevice) {
  // The only voice device is not open: the exchange runs without one and says so.
  ctx.OnEvent(&Event(ACS_EVT_CAS_MFC_START, trunk->devId));
  ctx.OnEvent(&Event(ACS_EVT_CAS_MFC_END, trunk->devId));
  std::string log = EventLogText();
  EXPECT_NE(log.find("SendLinkVoc: GetIdleDev==NULL."), std::string::npos);
  EXPECT_NE(log.find("SpecialForCas: XMS_EVT_CAS_MFC_START: voc==NULL."), std::string::npos);
  EXPECT_NE(log.find("SpecialForCas: XMS_EVT_CAS_MFC_END."), std::string::npos);
  // With an open voice device it is borrowed and handed back.
  voc->openState = DEV_OPEN;
  // MFC_START borrows the open voice device, linking it as the trunk's voc with inUse 1. MFC_END
  // empties the link and sets inUse back to 0.
  ctx.OnEvent(&Event(ACS_EVT_CAS_MFC_START, trunk->devId));
  EXPECT_EQ(trunk->voc.load(), voc);
  EXPECT_EQ(voc->inUse.load(), 1);
  ctx.OnEvent(&Event(ACS_EVT_CAS_MFC_END, trunk->devId));
  EXPECT_EQ(trunk->voc.load(), nullptr);
  EXPECT_EQ(voc->inUse.load(), 0);
}

TEST(XmsEventLog, RollsOverPastTheLimit) {
  zadiz_test::TempRunFolder folder(zadiz_test::TempRunFolder::kStay, "zadiz-evtlog");
  const std::string dir = folder.Path();
  {
    // Ending this scope ends the log before its files are read.
    TagXmsEventLog log;
    log.SetFolder(dir + "/Log");
    // A 200-byte limit makes eight entries spill into at least two Evt*.log files.
    log.SetRolloverForTest(200);
    for (int i = 0; i < 8; ++i) log.Writef("entry %d", i);
  }
  glob_t g{};
  ASSERT_EQ(glob((dir + "/Log/Evt*.log").c_str(), 0, nullptr, &g), 0);
  EXPECT_GE(g.gl_pathc, 2u);
  std::string all;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    std::ifstream f(g.gl_pathv[i]);
    std::stringstream ss;
    ss << f.rdbuf();
    // Every file, including those started at rollover, begins with "Start...".
    EXPECT_EQ(ss.str().rfind("Start...\n", 0), 0u) << g.gl_pathv[i];
    all += ss.str();
  }
  globfree(&g);
  // Each entry is found in some file, so none is lost across a rollover.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(all.find("[entry " + std::to_string(i) + "]\n"), std::string::npos) << i;
}

// The end of the stream fails whatever the server was doing, so that no wait outlives it; a
// call in progress goes down (its disconnect handler runs), an idle or already-handled call
// keeps its state, and every line stays blocked until its device opens again.
TEST_F(Dispatch, BrokenStreamFailsPendingResultsAndEndsCalls) {
  int lost = 0;
  ctx.onStreamLost = [&] { ++lost; };
  // Calls in states 1, 6 or 0 go to 2, while -1, 12 and 11 keep their state. In every case the
  // call is blocked, the trunk is closed and UNAVAILABLE, callInPending is cleared, and each
  // pending result becomes -10.
  struct Case {
    int32_t before, after;
  } cases[] = {{1, 2}, {6, 2}, {0, 2}, {-1, -1}, {12, 12}, {11, 11}};
  for (const Case &c : cases) {
    // streamLost is cleared each round so every broken event counts again; the callback runs once
    // per round, six times in all.
    ctx.streamLost.store(0);
    call.state = c.before;
    call.blocked = false;
    trunk->openState.store(DEV_OPEN);
    trunk->curState.store(ACS_STATE_CONNECT);
    trunk->callInPending.store(1);
    for (auto *f : {&voc->playEnded, &voc->recordEnded, &trunk->dialResult, &trunk->linkResult})
      f->store(0);
    ctx.OnEvent(&Event(ACS_EVT_STREAM_BROKEN, Id(0, 0, -1, 0)));
    EXPECT_EQ(call.state, c.after) << c.before;
    EXPECT_TRUE(call.blocked);
    EXPECT_TRUE(ctx.IsStreamLost());
    EXPECT_EQ(trunk->openState.load(), DEV_CLOSED);
    EXPECT_EQ(trunk->curState.load(), ACS_STATE_UNAVAILABLE);
    EXPECT_EQ(trunk->callInPending.load(), 0);
    for (auto *f : {&voc->playEnded, &voc->recordEnded, &trunk->dialResult, &trunk->linkResult})
      EXPECT_EQ(f->load(), -10);
  }
  EXPECT_EQ(lost, 6);
  // While closing the end of the stream is expected and changes nothing.
  ctx.closing.store(1);
  ctx.streamLost.store(0);
  ctx.OnEvent(&Event(ACS_EVT_STREAM_BROKEN, Id(0, 0, -1, 0)));
  EXPECT_FALSE(ctx.IsStreamLost());
  EXPECT_EQ(lost, 6);
}
