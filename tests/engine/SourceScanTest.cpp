/*
 * Checks how script source lines are split into a statement and comments, and how identifiers are
 * pulled from a statement. TagCommentState is fed one line per Scan call and keeps a stack of open
 * block comments between calls, so a comment can span lines and nest. Scan returns the statement
 * span and reports stray comment closers to the given sink. After the last line, ReportUnclosed
 * reports any comment still open.
 */
#include "engine/SourceScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every message it is sent, so tests can check the line, text, detail and warning flag of
// each one.
struct Diag : TagDiagSink {
  struct Entry {
    int line;
    std::string text, detail;
    bool warning;
  };
  std::vector<Entry> entries;
  void LogMessage(int line, const char *text, std::string_view detail, bool warning) override {
    entries.push_back({line, text, std::string(detail), warning});
  }
};

TEST(SourceComments, SingleLineCases) {
  struct Case {
    const char *line;
    const char *statement;  // nullptr: no statement
    int openAfter;          // block comments open after the line
    bool error;             // "找不到匹配的起始注释/*" written
  };
  const Case cases[] = {
      {"x = 1", "x = 1", 0, false},
      {"  \tx = 1  \t", "x = 1", 0, false},
      {"", nullptr, 0, false},
      {" \t ", nullptr, 0, false},
      {"// just a comment", nullptr, 0, false},
      {"x = 1 // note /* not a comment", "x = 1", 0, false},
      {"x = 1 /* c */", "x = 1", 0, false},
      {"x = 1 /* c */ y = 2", "x = 1", 0, false},
      {"x = 1 /* c", "x = 1", 1, false},
      {"/* c */ x = 2", "x = 2", 0, false},
      {"/* a /* b */ c", nullptr, 1, false},
      {"/* a /* b", nullptr, 2, false},
      {"s = \"a//b\" // c", "s = \"a//b\"", 0, false},
      {"s = \"a/*b*/\"", "s = \"a/*b*/\"", 0, false},
      {"s = \"a\\\"//b\" + c", "s = \"a\\\"//b\" + c", 0, false},
      {"s = \"c:\\\\\" // dir", "s = \"c:\\\\\"", 0, false},
      {"x = 1\ny = 2", "x = 1", 0, false},
      {"*/", nullptr, 0, true},
      {"  */ x = 1", nullptr, 0, true},
      {"x = 1 */", nullptr, 0, true},
      {"/* a */ */", nullptr, 0, true},
  };
  // Each case starts from a new state, so openAfter counts only the comments that line opened. The
  // fixed line number 7 is checked against the reported error.
  for (const Case &c : cases) {
    TagCommentState state;
    Diag diag;
    const std::string line = c.line;
    const TagStatementSpan s = state.Scan(line, 7, diag);
    EXPECT_EQ(s.present, c.statement != nullptr) << line;
    if (c.statement && s.present) {
      EXPECT_EQ(s.Text(line), c.statement) << line;
    }
    EXPECT_EQ(static_cast<int>(state.Stack().size()), c.openAfter) << line;
    // Assert rather than expect, because the error check below reads entries[0].
    ASSERT_EQ(diag.entries.size(), c.error ? 1u : 0u) << line;
    if (c.error) {
      EXPECT_EQ(diag.entries[0].text, "找不到匹配的起始注释/*");
      EXPECT_EQ(diag.entries[0].line, 7);
      EXPECT_FALSE(diag.entries[0].warning);
    }
  }
}

TEST(SourceComments, DisplayTextKeepsTheComment) {
  TagCommentState state;
  Diag diag;
  const std::string line = "  Play(\"hello\") // greet";
  const TagStatementSpan s = state.Scan(line, 1, diag);
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.Text(line), "Play(\"hello\")");
  // The statement text has whitespace trimmed at both ends. The display text drops only the
  // leading blanks and keeps the trailing comment.
  EXPECT_EQ(s.display, "Play(\"hello\") // greet");
  // The statement-ignored detail is the statement from its first byte.
  state.Scan("  x = 1 */ tail", 2, diag);
  ASSERT_EQ(diag.entries.size(), 1u);
  EXPECT_EQ(diag.entries[0].detail, "x = 1 */ tail");
}

TEST(SourceComments, BlockCommentsSpanLinesAndNest) {
  TagCommentState state;
  Diag diag;
  const std::vector<std::string> lines = {
      "a = 1 /* starts here",  // 1: statement, comment open
      "Play(x) is hidden",     // 2
      "/* nested",             // 3
      "*/ still hidden",       // 4: closes the nested one only
      "b = 2",                 // 5
      "*/ c = 3 // done",      // 6: closes line 1's comment, statement follows
  };
  std::vector<std::string> statements;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TagStatementSpan s = state.Scan(lines[i], static_cast<int>(i + 1), diag);
    if (s.present) statements.emplace_back(s.Text(lines[i]));
  }
  EXPECT_EQ(statements, (std::vector<std::string>{"a = 1", "c = 3"}));
  EXPECT_TRUE(diag.entries.empty());
  EXPECT_FALSE(state.IsOpen());
  EXPECT_FALSE(state.ReportUnclosed(diag));
}

TEST(SourceComments, UnclosedCommentReportedAtInnermostLine) {
  TagCommentState state;
  Diag diag;
  state.Scan("/* outer", 3, diag);
  state.Scan("/* inner", 5, diag);
  EXPECT_EQ(state.InnermostLine(), 5);
  ASSERT_TRUE(state.ReportUnclosed(diag));
  ASSERT_EQ(diag.entries.size(), 1u);
  EXPECT_EQ(diag.entries[0].line, 5);
  EXPECT_EQ(diag.entries[0].text, "注释没有结束");
  EXPECT_EQ(diag.entries[0].detail, "");
  state.Scan("*/", 6, diag);
  EXPECT_EQ(state.InnermostLine(), 3);
}

// Each expected list is in byte order with no repeats. Dotted names stay whole, and numbers such
// as 2.5 and .5 and the contents of strings yield nothing. Words like "if" count as identifiers.
TEST(SourceIdentifiers, Cases) {
  struct Case {
    const char *text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"x = Substr(name, 1, 2) + \"a b\" + y", {"Substr", "name", "x", "y"}},
      {"a1+a1*b.c-2.5/.5", {"a1", "b.c"}},
      {"s = \"q\\\"w + v\" + t", {"s", "t"}},
      {"_v[idx]=_v[idx]+1; later", {"_v", "idx"}},
      {"if(a>=b||!c&&d%e^f~g)", {"a", "b", "c", "d", "e", "f", "g", "if"}},
      {"\"only a string\"", {}},
      {"", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(ScanIdentifiers(c.text), c.ids) << c.text;
}

}  // namespace
