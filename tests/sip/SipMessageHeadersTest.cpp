/*
 * Runs script header text through SipMessenger::CheckHeaderLines. Bare line feeds and a missing
 * final break become CRLF, and empty input is accepted as empty. A line with no colon, an empty
 * name, a name with a space, a lone CR, or names like call-id, CONTENT-LENGTH or f are refused.
 */
#include <gtest/gtest.h>

#include "sip/SipMessage.h"

// Header lines a script adds are checked before anything is sent.
TEST(SipMessageHeaders, ScriptHeaderLinesAreCheckedAndNormalised) {
  struct Case {
    const char *in;
    bool ok;
    const char *out;
  } cases[] = {
      {"", true, ""},
      {"X-A: 1", true, "X-A: 1\r\n"},
      {"X-A: 1\nX-B: two words\r\n", true, "X-A: 1\r\nX-B: two words\r\n"},
      {"X-A 1", false, ""},
      {": 1", false, ""},
      {"X A: 1", false, ""},
      {"X-A: 1\rVia: x", false, ""},
      {"call-id: x", false, ""},
      {"CONTENT-LENGTH: 0", false, ""},
      {"f: <sip:a@b>", false, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(SipMessenger::CheckHeaderLines(c.in, out), c.ok) << c.in;
    // A refused input's output is not specified, so it is checked only when accepted.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}
