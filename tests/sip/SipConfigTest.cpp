// SIP.cfg: each key's accepted forms, and refused values that keep their defaults and say why.
#include <gtest/gtest.h>

#include <cstring>

#include "sip/SipConfig.h"
#include "sip/SipRegistrar.h"

extern "C" {
#include <re/re.h>
}

// Parses one text that sets every key, with a trailing comment after SIP_LINES_NUM and a lowercase
// copy of that key. The empty problem list shows that neither the comment nor the lowercase key is
// reported.
TEST(SipConfig, ReadsEveryKeyAndRefusesBadValuesKeepingDefaults) {
  TagSipCfg cfg;
  std::vector<std::string> problems;
  ParseSipCfg(
      "SIP_LINES_NUM = 4 // four lines\n"
      "SIP_LISTEN = 127.0.0.1:5070\n"
      "SIP_PUBLIC_ADDR = 192.0.2.7\n"
      "RTP_PORTS = 30000-30099\n"
      "CODECS = pcmu, PCMA\n"
      "DTMF = info\n"
      "REGISTRAR = pbx.example.net:5080\n"
      "SIP_USER = 2001\n"
      "SIP_PASSWORD = s3cret\n"
      "REG_EXPIRES = 600\n"
      "SIP_ACCOUNTS = phones.txt\n"
      "SIP_REALM = example.net\n"
      "SIP_MAX_REGS = 20\n"
      "ACCOUNT_EXPIRES = 30-600\n"
      "ACCOUNT_LOOKUP_MS = 800\n"
      "sip_lines_num = 9\n",  // keys are case-sensitive: ignored here
      cfg, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(cfg.linesNum, 4);
  EXPECT_EQ(cfg.listenHost, "127.0.0.1");
  EXPECT_EQ(cfg.listenPort, 5070);
  EXPECT_EQ(cfg.publicHost, "192.0.2.7");
  EXPECT_EQ(cfg.rtpMin, 30000);
  EXPECT_EQ(cfg.rtpMax, 30099);
  // The codec names are matched whatever their case and kept in the order given. PCMU becomes
  // static payload type 0 and PCMA becomes 8.
  EXPECT_EQ(cfg.payloadTypes, (std::vector<int>{0, 8}));
  // DTMF = info leaves only SIP INFO on, while a fresh TagSipCfg has both RFC 4733 and INFO on
  // (see the check in the loop below).
  EXPECT_FALSE(cfg.dtmfRfc4733);
  EXPECT_TRUE(cfg.dtmfInfo);
  EXPECT_EQ(cfg.registrar, "pbx.example.net:5080");
  EXPECT_EQ(cfg.user, "2001");
  EXPECT_EQ(cfg.password, "s3cret");
  EXPECT_EQ(cfg.regExpires, 600);
  EXPECT_EQ(cfg.accountsFile, "phones.txt");
  EXPECT_EQ(cfg.realm, "example.net");
  EXPECT_EQ(cfg.maxRegs, 20);
  EXPECT_EQ(cfg.accMinExpires, 30);
  EXPECT_EQ(cfg.accMaxExpires, 600);
  EXPECT_EQ(cfg.accLookupMs, 800);

  // Each bad line is parsed on its own, and its single problem must name this key.
  struct Bad {
    const char *line;
    const char *key;
  } bad[] = {
      {"SIP_LINES_NUM = -1", "SIP_LINES_NUM"},
      {"SIP_LINES_NUM = 5000", "SIP_LINES_NUM"},
      {"SIP_LISTEN = host:99999", "SIP_LISTEN"},
      {"SIP_LISTEN = a b:5060", "SIP_LISTEN"},
      {"RTP_PORTS = 3000", "RTP_PORTS"},
      {"RTP_PORTS = 4000-3000", "RTP_PORTS"},
      {"CODECS = G729", "CODECS"},
      {"CODECS = ", "CODECS"},
      {"DTMF = inband", "DTMF"},
      {"REG_EXPIRES = 5", "REG_EXPIRES"},
      {"SIP_REALM = a\"b", "SIP_REALM"},
      {"SIP_MAX_REGS = -3", "SIP_MAX_REGS"},
      {"ACCOUNT_EXPIRES = 0-60", "ACCOUNT_EXPIRES"},
      {"ACCOUNT_LOOKUP_MS = 50", "ACCOUNT_LOOKUP_MS"},
  };
  // A fresh TagSipCfg per line shows that a refused value leaves the defaults in place. For
  // example, "RTP_PORTS = 4000-3000" is a reversed range and "RTP_PORTS = 3000" is no range at
  // all, yet rtpMin still equals a default config's.
  for (const Bad &b : bad) {
    TagSipCfg d;
    std::vector<std::string> why;
    ParseSipCfg(b.line, d, &why);
    ASSERT_EQ(why.size(), 1u) << b.line;
    EXPECT_NE(why[0].find(b.key), std::string::npos) << why[0];
    TagSipCfg fresh;
    EXPECT_EQ(d.linesNum, fresh.linesNum) << b.line;
    EXPECT_EQ(d.listenPort, fresh.listenPort) << b.line;
    EXPECT_EQ(d.rtpMin, fresh.rtpMin) << b.line;
    EXPECT_EQ(d.payloadTypes, fresh.payloadTypes) << b.line;
    // Both DTMF modes are on by default, so a refused DTMF line must leave both on.
    EXPECT_TRUE(d.dtmfRfc4733 && d.dtmfInfo) << b.line;
  }
}

// A bracketed IPv6 host may carry a port, and a bare "::1" is taken whole as the host. An omitted
// port becomes 5060, and an empty host becomes 0.0.0.0.
TEST(SipConfig, ListenAddressTakesIpv6InBrackets) {
  struct Case {
    const char *value;
    const char *host;
    int port;
  } good[] = {
      {"[::1]:5070", "::1", 5070},
      {"[::]", "::", 5060},
      {"::1", "::1", 5060},
      {":5080", "0.0.0.0", 5080},
  };
  for (const Case &c : good) {
    TagSipCfg cfg;
    std::vector<std::string> why;
    ParseSipCfg(std::string("SIP_LISTEN = ") + c.value, cfg, &why);
    EXPECT_TRUE(why.empty()) << c.value;
    EXPECT_EQ(cfg.listenHost, c.host) << c.value;
    EXPECT_EQ(cfg.listenPort, c.port) << c.value;
  }
  for (const char *bad : {"[::1", "[::1]5060", "[::1]:0", "[example]:5060", "[]:5060"}) {
    TagSipCfg cfg;
    std::vector<std::string> why;
    ParseSipCfg(std::string("SIP_LISTEN = ") + bad, cfg, &why);
    EXPECT_EQ(why.size(), 1u) << bad;
    EXPECT_EQ(cfg.listenHost, "0.0.0.0") << bad;
  }
}

// The accounts file keeps only each account's digest HA1; a password given as "md5:" is that HA1.
TEST(SipAccounts, ReadsPasswordsAndDigestsAndReportsBadLinesWithoutThePassword) {
  std::map<std::string, SipAccount> acc;
  std::vector<std::string> problems;
  ParseSipAccounts(
      "// phones\n"
      "1001 secret one\n"
      "# a comment\n"
      "\n"
      "  1002\tmd5:0123456789abcdef0123456789ABCDEF  \n"
      "1003\n"
      "bad<name hidden-pw-1\n"
      "1004 md5:0123\n",
      "zadiz", acc, &problems);
  ASSERT_EQ(acc.size(), 2u);
  uint8_t want[16];
  // HA1 is the MD5 of "user:realm:password" using the realm passed in. The password is everything
  // after the name, inner space included.
  md5_printf(want, "%s", "1001:zadiz:secret one");
  EXPECT_EQ(std::memcmp(acc["1001"].ha1, want, 16), 0);
  // The md5 hex is read in either case, and the leading spaces, tab and trailing spaces around it
  // are dropped. So "01..." gives 0x01 first and the uppercase "EF" gives 0xef last.
  EXPECT_EQ(acc["1002"].ha1[0], 0x01);
  EXPECT_EQ(acc["1002"].ha1[15], 0xef);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("line 6"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("line 7"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("line 8"), std::string::npos) << problems[2];
  // Reports on bad lines must never quote what stood in the password position.
  for (const std::string &p : problems) EXPECT_EQ(p.find("hidden-pw"), std::string::npos) << p;
}
