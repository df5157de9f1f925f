// Board lines' call objects against the real zadiz-boardsim: incoming and outgoing calls, play,
// keys, record, links in both modes, fax between two lines and named conference rooms. The
// simulator runs media 20 times faster than real time.
#include "runtime/NameConf.h"
#include "tests/xms/SimBoard.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "xms/DjXmsCall.h"
#include "xms/XmsCard.h"
#include "xms/XmsLogOut.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

using zadiz_test::WaitUntil;

namespace {

const char kSimConfig[] =
    "USER = zadiz\nPASSWORD = zadiz\nDSP = 1 : INTCH/DSS1*4, VOC/VOC*10, FAX*2, CONF*4\n";

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// n bytes of one A-law value: a sound that can be recognised in what a far end hears.
std::vector<uint8_t> Tone(uint8_t value, size_t n = 800) { return std::vector<uint8_t>(n, value); }

bool Contains(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A little-endian TIFF with the given number of (empty) pages.
std::vector<uint8_t> Tiff(int pages) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int i = 0; i < pages; ++i) {
    uint32_t next = i + 1 < pages ? uint32_t(b.size() + 6) : 0u;
    b.insert(b.end(), {0, 0});
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(next >> (8 * k)));
  }
  return b;
}

// The simulator, a board card on it and a call object per line.
class BoardLines : public zadiz_test::SimBoardTest {
protected:
  void SetUp() override { Start(false); }
  void Start(bool confMode) {
    StartCard(kSimConfig, "20", 4, "IS_CONF = " + std::to_string(confMode ? 1 : 0) + "\n");
    for (TagDjXmsCall *call : calls_) call->confCtrl = &rooms_;
  }
  // A far-end call into line ch, answered by its call object.
  void Answered(int ch) {
    ASSERT_NE(
        Ctl("call " + std::to_string(ch) + " --from 1380000" + std::to_string(ch) + " --to 95555")
            .find("OK"),
        std::string::npos);
    ASSERT_EQ(calls_[size_t(ch)]->WaitRing(0), 1);
    ASSERT_EQ(calls_[size_t(ch)]->GetCallState(), CS_CONNECTED);
  }
  // Line ch's far end says a tone and writes what it hears to heard<ch>.al.
  void FarEnd(int ch, uint8_t tone) {
    std::string c = std::to_string(ch);
    WriteBytes(Dir() + "/say" + c + ".al", Tone(tone));
    ASSERT_NE(Ctl("say " + c + " " + Dir() + "/say" + c + ".al").find("OK"), std::string::npos);
    ASSERT_NE(Ctl("hear " + c + " " + Dir() + "/heard" + c + ".al").find("OK"), std::string::npos);
  }
  std::vector<uint8_t> Heard(int ch) {
    return ReadBytes(Dir() + "/heard" + std::to_string(ch) + ".al");
  }

  TagNameConfCtrl rooms_;
};

}  // namespace

TEST_F(BoardLines, IncomingCallPlaysCollectsKeysRecordsAndEndsOnFarEndHangup) {
  TagDjXmsCall &call = *calls_[0];
  FarEnd(0, 0x21);
  std::string caller, callee;
  EXPECT_EQ(call.IsRinging(caller, callee), 0);
  EXPECT_EQ(call.PlayFile((Dir() + "/none.al").c_str(), 1, 0), -1);  // no call yet
  Answered(0);
  std::string number;
  EXPECT_EQ(call.GetCallerId(number), 8);
  EXPECT_EQ(number, "13800000");
  EXPECT_EQ(call.GetCalleeId(number), 0);
  EXPECT_EQ(number, "95555");
  EXPECT_EQ(call.GetHookState(), 1);
  EXPECT_TRUE(call.PollLine());

  // The prompt reaches the far end whole.
  WriteBytes(Dir() + "/prompt.al", Tone(0x5A, 4000));
  EXPECT_EQ(call.PlayFile((Dir() + "/prompt.al").c_str(), 1, 0), 0);
  EXPECT_TRUE(Contains(Heard(0), Tone(0x5A, 4000)));
  EXPECT_EQ(call.PlayFile((Dir() + "/missing.al").c_str(), 1, 0), -1);

  // Keys: the end key ends the input and is not delivered; '*' and '.' end alike. The line's
  // Keys cell shows what waits in the buffer, refreshed by the device check.
  TagMonitor monitor(4);
  SetCurrentMonitor(&monitor);
  struct Release {
    TagMonitor *m;
    ~Release() { ReleaseCurrentMonitor(m); }
  } release{&monitor};
  monitor.SetKeysMode(0, kKeysShown);
  std::string keys;
  Ctl("keys 0 12#9*");
  ASSERT_TRUE(WaitUntil([&] { return call.KeysLen() == 5; }));
  EXPECT_EQ(call.GetHookState(), 1);
  EXPECT_EQ(monitor.GetKeysCell(0), "12#9*");
  EXPECT_EQ(call.GetKeys(keys, 4, 5, '#'), 3);
  EXPECT_EQ(keys, "12");
  EXPECT_TRUE(call.PollLine());
  EXPECT_EQ(monitor.GetKeysCell(0), "9*");
  call.ClearKeys();
  EXPECT_EQ(monitor.GetKeysCell(0), "");
  Ctl("keys 0 9*");
  ASSERT_TRUE(WaitUntil([&] { return call.KeysLen() == 2; }));
  EXPECT_EQ(call.GetKeys(keys, 8, 5, '.'), 2);
  EXPECT_EQ(keys, "9*");
  Ctl("keys 0 4567");
  EXPECT_EQ(call.GetKeys(keys, 3, 5, 0), 3);
  EXPECT_EQ(keys, "456");
  EXPECT_EQ(call.GetKeys(keys, 3, 1, 0), -1);  // time-out hands out what came
  EXPECT_EQ(keys, "7");
  // A key breaks a play.
  WriteBytes(Dir() + "/long.al", Tone(0x5A, 8000 * 60));
  std::thread presser([&] {
    WaitUntil([&] { return call.Device()->voc.load()->playEnded.load() == 0; });
    Ctl("keys 0 5");
  });
  EXPECT_EQ(call.PlayFile((Dir() + "/long.al").c_str(), 1, 0), 1);
  presser.join();
  call.ClearKeys();
  EXPECT_EQ(call.KeysLen(), 0);

  // Keys out: at most 16 go to the far end.
  EXPECT_GE(call.SetKeys("0123456789ABCD*#99"), 0);
  EXPECT_NE(Ctl("status").find("INTCH.DSS1.1.0.0 open=2 state=S_CONNECT line calling=13800000 "
                               "called=95555 sent=0123456789ABCD*#"),
            std::string::npos)
      << Ctl("status");

  // The recording holds what the caller says.
  EXPECT_EQ(call.Record((Dir() + "/rec.al").c_str(), 1, 0), 0);
  std::vector<uint8_t> rec = ReadBytes(Dir() + "/rec.al");
  EXPECT_TRUE(Contains(rec, Tone(0x21))) << rec.size();

  // The far end hangs up: the call state says so and the voice device goes back.
  Ctl("hangup 0");
  ASSERT_TRUE(WaitUntil([&] { return call.GetCallState() == CS_DISCONNECTED; }));
  EXPECT_FALSE(call.PollLine());
  EXPECT_EQ(call.GetKeys(keys, 4, 5, '#'), 0);  // "IsOnline() = 0"
  call.Hangup();
  EXPECT_EQ(call.Device()->voc.load(), nullptr);
  int total = 0, free = 0;
  call.GetFaxResource(total, free);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(free, 2);
}

TEST_F(BoardLines, OutgoingCallsFollowTheFarEndsAnswerPolicy) {
  TagDjXmsCall &call = *calls_[1];
  std::string number;
  // Rings: OutCall returns 2; the far end answers: CheckDial 1.
  Ctl("answer-mode 1 ring");
  EXPECT_EQ(call.OutCall("13912345678", 0, 0), 2);
  EXPECT_EQ(call.GetCallState(), CS_OUTGOING);
  EXPECT_EQ(call.CheckDial(), 2);
  Ctl("answer 1");
  ASSERT_TRUE(WaitUntil([&] { return call.CheckDial() == 1; }));
  EXPECT_EQ(call.GetCallState(), CS_CONNECTED);
  // Our side hangs up.
  call.Hangup();
  EXPECT_EQ(call.GetCallState(), CS_DISCONNECTED);
  EXPECT_EQ(call.Device()->curState.load(), ACS_STATE_FREE);

  struct Case {
    const char *mode;
    int outCall, failure;
  } cases[] = {{"busy", -1, -4}, {"reject", -1, -3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Ctl(std::string("answer-mode 1 ") + c.mode);
    EXPECT_EQ(call.OutCall("95588", 0, 0), c.outCall);
    ASSERT_TRUE(WaitUntil([&] { return call.GetCalleeId(number) == c.failure; }));
    EXPECT_EQ(number, "95588");
  }

  // Answer after a while: Dial returns at once, CheckDial follows the call.
  Ctl("answer-mode 1 answer --after 2000");
  EXPECT_EQ(call.Dial("95566"), 0);
  ASSERT_TRUE(WaitUntil([&] { return call.CheckDial() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return call.CheckDial() == 1; }));
  Ctl("hangup 1");
  ASSERT_TRUE(WaitUntil([&] { return call.GetCallState() == CS_DISCONNECTED; }));
  EXPECT_EQ(call.CheckDial(), -1);

  // MakeRing rings extensions only.
  EXPECT_EQ(call.MakeRing("8001"), -1);
}

// Answer, then collect keys at once: nothing has played, so no voice device listens yet. The
// collection attaches one and hears keys typed before it started as well as after.
TEST_F(BoardLines, KeysCollectedRightAfterAnswerArriveBeforeAndAfterTheCollectionStarts) {
  Answered(2);
  TagDjXmsCall &call = *calls_[2];
  ASSERT_EQ(call.Device()->voc.load(), nullptr);
  EXPECT_NE(Ctl("keys 2 12").find("queued"), std::string::npos);
  auto collected = std::async(std::launch::async, [&call] {
    std::string keys;
    int r = call.GetKeys(keys, 3, 20, 0);
    return std::make_pair(r, keys);
  });
  EXPECT_TRUE(WaitUntil([&] {
    return call.KeysLen() == 2 ||
           collected.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_NE(Ctl("keys 2 3").find("OK"), std::string::npos);
  EXPECT_EQ(collected.get(), std::make_pair(3, std::string("123")));
}

TEST_F(BoardLines, DirectLinkLetsBothFarEndsHearEachOtherAndRecordsBoth) {
  FarEnd(0, 0x21);
  FarEnd(1, 0x32);
  Answered(0);
  Answered(1);
  TagDjXmsCall &a = *calls_[0];
  EXPECT_EQ(a.UnlinkTo(1, 0), -1);  // never linked
  EXPECT_EQ(a.LinkTo(1, 7), 0);
  EXPECT_EQ(a.LinkTo(1, 7), 0);  // already linked
  EXPECT_TRUE(Contains(Heard(0), Tone(0x32)));
  EXPECT_TRUE(Contains(Heard(1), Tone(0x21)));
  std::vector<int> lines, modes, values;
  EXPECT_EQ(a.GetLinkList(lines, modes, values), 2);
  EXPECT_EQ(lines, (std::vector<int>{0, 1}));
  EXPECT_EQ(values, (std::vector<int>{LINE_DIG, 7}));
  // Recording a linked call holds both sides, mixed.
  EXPECT_EQ(a.Record((Dir() + "/both.al").c_str(), 1, 0), 0);
  std::vector<uint8_t> rec = ReadBytes(Dir() + "/both.al");
  ASSERT_GE(rec.size(), 800u);
  EXPECT_NE(rec[0], 0x21);
  EXPECT_NE(rec[0], 0x32);
  // Neither line is VoIP: both mixer sources are the recording voice device (kind 1), which
  // both lines feed.
  ASSERT_GE(a.StartRecord((Dir() + "/both2.al").c_str(), 5), 0);
  TagBaseDev *rd = a.Device()->recDev.load();
  ASSERT_NE(rd, nullptr);
  const std::string ch = std::to_string(rd->devId.m_s16ChannelID);
  EXPECT_NE(Ctl("status").find(" mixer=1:" + ch + ",1:" + ch + "\n"), std::string::npos)
      << Ctl("status");
  a.StopPlay();  // stops the recording too
  EXPECT_EQ(a.UnlinkAll(), 0);
  EXPECT_EQ(a.GetLinkList(lines, modes, values), 0);
  EXPECT_EQ(a.Device()->linkDev.load(), nullptr);
  EXPECT_EQ(calls_[1]->Device()->linkDev.load(), nullptr);
}

TEST_F(BoardLines, FaxSentOnOneLineArrivesOnAnotherWithItsPages) {
  Answered(2);
  Answered(3);
  ASSERT_NE(Ctl("connect 2 3").find("OK"), std::string::npos);
  WriteBytes(Dir() + "/out.tif", Tiff(3));
  calls_[2]->SetFaxLocalId("0123456789012345678901234");
  auto receiving = std::async(std::launch::async,
                              [&] { return calls_[3]->RecvFax((Dir() + "/in.tif").c_str()); });
  EXPECT_EQ(calls_[2]->SendFax((Dir() + "/out.tif").c_str()), 0);
  EXPECT_EQ(receiving.get(), 0);
  EXPECT_EQ(ReadBytes(Dir() + "/in.tif"), Tiff(3));
  EXPECT_EQ(calls_[2]->Device()->fax.load(), nullptr);
  EXPECT_EQ(calls_[2]->SendFax((Dir() + "/not-a-tiff.tif").c_str()), -3);
  // No fax device free: -2, with the voice device attached.
  TagDspDev *dsp = calls_[2]->Device()->dspDev;
  TagBaseDev *f1 = dsp->GetIdleDev(DEV_LIST_FAX), *f2 = dsp->GetIdleDev(DEV_LIST_FAX);
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(calls_[2]->SendFax((Dir() + "/out.tif").c_str()), -2);
  EXPECT_NE(calls_[2]->Device()->voc.load(), nullptr);
  f1->Release();
  f2->Release();
}

TEST_F(BoardLines, ThreeLinesInANamedRoomHearEachOtherAndTheLastOneClosesIt) {
  const uint8_t tones[3] = {0x21, 0x32, 0x43};
  for (int ch = 0; ch < 3; ++ch) {
    FarEnd(ch, tones[ch]);
    Answered(ch);
  }
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(calls_[size_t(ch)]->CreateConfRoom("sales", 0), ch + 1);
  for (int ch = 0; ch < 3; ++ch)
    for (int other = 0; other < 3; ++other)
      EXPECT_EQ(Contains(Heard(ch), Tone(tones[other])), ch != other) << ch << " " << other;
  std::map<int, int> members;
  EXPECT_EQ(rooms_.MemberCount("sales", &members), 3);
  // A room recording holds all three.
  EXPECT_GT(calls_[0]->ConfRecord("sales", (Dir() + "/room.al").c_str()), 0);
  WriteBytes(Dir() + "/notice.al", Tone(0x66, 1600));
  EXPECT_GT(calls_[0]->ConfPlay("sales", (Dir() + "/notice.al").c_str(), 1), 0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(Contains(Heard(ch), Tone(0x66, 1600))) << ch;

  EXPECT_GT(calls_[0]->ExitNameConf(), 0);
  EXPECT_GT(calls_[1]->ExitNameConf(), 0);
  EXPECT_EQ(calls_[1]->isLastExitConf, 0);
  EXPECT_EQ(rooms_.RoomCount(), 1u);
  EXPECT_GT(calls_[2]->ExitNameConf(), 0);
  EXPECT_EQ(calls_[2]->isLastExitConf, 1);
  EXPECT_EQ(rooms_.RoomCount(), 0u);
  EXPECT_GE(ReadBytes(Dir() + "/room.al").size(), 800u);
  int total = 0, free = 0;
  card_->Drive().Device(0)->dspDev->GetFreeCount(DEV_LIST_CONF, total, free);
  EXPECT_EQ(free, total);
}

class BoardLinesConfMode : public BoardLines {
protected:
  void SetUp() override { Start(true); }
};

TEST_F(BoardLinesConfMode, LinkAndListenThroughTheLinesConference) {
  FarEnd(0, 0x21);
  FarEnd(1, 0x32);
  FarEnd(2, 0x43);
  Answered(0);
  Answered(1);
  Answered(2);
  TagDjXmsCall &a = *calls_[0];
  EXPECT_EQ(a.LinkTo(1, 0), 0);
  EXPECT_EQ(a.ListenTo(2, 0), 0);
  EXPECT_NE(a.Device()->conf.load(), nullptr);
  EXPECT_TRUE(Contains(Heard(0), Tone(0x32)));
  EXPECT_TRUE(Contains(Heard(1), Tone(0x21)));
  EXPECT_TRUE(Contains(Heard(2), Tone(0x21)));   // the listener hears
  EXPECT_FALSE(Contains(Heard(0), Tone(0x43)));  // but is not heard
  // A prompt played on the linking line reaches every member.
  WriteBytes(Dir() + "/prompt.al", Tone(0x5A, 1600));
  EXPECT_EQ(a.PlayFile((Dir() + "/prompt.al").c_str(), 0, 0), 0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(Contains(Heard(ch), Tone(0x5A, 1600))) << ch;
  EXPECT_EQ(a.UnlinkTo(2, 0), 0);
  EXPECT_EQ(a.UnlinkAll(), 0);
  EXPECT_EQ(a.Device()->conf.load(), nullptr);
  int total = 0, free = 0;
  a.Device()->dspDev->GetFreeCount(DEV_LIST_CONF, total, free);
  EXPECT_EQ(free, total);
}

TEST(VoipNumber, SplitsIntoCallData) {
  struct Case {
    const char *number, *callee;
    uint8_t protocol;
    const char *addr;
    uint16_t port;
    const char *user;
  } cases[] = {
      {"8001:h323:10.0.0.2:1720:alice", "8001", ACS_VOIP_H323, "10.0.0.2", 1720, "alice"},
      {"8001:SIP:10.0.0.2:5060:bob", "8001", ACS_VOIP_SIP, "10.0.0.2", 5060, "bob"},
      {"8001:other:10.0.0.2:5060:bob", "8001", ACS_VOIP_SIP, "10.0.0.2", 5060, "bob"},
      {"8001", "8001", ACS_VOIP_SIP, "", 0, "8001"},  // only a callee: it is the user id too
      {"8001:H323:10.0.0.2", "8001", ACS_VOIP_H323, "10.0.0.2", 0, "8001"},
      {"8001:sip:host:5060:", "8001", ACS_VOIP_SIP, "host", 5060, "8001"},
      {"a:b:c:d:e:f", "a", ACS_VOIP_SIP, "c", 0, "e:f"},  // the user keeps further colons
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    AcsVoipCallData data;
    EXPECT_EQ(VoipCallData(c.number, "95555", data), c.callee);
    EXPECT_EQ(data.m_u8Protocol, c.protocol);
    EXPECT_STREQ(data.m_s8CalleeAddr, c.addr);
    EXPECT_EQ(data.m_u16CalleePort, c.port);
    EXPECT_STREQ(data.m_s8CalleeUserId, c.user);
    EXPECT_STREQ(data.m_s8CallerUserId, "95555");
    EXPECT_EQ(data.m_u8MediaCapCount, 0);
    EXPECT_EQ(data.m_u8MediaCaps[0], 2);
    EXPECT_EQ(data.m_u8MediaCaps[1], 1);
    EXPECT_EQ(data.m_u8MediaCaps[2], 3);
  }
}
