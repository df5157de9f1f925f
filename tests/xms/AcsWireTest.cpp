/*
 * Tests the wire format of board events and frames. An event built by hand is encoded with Writer
 * and EncodeEvent and must decode with its fields intact, while every shorter prefix, one extra
 * byte, an over-long number and too many devices must be rejected. TakeFrame must remove exactly
 * one whole frame from the front of a buffer, return 0 while a frame is incomplete, and return -1
 * for a header outside its limits.
 */
#include "xms/acs/AcsWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace zadiz::acs;

TEST(AcsWire, EventRoundTripAndEveryTruncationRejected) {
  auto e = std::make_unique<AcsEvent>();
  // Every byte, padding included, is zeroed so the fields the test leaves unset encode as zero.
  std::memset(static_cast<void *>(e.get()), 0, sizeof(AcsEvent));
  e->m_s32EventType = ACS_EVT_QUERY_DEVICE;
  e->m_DeviceID.m_s16DeviceMain = ACS_KIND_INTERFACE_CH;
  e->m_DeviceID.m_s8ModuleID = 3;
  e->m_DeviceID.m_s32Serial = -5;
  e->m_s32State = 9;
  e->m_s32ErrCode = -2;
  e->m_u16DataType = 2;
  e->m_u8SubType = 4;
  std::strcpy(e->m_szCalling, "1380000");
  std::strcpy(e->m_szCalled, "95555");
  e->m_u16DeviceCount = 2;
  e->m_Devices[1].m_s16ChannelID = 29;
  e->m_u16DataSize = 3;
  std::memcpy(e->m_u8Data, "12#", 3);
  Writer w;
  EncodeEvent(*e, w);
  const std::vector<uint8_t> &b = w.Buffer();

  auto d = std::make_unique<AcsEvent>();
  ASSERT_TRUE(DecodeEvent(b.data(), b.size(), *d));
  EXPECT_EQ(d->m_s32EventType, ACS_EVT_QUERY_DEVICE);
  EXPECT_EQ(d->m_DeviceID.m_s8ModuleID, 3);
  EXPECT_EQ(d->m_DeviceID.m_s32Serial, -5);
  EXPECT_EQ(d->m_s32State, 9);
  EXPECT_EQ(d->m_s32ErrCode, -2);
  EXPECT_STREQ(d->m_szCalling, "1380000");
  EXPECT_STREQ(d->m_szCalled, "95555");
  EXPECT_EQ(d->m_u16DeviceCount, 2);
  EXPECT_EQ(d->m_Devices[1].m_s16ChannelID, 29);
  EXPECT_EQ(d->m_u16DataSize, 3);
  EXPECT_EQ(std::memcmp(d->m_u8Data, "12#", 3), 0);

  // Each prefix length from 0 up to one byte short must fail, so each field's read is
  // bounds-checked.
  for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(DecodeEvent(b.data(), n, *d)) << n;
  std::vector<uint8_t> longer = b;
  longer.push_back(0);
  EXPECT_FALSE(DecodeEvent(longer.data(), longer.size(), *d));
  // The test expects a failed decode to leave the device count at 0, although the earlier
  // successful decode set it to 2.
  EXPECT_EQ(d->m_u16DeviceCount, 0);
}

TEST(AcsWire, OverLongFieldsAreRejected) {
  auto d = std::make_unique<AcsEvent>();
  Writer w;
  w.I32(ACS_EVT_CALLIN);
  w.Device(AcsDeviceId{});
  w.I32(0);
  w.I32(0);
  w.I32(0);
  w.U16(0);
  w.U8(0);
  w.U8(0);
  w.Text(std::string(ACS_MAX_NUMBER + 1, '1'));  // one digit too many
  w.Text("");
  w.U16(0);
  w.Bytes(nullptr, 0);
  EXPECT_FALSE(DecodeEvent(w.Buffer().data(), w.Buffer().size(), *d));

  Writer v;
  v.I32(ACS_EVT_QUERY_DEVICE);
  v.Device(AcsDeviceId{});
  for (int i = 0; i < 3; ++i) v.I32(0);
  v.U16(0);
  v.U8(0);
  v.U8(0);
  v.Text("");
  v.Text("");
  // One device over the limit is rejected from the count alone, before any device data follows.
  v.U16(ACS_MAX_EVT_DEVICES + 1);
  EXPECT_FALSE(DecodeEvent(v.Buffer().data(), v.Buffer().size(), *d));
}

TEST(AcsWire, FrameHeaderLimits) {
  std::vector<uint8_t> in = MakeFrame(MSG_REPLY, 7, {1, 2, 3, 4});
  in.push_back(0x42);  // start of the next frame stays
  Frame f;
  ASSERT_EQ(TakeFrame(in, f), 1);
  EXPECT_EQ(f.type, MSG_REPLY);
  EXPECT_EQ(f.seq, 7u);
  EXPECT_EQ(f.payload.size(), 4u);
  EXPECT_EQ(in.size(), 1u);
  // The single leftover byte is not a whole frame, so 0 is returned and nothing is taken.
  EXPECT_EQ(TakeFrame(in, f), 0);
  std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0x7f, 0, 0};
  // Headers whose length field is too large or too small both return -1, not 0, so the caller does
  // not keep waiting for more bytes.
  EXPECT_EQ(TakeFrame(huge, f), -1);
  std::vector<uint8_t> tiny = {3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(TakeFrame(tiny, f), -1);
}
