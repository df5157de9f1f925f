/*
 * Tests how ParseXmsCfg fills a TagXmsCfg from KEY = VALUE text. It covers trimming, trailing //
 * comments, case-sensitive keys, defaults for absent keys, DSP_LIST separators with AdmitsDsp,
 * clamping of long or huge values, and ReadXmsCfg on a missing file.
 */
#include "xms/XmsConfig.h"

#include <gtest/gtest.h>

TEST(XmsCfg, ReadsKeysCommentsAndDefaults) {
  TagXmsCfg c;
  // Only the first '=' splits key from value, so USER_PWD keeps "p=w". The lowercase server_addr,
  // the line without '=', and UNKNOWN_KEY change nothing.
  ParseXmsCfg(
      "  SERVER_ADDR = 192.168.0.8  \n"
      "SERVER_PORT = 9000 // the board server\n"
      "// USER_NAME = commented\n"
      "USER_NAME=ops\n"
      "USER_PWD = p=w\n"
      "server_addr = 10.0.0.1\n"  // keys are case-sensitive
      "APP_ID = 3\nIS_DEBUG = 1\nIS_CONF = 1\nH324_KBPS = 64\n"
      "a line without an equals sign\n"
      "UNKNOWN_KEY = 5\n",
      c);
  EXPECT_EQ(c.serverAddr, "192.168.0.8");
  EXPECT_EQ(c.serverPort, 9000);
  EXPECT_EQ(c.userName, "ops");
  EXPECT_EQ(c.userPwd, "p=w");
  EXPECT_EQ(c.appId, 3);
  EXPECT_EQ(c.isDebug, 1);
  EXPECT_EQ(c.isConf, 1);
  EXPECT_EQ(c.h324Fps, 8);  // default kept
  EXPECT_EQ(c.h324Kbps, 64);
  EXPECT_EQ(c.dspCount, 0);
  // With no DSP_LIST, dspCount stays 0 and any DSP, such as 7, is admitted.
  EXPECT_TRUE(c.AdmitsDsp(7));
}

TEST(XmsCfg, DspListSeparatorsAndAdmission) {
  struct Case {
    const char *text;
    std::vector<int> dsps;
  } cases[] = {
      {"DSP_LIST = 1,3", {1, 3}},
      {"DSP_LIST = 1 3;12", {1, 3, 12}},
      {"DSP_LIST=[2]-x-07", {2, 7}},
      {"DSP_LIST = none", {}},
  };
  for (const Case &k : cases) {
    TagXmsCfg c;
    ParseXmsCfg(k.text, c);
    ASSERT_EQ(c.dspCount, int(k.dsps.size())) << k.text;
    for (size_t i = 0; i < k.dsps.size(); ++i) EXPECT_EQ(c.dspList[i], k.dsps[i]) << k.text;
    // A -1 always follows the last entry, even when the list is empty.
    EXPECT_EQ(c.dspList[k.dsps.size()], -1);
  }
  TagXmsCfg c;
  ParseXmsCfg("DSP_LIST = 1, 3", c);
  EXPECT_TRUE(c.AdmitsDsp(1));
  EXPECT_FALSE(c.AdmitsDsp(2));
  EXPECT_TRUE(c.AdmitsDsp(3));
}

TEST(XmsCfg, LongValuesAndMissingFile) {
  TagXmsCfg c;
  ParseXmsCfg("USER_NAME = " + std::string(300, 'u') + "\nSERVER_PORT = 99999999999\n", c);
  EXPECT_EQ(c.userName.size(), 99u);
  EXPECT_EQ(c.serverPort, INT32_MAX);
  TagXmsCfg d;
  EXPECT_FALSE(ReadXmsCfg("/nonexistent/XMS.cfg", d));
  EXPECT_EQ(d.serverPort, 0);
}
