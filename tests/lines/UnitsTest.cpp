// The text-append cache's idle sweep (with its clock replaced) and the server-page conversion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "linebuiltins/MspConvert.h"
#include "builtins/TxtAppend.h"
#include "tests/support/TempRunFolder.h"

using zadiz_test::TempRunFolder;

// The cache's clock is advanced by hand. a.txt is last written at 1000. b.txt is written again at
// 1000 + kIdleMs - 1, when neither file has reached the limit, so both stay open. At 1000 +
// kIdleMs, a.txt has been idle exactly kIdleMs. The next append of b.txt then closes a.txt, so
// a.txt's own Close returns -1. A directory target and a missing folder both fail with -1 and
// leave nothing open.
TEST(TextAppendCache, FilesIdleForTheLimitCloseAtTheNextAppendOfAnyFile) {
  TempRunFolder dir{TempRunFolder::kEnter};
  TTxtAppend cache;
  int64_t now = 1000;
  // The lambda captures now by reference, so every later change to now is what the cache reads as
  // its time.
  cache.SetClock([&] { return now; });
  EXPECT_EQ(cache.Append("a.txt", "1"), 0);
  EXPECT_EQ(cache.Append("b.txt", "2"), 0);
  now += TTxtAppend::kIdleMs - 1;
  EXPECT_EQ(cache.Append("b.txt", "3"), 0);
  EXPECT_EQ(cache.OpenCount(), 2u);
  now += 1;  // a.txt has now been idle for the whole limit
  EXPECT_EQ(cache.Append("b.txt", "4"), 0);
  EXPECT_EQ(cache.OpenCount(), 1u);
  // -1 here shows a.txt was already closed by the sweep, not merely left unflushed.
  EXPECT_EQ(cache.Close("a.txt"), -1);
  EXPECT_EQ(cache.Close("b.txt"), 0);
  EXPECT_EQ(TempRunFolder::ReadFile("a.txt"), "1");
  EXPECT_EQ(TempRunFolder::ReadFile("b.txt"), "234");
  // A directory named d cannot be opened as a file, so the append after it must fail.
  ASSERT_EQ(mkdir("d", 0777), 0);
  EXPECT_EQ(cache.Append("d", "x"), -1);
  EXPECT_EQ(cache.Append("no/such/dir/f.txt", "x"), -1);
  EXPECT_EQ(cache.OpenCount(), 0u);
}

// Each run of HTML becomes a Print of the next _RawHtml slot, and code between the markers is
// copied unchanged. A "%>" inside a string literal, a block comment or a line comment does not
// close the block. A page that begins and ends with code still gets two empty HTML pieces. An
// unclosed block at the end is copied with no Print after it.
TEST(ServerPage, HtmlPiecesAndCodeBlocks) {
  const std::string header =
      "_RawHtml = 0;\nGetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n_GET = 0;\n"
      "GetShareMem(_lineNo, \"_GET\", _GET);\n_POST = 0;\nGetShareMem(_lineNo, \"_POST\", _POST);\n"
      "_COOKIE = 0;\nGetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";
  struct Case {
    const char *page;
    const char *body;
    std::vector<std::string> html;
  } cases[] = {
      {"<p>plain</p>", "Print(_RawHtml[0]);\n", {"<p>plain</p>"}},
      {"ab<%x = 1;%>cd", "Print(_RawHtml[0]);\nx = 1;Print(_RawHtml[1]);\n", {"ab", "cd"}},
      {"<%x = 1;%>", "Print(_RawHtml[0]);\nx = 1;Print(_RawHtml[1]);\n", {"", ""}},
      {"a<%s = \"%>\\\"%>\"; /* %> */ // %>\n%>b",
       "Print(_RawHtml[0]);\ns = \"%>\\\"%>\"; /* %> */ // %>\nPrint(_RawHtml[1]);\n",
       {"a", "b"}},
      {"a<%x = 1;", "Print(_RawHtml[0]);\nx = 1;", {"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    std::vector<std::string> html;
    // Every script is the same fixed preamble, then the body, then a final return(0);.
    EXPECT_EQ(MspToScript(c.page, html), header + c.body + "return(0);\n");
    EXPECT_EQ(html, c.html);
  }
}
