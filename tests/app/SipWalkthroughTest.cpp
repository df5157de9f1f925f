// The SIP walk-through of the manual (docs/sip-lines.md) runs as written: each of its sh blocks,
// in order, in a copy of demo/sip, with the built zadiz first on PATH and sipp and baresip as the
// callers on loopback. After each block the test waits for what the text says happens next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

// The sh blocks of the section that starts with `heading`, up to the next "## " heading.
std::vector<std::string> ShellBlocks(const std::string &doc, const std::string &heading) {
  std::istringstream in(TempRunFolder::ReadFile(doc));
  std::vector<std::string> out;
  std::string line, body;
  bool inSection = false, inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (!inside && line == "```sh") {
      inside = true;
      body.clear();
    } else if (inside && line == "```") {
      inside = false;
      out.push_back(body);
    } else if (inside) {
      body += line + "\n";
    }
  }
  return out;
}

bool Have(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string LinesOutput() {
  return TempRunFolder::ReadFile("_stdout0.txt") + TempRunFolder::ReadFile("_stdout1.txt");
}

bool Shows(const std::string &text) { return LinesOutput().find(text) != std::string::npos; }

// The main log's text (msg_log*.txt in the run folder; msg_log.txt may link to the current one).
std::string MainLog() {
  std::string text;
  for (auto &e : fs::directory_iterator("."))
    if (!e.is_symlink() && e.path().filename().string().rfind("msg_log", 0) == 0)
      text += TempRunFolder::ReadFile(e.path().string());
  return text;
}

// A WAV file of at least `seconds` of 16-bit 8 kHz sound.
bool HoldsRecording(const std::string &file, double seconds) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return !ec && size >= 44 + uintmax_t(seconds * 16000);
}

TEST(DocsWalkthrough, SipWalkthroughRunsAsWritten) {
  for (const char *tool : {"sipp", "baresip", "sox"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  // The walk-through's ports are fixed, as a reader types them: two runs on one computer (two
  // checkouts testing at once) would call each other's platform, whose lines are busy with the
  // other run's calls. Runs take turns.
  const int turn = open("/tmp/zadiz-sip-walkthrough.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(turn, 0);
  struct Release {
    int fd;
    ~Release() { close(fd); }
  } release{turn};
  ASSERT_TRUE(
      WaitUntil([&] { return flock(turn, LOCK_EX | LOCK_NB) == 0; }, std::chrono::seconds(120)))
      << "another SIP walk-through on this computer kept its ports for 120 s";
  const std::string source = ZADIZ_SOURCE_DIR;
  std::vector<std::string> blocks = ShellBlocks(
      source + "/docs/sip-lines.md", "## Walk-through: calling the platform from baresip and sipp");

  // What each block leads to, in the order the text tells it; a block added to the text needs
  // its expectation here.
  const std::vector<std::pair<std::string, std::function<bool()>>> after{
      // With both SIP lines: a copy left running on the walk-through's ports would take the
      // calls instead, and its lines' state would make no sense here.
      {"the platform starts with two SIP lines",
       [] {
         const std::string out = TempRunFolder::ReadFile("zadiz.out");
         return ShowsStarted(out) && out.find("Ip:2") != std::string::npos;
       }},
      {"sipp's call to 100 is served",
       [] {
         return Shows("call from 5551000 to 100\r\nkeys 1234\r\nmessage recorded\r\n") &&
                HoldsRecording("message-100.wav", 2.5);
       }},
      {"the platform's keys reach baresip",
       [] {
         return Shows("call from phone to 200\r\nsent keys 42#\r\n") &&
                TempRunFolder::ReadFile("phone.out").find("received event: '#'") !=
                    std::string::npos;
       }},
      {"baresip's keys reach the line", [] { return Shows("keys 7\r\n"); }},
      {"baresip hangs up",
       [] { return Shows("keys 7\r\ncall ended\r\n") && HoldsRecording("message-200.wav", 0); }},
      {"999 is refused and the platform stops",
       [] {
         return Shows("no service at 999\r\n") && ProbeBind(SOCK_DGRAM, INADDR_LOOPBACK, 5070) > 0;
       }},
  };
  ASSERT_EQ(blocks.size(), after.size()) << "the walk-through's sh blocks changed";

  TempRunFolder dir{TempRunFolder::kEnter};
  fs::copy(source + "/demo/sip", dir.Path(), fs::copy_options::recursive);
  const std::string path = "PATH=" + fs::path(kZadiz).parent_path().string() + ":$PATH ";
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string script = "block" + std::to_string(i) + ".sh";
    TempRunFolder::WriteFile(script, blocks[i]);
    EXPECT_EQ(std::system((path + "bash -e " + script).c_str()), 0) << blocks[i];
    EXPECT_TRUE(WaitUntil(after[i].second, std::chrono::seconds(40)))
        << after[i].first << "\n--- lines:\n"
        << LinesOutput() << "\n--- zadiz:\n"
        << TempRunFolder::ReadFile("zadiz.out") << "\n--- sipp:\n"
        << TempRunFolder::ReadFile("sipp.out") << "\n--- baresip:\n"
        << TempRunFolder::ReadFile("phone.out") << "\n--- main log:\n"
        << MainLog();
    if (HasFailure()) {
      std::system((path + "zadiz --ctl quit --dir . >/dev/null 2>&1").c_str());
      std::system("bash -c \"printf '/quit\\n' > /dev/udp/127.0.0.1/5555\" 2>/dev/null");
      break;
    }
  }
}

}  // namespace
