// The voice-file and sound-card builtins compiled by the real compiler and run by the run loop
// on a virtual line, with the file sound backend standing in for the sound card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/Compiler.h"
#include "engine/EngineHooks.h"
#include "engine/ScriptSource.h"
#include "engine/TagTelBasic.h"
#include "media/AudioDevice.h"
#include "media/G711.h"
#include "media/MemVocs.h"
#include "media/WavFile.h"
#include "monitor/LineDisplay.h"
#include "monitor/Monitor.h"
#include "virline/PcPlayer.h"
#include "linebuiltins/SoundBuiltins.h"
#include "virline/VirCall.h"
#include "linebuiltins/VoiceBuiltins.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using zadiz_test::WaitUntil;
constexpr int kLine = 3;

// A sawtooth that rises by `step` and wraps every 20000, centred on zero; for example, step 13 at
// i = 1000 gives 13000 % 20000 - 10000 = 3000.
std::vector<int16_t> Tone(size_t n, int step) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 20000 - 10000);
  return s;
}

class SoundBuiltinsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Function-local statics register the builtins once per process; the sound set reports 8
    // builtins bound.
    static const int voice = RegisterVoiceBuiltins();
    static const int bound = RegisterSoundBuiltins();
    ASSERT_GT(voice, 0);
    ASSERT_EQ(bound, 8);
    InstallPcPlayer();
    // The file backend writes what each line plays into the temporary folder, where the tests read
    // it back.
    ASSERT_EQ(SetSoundDevice("file:" + dir.path), 0);
    old_ = std::filesystem::current_path();
    // Scripts name sound files relative to the current directory; TearDown restores the old one.
    std::filesystem::current_path(dir.path);
    // The monitor holds the keys cell that the key builtins read from and consume.
    SetCurrentMonitor(&monitor);
  }
  void TearDown() override {
    ReleaseCurrentMonitor(&monitor);
    TagMemVocs::Global().UnloadAll();
    std::filesystem::current_path(old_);
    SetSoundDevice("null");
  }
  // Compiles `text` (ended by Exit(0)) for the virtual line and runs it once.
  std::unique_ptr<TagTelBasic> Run(const std::string &text) {
    std::string path = dir.File("run.zss");
    // The Exit(0) that is appended makes every script end, so RunLoop returns.
    std::ofstream(path, std::ios::binary) << text << "Exit(0)\n";
    // Every Run writes the same path, so the cache is emptied before each compile.
    EmptyCache();
    std::string echo;
    // Compiler diagnostics are captured so that a failed compile shows them in the expectations
    // below.
    SetDiagnosticEcho(&echo);
    auto prog = std::make_unique<TagTelBasic>(path, kLine, &call, true);
    SetDiagnosticEcho(nullptr);
    EXPECT_EQ(prog->InitRet(), 0) << echo;
    EXPECT_EQ(prog->ErrorCount(), 0) << echo;
    TagTelBasic *p = prog.get();
    // The quit request that Exit posts is routed to this program's quit flag, which ends RunLoop;
    // the hook is cleared afterwards.
    EngineHooks().postQuit = [p](int) { p->SetQuit(true); };
    // This publishes the running program so that another thread can watch its current statement.
    running.store(p);
    prog->RunLoop();
    running.store(nullptr);
    EngineHooks().postQuit = nullptr;
    return prog;
  }
  static std::string Text(TagTelBasic &p, const char *name) {
    TagVar *v = p.FindValue(name);
    // A variable that is absent shows as "<missing>" in a failure rather than as an empty value.
    return v ? v->ToText(false) : "<missing>";
  }

  TempDir dir;
  std::atomic<TagTelBasic *> running{nullptr};  // the program Run is running, for other threads
  TagMonitor monitor{8};
  TagVirCall call{0, kLine, nullptr};
  std::filesystem::path old_;
};

TEST_F(SoundBuiltinsTest, PcPlayWaitsOrNotAndTheLineHearsExactlyTheFile) {
  // At 8000 samples a second, p1 lasts 0.5 s and p2 lasts 2 s.
  std::vector<int16_t> p1 = Tone(4000, 13), p2 = Tone(16000, 29);
  ASSERT_TRUE(WriteWavSamples(dir.File("p1.WAV"), 16, kEncPcm16, p1.data(), p1.size()));
  ASSERT_TRUE(WriteWavSamples(dir.File("p2.wav"), 16, kEncPcm16, p2.data(), p2.size()));
  auto t0 = Clock::now();
  auto prog =
      Run("e0 = 0\ne1 = 0\ne2 = 0\n"
          "IsPcPlayEnd(e0)\n"
          "r1 = PcPlay(\"p1\", 0)\n"  // default extension, waits the 0.5 s
          "IsPcPlayEnd(e1)\n"
          "r2 = PcPlay(\"p2.wav\", -1)\n"  // returns at once
          "IsPcPlayEnd(e2)\n"
          "ie = _retVal\n"
          "r3 = PcPlay(\"nothing\", 0)\n");
  auto took = Clock::now() - t0;
  EXPECT_EQ(Text(*prog, "e0"), "1");  // no player yet
  EXPECT_EQ(Text(*prog, "r1"), "0");
  EXPECT_EQ(Text(*prog, "e1"), "1");
  EXPECT_EQ(Text(*prog, "r2"), "0");
  EXPECT_EQ(Text(*prog, "e2"), "0");
  EXPECT_EQ(Text(*prog, "ie"), "0");
  EXPECT_EQ(Text(*prog, "r3"), "-2");
  // The lower bound shows that PcPlay with 0 waited for p1. The upper bound shows that PcPlay with
  // -1 did not wait for p2.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  // Stopping cuts p2 short, so the file holds all of p1 followed by a prefix of p2.
  call.StopPlay();
  std::vector<int16_t> heard = PlatformSamples(AudioOutFileName(dir.path, kLine));
  ASSERT_GE(heard.size(), p1.size());
  EXPECT_TRUE(std::equal(p1.begin(), p1.end(), heard.begin()));
  // What followed is the start of p2, cut where the player was stopped.
  ASSERT_LT(heard.size(), p1.size() + p2.size());
  EXPECT_TRUE(std::equal(heard.begin() + p1.size(), heard.end(), p2.begin()));
}

TEST_F(SoundBuiltinsTest, PcPlayWithAKeyWaitingBreaksTheWait) {
  std::vector<int16_t> p = Tone(40000, 7);  // 5 s
  ASSERT_TRUE(WriteWavSamples(dir.File("long.WAV"), 16, kEncPcm16, p.data(), p.size()));
  monitor.SetKeysCell(kLine, "1");
  auto t0 = Clock::now();
  auto prog = Run("r = PcPlay(\"long\", 0)\n");
  EXPECT_EQ(Text(*prog, "r"), "0");
  // A key already in the cell ends the wait on the 5 s sound well before it would finish.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
}

TEST_F(SoundBuiltinsTest, PcGetKeysTakesKeysFromTheCell) {
  monitor.SetKeysCell(kLine, "12#9");
  auto t0 = Clock::now();
  auto prog =
      Run("k1 = \"\"\nk2 = \"\"\nk3 = \"x\"\n"
          "r1 = PcGetKeys(k1, 10, 5)\n"
          "r2 = PcGetKeys(k2, 1, 5)\n"
          "r3 = PcGetKeys(k3, 10, 1)\n");
  auto took = Clock::now() - t0;
  // "12#9" with a maximum of 10: collection ends at '#' with "12", and the count of 3 includes the
  // '#'. The second call takes the "9". The third finds the cell empty, empties k3 and waits its 1
  // s before returning -1.
  EXPECT_EQ(Text(*prog, "r1"), "3");
  EXPECT_EQ(Text(*prog, "k1"), "12");
  EXPECT_EQ(Text(*prog, "r2"), "1");
  EXPECT_EQ(Text(*prog, "k2"), "9");
  EXPECT_EQ(Text(*prog, "r3"), "-1");  // total time-out
  EXPECT_EQ(Text(*prog, "k3"), "");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(SoundBuiltinsTest, PcGetKeysEndKeyRulesAndInterKeyTime) {
  struct Case {
    char endKey;
    const char *cell;
    int maxLen;
    const char *result, *keys, *rest;
  } cases[] = {
      {'#', "123#", 10, "4", "123", ""},   {'*', "123*", 10, "4", "123*", ""},
      {'*', "12.3", 10, "3", "12.", "3"},   // '*' and '.' stand for each other
      {'*', "1#23", 10, "2", "1", "23"},    // '#' always ends
      {'#', "12345", 3, "3", "123", "45"},  // maximum length
      {0, "12#45", 3, "3", "12#", "45"},    // no end key: '#' is a key
  };
  for (const Case &c : cases) {
    std::string endKey = c.endKey ? std::string(1, c.endKey) : std::string();
    monitor.SetKeysCell(kLine, c.cell);
    auto prog = Run("SetEndKey(\"" + endKey + "\")\nk = \"\"\nr = PcGetKeys(k, " +
                    std::to_string(c.maxLen) + ", 2)\n");
    EXPECT_EQ(Text(*prog, "r"), c.result) << c.cell;
    EXPECT_EQ(Text(*prog, "k"), c.keys) << c.cell;
    EXPECT_EQ(monitor.GetKeysCell(kLine), c.rest) << c.cell;
  }
  // The inter-key time ends a collection that has stalled, well before the total time-out.
  monitor.SetKeysCell(kLine, "1");
  // An inter-key time of 1 ends the stalled collection after "1" long before the total time of 20.
  // It is set back to 0 afterwards.
  call.SetKeyTime(1);
  auto t0 = Clock::now();
  auto prog = Run("k = \"\"\nr = PcGetKeys(k, 10, 20)\n");
  call.SetKeyTime(0);
  EXPECT_EQ(Text(*prog, "r"), "-1");
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
}

TEST_F(SoundBuiltinsTest, GetKeysOnAVirtualLineIsTheConsoleCollection) {
  monitor.SetKeysCell(kLine, "45#6");
  auto prog = Run("k = \"\"\nr = GetKeys(k, 10, 1)\n");
  // GetKeys on a virtual line gives the same result as PcGetKeys would for "45#6".
  EXPECT_EQ(Text(*prog, "r"), "3");
  EXPECT_EQ(Text(*prog, "k"), "45");
  EXPECT_EQ(monitor.GetKeysCell(kLine), "6");
}

TEST_F(SoundBuiltinsTest, PcGetKeysReturnsWhenTheCallHangsUp) {
  // The program's start makes the line idle: the far end hangs up once the program has reached
  // the statement that awaits the keys.
  std::atomic<bool> hungUp{false};
  Clock::time_point t0{};
  std::thread farEnd([&] {
    // The far end waits until the program is at statement 1, the PcGetKeys call, before hanging
    // up. If that never happens, hungUp stays false and the ASSERT below fails.
    if (!WaitUntil([&] {
          TagTelBasic *p = running.load();
          return p && p->CurrentIndex() == 1;
        }))
      return;
    t0 = Clock::now();
    call.SetCallState(2);
    hungUp = true;
  });
  auto prog = Run("k = \"\"\nr = PcGetKeys(k, 10, 10)\n");
  const auto ended = Clock::now();
  farEnd.join();
  ASSERT_TRUE(hungUp.load());
  EXPECT_EQ(Text(*prog, "r"), "-2");
  // PcGetKeys returns -2 within 2 s of the hang-up, although its time-out was 10.
  EXPECT_LT(ended - t0, std::chrono::milliseconds(2000));
}

TEST_F(SoundBuiltinsTest, VoiceFileBuiltins) {
  std::vector<int16_t> a = Tone(8000, 11);
  ASSERT_TRUE(WriteWavSamples(dir.File("a.WAV"), 16, kEncAlaw, a.data(), a.size()));
  std::vector<int16_t> quiet(8000, 0);
  ASSERT_TRUE(WriteWavSamples(dir.File("quiet.WAV"), 16, kEncAlaw, quiet.data(), quiet.size()));
  auto prog =
      Run("l1 = LoadVocFile(\"a\", 1)\n"
          "l2 = LoadVocFile(\"a.WAV\", 1)\n"  // the same path: already cached
          "l3 = LoadVocFile(\"a\", 0)\n"      // the line's own cache is another
          "l4 = LoadVocFile(5, 0)\n"
          "l5 = LoadVocFile(\"\", 0)\n"
          "l6 = LoadVocFile(\"missing\", 0)\n"
          "u1 = UnloadVocFile(\"*\", 1)\n"
          "l7 = LoadVocFile(\"a\", 1)\n"
          "u2 = UnloadVocFile(7, 1)\n"
          "t1 = TrimVocFile(\"quiet\")\n"
          "m1 = MixVocFile(\"a\", 1, 0, \"a\", 1, \"mix\")\n"
          "m2 = MixVocFile(\"a\", 1, 0, \"missing\", 1, \"mix2\")\n");
  // LoadVocFile reports the loaded file's size in bytes.
  const std::string bytes = std::to_string(std::filesystem::file_size(dir.File("a.WAV")));
  struct Want {
    const char *name, *value;
  } wants[] = {{"l1", bytes.c_str()}, {"l2", "-2"}, {"l3", bytes.c_str()}, {"l4", "-1"},
               {"l5", "-1"},          {"l6", "-2"}, {"u1", "0"},           {"l7", bytes.c_str()},
               {"u2", "-1"},          {"t1", "-2"}, {"m1", "1"},           {"m2", "-2"}};
  // l2 is -2 because that path is already cached. A number or an empty name gives -1, and a
  // missing file gives -2. "*" unloads all entries with 0, and a numeric name gives -1 again.
  // Trimming the silent file gives -2. A mix of two present files gives 1, and a mix with one
  // missing gives -2.
  for (const Want &w : wants) EXPECT_EQ(Text(*prog, w.name), w.value) << w.name;
  // Only l7's global entry is left; loads with 0 go to the line's own cache, not to this one.
  EXPECT_EQ(TagMemVocs::Global().Count(), 1u);
  EXPECT_TRUE(TagMemVocs::Global().Find(dir.File("a.WAV")) || TagMemVocs::Global().Find("a.WAV"));
  // The mix output gets the default .WAV extension.
  EXPECT_TRUE(std::filesystem::exists(dir.File("mix.WAV")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("mix2.WAV")));
}

TEST_F(SoundBuiltinsTest, PcPlayInPlayToFileModeAppendsToTheLineFile) {
  std::vector<int16_t> a = Tone(2000, 5);
  ASSERT_TRUE(WriteWavSamples(dir.File("a.WAV"), 16, kEncAlaw, a.data(), a.size()));
  auto prog =
      Run("p = SetPlayToFile(1)\n"
          "r1 = PcPlay(\"a\", 0)\nr2 = PcPlay(\"a\", 1)\nr3 = PcPlay(\"missing\", 0)\n"
          "SetSndDir(\"none\", \"\", \"\")\n"
          "r4 = PcPlay(\"a\", 0)\n");  // the voice is missing there too
  EXPECT_EQ(Text(*prog, "p"), "0");
  EXPECT_EQ(Text(*prog, "r1"), "0");
  EXPECT_EQ(Text(*prog, "r2"), "0");
  EXPECT_EQ(Text(*prog, "r3"), "-2");
  EXPECT_EQ(Text(*prog, "r4"), "-2");
  EXPECT_EQ(PlatformSamples(dir.File("t3.WAV")).size(), 2 * a.size());
  EXPECT_EQ(call.IsPcPlayEnd(), 1);  // nothing was played
}

}  // namespace
