// Voice file names, the settings builtins and play-to-file.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/runtime/VoiceTestUtil.h"

namespace {

// Each case sets the language index, resolves the script's name with ResolveVoiceName, then turns
// the result into the path the file is opened with using VoiceOpenPath. Both steps are checked for
// every case, so a failure shows which step broke. Example: lan 0 with "hello" joins the
// normalized folder "C:\snd\" and the name, then adds the default ".WAV" because the name has no
// extension. That gives "C:\snd\hello.WAV", which is opened as "C:/snd/hello.WAV".
TEST(VoiceNames, ResolutionCases) {
  TagVoicePrefs p;
  // Only indexes 0 and 1 get a folder here; the lan 2 case expects no folder at all in front of
  // the name.
  p.sndDir[0] = NormalizeSndDir("C:\\snd");
  p.sndDir[1] = NormalizeSndDir("/srv/en/");
  // A name that brings its own extension keeps it. Drive, rooted and doubled-backslash names are
  // not joined to the folder. A dot inside a folder part such as "dir.a" does not count as an
  // extension, so ".WAV" is still added.
  struct Case {
    int lan;
    const char *name;
    const char *script;  // the resolved name as the script wrote it
    const char *open;    // the name the file is opened with
  } cases[] = {
      {0, "hello", "C:\\snd\\hello.WAV", "C:/snd/hello.WAV"},
      {0, "sub\\hello.wav", "C:\\snd\\sub\\hello.wav", "C:/snd/sub/hello.wav"},
      {0, "sub/hello", "C:\\snd\\sub/hello.WAV", "C:/snd/sub/hello.WAV"},
      {0, "D:\\x.wav", "D:\\x.wav", "D:/x.wav"},
      {0, "\\\\srv\\x", "\\\\srv\\x.WAV", "//srv/x.WAV"},
      {0, "a\\\\b", "a\\\\b.WAV", "a//b.WAV"},
      {0, "dir.a\\hello", "C:\\snd\\dir.a\\hello.WAV", "C:/snd/dir.a/hello.WAV"},
      {0, "dir.a/hello", "C:\\snd\\dir.a/hello.WAV", "C:/snd/dir.a/hello.WAV"},
      {0, "/abs/x", "/abs/x.WAV", "/abs/x.WAV"},
      {0, "\\abs\\x.vox", "\\abs\\x.vox", "/abs/x.vox"},
      {1, "hello", "/srv/en/hello.WAV", "/srv/en/hello.WAV"},
      {2, "hello", "hello.WAV", "hello.WAV"},  // empty directory: relative to the run folder
  };
  for (const Case &c : cases) {
    // The language index alone decides which sndDir entry is joined to the name.
    p.lan = c.lan;
    std::string r = ResolveVoiceName(p, c.name);
    EXPECT_EQ(r, c.script) << c.name;
    // In every case the open path is the script form with each backslash turned into a forward
    // slash; the script form itself keeps the separators as written.
    EXPECT_EQ(VoiceOpenPath(r), c.open) << c.name;
  }
  // An empty folder stays empty instead of becoming a lone separator, and a folder that already
  // ends in a backslash gets no second one.
  EXPECT_EQ(NormalizeSndDir(""), "");
  EXPECT_EQ(NormalizeSndDir("C:\\snd\\"), "C:\\snd\\");
}

// Voice files made on a file system that ignores case, played from one that does not.
TEST_F(VoiceScriptTest, NamesMatchWithoutRegardToCaseAndAMissingFileSaysWhereItWasSought) {
  // On disk the names are mixed case, while the script asks for "voices\CHINESE" and "menu.wav".
  // Each folder and the file name must therefore be matched regardless of case.
  std::filesystem::create_directories(dir.File("Voices/Chinese"));
  dir.Write("Voices/Chinese/welcome.wav", "RIFF");
  dir.Write("Voices/Chinese/MENU.WAV", "RIFF");
  dir.Write("Voices/Chinese/Menu.wav", "RIFF");  // two matches: the first in byte order wins
  // The call's log sink is replaced so that the missing-file message can be compared word for
  // word.
  LogCapture log;
  call.logSink = &log;
  ASSERT_TRUE(Run("SetSndDir(\"" + dir.Path() + "\\voices\\CHINESE\", \"\", \"\")\n" +
                  "Play(\"welcome\")\nPlay(\"menu.wav\")\nPlay(\"gone\")\nRecord(\"new\", 5)\n"))
      << echo;
  // The expected paths use each folder's spelling on disk and forward slashes. A name with no
  // match, "gone", still gets the matched folder and the default extension.
  const std::string folder = dir.Path() + "/Voices/Chinese/";
  const std::vector<std::string> want = {
      "PlayFile " + folder + "welcome.wav 1", "PlayFile " + folder + "MENU.WAV 1",
      "PlayFile " + folder + "gone.WAV 1",
      "Record " + folder + "new.WAV 5 1",  // a new file goes into the folder so matched
  };
  EXPECT_EQ(call.ops, want);
  // Only the Play of the missing file logs anything. The leading "!" from LogCapture shows the
  // line was written with always set.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "!lcnt=5, Play: voice file '" + folder +
                              "gone.WAV' cannot be read: No such file or directory (the sound "
                              "folder " +
                              dir.Path() +
                              "\\voices\\CHINESE\\, the default extension .WAV "
                              "added, each folder and the name looked for in any case)");
}

// With true each '*' becomes '.'; with false each '.' becomes '*'. So "1*2.3" turns into "1.2.3"
// or "1*2*3".
TEST(VoiceNames, StarToPoint) {
  std::string k = "1*2.3";
  ApplyStarToPoint(k, true);
  EXPECT_EQ(k, "1.2.3");
  k = "1*2.3";
  ApplyStarToPoint(k, false);
  EXPECT_EQ(k, "1*2*3");
}

// The script changes each setting in turn, so the Play calls show the effect of every step. Before
// SetBreak(0) the break flag is 1, and after it 0. After SetSndExt(".vox") the names without an
// extension get ".vox". After SelectLan(2) the third folder given to SetSndDir, "/en", is used.
TEST_F(VoiceScriptTest, SettingsBuiltinsAndPlayNames) {
  ASSERT_TRUE(Run(R"(d = 0
l = 0
SetSndDir("C:\snd", "", "/en")
SelectLan(3)
bad = _retVal
GetCurSndDir(d, l)
Play("hello")
Play("sub\hello.wav")
Play("D:\x.wav")
Play("\\\\srv\x")
SetBreak(0)
SetSndExt(".vox")
Play("dir.a\hello")
s = SelectLan(2)
Play("a")
Record("rec", 30)
t = SetTimeoutVoc(7)
m = SetDispKeys(2)
SetEndKey("*#")
SetStarToPoint(0)
)")) << echo;
  // SelectLan(3) is refused with -1 in _retVal. GetCurSndDir then reports language 0, so the
  // refusal left the language unchanged.
  EXPECT_EQ(Int("bad"), -1);
  // The folder comes back normalized, with a trailing backslash added.
  EXPECT_EQ(Text("d"), "C:\\snd\\");
  EXPECT_EQ(Int("l"), 0);
  EXPECT_EQ(Int("s"), 2);
  EXPECT_EQ(Int("t"), -1);
  EXPECT_EQ(Int("m"), 2);
  const std::vector<std::string> want = {
      "PlayFile C:/snd/hello.WAV 1", "PlayFile C:/snd/sub/hello.wav 1",   "PlayFile D:/x.wav 1",
      "PlayFile //srv/x.WAV 1",      "PlayFile C:/snd/dir.a/hello.vox 0", "PlayFile /en/a.vox 0",
      "Record /en/rec.vox 30 0",
  };
  EXPECT_EQ(call.ops, want);
  EXPECT_EQ(call.breakFlag, 0);  // SetBreak also tells the call
  const TagVoicePrefs &p = Voice().prefs;
  EXPECT_EQ(p.lan, 2);
  EXPECT_EQ(p.timeoutVoc, "");  // a non-string leaves no time-out voice
  // Of "*#" only the first character is kept as the end key.
  EXPECT_EQ(p.endKey, '*');
  EXPECT_EQ(p.starToPoint, 0);
  EXPECT_EQ(DispKeysMode(prog.get()), 2);
}

// The second Run builds a new TagTelBasic. Every preference the first script changed must be back
// at its default, so no setting leaks from one program into the next.
TEST_F(VoiceScriptTest, DefaultsForEveryNewProgram) {
  ASSERT_TRUE(Run("SetSndDir(\"x\", \"y\", \"z\")\nSelectLan(1)\nSetBreak(0)\n")) << echo;
  ASSERT_TRUE(Run("a = 1\n")) << echo;  // a reload builds a new program
  const TagVoicePrefs &p = Voice().prefs;
  EXPECT_EQ(p.sndDir[0], "");
  EXPECT_EQ(p.lan, 0);
  EXPECT_EQ(p.sndExt, ".WAV");
  EXPECT_EQ(p.breakFlag, 1);
  EXPECT_EQ(p.endKey, '#');
  EXPECT_EQ(p.timeoutVoc, "timeout.wav");
  EXPECT_EQ(p.starToPoint, 1);
  EXPECT_EQ(DispKeysMode(prog.get()), 1);
  EXPECT_EQ(p.playToFile, 0);
}

// A WAV file of 8 kHz A-law with the given data bytes.
void WriteWav(const std::string &path, const std::string &data) {
  // Packs a 32-bit value least significant byte first, the order RIFF uses for its sizes.
  auto le32 = [](uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
  };
  // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 8 of fmt header, 16 of
  // fmt body and 8 of data header, plus the data. For 4 data bytes that is 40.
  std::string h = "RIFF" + le32(36 + uint32_t(data.size())) + "WAVEfmt " + le32(16);
  h += std::string("\x06\x00\x01\x00", 4) + le32(8000) + le32(8000) +
       std::string("\x01\x00\x08\x00", 4);
  h += "data" + le32(uint32_t(data.size())) + data;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // script opens it.
  std::ofstream(path, std::ios::binary) << h;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read in binary mode so that header bytes come back unchanged.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// After SetPlayToFile(1), each Play appends its audio data to one output file instead of reaching
// the call. "a.wav" adds "ABCD" and "b.WAV" adds "EF". "c.raw" adds its whole content "xyz". The
// missing file returns -1 and adds nothing. So 9 data bytes follow the output's 46-byte header.
TEST_F(VoiceScriptTest, PlayToFileAppendsDataAndIsRemovedWithTheProgram) {
  WriteWav(dir.Path() + "/a.wav", "ABCD");
  WriteWav(dir.Path() + "/b.WAV", "EF");
  std::ofstream(dir.Path() + "/c.raw", std::ios::binary) << "xyz";
  ASSERT_TRUE(Run("SetSndDir(\"" + dir.Path() +
                  "\", \"\", \"\")\n"
                  "r0 = Play(\"a\")\n"  // not in play-to-file mode yet: played
                  "r1 = SetPlayToFile(1)\n"
                  "r2 = Play(\"a.wav\")\n"
                  "r3 = Play(\"b\")\n"
                  "r4 = Play(\"missing\")\n"
                  "r5 = Play(\"c.raw\")\n"))
      << echo;
  EXPECT_EQ(Int("r1"), 0);
  EXPECT_EQ(Int("r2"), 0);
  EXPECT_EQ(Int("r3"), 0);
  EXPECT_EQ(Int("r4"), -1);
  EXPECT_EQ(Int("r5"), 0);
  EXPECT_EQ(call.ops.size(), 1u);  // only the first Play reached the call
  // The output's name carries the number 5, the line the fixture wires the call and program to.
  // The test creates the "tts5.WAV" file itself, to check that the program removes that name as
  // well.
  const std::string out = dir.Path() + "/t5.WAV";
  std::string bytes = ReadAll(out);
  ASSERT_EQ(bytes.size(), 46u + 6 + 3);
  EXPECT_EQ(bytes.substr(46), "ABCDEFxyz");
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // Offset 42 holds the low byte of the data size, 4 + 2 + 3 = 9.
  EXPECT_EQ(uint8_t(bytes[42]), 9);  // data size grew by every append
  std::ofstream(dir.Path() + "/tts5.WAV") << "x";
  // Destroying the program deletes both of its output files but leaves the source voices alone.
  prog.reset();
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/tts5.WAV"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/a.wav"));
}

// The sound folder does not exist, so the output file cannot be created. SetPlayToFile(1) then
// answers -1, while switching the mode off still answers 0.
TEST_F(VoiceScriptTest, PlayToFileThatCannotBeCreated) {
  ASSERT_TRUE(Run("SetSndDir(\"" + dir.Path() +
                  "/no/such\", \"\", \"\")\n"
                  "r1 = SetPlayToFile(1)\nPlay(\"a\")\nr2 = SetPlayToFile(0)\n"))
      << echo;
  EXPECT_EQ(Int("r1"), -1);
  EXPECT_EQ(Int("r2"), 0);
  EXPECT_EQ(Voice().prefs.playToFile, 0);
  ASSERT_EQ(call.ops.size(), 1u);  // the mode stayed off: Play went to the call
}

// The preloaded voice is looked up by its resolved, openable path. Its length 48 is WriteWav's 44
// header bytes plus the 4 data bytes, so the whole file is handed to PlayVoice.
TEST_F(VoiceScriptTest, PlayFindsVoicesLoadedIntoMemory) {
  WriteWav(dir.Path() + "/m.wav", "1234");
  ASSERT_GT(TagMemVocs::Global().Load(dir.Path() + "/m.wav"), 0);
  // Found under the resolved name (separators made openable, and "m" with the default .WAV is
  // the file m.wav); anything else plays its file.
  ASSERT_TRUE(Run("SetSndDir(\"" + dir.Path() +
                  "\", \"\", \"\")\nPlay(\"m.wav\")\nSetBreak(0)\n"
                  "Play(\"m.wav\")\nPlay(\"m\")\nPlay(\"other\")\n"))
      << echo;
  // The global store outlives this test, so it is emptied here to keep later tests from finding
  // m.wav.
  TagMemVocs::Global().UnloadAll();
  const std::vector<std::string> want = {"PlayVoice 48 1", "PlayVoice 48 0", "PlayVoice 48 0",
                                         "PlayFile " + dir.Path() + "/other.WAV 0"};
  EXPECT_EQ(call.ops, want);
}

}  // namespace
