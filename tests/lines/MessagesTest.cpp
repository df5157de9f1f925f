// Inter-line messages, ACD lists, shared memory and inter-line calls between virtual lines of
// the real headless platform.
#include <set>
#include <sstream>

#include "tests/lines/LinesPlatform.h"

using namespace zadiz_test;

namespace {

// Gives a starting value to every variable the scripts pass to builtins as an output argument, so
// each exists before a call fills it; d starts as a number and CountMsg later fills it with keyed
// entries.
const char *kVars =
    "r = 0\nfrom = 0\ntype = 0\nfirst = 0\ncount = 0\ngot = 0\nn = 0\nt = \"\"\nd = 0\nx = 0\n";

// Waits for a key of the system store that another line sets.
std::string WaitForKey(const char *key) {
  // Loops at least once because x starts at -1, then polls store -1 every 10 ms until GetShareMem
  // stops returning -1 (the edges test shows -1 for a missing key). It overwrites t and never
  // gives up on its own; only OutputWhenEnds' timeout ends a wait for a key nobody sets.
  return std::string("x = -1\nwhile (x < 0)\n{\nx = GetShareMem(-1, \"") + key +
         "\", t)\nSleep(0.01)\n}\n";
}

}  // namespace

// Line 0 checks the message builtins on its own and the system queues, then posts three calls
// to line 1's queue 0 and two ACD groups; line 1 takes the calls by field and in order and
// serves the ACD group that has waited longest. Line 2 has no script.
TEST_F(LinesPlatform, LinesExchangeOrderedMessagesAndServeAcdGroups) {
  Configure(3, "MAX_MSG_NUM = 2\n", "0 = caller.zs\n1 = agent.zs\n");
  // Each Results expression prints one value, so the expected output follows this order. Setting
  // count to 99 before the empty-queue receive makes an untouched output visible: that RecvMsg
  // prints 0, then got 0 and count 99.
  std::string caller = std::string(kPrintHelper) + kVars +
                       Results({
                           // Queue and line checks.
                           "SendMsg(0, 64, \"x\", 0)",
                           "SendMsg(3, 0, \"x\", 0)",
                           "SendMsg(2, 0, \"x\", 0)",
                           "RecvMsg(2, 0, from, type, first, count, got)",
                           "got",
                           // Counts clamp to 0..20.
                           "SendMsg(0, 5, \"x\", 25)",
                           "SendMsg(0, 5, \"y\", -1)",
                           "RecvMsg(0, 5, from, type, first, count, got)",
                           "count",
                           "type",
                           "RecvMsg(0, 5, from, type, first, count, got)",
                           "count",
                       }) +
                       "count = 99\n" +
                       Results({
                           // Empty queue: outputs untouched, got 0.
                           "RecvMsg(0, 5, from, type, first, count, got)",
                           "got",
                           "count",
                           // MAX_MSG_NUM = 2: three accepted, the fourth refused.
                           "SendMsg(0, 6, \"a\", 0)",
                           "SendMsg(0, 6, \"a\", 0)",
                           "SendMsg(0, 6, \"a\", 0)",
                           "SendMsg(0, 6, \"a\", 0)",
                           "ClearMsg(0, 6)",
                           // Ordered by field 0 descending; equal keys keep arrival order.
                           "SetMsgOrderBy(-1, 0, 0, 1)",
                           "SetMsgOrderBy(-1, 0, 20, 0)",
                           "SetMsgOrderBy(-1, 0, 5, -1)",
                       }) +
                       "SetMsgField(0, 1)\nSendMsg(-1, 0, \"a\", 1)\n"
                       "SetMsgField(0, 3)\nSendMsg(-1, 0, \"b\", 1)\n"
                       "SetMsgField(0, 3)\nSendMsg(-1, 0, \"c\", 1)\n"
                       "RecvMsg(-1, 0, from, type, first, count, got)\nP(type)\n"
                       "RecvMsg(-1, 0, from, type, first, count, got)\nP(type)\n"
                       "RecvMsg(-1, 0, from, type, first, count, got)\nP(type)\n"
                       // Reading, counting, changing and removing on queue 7.
                       "SetMsgField(0, \"a\")\nSendMsg(0, 7, \"k\", 3)\n"
                       "SetMsgField(0, \"b\")\nSendMsg(0, 7, \"k\", 3)\n"
                       "SetMsgField(0, \"a\")\nSendMsg(0, 7, \"j\", 3)\n" +
                       Results({
                           "ReadMsgFor(0, 7, -1, \"k\", 0, t)",
                           "t",
                           "ReadMsgFor(0, 7, 5, 0, -1, t)",
                           "t",
                           "CountMsg(0, 7, 0, d)",
                           "d[\"a\"];",
                           "CountMsg(0, 7, 0, d)",
                           "d[\"a\"];",
                           "d[\"b\"];",
                           "WriteMsg(0, 7, -2, \"j\", 9, \"zz\")",
                           "WriteMsg(0, 7, 0, \"b\", 1, \"B1\")",
                           "ReadMsg(0, 7, 0, \"b\", from, type)",
                           "GetMsgFieldVal(1)",
                           "GetMsgNumForType(0, 7, \"k\", n)",
                           "GetMsgNumForField(0, 7, 0, \"a\", n)",
                           "ClearMsgForField(0, 7, 0, \"a\")",
                           "ClearMsgFrom(0, 7, 0)",
                           "GetMsgNum(0, 7, n)",
                           "SetMsgField(19, 1)",
                           "SetMsgField(20, 1)",
                           "GetMsgField(20, x)",
                       }) +
                       "x = GetMsgFieldVal(20)\nr = Type(x, t)\nP(r)\n"
                       // A key that holds something other than a counter restarts at 1 and
                       // counts as newly entered.
                       "SetMsgField(0, \"x\")\nSendMsg(0, 8, \"k\", 1)\n"
                       "SetMsgField(0, \"y\")\nSendMsg(0, 8, \"k\", 1)\n"
                       "SetMsgField(0, \"z\")\nSendMsg(0, 8, \"k\", 1)\n"
                       "e = 0\ne[\"x\"] = \"old\"\ne[\"y\"] = 2.5\n" +
                       Results({"CountMsg(0, 8, 0, e)", "e[\"x\"];", "e[\"y\"];"}) +
                       // The exchange with line 1.
                       "SetMsgField(0, \"alice\")\nSetMsgField(1, 10)\nSendMsg(1, 0, \"call\", 2)\n"
                       "SetMsgField(0, \"bob\")\nSetMsgField(1, 20)\nSendMsg(1, 0, \"call\", 2)\n"
                       "SetMsgField(0, \"carol\")\nSetMsgField(1, 30)\nSendMsg(1, 0, \"call\", 2)\n"
                       "SetMsgField(0, \"b1\")\nAcdListSend(\"B\", 1)\nSleep(0.03)\n"
                       "SetMsgField(0, \"a1\")\nAcdListSend(\"A\", 1)\nSleep(0.03)\n"
                       "SetShareMem(-1, \"posted\", 1)\nPrint(\"end\")\nSleep(0)\n";
  std::string agent = std::string(kPrintHelper) + kVars + WaitForKey("posted") +
                      Results({
                          "RecvMsgForField(1, 0, 0, \"bob\", from, type, first, count, got)",
                          "from",
                          "type",
                          "first",
                          "count",
                          "got",
                          "GetMsgFieldVal(1)",
                          "RecvMsg(1, 0, from, type, first, count, got)",
                          "first",
                          "RecvMsg(1, 0, from, type, first, count, got)",
                          "first",
                          "RecvMsg(1, 0, from, type, first, count, got)",
                          // ACD: B has waited longer than A; once served, A has.
                          "AcdListNum(\"B\")",
                          "AcdListRead()",
                          "GetMsgFieldVal(0)",
                          "AcdListRead()",
                          "GetMsgFieldVal(0)",
                          "AcdListNum(\"B\")",
                          "AcdListRecv(0, \"b1\")",
                          "AcdListNum(\"B\")",
                          "AcdListRecv(0, \"b1\")",
                          "AcdListWrite(0, \"a1\", 0, \"a2\")",
                          "AcdListClear(0, \"a1\")",
                          "AcdListClear(0, \"a2\")",
                          "AcdListNum(\"A\")",
                          "AcdListRead()",
                      }) +
                      "Print(\"end\")\nSleep(0)\n";
  TempRunFolder::WriteFile("caller.zs", caller);
  TempRunFolder::WriteFile("agent.zs", agent);
  Start();
  // The first values trace the checks in order. -1, -2, -3 and -3 are the queue and line refusals.
  // The count 25 is received as 20 and -1 as 0. The four sends on queue 6 return 1, 2, 3 and 0
  // against MAX_MSG_NUM = 2. The three ordered receives give b, c, a: field 0 descending, with b
  // before c by arrival.
  EXPECT_EQ(OutputWhenEnds(0, "end"),
            "-1|-2|-3|-3|0|1|2|1|20|x|1|0|0|0|99|1|2|3|0|3|0|-1|0|b|c|a|2|a,b|3|k,k,j|2|2|0|4|2|"
            "1|1|1|B1|2|2|2|1|0|0|-1|-1|0|3|1|1|end")
      << Errors(0);
  // bob comes first by field with field 1 at 20, count 2 and got 1. Alice and carol follow in
  // arrival order, and the final receive on the empty queue gives 0. The ACD part then serves b1
  // from group B before a1 from group A.
  EXPECT_EQ(OutputWhenEnds(1, "end"),
            "1|0|call|bob|2|1|20|1|alice|1|carol|0|1|1|b1|1|a1|1|1|0|0|1|0|1|0|0|end")
      << Errors(1);
  // A status of 0 shows the platform ended after the quit request within Quit's 40 s wait.
  EXPECT_EQ(Quit(), 0) << TempRunFolder::ReadFile("run.err");
}

// Shared memory: the store's edge cases on line 0, then 50 lines claim idle agents at once with
// FindShareMem, each claiming a different one.
TEST_F(LinesPlatform, SharedMemoryAndFindShareMemClaimsEachIdleAgentOnce) {
  // Fifty claimers run at once so that FindShareMem is contended. A shared store that let two
  // lines take the same idle agent would make a duplicate show up in the set below.
  const int kLines = 50;
  Configure(kLines + 1, "", "0 = edges.zs\n1-50 = claim.zs\n");
  std::string edges = std::string(kPrintHelper) + kVars +
                      Results({
                          "GetShareMem(-1, \"nokey\", x)",
                          "x",
                          "SetShareMem(-1, 5, \"i\")",
                          "SetShareMem(-1, 5.0, \"f\")",
                          "GetShareMem(-1, 5, x)",
                          "x",
                          "SetShareMem(-1, \"c\", 10)",
                          "IncShareMem(-1, \"c\", 5, n)",
                          "n",
                          "SetShareMem(-1, \"s\", \"ab\")",
                          "IncShareMem(-1, \"s\", \"c\", t)",
                          "t",
                          "IncShareMem(-1, \"absent\", 1, n)",
                          "GetShareMem(-1, \"absent\", x)",
                          "DecShareMem(-1, \"c\", 3, n)",
                          "n",
                          "AccShareMem(-1, \"c\", x, 7)",
                          "x",
                          "GetShareMem(-1, \"c\", x)",
                          "x",
                          "SetShareMem(51, \"k\", 1)",
                          "SetShareMem(0, \"k\", 1)",
                          "ClearShareMem(0)",
                          "GetShareMem(0, \"k\", x)",
                      }) +
                      "Print(\"end\")\nSleep(0)\n";
  // Every agent line marks itself idle, then claims one idle agent (any line's).
  std::string claim =
      "t = 0\nSetShareMem(_lineNo, \"state\", \"idle\")\nr = FindShareMem(\"state\", \"idle\", "
      "_lineNo)\nPrint(r)\nPrint(\"|end\")\nSleep(0)\n";
  TempRunFolder::WriteFile("edges.zs", edges);
  TempRunFolder::WriteFile("claim.zs", claim);
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "end"),
            "-1|0|1|1|1|i|1|0|15|2|0|abc|-1|-1|0|12|2|12|2|7|-2|1|0|-1|end")
      << Errors(0);
  // insert returns false in .second for an agent already present, which flags a claim made twice.
  std::set<int> claimed;
  for (int line = 1; line <= kLines; ++line) {
    // The wait is on "|end" because claim.zs prints the claimed agent, then "|end", and no other
    // '|'.
    std::string out = OutputWhenEnds(line, "|end");
    ASSERT_NE(out.find("|end"), std::string::npos) << "line " << line << ": " << Errors(line);
    // stoi reads only the leading number, stopping at the '|'.
    int agent = std::stoi(out);
    EXPECT_GE(agent, 1) << "line " << line;
    EXPECT_TRUE(claimed.insert(agent).second) << "agent " << agent << " claimed twice";
  }
  // With no duplicates, 50 entries mean each line claimed exactly one distinct agent.
  EXPECT_EQ(claimed.size(), size_t(kLines));
  EXPECT_EQ(Quit(), 0) << TempRunFolder::ReadFile("run.err");
}

// Inter-line calls: by value and by reference through a server line; a call nobody serves
// times out and leaves no request behind; outside a function the builtin refuses.
TEST_F(LinesPlatform, InterLineCallByValueByReferenceAndTimeOut) {
  Configure(2, "", "0 = server.zs\n1 = client.zs\n");
  // The server's functions change their parameters, and callers see that only when calling by
  // reference. Its "two" takes one parameter, so the client's two-argument call is refused.
  TempRunFolder::WriteFile("server.zs",
                           "function addv(a, b)\n{\na = a + 100\nb = b + 1\nreturn(a + b)\n}\n"
                           "function addr(a, b)\n{\na = a + 100\nb = b + 1\nreturn(a + b)\n}\n"
                           "function two(a)\n{\nreturn(2)\n}\n"
                           "while (1)\n{\nInterLineServer(0)\nSleep(0.01)\n}\n");
  TempRunFolder::WriteFile(
      "client.zs",
      std::string(kPrintHelper) +
          "function addv(a, b)\n{\nr = 0\nx = InterLineCall(0, 5, 0, r)\nreturn(r)\n}\n"
          "function addr(a, b)\n{\nr = 0\nx = InterLineCall(0, 5, 1, r)\nreturn(r)\n}\n"
          "function two(a, b)\n{\nr = 0\nx = InterLineCall(0, 5, 0, r)\nreturn(x)\n}\n"
          "function nosuch(a)\n{\nr = 0\nx = InterLineCall(0, 5, 0, r)\nreturn(x)\n}\n"
          "function slow(a)\n{\nr = 0\nx = InterLineCall(1, 0.3, 0, r)\nreturn(x)\n}\n"
          "function quick(a)\n{\nr = 0\nx = InterLineCall(2, 0, 0, r)\nreturn(x)\n}\n"
          "function bad(a)\n{\nr = 0\nx = InterLineCall(64, 1, 0, r)\nreturn(x)\n}\n"
          "p = 1\nq = 2\nx = 0\n" +
          Results({"addv(p, q)", "p", "q", "addr(p, q)", "p", "q", "two(p, q)", "nosuch(p)",
                   "slow(p)", "InterLineServer(1)", "quick(p)", "bad(p)",
                   "InterLineCall(0, 1, 0, x)", "InterLineServer(64)"}) +
          "Print(\"end\")\nSleep(0)\n");
  Start();
  // addv prints 104, that is (1 + 100) + (2 + 1), and leaves p and q at 1 and 2; addr gives 104
  // too but sets p to 101 and q to 3. slow times out with -4, and InterLineServer(1) then finds
  // nothing left (0). The call outside a function and InterLineServer(64) each give -1.
  EXPECT_EQ(OutputWhenEnds(1, "end"), "104|1|2|104|101|3|-3|-3|-4|0|0|-2|-1|-1|end")
      << Errors(1) << Errors(0);
  // The server line loops forever, so this checks that the quit still stops it within Quit's 40 s
  // wait.
  EXPECT_EQ(Quit(), 0) << TempRunFolder::ReadFile("run.err");
}
