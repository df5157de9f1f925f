/*
 * Checks that event, device-kind, device-state and device-text lookups fall back to "UNKNOWN",
 * "NULL" or hex for unlisted values, and that ParseCasRule fills its fixed-size rule buffer,
 * applies defaults and returns a distinct negative code for each bad value.
 */
#include "xms/CasRule.h"
#include "xms/XmsMapString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(XmsMapString, NamesAndDeviceText) {
  using namespace XMS_Map_String;
  EXPECT_STREQ(GetEventName(0x70002), "RECVIODATA");
  EXPECT_STREQ(GetEventName(0x2000C), "UNKNOWN");
  EXPECT_STREQ(GetDevKindName(31), "VIDEOCONF");
  EXPECT_STREQ(GetDevKindName(11), "UNKNOWN");
  EXPECT_EQ(GetDevStateName(9), "S_CONNECT");
  // An unlisted state comes back as its value in hex rather than as "UNKNOWN".
  EXPECT_EQ(GetDevStateName(0x2A), "0x2A");
  AcsDeviceId d;
  d.m_s16DeviceMain = ACS_KIND_INTERFACE_CH;
  d.m_s16DeviceSub = 32;
  d.m_s8ModuleID = 2;
  d.m_s8MachineID = 1;
  d.m_s16ChannelID = 17;
  EXPECT_EQ(GetDevText(d), "INTCH.D_RECBASE.2.1.17");
  d.m_s16DeviceSub = 27;
  // The sub name depends on the main kind: sub 27 has no interface name and shows as NULL, while
  // for voice devices sub 5 is NULL but the same sub on a fax device is "FAX".
  EXPECT_EQ(GetDevText(d), "INTCH.NULL.2.1.17");
  d.m_s16DeviceMain = ACS_KIND_VOICE;
  d.m_s16DeviceSub = 1;
  EXPECT_EQ(GetDevText(d), "VOC.324.2.1.17");
  d.m_s16DeviceSub = 5;
  EXPECT_STREQ(GetDevSubName(d), "NULL");
  d.m_s16DeviceMain = ACS_KIND_FAX;
  EXPECT_STREQ(GetDevSubName(d), "FAX");
}

TEST(CasRule, ReadsRulesAndStopsAtTheFirstBadValue) {
  uint8_t rule[kCasRuleSize];
  // Filling with 0xEE makes any byte the parser leaves unwritten stand out in the checks below.
  std::memset(rule, 0xEE, sizeof rule);
  // Key names match regardless of case ("calledtablecount") and tolerate spaces around '='.
  ASSERT_EQ(
      ParseCasRule(
          "[Rule]\ncalledtablecount = 2\nCalledLen=8\nNeedCaller=5\nAreaCodeLen=3\nControlMode=7\n"
          "[CalledTable]\nNumHead[0]=13912345678901234\nNumLen[0]=11\n",
          rule),
      0);
  EXPECT_EQ(rule[20], 2);
  EXPECT_EQ(rule[280], 8);
  EXPECT_EQ(rule[281], 0);
  EXPECT_EQ(rule[282], 1);
  EXPECT_EQ(rule[283], 3);
  EXPECT_EQ(rule[284], 1);
  EXPECT_EQ(rule[285], 3);
  EXPECT_EQ(rule[286], 0);
  EXPECT_EQ(rule[24], 13);  // at most 13 head digits
  // The 17-digit head is cut to its first 13 digits; entries are 16 bytes apart (24, 40, 56), with
  // the length byte at offset 15.
  EXPECT_EQ(std::memcmp(rule + 25, "1391234567890", 13), 0);
  EXPECT_EQ(rule[24 + 15], 11);
  EXPECT_EQ(rule[40], 3);  // the second entry takes the defaults "168" and 5
  EXPECT_EQ(std::memcmp(rule + 41, "168", 3), 0);
  EXPECT_EQ(rule[40 + 15], 5);
  EXPECT_EQ(rule[56], 0);  // entries past the count are cleared

  struct Case {
    const char *ini;
    int result;
  } cases[] = {
      {"", 0},
      {"[Rule]\nCalledTableCount=17", -1},
      {"[Rule]\nCalledLen=0", -2},
      {"[Rule]\nCalledTimeOut=11", -3},
      {"[Rule]\nNeedCaller=1\nAreaCodeLen=11", -4},
      {"[Rule]\nAreaCodeLen=11", 0},
      {"[Rule]\nCalledTableCount=1\n[CalledTable]\nNumLen[0]=17", -5},
  };
  // AreaCodeLen=11 fails only together with NeedCaller=1, and byte 284 ends as 1 only on success.
  for (const Case &k : cases) {
    uint8_t r[kCasRuleSize] = {};
    EXPECT_EQ(ParseCasRule(k.ini, r), k.result) << k.ini;
    EXPECT_EQ(r[284], k.result == 0 ? 1 : 0) << k.ini;
  }
  uint8_t r[kCasRuleSize] = {};
  // A missing file is not an error: the defaults are filled in, so byte 280 takes 5.
  EXPECT_EQ(ReadCasRuleFile("/nonexistent/XMS_CAS_Cfg.INI", r), 0);
  EXPECT_EQ(r[280], 5);
}
