#include "engine/ScriptSource.h"
#include "tests/support/TempRunFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class SourceProtect : public ::testing::Test {
protected:
  void SetUp() override { EmptyCache(); }
  void TearDown() override { EmptyCache(); }
  std::string File(const std::string &name, const std::string &bytes) {
    return folder_.Write(name, bytes);
  }
  static std::string Slurp(const std::string &p) {
    std::ifstream is(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
  }
  // The text ReadScript gives, or "<none>".
  static std::string Read(const std::string &path, bool checkStamp, bool decode, bool *prot) {
    int32_t size = -1;
    TagZssText t = ReadScript(path, checkStamp, decode, &size, prot);
    return t ? std::string(t->text.get(), static_cast<size_t>(size)) : "<none>";
  }
  // Runs zss-protect with the arguments; returns its exit status, or -1 when it is not built.
  int Tool(const std::string &args) {
    const std::string tool = std::string(ZADIZ_BINARY_DIR) + "/tools/zss-protect";
    if (access(tool.c_str(), X_OK) != 0) return -1;
    const int st = std::system((tool + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
  }
  zadiz_test::TempRunFolder folder_{zadiz_test::TempRunFolder::kStay, "zadiz-prot"};
  const std::string dir_ = folder_.Path();
};

// GBK bytes, CR LF line ends and a zero byte all survive the scrambling.
const std::string kPlain =
    std::string("Play(\"\xc4\xe3\xba\xc3.wav\");\r\nx = 1\r\n") + std::string(1, '\0') + "end";

TEST_F(SourceProtect, ReadScriptDecodesOnlyWhenAsked) {
  const std::string path = File("p.zs", ProtectScriptText(kPlain, 0x00ABCDEF));
  const std::string stored = Slurp(path);
  ASSERT_EQ(stored.size(), kPlain.size() + 5);
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(static_cast<uint8_t>(stored[1]), 0xEF);  // little-endian key field
  EXPECT_EQ(static_cast<uint8_t>(stored[4]), 0x00);

  int32_t size = 0;
  bool prot = false;
  TagZssText t = ReadScript(path, false, true, &size, &prot);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(t->text.get(), size), kPlain);
  EXPECT_TRUE(prot);
  EXPECT_EQ(t->text[size], '\0');
  // A second reader of the cached text learns it is protected too.
  prot = false;
  ReadScript(path, false, true, &size, &prot);
  EXPECT_TRUE(prot);
  // Check-only mode reads it as stored, even with the decoded text cached, and back again.
  EXPECT_EQ(Read(path, false, false, &prot), stored);
  EXPECT_FALSE(prot);
  EXPECT_EQ(Read(path, false, true, &prot), kPlain);
  EXPECT_TRUE(prot);

  // A header cut short is no script.
  EXPECT_FALSE(
      ReadScript(File("short.zs", std::string("\x01\x02\x03", 3)), false, true, &size, &prot));
  // Header only: an empty protected script.
  TagZssText empty =
      ReadScript(File("hdr.zs", ProtectScriptText("", 123456)), false, true, &size, &prot);
  ASSERT_TRUE(empty);
  EXPECT_EQ(size, 0);
}

TEST_F(SourceProtect, ToolRoundTrip) {
  const std::string in = File("plain.zs", kPlain);
  const std::string out = dir_ + "/prot.zs";
  if (Tool("") == -1) GTEST_SKIP() << "zss-protect not built";

  ASSERT_EQ(Tool(in + " " + out + " --key 0x00ABCDEF"), 0);
  EXPECT_EQ(Slurp(out), ProtectScriptText(kPlain, 0x00ABCDEF));
  bool prot = false;
  EXPECT_EQ(Read(out, false, true, &prot), kPlain);
  EXPECT_TRUE(prot);

  // Default key: random but never one that leaves the text readable.
  const std::string out2 = dir_ + "/prot2.zs";
  ASSERT_EQ(Tool(in + " " + out2), 0);
  const std::string stored = Slurp(out2);
  ASSERT_GE(stored.size(), 5u);
  uint32_t key = 0;
  for (int b = 0; b < 4; ++b)
    key |= static_cast<uint32_t>(static_cast<uint8_t>(stored[1 + b])) << (8 * b);
  EXPECT_NE(ZssKeyByte(key), 0);
  EXPECT_EQ(Read(out2, true, true, &prot), kPlain);

  // Refusals leave no output behind.
  const std::string none = dir_ + "/none.zs";
  EXPECT_NE(Tool(out + " " + none), 0);              // already protected
  EXPECT_NE(Tool(in + " " + none + " --key 5"), 0);  // key byte 0
  EXPECT_NE(Tool(in + " " + none + " --key -1"), 0);
  EXPECT_NE(Tool(in + " " + none + " --key 0x100000000"), 0);
  EXPECT_NE(Tool(dir_ + "/missing.zs " + none), 0);
  EXPECT_NE(Tool(File("empty.zs", "") + " " + none), 0);
  EXPECT_NE(Tool(in), 0);                 // usage
  EXPECT_EQ(Tool(dir_ + " " + none), 1);  // a folder as input: a message, not an abort
  // The same file as input and output would lose the only clear copy.
  EXPECT_EQ(Tool(in + " " + in), 1);
  EXPECT_EQ(Tool(in + " " + dir_ + "/./plain.zs"), 1);
  EXPECT_EQ(Slurp(in), kPlain);
  EXPECT_FALSE(fs::exists(none));
  EXPECT_FALSE(fs::exists(none + ".tmp"));
}

}  // namespace
