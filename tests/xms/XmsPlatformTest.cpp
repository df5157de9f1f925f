// The real platform (zadiz --headless) with its board lines on the real zadiz-boardsim.
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zadiz_test;

namespace {

// A file that cannot be opened yields an empty string, so polling callers simply see no text yet.
std::string Read(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A run folder next to the simulator's files, with ZaDizRun.cfg, XMS.cfg and a script that
// prints from every virtual line.
class Platform {
public:
  // virLines: the line numbers the virtual lines will get ("30-31" after 30 board lines).
  Platform(const BoardSimProcess &sim, const std::string &xmsExtra,
           const std::string &pwd = "zadiz", const std::string &virLines = "30-31")
      : dir_(sim.Dir() + "/run") {
    std::filesystem::create_directories(dir_);
    // Both virtual lines run vir.zs over the range virLines; after 30 board lines they become
    // 30-31.
    std::ofstream(dir_ + "/ZaDizRun.cfg")
        << "VIR_LINES_NUM = 2\nIS_WRITE_LOG = 1\nIS_IMMEDIATE_LOG = 1\n"
           "DISP_DELAY = 100\nLOAD_DELAY = 0\nSOUND_DEVICE = null\n"
        << virLines << " = vir.zs\n";
    // The script prints before sleeping so tests can wait for its text in _stdout<line>.txt.
    std::ofstream(dir_ + "/vir.zs") << "Print(\"virtual line up\")\nSleep(200)\n";
    // Points the platform at the simulator's port on loopback; xmsExtra goes last, so a test can
    // add keys such as DSP_LIST.
    std::ofstream(dir_ + "/XMS.cfg") << "SERVER_ADDR = 127.0.0.1\nSERVER_PORT = " << sim.Port()
                                     << "\nUSER_NAME = zadiz\nUSER_PWD = " << pwd << "\n"
                                     << xmsExtra;
  }
  // A process still running, because Start failed or Stop was never reached, is killed and reaped
  // so it does not outlive the test; a clean Stop sets pid_ to -1 and skips this.
  ~Platform() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string &Dir() const { return dir_; }
  std::string File(const std::string &name) const { return Read(dir_ + "/" + name); }

  // Starts zadiz and waits until its lines are made (it prints its line counts then).
  bool Start() {
    pid_ = Spawn({"--headless", "--dir", dir_}, dir_ + "/zadiz");
    // Polls zadiz.out for up to 60 seconds; false means the lines never came up in time.
    return WaitUntil([&] { return ShowsStarted(File("zadiz.out")); }, std::chrono::seconds(60));
  }
  // Asks the platform to quit and returns its exit status (-1 when it did not end in time).
  int Stop() {
    std::string cmd = kZadiz + " --ctl quit --dir '" + dir_ + "' >/dev/null 2>&1";
    // If the control command itself fails, the process is left for the destructor to kill.
    if (std::system(cmd.c_str()) != 0) return -1;
    int status = 0;
    // WNOHANG lets WaitUntil give up after 60 seconds instead of blocking in waitpid.
    bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                           std::chrono::seconds(60));
    if (!ended) return -1;
    pid_ = -1;
    // -2 distinguishes an end by signal from a normal exit with a code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  std::string EventLog() const { return Files("Log/Evt*.log"); }
  // The main log (at log level 1 its file name carries its start time).
  std::string MainLog() const { return Files("msg_log*.txt"); }
  // Concatenates every match in glob's order; no match gives an empty string.
  std::string Files(const std::string &pattern) const {
    glob_t g{};
    std::string all;
    if (glob((dir_ + "/" + pattern).c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i)  // a link (msg_log.txt) names a file read anyway
        if (!std::filesystem::is_symlink(g.gl_pathv[i])) all += Read(g.gl_pathv[i]);
    globfree(&g);
    return all;
  }

private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Right-aligns the number in six columns, then pads the type to four: ListLine(3, "DIG ",
// "FailDev!") gives "     3  DIG   FailDev!\n".
std::string ListLine(int no, const char *type, const std::string &name) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%6d  %4s  %s\n", no, type, name.c_str());
  return buf;
}

// LinesList.txt for 30 CAS channels of DSP module dsp (failed channels named "FailDev!") and
// two virtual lines.
std::string ExpectedLinesList(int dsp, const std::vector<int> &failed = {}) {
  // The whole file is compared with EXPECT_EQ, so headers, separators and the statistics block
  // must match byte for byte.
  std::string s = "linesCount: 32\n线路号  类型  名称\n------------------------------------\n";
  for (int i = 0; i < 30; ++i) {
    bool fail = std::find(failed.begin(), failed.end(), i) != failed.end();
    s += ListLine(
        i, "DIG ",
        fail ? "FailDev!" : "INTCH.CAS." + std::to_string(dsp) + ".0." + std::to_string(i));
  }
  s += "------------------------------------\n";
  s += ListLine(30, "VIR ", "虚拟线路0#") + ListLine(31, "VIR ", "虚拟线路1#");
  s += "==============================================\n线路统计：\n0-29 = DIG  (30)\n30-31 = VIR  "
       "(2)\n"
       "==============================================\n";
  return s;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  // Searching again from p + 1 counts overlapping matches: "aa" in "aaa" counts 2.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(XmsPlatform, BoardLinesComeBeforeVirtualLinesAndCloseInOrder) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  Platform zadiz(sim, "");
  ASSERT_TRUE(zadiz.Start()) << zadiz.File("zadiz.err");
  // The default simulator has one DSP with id 1, hence INTCH.CAS.1.0.<i> names.
  EXPECT_EQ(zadiz.File("LinesList.txt"), ExpectedLinesList(1));
  EXPECT_NE(zadiz.File("zadiz.out").find("32: 外:30, 内:0, 虚:2, Ip:0"), std::string::npos)
      << zadiz.File("zadiz.out");
  std::string log = zadiz.MainLog();
  EXPECT_NE(log.find("XMS_acsOpenStream(127.0.0.1," + std::to_string(sim.Port()) + ") OK!"),
            std::string::npos);
  EXPECT_NE(log.find("dspId=1: pcms:30, vocs:32, voips:0, faxs:4, confs:8, other:1"),
            std::string::npos);
  EXPECT_NE(log.find("All Devices is Open OK."), std::string::npos);
  // Every device of the board opened, while the platform runs.
  std::string status = sim.Ctl("status");
  // 75 is the device total logged above: 30 pcms + 32 vocs + 4 faxs + 8 confs + 1 other.
  EXPECT_EQ(Count(status, " open=2 "), 75u) << status;
  EXPECT_TRUE(WaitUntil(
      [&] { return zadiz.File("_stdout30.txt").find("virtual line up") != std::string::npos; },
      std::chrono::seconds(20)));

  ASSERT_EQ(zadiz.Stop(), 0) << zadiz.File("zadiz.err");
  std::string evt = zadiz.EventLog();
  // The event log must start with "Start..." and, below, end with "End.", so nothing is written
  // outside the platform's run.
  EXPECT_EQ(evt.rfind("Start...\n", 0), 0u);
  size_t dspStart = evt.find("Recv Event: QUERY_ONE_DSP_START(0x1000b)");
  size_t query = evt.find("Recv Event: QUERY_DEVICE(0x10002)");
  size_t dspEnd = evt.find("Recv Event: QUERY_ONE_DSP_END(0x1000c)");
  size_t end = evt.find("Recv Event: QUERY_DEVICE_END(0x10003)");
  ASSERT_NE(dspStart, std::string::npos) << evt;
  EXPECT_LT(dspStart, query);
  EXPECT_LT(query, dspEnd);
  EXPECT_LT(dspEnd, end);
  // One open success line per device, matching the 75 the simulator reports open.
  EXPECT_EQ(Count(evt, "') OK.]\n"), 75u);
  // Closed in order, trunks first and the board device last, then the stream and the log.
  EXPECT_EQ(Count(evt, "Recv Event: CLOSE_DEVICE(0x10005)"), 75u);
  size_t lastTrunk = evt.find("CLOSE_DEVICE(0x10005), 'INTCH.CAS.1.0.29'");
  size_t firstVoc = evt.find("CLOSE_DEVICE(0x10005), 'VOC.VOC.1.0.0'");
  size_t board = evt.find("CLOSE_DEVICE(0x10005), 'BRD.BRD.1.0.0'");
  ASSERT_NE(lastTrunk, std::string::npos);
  EXPECT_LT(evt.find("CLOSE_DEVICE(0x10005), 'INTCH.CAS.1.0.0'"), lastTrunk);
  EXPECT_LT(lastTrunk, firstVoc);
  EXPECT_LT(firstVoc, evt.find("CLOSE_DEVICE(0x10005), 'FAX.FAX.1.0.0'"));
  EXPECT_LT(evt.find("CLOSE_DEVICE(0x10005), 'CONF.CONF.1.0.7'"), board);
  EXPECT_EQ(evt.substr(evt.size() - 5), "End.\n");
  // After Stop the simulator sees every one of the 75 devices closed again.
  EXPECT_EQ(Count(sim.Ctl("status"), " open=0 "), 75u);
}

// DSP 1 has trunk channels and DSP 2 CAS channels; DSP_LIST = 2 must leave DSP 1 untouched,
// neither opened nor closed.
TEST(XmsPlatform, DspListAdmitsOneOfTwoDsps) {
  BoardSimProcess sim(
      "USER = zadiz\nPASSWORD = zadiz\n"
      "DSP = 1 : INTCH/TRUNK*4, VOC*4\n"
      "DSP = 2 : INTCH/CAS*30, VOC*8, FAX*2\n");
  ASSERT_GT(sim.Port(), 0);
  Platform zadiz(sim, "DSP_LIST = 2\n");
  ASSERT_TRUE(zadiz.Start()) << zadiz.File("zadiz.err");
  EXPECT_EQ(zadiz.File("LinesList.txt"), ExpectedLinesList(2));
  std::string status = sim.Ctl("status");
  EXPECT_NE(status.find("INTCH.CAS.2.0.0 open=2"), std::string::npos) << status;
  EXPECT_NE(status.find("INTCH.TRUNK.1.0.0 open=0"), std::string::npos) << status;
  EXPECT_EQ(zadiz.MainLog().find("dspId=1:"), std::string::npos);
  ASSERT_EQ(zadiz.Stop(), 0);
  EXPECT_EQ(zadiz.EventLog().find("CLOSE_DEVICE(0x10005), 'INTCH.TRUNK.1"), std::string::npos);
}

TEST(XmsPlatform, DeviceThatFailsToOpenIsFailDev) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  // The simulator makes channel 3 fail to open; the line keeps its number but is listed as
  // FailDev!, and the lines after it are still numbered 4-29.
  ASSERT_NE(sim.Ctl("fail-open 3").find("OK"), std::string::npos);
  Platform zadiz(sim, "");
  ASSERT_TRUE(zadiz.Start()) << zadiz.File("zadiz.err");
  EXPECT_EQ(zadiz.File("LinesList.txt"), ExpectedLinesList(1, {3}));
  EXPECT_NE(zadiz.EventLog().find("OpenDevice('INTCH.CAS.1.0.3') Failed."), std::string::npos);
  ASSERT_EQ(zadiz.Stop(), 0);
}

TEST(XmsPlatform, WrongPasswordLeavesOnlyVirtualLines) {
  BoardSimProcess sim;
  ASSERT_GT(sim.Port(), 0);
  // With no board lines the virtual lines take numbers 0-1, so the script output lands in
  // _stdout1.txt for the second line.
  Platform zadiz(sim, "", "Sesame-42", "0-1");
  ASSERT_TRUE(zadiz.Start()) << zadiz.File("zadiz.err");
  EXPECT_EQ(zadiz.File("LinesList.txt"),
            "linesCount: 2\n线路号  类型  名称\n------------------------------------\n" +
                ListLine(0, "VIR ", "虚拟线路0#") + ListLine(1, "VIR ", "虚拟线路1#") +
                "==============================================\n线路统计：\n0-1 = VIR  (2)\n"
                "==============================================\n");
  // The log must show the password masked as *** while still naming address, port and user.
  std::string fail = "XMS_acsOpenStream(IP Addr:127.0.0.1, port:" + std::to_string(sim.Port()) +
                     ", UserName:zadiz, UserPwd:***) FAIL. ret=-2";
  EXPECT_NE(zadiz.MainLog().find(fail), std::string::npos) << zadiz.MainLog();
  EXPECT_NE(zadiz.File("zadiz.err").find("初始化交换机不成功, 线路数: 0"), std::string::npos);
  EXPECT_TRUE(WaitUntil(
      [&] { return zadiz.File("_stdout1.txt").find("virtual line up") != std::string::npos; },
      std::chrono::seconds(20)));
  ASSERT_EQ(zadiz.Stop(), 0);
  // The wrong password must not leak into any output file or log.
  for (const char *f : {"zadiz.err", "zadiz.out", "LinesList.txt"})
    EXPECT_EQ(zadiz.File(f).find("Sesame-42"), std::string::npos) << f;
  EXPECT_EQ(zadiz.MainLog().find("Sesame-42"), std::string::npos);
  EXPECT_EQ(zadiz.EventLog().find("Sesame-42"), std::string::npos);
}
