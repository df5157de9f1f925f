// The real platform (zadiz --headless) speaking Chinese and English text into voice files on a
// virtual line, with both engines, and speaking on the line's sound card (file backend).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/WavFile.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using namespace zadiz_test;

namespace {

std::string ReadText(const std::string &path) {
  std::vector<uint8_t> b = FileBytes(path);
  return std::string(b.begin(), b.end());
}

WavInfo Header(const std::string &path) {
  std::vector<uint8_t> bytes = FileBytes(path);
  MemoryByteSource src(bytes.data(), bytes.size());
  WavInfo info;
  EXPECT_EQ(ParseWavHeader(src, info), WavStatus::Ok) << path;
  EXPECT_TRUE(info.riff) << path;
  EXPECT_EQ(info.dataStart + info.dataLength, bytes.size()) << path;
  return info;
}

// What sox, reading the file on its own, says of it ("8000 8-bit A-law 2.31").
std::string SoxSays(const std::string &path) {
  std::string cmd = "soxi -r '" + path + "' && soxi -b '" + path + "' && soxi -e '" + path +
                    "' && soxi -D '" + path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  return pclose(p) == 0 ? out : "sox failed: " + out;
}

}  // namespace

TEST(SpeechProcess, ScriptSpeaksChineseAndEnglishIntoTelephoneAudio) {
  ASSERT_TRUE(fs::exists(kZadiz)) << kZadiz;
  TempDir dir;
  const std::string run = dir.path, audio = dir.File("audio");
  fs::create_directory(audio);
  fs::create_directory(dir.File("snd"));
  std::ofstream(dir.File("ZaDizRun.cfg"))
      << "IS_WRITE_LOG = 1\nDISP_DELAY = 100\nLOAD_DELAY = 0\nVIR_LINES_NUM = 1\n"
      << "SOUND_DEVICE = file:" << audio << "\nCODE_PAGE = UTF-8\n0 = line.zss\n";
  std::ofstream(dir.File("line.zss"))
      << "SetSndDir(\"snd\\\\\", \"snd\\\\\", \"snd\\\\\")\n"
      << "r1 = TxtSpeakToFile(\"你好，欢迎致电自动服务热线。\", \"cn.wav\", 1, 1)\n"
      << "r2 = TxtSpeakToFile(\"Welcome to the automatic service line.\", \"en.wav\", 2, 0)\n"
      << "r3 = TxtSpeakToFile(\"Goodbye.\", \"pcm.wav\", 0, 0)\n"
      << "r4 = TxtSpeak(\"OK\", 0, 0)\n"  // the synthesizer on the line's sound card
      << "r5 = SetTtsPara(1, \"" << ZADIZ_BINARY_DIR << "/data\", \"\")\n"
      << "r6 = TxtSpeakToFile(\"银行空调\", \"syl.wav\", 1, 1)\n"
      << "Print(\"r=\" + r1 + \",\" + r2 + \",\" + r3 + \",\" + r4 + \",\" + r5 + \",\" + r6 + "
         "\"\\n\")\n"
      << "Exit(0)\n"
      << "Sleep(0)\n";

  pid_t pid = Spawn({"--headless", "--dir", run}, dir.File("zadiz"));
  ASSERT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << ReadText(dir.File("zadiz.err"));
  EXPECT_EQ(ReadText(dir.File("_stdout0.txt")), "r=0,0,0,0,0,4\n");

  struct Expect {
    const char *file;
    int encoding;
    double minSec, maxSec;
    const char *sox;
  } files[] = {
      {"snd/cn.wav", 0, 1.0, 12.0, "8000\n8\nA-law"},
      {"snd/en.wav", 1, 1.0, 6.0, "8000\n8\nu-law"},
      {"snd/pcm.wav", 2, 0.2, 3.0, "8000\n16\nSigned Integer PCM"},
      {"snd/syl.wav", 0, 0.3, 3.0, "8000\n8\nA-law"},
  };
  for (const Expect &e : files) {
    SCOPED_TRACE(e.file);
    WavInfo info = Header(dir.File(e.file));
    EXPECT_EQ(info.encoding, e.encoding);
    const double sec = double(info.dataLength) / BytesPerSample(e.encoding) / 8000.0;
    EXPECT_GT(sec, e.minSec);
    EXPECT_LT(sec, e.maxSec);
    EXPECT_EQ(SoxSays(dir.File(e.file)).rfind(e.sox, 0), 0u) << SoxSays(dir.File(e.file));
  }
  // The A-law file is left alone: its 16-bit draft is gone.
  EXPECT_FALSE(fs::exists(dir.File("snd/cn.wav.wav")));
  // "OK" was heard on the line's sound card.
  EXPECT_GT(PlatformSamples(AudioOutFileName(audio, 0)).size(), 1600u);
}

// An English platform, or a line whose script chose English (SelectLan(2)) on a Chinese one,
// speaks TxtSpeak with an English voice of the synthesizer.
TEST(SpeechProcess, EnglishSpeechWithAnEnglishVoice) {
  ASSERT_TRUE(fs::exists(kZadiz)) << kZadiz;
  const struct {
    const char *language, *script;
  } cases[] = {{"English", ""}, {"Chinese", "SelectLan(2)\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    TempDir dir;
    const std::string audio = dir.File("audio");
    fs::create_directory(audio);
    std::ofstream(dir.File("ZaDizRun.cfg"))
        << "IS_WRITE_LOG = 1\nLANGUAGE_TYPE = " << c.language
        << "\nDISP_DELAY = 100\nVIR_LINES_NUM = 1\n"
        << "SOUND_DEVICE = file:" << audio << "\n0 = line.zss\n";
    std::ofstream(dir.File("line.zss")) << c.script << "r = TxtSpeak(\"Welcome\", 0, 0)\n"
                                        << "Print(\"r=\" + r + \"\\n\")\nExit(0)\nSleep(0)\n";
    pid_t pid = Spawn({"--headless", "--dir", dir.path}, dir.File("zadiz"));
    ASSERT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << ReadText(dir.File("zadiz.err"));
    EXPECT_EQ(ReadText(dir.File("_stdout0.txt")), "r=0\n");
    const std::string log = ReadText(dir.File("msg_log.txt"));  // the link to the dated log
    EXPECT_NE(log.find("Line 0: TxtSpeak with the voice English"), std::string::npos) << log;
    EXPECT_GT(PlatformSamples(AudioOutFileName(audio, 0)).size(), 1600u);
  }
}
