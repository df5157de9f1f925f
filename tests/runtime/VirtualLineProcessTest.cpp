// The real platform (zadiz --headless) running a script on a virtual line with the file sound
// backend: what the line played, what it recorded and the keys typed with zadiz --ctl keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/WavFile.h"
#include "platform/Platform.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

std::string ReadText(const std::string &path) {
  std::vector<uint8_t> b = FileBytes(path);
  return std::string(b.begin(), b.end());
}

std::vector<int16_t> Ramp(size_t n, int step, int offset) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>((static_cast<int>(i) * step + offset) % 24000 - 12000);
  return s;
}

// Writes an A-law WAV (one byte per sample: byte offsets are sample offsets) and returns its
// samples as the platform decodes them.
std::vector<int16_t> WriteAlaw(const std::string &path, const std::vector<int16_t> &s) {
  EXPECT_TRUE(WriteWavSamples(path, 16, kEncAlaw, s.data(), s.size()));
  return PlatformSamples(path);
}

// Length of the common prefix of a[from..] and b[bFrom..].
size_t Common(const std::vector<int16_t> &a, size_t from, const std::vector<int16_t> &b,
              size_t bFrom) {
  size_t n = 0;
  while (from + n < a.size() && bFrom + n < b.size() && a[from + n] == b[bFrom + n]) ++n;
  return n;
}

}  // namespace

TEST(VirtualLineProcess, PlaysLoopsRecordsAndTakesKeysTypedWithCtl) {
  ASSERT_TRUE(fs::exists(kZadiz)) << kZadiz;
  TempDir dir;
  const std::string run = dir.path, audio = dir.File("audio");
  fs::create_directory(audio);
  std::vector<int16_t> prompt = WriteAlaw(dir.File("prompt.wav"), Ramp(4000, 5, 0));   // 0.5 s
  std::vector<int16_t> loop = WriteAlaw(dir.File("loop.wav"), Ramp(16000, 3, 777));    // 2 s
  std::vector<int16_t> shortv = WriteAlaw(dir.File("short.wav"), Ramp(1200, 11, 99));  // 0.15 s
  std::vector<int16_t> input = Ramp(6 * 8000, 7, 5);
  ASSERT_TRUE(
      WriteWavSamples(AudioInFileName(audio, 0), 16, kEncPcm16, input.data(), input.size()));

  std::ofstream(dir.File("ZaDizRun.cfg"))
      << "IS_WRITE_LOG = 1\nDISP_DELAY = 100\nLOAD_DELAY = 0\nVIR_LINES_NUM = 1\n"
      << "SOUND_DEVICE = file:" << audio << "\n0 = line.zss\n";
  std::ofstream(dir.File("line.zss"))
      << "SetEndKey(\"#\")\n"
      << "r1 = PcPlay(\"prompt.wav\", 0)\n"  // waits till the prompt is over
      << "r2 = StartLoopPlay(\"loop.wav\")\n"
      << "Sleep(0.6)\n"
      << "Stop()\n"
      << "pos = ReLoopPlay()\n"
      << "Sleep(0.4)\n"
      << "Stop()\n"
      << "r3 = PcPlay(\"short.wav\", 1)\n"  // loops by itself
      << "Sleep(0.5)\n"
      << "Stop()\n"
      << "r4 = Record(\"rec.wav\", 2)\n"
      << "r5 = Record(\"rec2.wav\", 5)\n"  // the test types a key into it
      << "k = \"\"\n"
      << "r6 = PcGetKeys(k, 10, 20)\n"
      << "Print(\"r=\" + r1 + \",\" + r2 + \",\" + r3 + \",\" + r4 + \",\" + r5 + \" pos=\" + pos "
         "+ \" keys=\" + k + \" n=\" + r6 + \"\\n\")\n"
      << "Exit(0)\n"
      << "Sleep(0)\n";  // the platform is closing: no second round of the script

  pid_t pid = Spawn({"--headless", "--dir", run}, dir.File("zadiz"));
  auto ctlKeys = [&](const std::string &keys) {
    pid_t c = Spawn({"--ctl", "keys", "0", keys, "--dir", run}, dir.File("ctl"));
    EXPECT_EQ(WaitExit(c, std::chrono::seconds(30)), 0) << ReadText(dir.File("ctl.err"));
  };
  // The second recording has taken some sound once its file grows past the header: a key ends
  // it. The keys for PcGetKeys are typed once the line's run information shows it waiting.
  auto fileSize = [&](const char *name) {
    std::error_code ec;
    auto n = fs::file_size(dir.File(name), ec);
    return ec ? 0 : n;
  };
  ASSERT_TRUE(WaitUntil([&] { return fileSize("rec2.wav") > 44 + 800; }, std::chrono::seconds(30)))
      << ReadText(dir.File("zadiz.err"));
  ctlKeys("9");
  ASSERT_TRUE(WaitUntil([&] {
    pid_t c = Spawn({"--ctl", "status", "--dir", run}, dir.File("status"));
    return WaitExit(c, std::chrono::seconds(30)) == 0 &&
           ReadText(dir.File("status.out")).find("run: r6 = PcGetKeys(") != std::string::npos;
  })) << ReadText(dir.File("status.out"));
  ctlKeys("123#");
  ASSERT_EQ(WaitExit(pid, std::chrono::seconds(30)), 0) << ReadText(dir.File("zadiz.err"));

  std::string printed = ReadText(dir.File("_stdout0.txt"));
  EXPECT_NE(printed.find("r=0,0,0,0,0 "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" keys=123 n=4"), std::string::npos) << printed;
  size_t at = printed.find("pos=");
  ASSERT_NE(at, std::string::npos) << printed;
  const size_t pos = std::stoul(printed.substr(at + 4));

  // The recording holds exactly the first 2 s of the input; the broken one a shorter start.
  std::vector<int16_t> rec = PlatformSamples(dir.File("rec.wav"));
  ASSERT_EQ(rec.size(), 16000u);
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), input.begin()));
  std::vector<int16_t> rec2 = PlatformSamples(dir.File("rec2.wav"));
  EXPECT_GT(rec2.size(), 0u);
  EXPECT_LT(rec2.size(), 3u * 8000);
  EXPECT_TRUE(std::equal(rec2.begin(), rec2.end(), input.begin()));

  // What the line played: the prompt; the loop up to the stop; the loop again from the position
  // ReLoopPlay reported; the short file over and over; nothing else.
  std::vector<int16_t> out = PlatformSamples(AudioOutFileName(audio, 0));
  ASSERT_GE(out.size(), prompt.size());
  ASSERT_TRUE(std::equal(prompt.begin(), prompt.end(), out.begin()));
  const size_t p0 = prompt.size();
  // The tail after the resumed loop is the short file over and over.
  auto shortTail = [&](size_t from) {
    for (size_t k = from; k < out.size(); ++k)
      if (out[k] != shortv[(k - from) % shortv.size()]) return false;
    return out.size() > from + 2 * shortv.size();
  };
  // Where the first loop stopped. When the loop resumed exactly where it stopped, the output is
  // seamless and every split up to the end of both parts fits; the one ReLoopPlay reported is
  // then the stop. Otherwise the largest split that makes the rest fit.
  const size_t played = Common(out, p0, loop, 0);
  size_t first = played, resumed = 0;
  if (pos <= played && shortTail(p0 + pos + Common(out, p0 + pos, loop, pos))) {
    first = pos;
    resumed = Common(out, p0 + pos, loop, pos);
  } else {
    for (;; --first) {
      resumed = Common(out, p0 + first, loop, pos);
      if (shortTail(p0 + first + resumed)) break;
      ASSERT_GT(first, 0u) << "the output is not prompt, loop, resumed loop, short loop";
    }
  }
  SCOPED_TRACE("first " + std::to_string(first) + " pos " + std::to_string(pos) + " resumed " +
               std::to_string(resumed));
  EXPECT_NEAR(static_cast<double>(first), 0.6 * 8000, 1600.0);
  EXPECT_NEAR(static_cast<double>(pos), static_cast<double>(first), 800.0);  // counted in time
  EXPECT_NEAR(static_cast<double>(resumed), 0.4 * 8000, 1600.0);
  size_t rest = out.size() - p0 - first - resumed;
  EXPECT_NEAR(static_cast<double>(rest), 0.5 * 8000, 1600.0);
}
