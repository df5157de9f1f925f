// Phones registering to the real headless platform, played by sipp on loopback: accounts from
// the script's functions and from the accounts file, digest checks, refusals, calls to a
// registered account, unregistering and expiry; and the platform registering to a second
// platform that holds its account.
#include <sys/stat.h>

#include <filesystem>

#include "tests/sip/SipPeers.h"

using namespace zadiz_test;

namespace {

// A sipp client registering [service] with the contact port [contact_port] for [expires]
// seconds. A challenged registration gets a digest challenge first and answers it with -au/-ap;
// the scenario passes only when the last answer is finalCode.
std::string RegisterScenario(bool challenged, int finalCode) {
  auto reg = [](int cseq, bool auth) {
    return std::string("  <send retrans=\"500\">\n    <![CDATA[\n") +
           "      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]\n"
           "      To: <sip:[service]@[remote_ip]>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " +
           std::to_string(cseq) +
           " REGISTER\n"
           "      Contact: <sip:[service]@[local_ip]:[contact_port]>\n"
           "      Max-Forwards: 70\n"
           "      Expires: [expires]\n" +
           (auth ? "      [authentication]\n" : "") +
           "      Content-Length: 0\n    ]]>\n  </send>\n";
  };
  std::string s =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n" +
      reg(1, false);
  if (challenged) s += "  <recv response=\"401\" auth=\"true\"/>\n" + reg(2, true);
  return s + "  <recv response=\"" + std::to_string(finalCode) + "\"/>\n</scenario>\n";
}

struct Registration {
  std::string user, password;
  bool challenged;
  int finalCode;
  int expires = 60;
};

struct SipRegistrarTest : SipPlatform {
  // Runs one registration against the platform at port; sipp's exit status (0: as expected).
  int Register(const Registration &r, int contactPort, int port, const std::string &tag) {
    std::string scenario = dir.File(tag + ".xml");
    TempRunFolder::WriteFile(scenario, RegisterScenario(r.challenged, r.finalCode));
    pid_t p = Sipp(
        {"-sf", scenario, "-s", r.user, "-au", r.user, "-ap", r.password, "-key", "contact_port",
         std::to_string(contactPort), "-key", "expires", std::to_string(r.expires), "-p",
         std::to_string(FreePort(SOCK_DGRAM)), "127.0.0.1:" + std::to_string(port)},
        tag);
    return WaitExit(p, std::chrono::seconds(20));
  }
};

// The script approves 1001, is told of every change and calls the registered phone by its
// account; 1002 comes from the accounts file. Its second account function, set later, binds
// "bound" to another address and makes "slow" wait too long.
const char *kRegistrarScript = R"(function Pwd(acc, pwd, realm)
{
  if (acc == "1001")
  {
    pwd = "right-pw-1001"
    return (0);
  }
  return (-1);
}
function PwdIp(acc, pwd, realm, ip)
{
  if (acc == "slow")
  {
    Sleep(1.5)
  }
  if (acc == "bound")
  {
    pwd = "pw-bound"
    ip = "192.0.2.1"
  }
  if (acc == "1001")
  {
    pwd = "right-pw-1001"
  }
  if (pwd == "")
  {
    return (-1);
  }
  return (0);
}
function Note(user, contact, state, expires)
{
  n = ""
  IncShareMem(-1, "log", user + " " + state + " " + expires + ";", n)
  return (0);
}
function WaitLog(want)
{
  log = ""
  GetShareMem(-1, "log", log)
  while (log != want)
  {
    Sleep(0.05)
    GetShareMem(-1, "log", log)
  }
  return (0);
}
SetShareMem(-1, "log", "")
SetOnSipGetAccPwd(Pwd)
SetOnSipRegisterNotify(Note)
Print("ready|")
WaitLog("1001 1 60;")
r = OutCall("1001")
while (r == 2)
{
  Sleep(0.1)
  r = CheckDial()
}
Print("dial " + r + "|")
Hangup()
addr = ""
port = 0
r = SipGetAccAddr("1001", "", addr, port)
Print("addr " + r + " " + addr + ":" + port + "|")
a = SipUnregisterSpecUser("1001")
b = SipGetAccStat("1001")
c = SipUnregisterSpecUser("1001")
d = OutCall("1001")
Hangup()
SetOnSipGetAccPwdIp(PwdIp)
Print("drop " + a + " " + b + " " + c + " " + d + "|")
WaitLog("1001 1 60;1001 -2 0;1002 1 1;")
a = SipGetAccStat("1002")
WaitLog("1001 1 60;1001 -2 0;1002 1 1;1002 -1 0;")
b = SipGetAccStat("1002")
Print("expired " + a + " " + b + "|")
WaitLog("1001 1 60;1001 -2 0;1002 1 1;1002 -1 0;1001 1 60;1001 0 0;")
Print("done|")
Sleep(0)
)";

}  // namespace

TEST_F(SipRegistrarTest, PhonesRegisterAreCalledByAccountUnregisterAndExpire) {
  int phonePort = FreePort(SOCK_DGRAM);
  pid_t phone = Sipp({"-sf", kScenarios + "/answer.xml", "-p", std::to_string(phonePort), "-mp",
                      std::to_string(FreePort(SOCK_DGRAM))},
                     "phone");
  Configure(0, "LANGUAGE_TYPE = English\n", "0 = reg.zs\n");
  TempRunFolder::WriteFile("accounts.txt", "// the accounts file\n1002   pw-1002 \n");
  WriteSipCfg(2,
              "SIP_ACCOUNTS = accounts.txt\nACCOUNT_EXPIRES = 1-3600\nACCOUNT_LOOKUP_MS = 500\n");
  TempRunFolder::WriteFile("reg.zs", kRegistrarScript);
  Start();
  ASSERT_EQ(OutputWhenEnds(0, "ready|"), "ready|") << Errors(0);

  // Refused: a wrong password after the challenge, an account the script refuses and a file
  // account with another password.
  const Registration refused[] = {
      {"1001", "wrong-pw", true, 403},
      {"1009", "any", false, 403},
      {"1002", "wrong-pw", true, 403},
  };
  int n = 0;
  for (const Registration &r : refused) {
    std::string tag = "refused" + std::to_string(n++);
    EXPECT_EQ(Register(r, phonePort, sipPort, tag), 0)
        << r.user << TempRunFolder::ReadFile(tag + ".out");
  }

  // 1001 registers with the phone's contact; the script calls it by account and drops it.
  EXPECT_EQ(Register({"1001", "right-pw-1001", true, 200}, phonePort, sipPort, "good"), 0)
      << TempRunFolder::ReadFile("good.out");
  EXPECT_EQ(WaitExit(phone, std::chrono::seconds(20)), 0) << TempRunFolder::ReadFile("phone.out");
  std::string out = OutputWhenEnds(0, "-1|");
  EXPECT_EQ(out, "ready|dial 1|addr 0 127.0.0.1:" + std::to_string(phonePort) + "|drop 0 0 -1 -1|");

  EXPECT_EQ(Register({"bound", "pw-bound", false, 403}, phonePort, sipPort, "bound"), 0)
      << TempRunFolder::ReadFile("bound.out");

  // The file's account registers for a second and runs out; 1001 registers and unregisters.
  EXPECT_EQ(Register({"1002", "pw-1002", true, 200, 1}, phonePort, sipPort, "file"), 0)
      << TempRunFolder::ReadFile("file.out");
  EXPECT_NE(OutputWhenEnds(0, "expired 1 0|").find("expired 1 0|"), std::string::npos);
  EXPECT_EQ(Register({"1001", "right-pw-1001", true, 200}, phonePort, sipPort, "again"), 0);
  EXPECT_EQ(Register({"1001", "right-pw-1001", true, 200, 0}, phonePort, sipPort, "off"), 0)
      << TempRunFolder::ReadFile("off.out");
  EXPECT_NE(OutputWhenEnds(0, "done|").find("done|"), std::string::npos);
  // A function that answers too late: the phone is told to try later. Last, as the script's
  // thread stays busy until the function returns.
  EXPECT_EQ(Register({"slow", "any", false, 503}, phonePort, sipPort, "slow"), 0)
      << TempRunFolder::ReadFile("slow.out");
  EXPECT_EQ(Quit(), 0);

  for (const std::string &log : {MainLogText(), TempRunFolder::ReadFile("RawLog.txt")})
    for (const char *secret : {"right-pw-1001", "wrong-pw", "pw-1002"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The platform registers to a second platform that holds its account, which then calls it by
// that account.
TEST_F(SipRegistrarTest, PlatformRegistersToAnotherPlatformAndIsCalledThere) {
  int bPort = FreeSipPort();
  std::string b = dir.File("b");
  mkdir(b.c_str(), 0755);
  TempRunFolder::WriteFile(
      b + "/ZaDizRun.cfg",
      "VIR_LINES_NUM = 0\nSOUND_DEVICE = null\nLOAD_DELAY = 5\nDISP_DELAY = 100\n"
      "LANGUAGE_TYPE = English\n0 = call.zs\n");
  int rtp = 40000 + (bPort % 2000) * 10;
  TempRunFolder::WriteFile(
      b + "/SIP.cfg", "SIP_LINES_NUM = 1\nSIP_LISTEN = 127.0.0.1:" + std::to_string(bPort) +
                          "\nRTP_PORTS = " + std::to_string(rtp) + "-" + std::to_string(rtp + 9) +
                          "\nSIP_ACCOUNTS = accounts.txt\n");
  TempRunFolder::WriteFile(b + "/accounts.txt", "2001 pw-2001-secret\n");
  TempRunFolder::WriteFile(b + "/call.zs", R"(s = SipGetAccStat("2001")
while (s == 0)
{
  Sleep(0.05)
  s = SipGetAccStat("2001")
}
r = OutCall("2001")
while (r == 2)
{
  Sleep(0.1)
  r = CheckDial()
}
Print("dial " + r + "|")
Sleep(0.2)
Hangup()
Sleep(0)
)");
  pid_t second = Spawn({"--headless", "--dir", b}, "runb");

  Configure(0, "LANGUAGE_TYPE = English\n", "0 = answer.zs\n");
  WriteSipCfg(1, "REGISTRAR = 127.0.0.1:" + std::to_string(bPort) +
                     "\nSIP_USER = 2001\nSIP_PASSWORD = pw-2001-secret\n");
  TempRunFolder::WriteFile("answer.zs", R"(r = WaitRing(1)
callee = ""
GetCalleeId(callee)
Print("ring " + r + " " + callee + "|")
Sleep(0)
)");
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "|"), "ring 1 2001|") << Errors(0);
  WaitUntil([&] { return TempRunFolder::ReadFile(b + "/_stdout0.txt") == "dial 1|"; });
  EXPECT_EQ(TempRunFolder::ReadFile(b + "/_stdout0.txt"), "dial 1|");
  EXPECT_EQ(Quit(), 0);
  RunZadiz({"--ctl", "quit", "--dir", b}, "ctlb");
  EXPECT_EQ(WaitExit(second, std::chrono::seconds(40)), 0) << TempRunFolder::ReadFile("runb.err");
  EXPECT_EQ(MainLogText().find("pw-2001-secret"), std::string::npos);
  for (auto &e : std::filesystem::directory_iterator(b))
    EXPECT_EQ(
        TempRunFolder::ReadFile(e.path().string()).find("pw-2001-secret") != std::string::npos,
        e.path().filename() == "accounts.txt")
        << e.path();
}
