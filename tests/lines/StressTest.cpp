// 100 lines post to and receive from four shared system queues at once, for a set time. Every
// message carries its sender and sequence number; each receiver prints what it takes, each
// sender prints how many it posted at its end, and every message posted must appear exactly once
// across all lines. ZADIZ_LINES_STRESS_SECONDS sets the posting time (default 2; the
// ThreadSanitizer run in scripts/test.sh posts for 30). A second test keeps 100 lines waiting in
// every way while reloads come one after the other.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

int PostingSeconds() {
  const char *v = std::getenv("ZADIZ_LINES_STRESS_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2;
}

}  // namespace

TEST_F(LinesPlatform, HundredLinesOnSharedQueuesLoseAndDuplicateNothing) {
  const int kLines = 100, kSeconds = PostingSeconds();
  // MAX_MSG_NUM = 64 makes queues fill up: senders then retry.
  Configure(kLines, "MAX_MSG_NUM = 64\n", "0-99 = stress.zs\n");
  // A line keeps receiving after its own posting time until every line has said how many it
  // posted ("sent", "done") and that many have been taken ("got").
  TempRunFolder::WriteFile(
      "stress.zs",
      "me = _lineNo\nsent = 0\ntot = 0\nk = 0\nfrom = 0\ntype = 0\nfirst = 0\ncount = 0\n"
      "got = 0\nseq = 0\nr = 0\nposted = 0\ndone = 0\nposting = 1\nt0 = 0\nnow = 0\nel = 0\n"
      "if (me == 0)\n{\nSetShareMem(-1, \"sent\", 0)\nSetShareMem(-1, \"done\", 0)\n"
      "SetShareMem(-1, \"got\", 0)\n}\n"
      "r = -1\nwhile (r < 0)\n{\nr = GetShareMem(-1, \"got\", tot)\nSleep(0.01)\n}\n"
      "GetTick(t0)\n"
      "while (posting == 1 || done < " +
          std::to_string(kLines) +
          " || tot < posted)\n{\n"
          "if (posting == 1)\n{\nGetTick(now)\nel = now - t0\nif (el < " +
          std::to_string(kSeconds * 1000) +
          ")\n{\nSetMsgField(0, me)\nSetMsgField(1, sent)\n"
          "r = SendMsg(-1, (me + sent) % 4, \"m\", 2)\nif (r > 0)\n{\nsent++\n}\n}\n"
          "else\n{\nposting = 0\nIncShareMem(-1, \"sent\", sent, posted)\n"
          "IncShareMem(-1, \"done\", 1, done)\n}\n}\n"
          "k = (k + 1) % 4;\n"
          "RecvMsg(-1, k, from, type, first, count, got)\n"
          "if (got == 1)\n{\nGetMsgField(1, seq)\nPrint(first * 1000000 + seq)\nPrint(\",\")\n"
          "IncShareMem(-1, \"got\", 1, tot)\n}\nelse\n{\nGetShareMem(-1, \"done\", done)\n"
          "GetShareMem(-1, \"sent\", posted)\nGetShareMem(-1, \"got\", tot)\n"
          "Sleep(0.001)\n}\n}\n"
          "Print(\"=\")\nPrint(sent)\nPrint(\"#\")\nSleep(0)\n");
  Start();
  std::map<int, int> seen;
  std::vector<int> sent(kLines, 0);
  int taken = 0, posted = 0;
  for (int line = 0; line < kLines; ++line) {
    std::string out = OutputWhenEnds(line, "#", (kSeconds + 120) * 1000);
    size_t eq = out.rfind('=');
    ASSERT_FALSE(out.empty() || out.back() != '#' || eq == std::string::npos)
        << "line " << line << ": " << Errors(line);
    sent[line] = std::stoi(out.substr(eq + 1));
    posted += sent[line];
    std::stringstream ss(out.substr(0, eq));
    std::string item;
    while (std::getline(ss, item, ',')) {
      if (item.empty()) continue;
      ++seen[std::stoi(item)];
      ++taken;
    }
  }
  EXPECT_GT(posted, 0);
  EXPECT_EQ(taken, posted);
  int duplicated = 0, missing = 0;
  for (int from = 0; from < kLines; ++from)
    for (int seq = 0; seq < sent[from]; ++seq) {
      auto it = seen.find(from * 1000000 + seq);
      if (it == seen.end())
        ++missing;
      else if (it->second > 1)
        ++duplicated;
    }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicated, 0);
  std::printf("%d messages posted in %d s\n", posted, kSeconds);
  EXPECT_EQ(Quit(), 0);
  std::string err = TempRunFolder::ReadFile("run.err");
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// 100 lines wait in every way a virtual line waits (a long sleep, a sleep that only a stop
// ends, short sleeps between messages to and from shared queues, short sleeps between shared
// memory updates) while the others keep posting; reloads replace every line's program again and
// again. Each reload must reach every line however it waits, and the quit after them must be
// prompt.
TEST_F(LinesPlatform, HundredWaitingLinesFollowEveryReloadAndQuitPromptly) {
  const int kLines = 100, kRounds = 3;
  Configure(kLines, "MAX_MSG_NUM = 64\n", "0-99 = waits.zs\n");
  auto script = [](int round) {
    return "Print(\"g" + std::to_string(round) +
           "|\")\nk = _lineNo % 4\nfrom = 0\ntype = 0\nfirst = 0\ncount = 0\ngot = 0\nt = 0\n"
           "if (k == 0)\n{\nSleep(3600)\n}\n"
           "if (k == 1)\n{\nSleep(0)\n}\n"
           "while (1)\n{\n"
           "if (k == 2)\n{\nSetMsgField(0, _lineNo)\nSendMsg(-1, _lineNo % 4, \"m\", 1)\n"
           "RecvMsg(-1, (_lineNo + 1) % 4, from, type, first, count, got)\nSleep(0.005)\n}\n"
           "else\n{\nIncShareMem(-1, \"n\", 1, t)\nSleep(0.02)\n}\n}\n";
  };
  auto allAt = [&](int round) {
    const std::string mark = "g" + std::to_string(round) + "|";
    for (int line = 0; line < kLines; ++line)
      if (OutputWhenEnds(line, mark, 60000) != mark) return line;
    return -1;
  };
  TempRunFolder::WriteFile("waits.zs", script(0));
  Start();
  ASSERT_EQ(allAt(0), -1);
  for (int round = 1; round <= kRounds; ++round) {
    TempRunFolder::WriteFile("waits.zs", script(round));
    ASSERT_EQ(RunZadiz({"--ctl", "reload", "--dir", dir.Path()}, "ctl"), 0)
        << TempRunFolder::ReadFile("ctl.err");
    const int late = allAt(round);
    ASSERT_EQ(late, -1) << "line " << late << " missed reload " << round << ": "
                        << TempRunFolder::ReadFile("_stdout" + std::to_string(late) + ".txt")
                        << Errors(late);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Quit(), 0);
  // Every line wakes at once for the quit, however it waits.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::string err = TempRunFolder::ReadFile("run.err");
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}
