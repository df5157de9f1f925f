// Runs the real board driver start-up and shutdown against the real zadiz-boardsim.
#include "tests/xms/SimBoard.h"
#include "tests/xms/FakeCallSink.h"
#include "xms/DjXmsDrive.h"
#include "xms/XmsLogOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <glob.h>

using namespace zadiz_test;

namespace {

// Captures driver log lines and message-box titles while it lives: the constructor installs the
// observer and handler, and the destructor removes them. Every callback and reader takes the lock
// before touching the vectors.
struct LogCapture {
  std::mutex lock;
  std::vector<std::string> lines, messages;
  LogCapture() {
    SetXmsLogObserver([this](const char *l) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(l);
    });
    // Only the first argument, the title, is kept.
    SetXmsMessageHandler([this](const char *t, const char *) {
      std::lock_guard<std::mutex> g(lock);
      messages.push_back(t);
    });
  }
  ~LogCapture() {
    SetXmsLogObserver(nullptr);
    SetXmsMessageHandler(nullptr);
  }
  bool Has(const std::string &s) {
    std::lock_guard<std::mutex> g(lock);
    for (auto &l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (auto &l : lines) out += l + "\n";
    return out;
  }
};

// Joins the contents of every Evt*.log under dir/Log, in the order glob returns them; if nothing
// matches, the result is empty.
std::string ReadEventLog(const std::string &dir) {
  glob_t g{};
  std::string all;
  if (glob((dir + "/Log/Evt*.log").c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::ifstream f(g.gl_pathv[i]);
      std::stringstream ss;
      ss << f.rdbuf();
      all += ss.str();
    }
  globfree(&g);
  return all;
}

}  // namespace

TEST(XmsBoard, DiscoversOpensAndClosesEveryDevice) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  LogCapture log;
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim, "");
  FakeCallSink call3;
  {
    TagDjXmsDrive card(ctx);
    EXPECT_EQ(card.state, 0);
    // The default simulator gives 30 CAS channels on DSP 1, one line each.
    ASSERT_EQ(card.telCount, 30);
    auto channels = card.Channels();
    ASSERT_EQ(channels.size(), 30u);
    EXPECT_EQ(channels[0].name, "INTCH.CAS.1.0.0");
    EXPECT_EQ(channels[29].name, "INTCH.CAS.1.0.29");
    EXPECT_EQ(channels[5].lineType, 4);
    for (TagDspDev *dsp : ctx.pbx.Dsps())
      for (TagDevList *l : {&dsp->trunks, &dsp->vocs, &dsp->faxs, &dsp->confs, &dsp->others})
        for (int i = 0; i < l->Count(); ++i)
          EXPECT_EQ(l->At(i)->openState.load(), DEV_OPEN) << l->At(i)->DevText();
    EXPECT_TRUE(log.Has("XMS_acsOpenStream(127.0.0.1," + std::to_string(sim.Port()) + ") OK!"));
    EXPECT_TRUE(log.Has("dspId=1: pcms:30, vocs:32, voips:0, faxs:4, confs:8, other:1"));
    EXPECT_TRUE(log.Has("devCount: 30:"));
    EXPECT_TRUE(log.Has("All Devices is Open OK."));

    // The far end calls line 3: the event thread stores numbers and state for the line's call.
    card.AttachCall(3, &call3);
    EXPECT_FALSE(call3.blocked);
    EXPECT_NE(sim.Ctl("call 3 --from 1380000 --to 95555").find("OK"), std::string::npos);
    TagBaseDev *dev = card.Device(3);
    // The call arrives on another thread, so the test waits for callInPending before reading the
    // numbers.
    ASSERT_TRUE(WaitUntil([&] { return dev->callInPending.load() == 1; }));
    std::string calling, called;
    dev->GetNumbers(calling, called);
    EXPECT_EQ(calling, "1380000");
    EXPECT_EQ(called, "95555");
    EXPECT_EQ(call3.state.load(), 6);
    EXPECT_EQ(dev->curState.load(), ACS_STATE_CALLIN);
    // No voice device stays attached after the register exchange, and all 32 are free again.
    EXPECT_EQ(dev->voc.load(), nullptr);
    int32_t total, free;
    ctx.pbx.GetDsp(1)->GetFreeCount(DEV_LIST_VOC, total, free);
    EXPECT_EQ(free, 32);
    EXPECT_EQ(ctx.casRule[0], ACS_KIND_VOICE);  // the rule record names the voice device
    sim.Ctl("hangup 3");
    ASSERT_TRUE(WaitUntil([&] { return dev->curState.load() == ACS_STATE_FREE; }));
    EXPECT_EQ(call3.state.load(), 2);
    EXPECT_EQ(dev->clearCause.load(), 16);
  }
  // Every device closed, and the simulator agrees.
  for (TagDspDev *dsp : ctx.pbx.Dsps())
    for (TagDevList *l : {&dsp->trunks, &dsp->vocs, &dsp->faxs, &dsp->confs, &dsp->others})
      for (int i = 0; i < l->Count(); ++i)
        EXPECT_EQ(l->At(i)->openState.load(), DEV_CLOSED) << l->At(i)->DevText();
  std::string status = sim.Ctl("status");
  // The status must list no device still at open=2.
  EXPECT_EQ(status.find("open=2"), std::string::npos) << status;

  std::string evt = ReadEventLog(sim.Dir());
  // Calling rfind at position 0 tests for a prefix: the log must begin with Start....
  EXPECT_EQ(evt.rfind("Start...\n", 0), 0u);
  EXPECT_NE(evt.find("End.\n"), std::string::npos);
  // Discovery events must appear in order: DSP start, device query, DSP end, query end.
  size_t start = evt.find("Recv Event: QUERY_ONE_DSP_START(0x1000b)");
  size_t query = evt.find("Recv Event: QUERY_DEVICE(0x10002)");
  size_t dspEnd = evt.find("Recv Event: QUERY_ONE_DSP_END(0x1000c)");
  size_t end = evt.find("Recv Event: QUERY_DEVICE_END(0x10003)");
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(start, query);
  EXPECT_LT(query, dspEnd);
  EXPECT_LT(dspEnd, end);
  EXPECT_NE(evt.find("OpenDevice('BRD.BRD.1.0.0') OK."), std::string::npos);
  EXPECT_NE(evt.find("Ring... caller=1380000, called=95555"), std::string::npos);
  // The CAS register exchange borrowed a voice device and gave it back.
  size_t mfc = evt.find("SendLinkVoc: end.");
  ASSERT_NE(mfc, std::string::npos);
  EXPECT_LT(mfc, evt.find("SpecialForCas: XMS_EVT_CAS_MFC_START: SendLinkVoc."));
  EXPECT_LT(evt.find("SpecialForCas: XMS_EVT_CAS_MFC_START: SendLinkVoc."),
            evt.find("SendlUnlinkVoc: end."));
  EXPECT_LT(evt.find("SpecialForCas: XMS_EVT_CAS_MFC_END."), evt.find("Ring... caller=1380000"));
  // Every borrow of a voice device found one.
  EXPECT_EQ(evt.find("voc==NULL"), std::string::npos);
  // Closing order: trunks before voice devices, the board device last.
  size_t closeTrunk = evt.find("Recv Event: CLOSE_DEVICE(0x10005), 'INTCH.CAS.1.0.29'");
  size_t closeVoc = evt.find("Recv Event: CLOSE_DEVICE(0x10005), 'VOC.VOC.1.0.0'");
  size_t closeBoard = evt.find("Recv Event: CLOSE_DEVICE(0x10005), 'BRD.BRD.1.0.0'");
  ASSERT_NE(closeTrunk, std::string::npos);
  EXPECT_LT(closeTrunk, closeVoc);
  EXPECT_LT(closeVoc, closeBoard);
  EXPECT_LT(closeBoard, evt.find("End.\n"));
}

// The simulator has two DSPs, but DSP_LIST = 2 keeps only module 2, so DSP 1's 30 CAS channels
// give no lines and are never opened.
TEST(XmsBoard, DspListAdmitsOnlyListedModules) {
  BoardSimProcess sim(
      "USER = zadiz\nPASSWORD = zadiz\n"
      "DSP = 1 : INTCH/CAS*30, VOC*8\n"
      "DSP = 2 : INTCH/TRUNK*4, INTCH/PCM*1, INTCH/UNUSABLE*1, VOIP*2, VOC/VOC*4, VOC/324*2, "
      "VOC/RAW*1\n");
  ASSERT_GT(sim.Port(), 0);
  LogCapture log;
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim, "DSP_LIST = 2\n");
  {
    TagDjXmsDrive card(ctx);
    ASSERT_EQ(card.telCount, 6);  // 4 trunks and 2 VoIP channels of DSP 2
    auto ch = card.Channels();
    EXPECT_EQ(ch[0].name, "INTCH.TRUNK.2.0.0");
    EXPECT_EQ(ch[0].lineType, 1);
    EXPECT_EQ(ch[4].name, "VOIP.VOIP.2.0.0");
    EXPECT_EQ(ch[4].lineType, 7);
    EXPECT_EQ(ctx.pbx.GetDsp(1), nullptr);
    TagDspDev *dsp = ctx.pbx.GetDsp(2);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->vocs.Count(), 4);
    EXPECT_EQ(dsp->h324s.Count(), 2);
    EXPECT_EQ(dsp->others.Count(), 2);  // the PCM channel and the board device
    EXPECT_TRUE(log.Has("dspId=2: pcms:4, vocs:4, voips:2, faxs:0, confs:0, other:2"));
    // Resource allocation works on the opened devices.
    TagBaseDev *a = dsp->GetIdleDev(DEV_LIST_VOC);
    ASSERT_NE(a, nullptr);
    int32_t total, free;
    dsp->GetFreeCount(DEV_LIST_VOC, total, free);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(free, 3);
    a->Release();
  }
  std::string status = sim.Ctl("status");
  // DSP 1's channel was left unopened in the simulator.
  EXPECT_NE(status.find("INTCH.CAS.1.0.0 open=0"), std::string::npos);
}

TEST(XmsBoard, DeviceThatFailsToOpenIsFailDev) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  ASSERT_NE(sim.Ctl("fail-open 3").find("OK"), std::string::npos);
  ASSERT_NE(sim.Ctl("fail-open VOC:1:0").find("OK"), std::string::npos);
  LogCapture log;
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim, "");
  FakeCallSink call;
  TagDjXmsDrive card(ctx);
  ASSERT_EQ(card.telCount, 30);
  std::string name;
  ASSERT_EQ(card.GetChannelName(3, name), 0);
  EXPECT_EQ(name, "FailDev!");
  // Index 30 is one past the last line (29), so the call fails with -1.
  EXPECT_EQ(card.GetChannelName(30, name), -1);
  card.GetChannelName(4, name);
  EXPECT_EQ(name, "INTCH.CAS.1.0.4");
  TagBaseDev *dev = card.Device(3);
  EXPECT_EQ(dev->openState.load(), DEV_OPEN_FAILED);
  EXPECT_EQ(dev->dialResult.load(), -10);
  card.AttachCall(3, &call);
  // Attaching a call to a device that failed to open blocks the call.
  EXPECT_TRUE(call.blocked);
  // The failed voice device is never handed out.
  TagDspDev *dsp = ctx.pbx.GetDsp(1);
  TagBaseDev *v = dsp->GetIdleDev(DEV_LIST_VOC);
  ASSERT_NE(v, nullptr);
  // Channel 0 failed to open, so the first voice device handed out is channel 1.
  EXPECT_EQ(v->devId.m_s16ChannelID, 1);
  v->Release();
  EXPECT_NE(ReadEventLog(sim.Dir()).find("OpenDevice('INTCH.CAS.1.0.3') Failed."),
            std::string::npos);
}

// A wrong password fails the login: no lines, state -1, and exactly one message box. The log shows
// *** in place of the password and never the password itself.
TEST(XmsBoard, WrongPasswordGivesNoLinesAndMasksThePassword) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  LogCapture log;
  TagXmsContext ctx;
  ConfigureForSim(ctx, sim, "", "Sesame-42");
  {
    TagDjXmsDrive card(ctx);
    EXPECT_EQ(card.telCount, 0);
    EXPECT_EQ(card.state, -1);
    EXPECT_TRUE(card.Channels().empty());
  }
  std::string all = log.All();
  EXPECT_NE(all.find("XMS_acsOpenStream(IP Addr:127.0.0.1, port:" + std::to_string(sim.Port()) +
                     ", UserName:zadiz, UserPwd:***) FAIL. ret=-2"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("Sesame-42"), std::string::npos);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "初始化交换机不成功, 线路数: 0");
}

TEST(XmsBoard, NoServerGivesNoLines) {
  // A port nobody listens on: the stream fails, the card has no lines.
  BoardSimProcess sim;
  // The simulator is started only for its port and quits before the card starts, so nothing
  // listens on that port.
  int port = sim.Port();
  LogCapture log;
  TagXmsContext ctx;
  ctx.cfg.serverAddr = "127.0.0.1";
  ctx.cfg.serverPort = port;
  ctx.evtLog.SetFolder(sim.Dir() + "/Log");
  sim.Ctl("quit");
  ASSERT_TRUE(sim.WaitEnded());
  TagDjXmsDrive card(ctx);
  EXPECT_EQ(card.telCount, 0);
  EXPECT_TRUE(log.Has("FAIL. ret=-7"));
}
