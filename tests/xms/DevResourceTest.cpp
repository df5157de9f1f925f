/*
 * Checks how TagPbxDrive files devices, without any board. Each test creates DSP 1 with CreateDsp
 * and adds devices by AcsDeviceId through AddDev. The tests then check which list each device
 * lands in, how a DSP hands out idle devices in turn, that only DEV_OPEN devices are handed out,
 * and how a device's key buffer limits its text. The Pbx fixture gives every test a fresh event
 * log, pointed at a temporary run folder in SetUp and closed in TearDown.
 */
#include "xms/DevResource.h"
#include "xms/XmsEventLog.h"
#include "tests/support/TempRunFolder.h"

#include <gtest/gtest.h>

namespace {
// Builds a device id from its four fields; the tests pass 1 as module so the device belongs to the
// DSP made by CreateDsp(1).
AcsDeviceId Id(int16_t kind, int16_t sub, int8_t module, int16_t ch) {
  AcsDeviceId d;
  d.m_s16DeviceMain = kind;
  d.m_s16DeviceSub = sub;
  d.m_s8ModuleID = module;
  d.m_s16ChannelID = ch;
  return d;
}

struct Pbx : ::testing::Test {
  TagXmsEventLog log;
  // The drive is given the address of log, which is declared first and so is constructed before
  // it.
  TagPbxDrive pbx{&log};
  zadiz_test::TempRunFolder folder{zadiz_test::TempRunFolder::kStay, "zadiz-devres"};
  // Members initialise in declaration order, so folder exists before Path() is read here.
  std::string dir = folder.Path();
  void SetUp() override { log.SetFolder(dir); }
  void TearDown() override { log.Close(); }
};
}  // namespace

TEST_F(Pbx, AddsByKindAndSubType) {
  TagDspDev *dsp = pbx.CreateDsp(1);
  // A second CreateDsp with the same number returns the DSP already made, not a new one.
  EXPECT_EQ(pbx.CreateDsp(1), dsp);
  // Each row gives a device id, the list AddDev must put it in and the lineType it must get. For
  // example, CAS and SS7 ISUP both get 4, PCM goes to others with 255, and unusable channels, raw
  // voice and video are refused.
  struct Case {
    AcsDeviceId id;
    TagDevList *list;  // nullptr: not added
    int lineType;
  } cases[] = {
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_TRUNK, 1, 0), &dsp->trunks, 1},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_USER, 1, 1), &dsp->trunks, 2},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_HIZ, 1, 2), &dsp->trunks, 3},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_CAS, 1, 3), &dsp->trunks, 4},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_SS7_ISUP, 1, 4), &dsp->trunks, 4},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_PCM, 1, 5), &dsp->others, 255},
      {Id(ACS_KIND_INTERFACE_CH, ACS_CH_UNUSABLE, 1, 6), nullptr, 0},
      {Id(ACS_KIND_VOIP, 0, 1, 0), &dsp->voips, 7},
      {Id(ACS_KIND_VOICE, ACS_VOC_SUB_VOC, 1, 0), &dsp->vocs, 0},
      {Id(ACS_KIND_VOICE, ACS_VOC_SUB_324, 1, 1), &dsp->h324s, 0},
      {Id(ACS_KIND_VOICE, ACS_VOC_SUB_RAW, 1, 2), nullptr, 0},
      {Id(ACS_KIND_FAX, 0, 1, 0), &dsp->faxs, 0},
      {Id(ACS_KIND_CONFERENCE, 0, 1, 0), &dsp->confs, 0},
      {Id(ACS_KIND_BOARD, 0, 1, 0), &dsp->others, 255},
      {Id(ACS_KIND_SS7_LINK, 0, 1, 0), &dsp->others, 255},
      {Id(ACS_KIND_VIDEO, 0, 1, 0), nullptr, 0},
  };
  for (const Case &k : cases) {
    TagBaseDev *d = pbx.AddDev(k.id);
    // Failures are labelled with the device text, or with the main kind when nothing was added.
    std::string what = d ? d->DevText() : std::to_string(k.id.m_s16DeviceMain);
    if (!k.list) {
      EXPECT_EQ(d, nullptr) << what;
      continue;
    }
    ASSERT_NE(d, nullptr) << what;
    // A device must be found both in its own list and through the drive-wide FindDev.
    EXPECT_EQ(k.list->Find(k.id), d) << what;
    EXPECT_EQ(d->lineType, k.lineType) << what;
    EXPECT_EQ(pbx.FindDev(k.id), d) << what;
  }
  // Adding the board device also records it as the DSP's board.
  EXPECT_EQ(dsp->board.load(), pbx.FindDev(Id(ACS_KIND_BOARD, 0, 1, 0)));
  // Lines: trunk-list channels and VoIP channels in the order reported; a repeat adds nothing.
  pbx.AddDev(Id(ACS_KIND_INTERFACE_CH, ACS_CH_TRUNK, 1, 0));
  // Five trunk-list channels and the VoIP channel make 6; the PCM channel, kept in others, is not
  // counted.
  ASSERT_EQ(pbx.LineCount(), 6);
  EXPECT_EQ(pbx.LineDev(0)->DevText(), "INTCH.TRUNK.1.0.0");
  EXPECT_EQ(pbx.LineDev(5)->DevText(), "VOIP.VOIP.1.0.0");
  EXPECT_EQ(dsp->trunks.Count(), 5);
  // A device of an unknown DSP is not added and is never found.
  EXPECT_EQ(pbx.AddDev(Id(ACS_KIND_VOICE, 0, 2, 0)), nullptr);
  EXPECT_EQ(pbx.FindDev(Id(ACS_KIND_VOICE, 0, 2, 0)), nullptr);
  // An unknown channel on a known DSP is not found either.
  EXPECT_EQ(pbx.FindDev(Id(ACS_KIND_VOICE, 0, 1, 9)), nullptr);
}

TEST_F(Pbx, RoundRobinAllocationWithCursor) {
  TagDspDev *dsp = pbx.CreateDsp(1);
  TagBaseDev *a = pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, 0));
  TagBaseDev *b = pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, 1));
  a->openState = DEV_OPEN;
  b->openState = DEV_OPEN;
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), a);
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), b);
  // Both open devices are handed out in turn, so a third call finds none idle.
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), nullptr);
  EXPECT_EQ(dsp->vocs.Cursor(), -1);
  int32_t total, free;
  // GetFreeCount fills total and free through its reference arguments: 2 devices, none free while
  // both are out.
  dsp->GetFreeCount(DEV_LIST_VOC, total, free);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(free, 0);
  a->Release();
  // Once released, a is the only idle device.
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), a);
  b->Release();
  // The cursor moves on past the one handed out last.
  a->Release();
  // Both are idle, but a was handed out last, so the search starts at b and then wraps round to a.
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), b);
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_VOC), a);
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_FAX), nullptr);  // empty list
  EXPECT_EQ(dsp->GetIdleDev(7), nullptr);             // no such list
}

TEST_F(Pbx, DevicesNotOpenAreNeverHandedOut) {
  TagDspDev *dsp = pbx.CreateDsp(1);
  TagBaseDev *req = pbx.AddDev(Id(ACS_KIND_FAX, 0, 1, 0));
  TagBaseDev *failed = pbx.AddDev(Id(ACS_KIND_FAX, 0, 1, 1));
  TagBaseDev *closed = pbx.AddDev(Id(ACS_KIND_FAX, 0, 1, 2));
  req->openState = DEV_OPEN_REQUESTED;
  failed->openState = DEV_OPEN_FAILED;
  closed->openState = DEV_CLOSED;
  // Repeated calls show that no turn of the cursor ever reaches a requested, failed or closed
  // device.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_FAX), nullptr);
  req->openState = DEV_OPEN;
  EXPECT_EQ(dsp->GetIdleDev(DEV_LIST_FAX), req);
}

TEST_F(Pbx, KeyBufferDropsTextThatWouldOverflow) {
  pbx.CreateDsp(1);
  TagBaseDev *d = pbx.AddDev(Id(ACS_KIND_VOICE, 0, 1, 0));
  std::string many(998, '1');
  EXPECT_TRUE(d->AppendKeys(many.c_str()));
  // 998 digits plus "234" would make 1001, past the 1000-character limit, so the whole text is
  // refused; "23" brings the total to exactly 1000 and is accepted.
  EXPECT_FALSE(d->AppendKeys("234"));
  EXPECT_TRUE(d->AppendKeys("23"));
  EXPECT_EQ(d->PeekKeys().size(), 1000u);
  d->ClearKeys();
  EXPECT_EQ(d->PeekKeys(), "");
}
