// Number reading, speech and fax builtins compiled and run on a recording call object.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/WavFile.h"
#include "linebuiltins/SpeechBuiltins.h"
#include "tests/runtime/VoiceTestUtil.h"

namespace {

// Keeps what PlayFile was handed: the joined file's bytes (it is deleted afterwards) and the
// sound-card flag.
class JoinCall : public RecordingCall {
public:
  std::vector<uint8_t> played;
  int soundCard = -1;
  int PlayFile(const char *file, int breakOn, int unusedSoundCard) override {
    ReadWholeFile(file, played);
    soundCard = unusedSoundCard;
    return RecordingCall::PlayFile(file, breakOn, unusedSoundCard);
  }
};

class SpeechScriptTest : public VoiceScriptTest {
protected:
  static void SetUpTestSuite() {
    VoiceScriptTest::SetUpTestSuite();
    static const int rows = RegisterSpeechBuiltins();
    EXPECT_EQ(rows, 7);
  }
  void SetUp() override {
    VoiceScriptTest::SetUp();
    parts.Wire(join, 5);
    join.lineType = LINE_A_IN;
    snd = dir.Path() + "/snd/";
    std::filesystem::create_directory(snd);
  }
  void TearDown() override {
    prog.reset();  // before the call object it uses
    TagMemVocs::Global().UnloadAll();
    VoiceScriptTest::TearDown();
  }
  // A word file of n A-law bytes, all of value `fill`.
  void Word(const std::string &name, size_t n, uint8_t fill) {
    std::vector<uint8_t> data(n, fill);
    ASSERT_TRUE(WriteWavFile(snd + name + ".WAV", 18, kEncAlaw, data.data(), data.size()));
  }
  bool RunOn(TagZsCall &c, const std::string &body) {
    std::string path = dir.Write("speech.zss", "SetSndDir(\"" + snd + "\", \"" + snd + "\", \"" +
                                                   snd + "\")\n" + body + "\nExit(0)\n");
    EmptyCache();
    SetDiagnosticEcho(&echo);
    prog = std::make_unique<TagTelBasic>(path, 5, &c, true);
    SetDiagnosticEcho(nullptr);
    if (prog->InitRet() != 0 || prog->ErrorCount() != 0) return false;
    TagTelBasic *p = prog.get();
    EngineHooks().postQuit = [p](int) { p->SetQuit(true); };
    prog->RunLoop();
    return true;
  }

  JoinCall join;
  std::string snd;
};

TEST_F(SpeechScriptTest, PlayNumberJoinsTheWordFilesIntoOneTemporaryFile) {
  Word("shi", 100, 0x11);
  Word("2", 60, 0x22);
  ASSERT_TRUE(RunOn(join, "r = PlayNumber(12, 0)\nbad = PlayNumber(\"2014-13-01\", 3)")) << echo;
  EXPECT_EQ(Int("r"), 0);
  EXPECT_EQ(Int("bad"), -1);
  ASSERT_EQ(join.ops.size(), 1u);
  EXPECT_EQ(join.ops[0], "PlayFile " + snd + "t5.WAV 1");
  EXPECT_EQ(join.soundCard, 0);
  // One header, then the data of "shi" and "2" in reading order; the file is gone afterwards.
  ASSERT_EQ(join.played.size(), 46u + 160u);
  EXPECT_EQ(join.played[46], 0x11);
  EXPECT_EQ(join.played[46 + 100], 0x22);
  EXPECT_FALSE(std::filesystem::exists(snd + "t5.WAV"));
}

TEST_F(SpeechScriptTest, CachedWordsPlayFromMemoryExceptOnTheSoundCard) {
  Word("shi", 100, 0x11);
  Word("2", 60, 0x22);
  ASSERT_GT(TagMemVocs::Global().Load(snd + "shi.WAV"), 0);
  ASSERT_GT(TagMemVocs::Global().Load(snd + "2.WAV"), 0);
  ASSERT_TRUE(RunOn(join, "SetBreak(0)\nr = PlayNumber(\"12\", 0)\npc = PcPlayNumber(\"12\", 0)"))
      << echo;
  EXPECT_EQ(Int("r"), 0);
  EXPECT_EQ(Int("pc"), 0);
  // The first file whole, the next without its first 90 bytes; no temporary file on the way.
  ASSERT_EQ(join.ops.size(), 2u);
  EXPECT_EQ(join.ops[0], "PlayVoice " + std::to_string(146 + 106 - 90) + " 0");
  EXPECT_EQ(join.ops[1], "PlayFile " + snd + "t5.WAV 0");
  EXPECT_EQ(join.soundCard, 1);
}

TEST_F(SpeechScriptTest, PlayNumberInPlayToFileModeAppendsAndKeepsTheFile) {
  Word("1", 30, 0x01);
  Word("dian", 20, 0x02);
  ASSERT_TRUE(RunOn(join, "SetPlayToFile(1)\nSelectLan(2)\nr = PlayNumber(\"1.1\", 2)")) << echo;
  EXPECT_EQ(Int("r"), 0);
  EXPECT_TRUE(join.ops.empty());
  std::vector<uint8_t> kept;
  ASSERT_TRUE(ReadWholeFile(snd + "t5.WAV", kept));
  EXPECT_EQ(kept.size(), 46u + 30 + 20 + 30);
}

}  // namespace
