// 3G video calls on board lines against the real zadiz-boardsim: the H.324 session set up after
// answer and after a call out connects, its failures, 3GP play and record, keys as H.324 user
// input, video links, and VoIP video calls. The simulator runs media 20 times faster.
#include "tests/runtime/ZsCallFakes.h"
#include "tests/support/WaitUntil.h"
#include "tests/xms/SimBoard.h"
#include "xms/DjXmsCall.h"
#include "xms/XmsCard.h"
#include "xms/XmsLogOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using zadiz_test::WaitUntil;

namespace {

// Board lines 0-3 are ISUP channels, 4-5 VoIP channels.
const char kSimConfig[] =
    "USER = zadiz\nPASSWORD = zadiz\n"
    "DSP = 1 : INTCH/SS7_ISUP*4, VOIP*2, VOC/VOC*8, VOC/324*2\n";

std::string ReadText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Real time runs ten times faster than the call's: the ten-second handshake wait takes one.
class FastClock : public ZsCallClock {
public:
  uint32_t Tick() override { return tick_.load(); }
  int64_t Now() override { return RealCallClock().Now(); }
  void Sleep(int ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
    tick_ += uint32_t(ms);
  }

private:
  std::atomic<uint32_t> tick_{1000};
};

class VideoLines : public zadiz_test::SimBoardTest {
protected:
  void SetUp() override {
    StartCard(kSimConfig, "20", 6);
    if (HasFatalFailure()) return;
    for (int ch = 0; ch < 6; ++ch) calls_[size_t(ch)]->logSink = &logs_[ch];
  }
  std::string EventLog() { return ReadText(ctx_.evtLog.CurrentPath()); }
  bool Logged(int ch, const std::string &text) {
    return logs_[ch].Has("lcnt=" + std::to_string(ch) + ", " + text);
  }
  // A video call from the far end into line ch; true once the line knows it is a video call.
  bool VideoCallIn(int ch) {
    std::string c = std::to_string(ch);
    if (Ctl("call " + c + " --from 1390000" + c + " --to 95555 --video 1").find("OK") != 0)
      return false;
    TagBaseDev *d = calls_[size_t(ch)]->Device();
    return WaitUntil([&] { return d->callInPending.load() && d->is3gCall.load() == 1; });
  }
  std::string LineStatus(int ch) {
    std::istringstream in(Ctl("status"));
    std::string wanted = "INTCH.SS7_ISUP.1.0." + std::to_string(ch) + " ";
    if (ch >= 4) wanted = "VOIP.VOIP.1.0." + std::to_string(ch - 4) + " ";
    for (std::string line; std::getline(in, line);)
      if (line.rfind(wanted, 0) == 0) return line;
    return {};
  }
  int FreeH324() {
    int32_t total = 0, free = 0;
    ctx_.pbx.GetDsp(1)->GetFreeCount(DEV_LIST_H324, total, free);
    return free;
  }

  LogCapture logs_[6];
};

}  // namespace

TEST_F(VideoLines, AnsweredVideoCallPlaysRecordsTakesKeysAndReleasesItsSession) {
  TagDjXmsCall &call = *calls_[0];
  WriteText(Dir() + "/far.3gp", "far end camera");
  ASSERT_EQ(Ctl("video 0 --send " + Dir() + "/far.3gp"), "OK\n");
  ASSERT_TRUE(VideoCallIn(0));
  ASSERT_EQ(call.WaitRing(0), 1);
  ASSERT_EQ(call.GetCallState(), CS_CONNECTED);
  EXPECT_EQ(call.GetCallType(), 1);
  EXPECT_TRUE(Logged(0, "GetCallType(): 1"));

  // The session is bound and negotiated with the far end's default codecs.
  TagBaseDev *h = call.Device()->h324.load();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FreeH324(), 1);
  EXPECT_TRUE(Logged(0, "Start h324 cmd OK.(mode=1)"));
  EXPECT_EQ(call.Device()->audioRxCodec.load(), ACS_CODEC_AMR);
  EXPECT_EQ(call.Device()->videoTxCodec.load(), ACS_CODEC_H263);
  std::string evt = EventLog();
  for (const char *text :
       {"XMS_324_EVT_TYPE_OLC", "VOC.324.1.0.8: RX-1 AMR", "VOC.324.1.0.8: TX-1 AMR",
        "VOC.324.1.0.8: RX-2 H263, video.RxCodec=129",
        "VOC.324.1.0.8: TX-2 H263, video.TxCodec=129", "Set media parameter ok."})
    EXPECT_NE(evt.find(text), std::string::npos) << text;
  EXPECT_NE(LineStatus(0).find(" video"), std::string::npos) << LineStatus(0);

  // A clip and a picture reach the far end whole; a missing file fails to start.
  WriteText(Dir() + "/clip.3gp", std::string(2000, 'v'));
  WriteText(Dir() + "/logo.JPG", std::string(300, 'p'));
  EXPECT_EQ(call.PlayFile((Dir() + "/clip.3gp").c_str(), 1, 0), 0);
  EXPECT_TRUE(Logged(0, "MEDIA_TYPE_MEDIAEX_ANV: VOC.324.1.0.8:Play3GP(" + Dir() +
                            "/clip.3gp, video.Codec=0x81): 0"));
  EXPECT_EQ(call.PlayFile((Dir() + "/logo.JPG").c_str(), 1, 0), 0);
  EXPECT_EQ(call.PlayFile((Dir() + "/none.3gp").c_str(), 1, 0), -1);
  EXPECT_NE(LineStatus(0).find("shown=clip.3gp,logo.JPG"), std::string::npos) << LineStatus(0);
  evt = EventLog();
  EXPECT_NE(evt.find("mediaex play or rec evt 1 7(0)"), std::string::npos);
  EXPECT_NE(evt.find("mediaex play or rec evt 1 6(0)"), std::string::npos);

  // The recording holds what the far end's camera sends.
  EXPECT_EQ(call.Record((Dir() + "/rec.3gp").c_str(), 1, 0), 0);
  EXPECT_EQ(ReadText(Dir() + "/rec.3gp"), "far end camera");

  // Keys come as H.324 user input on the H.324 device.
  ASSERT_EQ(Ctl("keys 0 12#9").rfind("OK keys sent", 0), 0u);
  std::string keys;
  EXPECT_EQ(call.GetKeys(keys, 8, 5, '#'), 3);
  EXPECT_EQ(keys, "12");
  EXPECT_EQ(call.KeysLen(), 1);
  EXPECT_NE(EventLog().find("XMS_324_EVT_TYPE_UII: h245DTMF: [#]"), std::string::npos);

  // A key breaks a long clip.
  WriteText(Dir() + "/long.3gp", std::string(400000, 'v'));
  call.ClearKeys();
  std::thread presser([&] {
    WaitUntil([&] { return h->playEnded.load() == 0; });
    Ctl("keys 0 5");
  });
  EXPECT_EQ(call.PlayFile((Dir() + "/long.3gp").c_str(), 1, 0), 1);
  presser.join();

  // Hang-up releases the session.
  call.Hangup();
  EXPECT_TRUE(Logged(0, "UnlinkH324..."));
  EXPECT_TRUE(Logged(0, "UnlinkH324."));
  EXPECT_EQ(call.Device()->h324.load(), nullptr);
  EXPECT_EQ(FreeH324(), 2);
  EXPECT_EQ(Ctl("status").find("h324=on"), std::string::npos);
  EXPECT_NE(EventLog().find("XMS_324_EVT_TYPE_STOP"), std::string::npos);
}

// How the answer of a video call ends when the far end's H.324 side misbehaves.
TEST_F(VideoLines, HandshakeOutcomesOfAnswer) {
  struct Case {
    const char *video;  // arguments of the simulator's video verb
    int result;
    const char *lineLog, *eventLog;
  } cases[] = {
      {"--handshake reset", 0, "Start h324 cmd OK.(mode=1)", "XMS_324_EVT_TYPE_RESET"},
      {"--handshake never", -2, "3G handshaking timeout.", "Recv Event"},
      {"--audio 7", -2, "3G handshaking timeout.", " Unkown(7)"},
      {"--audio G723 --video MPEG4", 0, "Start h324 cmd OK.(mode=1)",
       "RX-2 MPEG4, video.RxCodec=131"},
  };
  FastClock fast;
  int ch = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.video);
    TagDjXmsCall &call = *calls_[size_t(ch)];
    call.clock = &fast;
    ASSERT_EQ(Ctl("video " + std::to_string(ch) + " " + c.video), "OK\n");
    ASSERT_TRUE(VideoCallIn(ch));
    std::string caller, callee;
    ASSERT_EQ(call.IsRinging(caller, callee), 1);
    EXPECT_EQ(call.Answer(0), c.result);
    EXPECT_TRUE(Logged(ch, c.lineLog));
    EXPECT_NE(EventLog().find(c.eventLog), std::string::npos);
    if (c.result < 0) {
      // Hung up, and the H.324 device is back in the pool.
      EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
      EXPECT_NE(LineStatus(ch).find("state=S_FREE"), std::string::npos) << LineStatus(ch);
      EXPECT_EQ(FreeH324(), 2);
    } else {
      EXPECT_EQ(call.GetCallState(), CS_CONNECTED);
      call.Hangup();
    }
    ch = (ch + 1) % 4;
  }

  // No H.324 device free: hung up at once.
  TagDspDev *dsp = ctx_.pbx.GetDsp(1);
  TagBaseDev *a = dsp->GetIdleDev(DEV_LIST_H324), *b = dsp->GetIdleDev(DEV_LIST_H324);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(Ctl("video 0 --handshake ok --audio AMR --video H263"), "OK\n");
  ASSERT_TRUE(VideoCallIn(0));
  std::string caller, callee;
  ASSERT_EQ(calls_[0]->IsRinging(caller, callee), 1);
  EXPECT_EQ(calls_[0]->Answer(0), -1);
  EXPECT_TRUE(Logged(0, "LinkH324: GetIdleDev==NULL."));
  EXPECT_TRUE(Logged(0, "h324==NULL."));
  EXPECT_EQ(calls_[0]->GetCallState(), CS_DISCONNECTED);
  a->Release();
  b->Release();
}

TEST_F(VideoLines, VideoCallOutIsSetUpAndTwoVideoCallsAreLinked) {
  // Line 1 answers a video call, line 2 calls out with video, line 3 carries a voice call.
  ASSERT_TRUE(VideoCallIn(1));
  ASSERT_EQ(calls_[1]->WaitRing(0), 1);
  TagDjXmsCall &out = *calls_[2];
  out.callType = 1;
  int r = out.OutCall("13912345678", 0, 0);
  EXPECT_TRUE(r == 1 || r == 2) << r;
  ASSERT_TRUE(WaitUntil([&] { return out.CheckDial() == 1; }));
  EXPECT_EQ(out.GetCallType(), 1);
  ASSERT_NE(out.Device()->h324.load(), nullptr);
  EXPECT_EQ(FreeH324(), 0);
  ASSERT_EQ(Ctl("call 3 --from 1 --to 2"), "OK call on INTCH.SS7_ISUP.1.0.3\n");
  ASSERT_EQ(calls_[3]->WaitRing(0), 1);
  EXPECT_EQ(calls_[3]->GetCallType(), 0);

  // A voice call cannot join a video link.
  EXPECT_EQ(calls_[1]->LinkTo(3, 0), -2);
  EXPECT_TRUE(Logged(1, "LinkTo3gDev: !(is3gCall && dest->is3gCall)."));

  EXPECT_EQ(calls_[1]->LinkTo(2, 0), 0);
  EXPECT_TRUE(Logged(1, "LinkTo3gDev: OK."));
  bool dual = false;
  for (const std::string &l : logs_[1].lines)
    dual |= l.rfind("lcnt=1, Dual3gLink(VOC.324.1.0.", 0) == 0 &&
            l.find("ret1=0:(fps=8,sCodec=129,dCodec=129), ret2=0:(fps=8,sCodec=129,dCodec=129)") !=
                std::string::npos;
  EXPECT_TRUE(dual);
  EXPECT_EQ(calls_[1]->Device()->_3gdest.load(), out.Device());
  EXPECT_NE(calls_[1]->Device()->_3gvoc.load(), nullptr);
  EXPECT_NE(out.Device()->_3gvoc.load(), nullptr);
  std::vector<int> members, modes, values;
  EXPECT_EQ(calls_[1]->GetLinkList(members, modes, values), 2);

  EXPECT_EQ(calls_[1]->UnlinkTo(2, 0), 0);
  EXPECT_TRUE(Logged(1, "UnlinkTo3gDev: OK."));
  EXPECT_EQ(out.Device()->_3gdest.load(), nullptr);
  EXPECT_EQ(out.Device()->_3gvoc.load(), nullptr);
  int32_t total = 0, free = 0;
  ctx_.pbx.GetDsp(1)->GetFreeCount(DEV_LIST_VOC, total, free);
  EXPECT_EQ(free, total);  // the voice devices of the link went back

  // A link still standing when one side hangs up goes with its session.
  EXPECT_EQ(calls_[1]->LinkTo(2, 0), 0);
  out.Hangup();
  EXPECT_EQ(calls_[1]->Device()->_3gdest.load(), nullptr);
  EXPECT_EQ(calls_[1]->Device()->_3gvoc.load(), nullptr);
  calls_[1]->Hangup();
  calls_[3]->Hangup();
  EXPECT_EQ(FreeH324(), 2);
}

TEST_F(VideoLines, VoipVideoCallsTakeTheirCodecsFromTheChannel) {
  TagDjXmsCall &v4 = *calls_[4], &v5 = *calls_[5];
  // Call type 0: no video set-up.
  ASSERT_EQ(Ctl("call 4 --from 1 --to 2 --video 1"), "OK call on VOIP.VOIP.1.0.0\n");
  ASSERT_EQ(v4.WaitRing(0), 1);
  EXPECT_TRUE(Logged(4, "InitSipVideo(): zsCall->callType==0."));
  EXPECT_EQ(v4.GetCallType(), 0);
  v4.Hangup();

  for (TagDjXmsCall *c : {&v4, &v5}) {
    c->callType = 1;
    std::string ch = std::to_string(c->Channel());
    ASSERT_EQ(Ctl("call " + ch + " --from 1 --to 2 --video 1").rfind("OK", 0), 0u);
    ASSERT_EQ(c->WaitRing(0), 1);
    EXPECT_TRUE(Logged(c->Channel(), "InitSipVideo(): XMS_ctsGetParam(VOIP_PARAM_RTPCODEC): 0."));
    EXPECT_EQ(c->GetCallType(), 1);
  }
  EXPECT_NE(EventLog().find("SetSipCodec(): audio.m_u8Enable=1, pCodec->video.m_u8Enable=1: "
                            "RxCodec=129,TxCodec=129"),
            std::string::npos);
  // The clip plays on the VoIP channel at the VoIP frame rate.
  WriteText(Dir() + "/clip.3gp", std::string(1000, 'v'));
  EXPECT_EQ(v4.PlayFile((Dir() + "/clip.3gp").c_str(), 0, 0), 0);
  EXPECT_TRUE(Logged(4, "MEDIA_TYPE_MEDIAEX_ANV: VOIP.VOIP.1.0.0:Play3GP(" + Dir() +
                            "/clip.3gp, video.Codec=0x81): 0"));
  EXPECT_NE(LineStatus(4).find("shown=clip.3gp"), std::string::npos) << LineStatus(4);
  // Two VoIP video calls cannot be linked to each other.
  EXPECT_EQ(v4.LinkTo(5, 0), -3);
  EXPECT_TRUE(Logged(4, "LinkTo3gDev: type==LN_VOIP && dest->type==LN_VOIP."));
  v4.Hangup();
  v5.Hangup();
}
