// A script run by RunZss acts on its caller's line: it uses the caller's voice settings and call
// object, and whatever it changes in the voice settings is put back when it ends.
#include <gtest/gtest.h>

#include "tests/runtime/VoiceTestUtil.h"

namespace {

TEST_F(VoiceScriptTest, RunZssPutsTheCallersVoiceSettingsBack) {
  // The nested script reports the language it finds, then changes every setting.
  dir.Write("sub.zss",
            "d = \"\"\nl = 0\nGetCurSndDir(d, l)\nSetSndDir(\"x\", \"y\", \"z\")\nSelectLan(2)\n"
            "SetEndKey(\"0\")\nSetBreak(0)\nSetSndExt(\".vox\")\nreturn(l)\n");
  ASSERT_TRUE(Run(
      "SetSndDir(\"a\", \"b\", \"c\")\nSelectLan(1)\nSetEndKey(\"*\")\nr = RunZss(\"sub.zss\")\n"
      "SetRunZssEnvt(1)\nd = \"keep\"\ne = RunZss(\"sub.zss\")"))
      << echo;
  EXPECT_EQ(Int("r"), 1);
  EXPECT_EQ(Int("e"), 1);
  const TagVoicePrefs &p = Voice().prefs;
  EXPECT_EQ(p.sndDir[0], NormalizeSndDir("a"));
  EXPECT_EQ(p.sndDir[2], NormalizeSndDir("c"));
  EXPECT_EQ(p.lan, 1);
  EXPECT_EQ(p.endKey, '*');
  EXPECT_EQ(p.breakFlag, 1);
  EXPECT_EQ(p.sndExt, ".WAV");
  EXPECT_EQ(Text("d"), "keep");  // nothing flows back from the copy the nested script got
}

}  // namespace
