// 100 lines post to and receive from four shared system queues at once. Every message carries
// its sender and sequence number; each receiver prints what it takes, and every message must
// appear exactly once across all lines. ZADIZ_LINES_STRESS_MSGS sets the messages per line
// (default 10: a few seconds); a longer run is the same test with a bigger figure.
#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

int MessagesPerLine() {
  const char *v = std::getenv("ZADIZ_LINES_STRESS_MSGS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10;
}

}  // namespace

TEST_F(LinesPlatform, HundredLinesOnSharedQueuesLoseAndDuplicateNothing) {
  const int kLines = 100, kPerLine = MessagesPerLine();
  // MAX_MSG_NUM = 64 makes queues fill up: senders then retry.
  Configure(kLines, "MAX_MSG_NUM = 64\n", "0-99 = stress.zs\n");
  const std::string total = std::to_string(kLines * kPerLine);
  TestTempDir::Write(
      "stress.zs",
      "me = _lineNo\nsent = 0\ntot = 0\nk = 0\nfrom = 0\ntype = 0\nfirst = 0\ncount = 0\n"
      "got = 0\nseq = 0\nr = 0\n"
      "if (me == 0)\n{\nSetShareMem(-1, \"got\", 0)\n}\n"
      "r = -1\nwhile (r < 0)\n{\nr = GetShareMem(-1, \"got\", tot)\nSleep(0.01)\n}\n"
      "while (tot < " +
          total +
          ")\n{\n"
          "if (sent < " +
          std::to_string(kPerLine) +
          ")\n{\nSetMsgField(0, me)\nSetMsgField(1, sent)\n"
          "r = SendMsg(-1, (me + sent) % 4, \"m\", 2)\nif (r > 0)\n{\nsent++\n}\n}\n"
          "k = (k + 1) % 4;\n"
          "RecvMsg(-1, k, from, type, first, count, got)\n"
          "if (got == 1)\n{\nGetMsgField(1, seq)\nPrint(first * 10000 + seq)\nPrint(\",\")\n"
          "IncShareMem(-1, \"got\", 1, tot)\n}\nelse\n{\nGetShareMem(-1, \"got\", tot)\n"
          "Sleep(0.001)\n}\n}\n"
          "Print(\"#\")\nSleep(0)\n");
  Start();
  std::map<int, int> seen;
  int taken = 0;
  for (int line = 0; line < kLines; ++line) {
    std::string out = OutputWhenEnds(line, "#", 120000);
    ASSERT_FALSE(out.empty() || out.back() != '#') << "line " << line << ": " << Errors(line);
    std::stringstream ss(out.substr(0, out.size() - 1));
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (item.empty()) continue;
      ++seen[std::stoi(item)];
      ++taken;
    }
  }
  EXPECT_EQ(taken, kLines * kPerLine);
  int duplicated = 0, missing = 0;
  for (int from = 0; from < kLines; ++from)
    for (int seq = 0; seq < kPerLine; ++seq) {
      auto it = seen.find(from * 10000 + seq);
      if (it == seen.end())
        ++missing;
      else if (it->second > 1)
        ++duplicated;
    }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(Quit(), 0);
  std::string err = TestTempDir::Read("run.err");
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}
