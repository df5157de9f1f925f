// A complete IVR on board lines: the real platform (zadiz --headless) runs scripts on the lines
// of the real zadiz-boardsim, and the test plays the far ends through the simulator's control
// socket.
#include "tests/support/Process.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using zadiz_test::BoardSimProcess;
using zadiz_test::ShowsStarted;
using zadiz_test::WaitUntil;

namespace {

const std::string kZadiz = std::string(ZADIZ_BINARY_DIR) + "/app/zadiz";
const char kSimConfig[] =
    "USER = zadiz\nPASSWORD = zadiz\nDSP = 1 : INTCH/DSS1*4, VOC/VOC*8, FAX*2, CONF*4\n";

std::string Read(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The caller answers the menu, is recorded and put through to the agent on line 1.
const char kIvr[] = R"(WaitRing(0)
caller = ""
GetCallerId(caller)
Print("call from " + caller + "\r\n")
Play("prompt.al")
keys = ""
n = GetKeys(keys, 8, 10)
Print("keys " + keys + "\r\n")
Record("rec.al", 1)
Print("recorded\r\n")
r = LinkTo(1, 0)
Print("linked ")
Print(r)
Print("\r\n")
while (1)
{
  Sleep(0.1)
}
OnDisconn()
Print("disconnected\r\n")
UnlinkAll()
Hangup()
)";

const char kAgent[] = R"(WaitRing(0)
Print("agent answered\r\n")
while (1)
{
  Sleep(0.1)
}
OnDisconn()
Print("agent disconnected\r\n")
Hangup()
)";

class BoardIvr {
public:
  explicit BoardIvr(bool confMode, const std::string &lines = "0 = ivr.zs\n1 = agent.zs\n")
      : sim_(kSimConfig, "10"), dir_(sim_.Dir() + "/run") {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/ZaDizRun.cfg")
        << "VIR_LINES_NUM = 0\nIS_WRITE_LOG = 1\nIS_IMMEDIATE_LOG = 1\nDISP_DELAY = 100\n"
           "LOAD_DELAY = 0\nSOUND_DEVICE = null\n"
        << lines;
    std::ofstream(dir_ + "/XMS.cfg")
        << "SERVER_ADDR = 127.0.0.1\nSERVER_PORT = " << sim_.Port()
        << "\nUSER_NAME = zadiz\nUSER_PWD = zadiz\nIS_CONF = " << (confMode ? 1 : 0) << "\n";
    std::ofstream(dir_ + "/ivr.zs") << kIvr;
    std::ofstream(dir_ + "/agent.zs") << kAgent;
    Write("prompt.al", std::string(4000, '\x5A'));
    Write("caller.al", std::string(800, '\x21'));
    Write("agent.al", std::string(800, '\x32'));
  }
  ~BoardIvr() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Write(const std::string &name, const std::string &bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string File(const std::string &name) const { return Read(dir_ + "/" + name); }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string Ctl(const std::string &args) const { return sim_.Ctl(args); }
  BoardSimProcess &Sim() { return sim_; }
  // The main log (at log level 1 its file name carries its start time).
  std::string MainLog() const {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
      // msg_log.txt may be the link to the current dated file: each file is read once.
      if (e.path().filename().string().rfind("msg_log", 0) == 0 && !e.is_symlink())
        all += Read(e.path());
    return all;
  }
  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir_ + "/zadiz.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((dir_ + "/zadiz.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execl(kZadiz.c_str(), kZadiz.c_str(), "--headless", "--dir", dir_.c_str(), (char *)nullptr);
      _exit(127);
    }
    return WaitUntil([&] { return ShowsStarted(File("zadiz.out")); }, std::chrono::seconds(60));
  }
  int Stop() {
    std::string cmd = kZadiz + " --ctl quit --dir '" + dir_ + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                   std::chrono::seconds(60)))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  bool Printed(int line, const std::string &text, int timeoutMs = 10000) {
    std::string name = "_stdout" + std::to_string(line) + ".txt";
    return WaitUntil([&] { return File(name).find(text) != std::string::npos; },
                     std::chrono::milliseconds(timeoutMs));
  }
  bool Holds(const std::string &name, char tone, size_t n = 800) {
    return WaitUntil([&] { return File(name).find(std::string(n, tone)) != std::string::npos; });
  }

private:
  BoardSimProcess sim_;
  std::string dir_;
  pid_t pid_ = -1;
};

void RunIvr(bool confMode) {
  BoardIvr ivr(confMode);
  for (const std::string &cmd :
       {"say 0 " + ivr.Path("caller.al"), "say 1 " + ivr.Path("agent.al"),
        "hear 0 " + ivr.Path("heard0.al"), "hear 1 " + ivr.Path("heard1.al")})
    ASSERT_EQ(ivr.Ctl(cmd).rfind("OK", 0), 0u) << cmd;
  ASSERT_TRUE(ivr.Start()) << ivr.File("zadiz.err");

  ASSERT_EQ(ivr.Ctl("call 1 --from 8001 --to 2000").rfind("OK", 0), 0u);
  ASSERT_TRUE(ivr.Printed(1, "agent answered"));
  ASSERT_EQ(ivr.Ctl("call 0 --from 13800001111 --to 95555").rfind("OK", 0), 0u);
  ASSERT_TRUE(ivr.Printed(0, "call from 13800001111")) << ivr.File("_stdout0.txt");
  // The caller hears the whole prompt, then answers the menu.
  ASSERT_TRUE(ivr.Holds("heard0.al", '\x5A', 4000));
  ivr.Ctl("keys 0 12#");
  ASSERT_TRUE(ivr.Printed(0, "keys 12\r\n")) << ivr.File("_stdout0.txt");
  // The recording holds what the caller said.
  ASSERT_TRUE(ivr.Printed(0, "recorded"));
  EXPECT_NE(ivr.File("rec.al").find(std::string(800, '\x21')), std::string::npos);
  // Put through: each far end hears the other.
  ASSERT_TRUE(ivr.Printed(0, "linked 0")) << ivr.File("_stdout0.txt");
  EXPECT_TRUE(ivr.Holds("heard1.al", '\x21'));
  EXPECT_TRUE(ivr.Holds("heard0.al", '\x32'));

  // Both hang up; each script's disconnect handler runs once.
  ivr.Ctl("hangup 0");
  ASSERT_TRUE(ivr.Printed(0, "disconnected"));
  ivr.Ctl("hangup 1");
  ASSERT_TRUE(ivr.Printed(1, "agent disconnected"));
  EXPECT_TRUE(WaitUntil([&] {
    std::string status = ivr.Ctl("status");
    return status.find("INTCH.DSS1.1.0.0 open=2 state=S_FREE") != std::string::npos &&
           status.find("INTCH.DSS1.1.0.1 open=2 state=S_FREE") != std::string::npos;
  }));
  ASSERT_EQ(ivr.Stop(), 0) << ivr.File("zadiz.err");
  EXPECT_EQ(Count(ivr.File("_stdout0.txt"), "disconnected"), 1u) << ivr.File("_stdout0.txt");
  EXPECT_EQ(Count(ivr.File("_stdout1.txt"), "agent disconnected"), 1u);
}

}  // namespace

TEST(BoardIvr, CallerIsServedRecordedAndPutThroughDirectly) { RunIvr(false); }

TEST(BoardIvr, CallerIsServedRecordedAndPutThroughAConference) { RunIvr(true); }

// A busy far end with the dial-failed-to flag set: the run goes on in the disconnect handler,
// where the failure code tells what happened.
TEST(BoardIvr, FailedDialEndsTheRunThroughTheDisconnectHandler) {
  BoardIvr ivr(false, "2 = dial.zs\n");
  ivr.Write("dial.zs", R"(SetDialFailedTo(1)
Print("dialling\r\n")
r = OutCall("95588")
Print("not reached\r\n")
OnDisconn()
callee = ""
code = GetCalleeId(callee)
Print("dial failed ")
Print(code)
Print(" ")
Print(callee)
Print("\r\n")
Sleep(30)
)");
  ASSERT_EQ(ivr.Ctl("answer-mode 2 busy").rfind("OK", 0), 0u);
  ASSERT_TRUE(ivr.Start()) << ivr.File("zadiz.err");
  ASSERT_TRUE(ivr.Printed(2, "dial failed -4 95588")) << ivr.File("_stdout2.txt");
  EXPECT_EQ(ivr.File("_stdout2.txt").find("not reached"), std::string::npos);
  ASSERT_EQ(ivr.Stop(), 0) << ivr.File("zadiz.err");
}

// The board server dies mid-call: the lines waiting on it (one playing, one recording) leave
// their waits and run their disconnect handlers; the platform reconnects in the background once
// the server is back, and the next call is answered as before.
TEST(BoardIvr, LostBoardServerEndsCallsAndLinesComeBackWithIt) {
  auto script = [](const std::string &wait) {
    return "WaitRing(0)\nPrint(\"answered\\r\\n\")\n" + wait +
           "\nwhile (1)\n{\n  Sleep(0.1)\n}\nOnDisconn()\nPrint(\"disconnected\\r\\n\")\n"
           "Hangup()\n";
  };
  BoardIvr ivr(false, "0 = play.zs\n1 = rec.zs\n");
  ivr.Write("play.zs", script("Play(\"long.al\")"));
  ivr.Write("rec.zs", script("Record(\"rec.al\", 60)"));
  ivr.Write("long.al", std::string(8000 * 600, '\x5A'));  // a minute at ten times real time
  ASSERT_TRUE(ivr.Start()) << ivr.File("zadiz.err");
  ASSERT_EQ(ivr.Ctl("call 0").rfind("OK", 0), 0u);
  ASSERT_EQ(ivr.Ctl("call 1").rfind("OK", 0), 0u);
  ASSERT_TRUE(ivr.Printed(0, "answered"));
  ASSERT_TRUE(ivr.Printed(1, "answered"));
  // The line log says when the play and the recording have started.
  ASSERT_TRUE(WaitUntil([&] {
    std::string log = ivr.MainLog();
    return log.find("Play 'long.al'...") != std::string::npos &&
           log.find("'rec.al': 0") != std::string::npos;
  })) << ivr.MainLog();

  ivr.Sim().Kill();
  EXPECT_TRUE(ivr.Printed(0, "disconnected")) << ivr.File("_stdout0.txt");
  EXPECT_TRUE(ivr.Printed(1, "disconnected")) << ivr.File("_stdout1.txt");
  EXPECT_EQ(Count(ivr.MainLog(), "Board server connection lost"), 1u) << ivr.MainLog();

  ASSERT_TRUE(ivr.Sim().Restart());
  ASSERT_TRUE(WaitUntil(
      [&] { return ivr.MainLog().find("Board server connection restored") != std::string::npos; },
      std::chrono::seconds(20)))
      << ivr.MainLog();
  EXPECT_NE(ivr.MainLog().find("4 of 4 board lines open"), std::string::npos) << ivr.MainLog();
  ASSERT_EQ(ivr.Ctl("call 1").rfind("OK", 0), 0u);
  EXPECT_TRUE(WaitUntil([&] { return Count(ivr.File("_stdout1.txt"), "answered") == 2; }))
      << ivr.File("_stdout1.txt") << ivr.MainLog();
  ASSERT_EQ(ivr.Stop(), 0) << ivr.File("zadiz.err");
  EXPECT_EQ(Count(ivr.File("_stdout0.txt"), "disconnected"), 1u);
}
