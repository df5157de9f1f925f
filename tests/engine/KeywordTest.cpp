/*
 * Checks the keyword table behind TagKeyword and the two matchers that read it. The first tests
 * walk every row and then pin chosen rows field by field. RecognizeKeyword is then tried on script
 * text with varied spacing, letter case and non-keyword input, and must report how many bytes it
 * consumed. FindBuiltin must accept only library rows, and only by exact name.
 */
#include "engine/Keyword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

const TagKeyword &K() { return TagKeyword::Instance(); }

TEST(KeywordTable, RowsAreCompleteAndUnique) {
  // The row count is pinned first, so an added or removed row fails here before the per-category
  // totals below.
  ASSERT_EQ(K().Count(), 284);
  std::set<std::string> names;
  std::map<int, int> perCategory;
  int argSum = 0, valueKinds = 0;
  for (int i = 0; i < K().Count(); ++i) {
    const TagKeywordRow &r = K().Row(i);
    // Each row stores its own position, so Row(i), the stored index and IndexOf(Name()) must all
    // agree.
    EXPECT_EQ(r.index, i);
    EXPECT_EQ(r.nameLen, static_cast<int>(strlen(r.name))) << r.name;
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
    // Names are unique (checked above), so this round trip shows that lookup by name reaches
    // exactly this row.
    EXPECT_EQ(K().IndexOf(r.Name()), i) << r.name;
    ++perCategory[r.category];
    argSum += r.argCount;
    valueKinds += r.kind == 'v';
  }
  // Family sizes, total of argument counts and value-returning rows catch a slipped row.
  const std::map<int, int> expected = {{0, 24}, {1, 22}, {2, 33}, {3, 11}, {4, 97},
                                       {5, 20}, {6, 5},  {7, 36}, {8, 27}, {9, 9}};
  // Comparing whole maps also fails on any category outside 0 to 9, which would appear as an extra
  // key. The expected sizes add up to 284, matching Count().
  EXPECT_EQ(perCategory, expected);
  // Rows with an argument count of -1 lower this sum, so a row that changes between -1 and 0
  // shifts the total too.
  EXPECT_EQ(argSum, 632);
  EXPECT_EQ(valueKinds, 7);
}

TEST(KeywordTable, SpotRows) {
  struct Row {
    int index;
    const char *name;
    char kind;
    int category;
    int args;
  };
  // The first 24 entries are every category-0 row, since that category has 24. Type( at 24 follows
  // them and is KW_FIRST_BUILTIN in the FindBuiltin test. In this list, -1 appears only on names
  // without '(', and for( shares kind 'w' with while( but takes 3 arguments. Categories are not
  // contiguous by index: 137 is 8, 138 is 4 and 275 is 7.
  const Row rows[] = {
      {KW_ELSE_IF, "else if(", 'E', 0, 1},
      {KW_IF, "if(", 'i', 0, 1},
      {KW_ELSE, "else", 'e', 0, -1},
      {KW_LBRACE, "{", '{', 0, -1},
      {KW_RBRACE, "}", '}', 0, -1},
      {KW_WHILE, "while(", 'w', 0, 1},
      {KW_SWITCH, "switch(", 's', 0, 1},
      {KW_CASE, "case(", 'c', 0, 1},
      {KW_DEFAULT, "default(", 'd', 0, 0},
      {KW_BREAK, "break;", 'b', 0, -1},
      {KW_CONTINUE, "continue;", 'o', 0, -1},
      {KW_CLOSE, "Close(", 'x', 0, 0},
      {KW_FUNCTION, "function", 'f', 0, -1},
      {KW_RETURN, "return(", 'r', 0, 1},
      {KW_INCLUDE, "#include", 'g', 0, -1},
      {KW_FOR, "for(", 'w', 0, 3},
      {KW_CONST, "const", 'n', 0, -1},
      {KW_IS_SYS_QUIT, "IsSysQuit(", 'g', 0, 1},
      {KW_EXIT, "Exit(", 'g', 0, 1},
      {KW_ON_DISCONN, "OnDisconn(", 'g', 0, 0},
      {KW_ON_SYS_QUIT, "OnSysQuit(", 'g', 0, 0},
      {KW_ASSERT, "Assert(", 'g', 0, 1},
      {KW_START_TIMER, "StartTimer(", 'g', 0, 2},
      {KW_STOP_TIMER, "StopTimer(", 'g', 0, 1},
      {24, "Type(", 'g', 2, 2},
      {KW_EVAL, "Eval(", 'R', 2, 1},
      {56, "EregSplit(", 'g', 2, 3},
      {57, "DbOpen(", 'g', 3, 6},
      {66, "SelectLan(", 'g', 1, 1},
      {90, "Play(", 'g', 4, 1},
      {102, "SetTones(", 'g', 4, 10},
      {137, "SipProxyGetField(", 'v', 8, 3},
      {138, "SipProxyAddField(", 'g', 4, 4},
      {KW_DLL_FUNCTION, "DllFunction(", 'g', 7, 3},
      {KW_RUN_ZSS, "RunZss(", 'g', 7, 1},
      {KW_SET_RUN_ZSS_ENVT, "SetRunZssEnvt(", 'g', 7, 1},
      {KW_RUN_LINE, "RunLine(", 'g', 7, 1},
      {239, "RecvMsgFor2Field(", 'g', 8, 12},
      {249, "GetMsgFieldVal(", 'v', 8, 1},
      {269, "InterLineServer(", 'g', 9, 1},
      {275, "SetMaxTalkTime(", 'g', 7, 1},
      {281, "RecvFskMsg(", 'g', 4, 3},
  };
  for (const Row &e : rows) {
    const TagKeywordRow &r = K().Row(e.index);
    EXPECT_STREQ(r.name, e.name) << e.index;
    EXPECT_EQ(r.kind, e.kind) << e.name;
    EXPECT_EQ(r.category, e.category) << e.name;
    EXPECT_EQ(r.argCount, e.args) << e.name;
  }
}

TEST(KeywordRecognize, Cases) {
  struct Case {
    const char *text;
    const char *row;
    int offset;
  };
  // The offset counts leading blanks and blanks before '(': "else  if(a)" is 4 + 2 + 3 = 9 and
  // "\tHangup();" is 1 + 7 = 8. Trailing blanks are not counted, so "  }  " gives 3 and "const N =
  // 5" gives 5. "#include" does take the blank after it, giving 9.
  const Case cases[] = {
      {"else if(a)", "else if(", 8},
      {"else if (a)", "else if(", 9},
      {"else  if(a)", "else if(", 9},
      {"else\tif\t(a)", "else if(", 9},
      {"else", "else", 4},
      {"if(x)", "if(", 3},
      {"if (x)", "if(", 4},
      {"while\t(x)", "while(", 7},
      {"break;", "break;", 6},
      {"break ;", "break;", 7},
      {"continue;", "continue;", 9},
      {"Play (\"a.wav\")", "Play(", 6},
      {"\tHangup();", "Hangup(", 8},
      {"return(x)", "return(", 7},
      {"OnDisconn()", "OnDisconn(", 10},
      {"const N = 5", "const", 5},
      {"function f(a, b)", "function", 8},
      {"{", "{", 1},
      {"  }  ", "}", 3},
      {"#include \"lib.zs\"", "#include", 9},  // the quote is not consumed
      {"#include<lib.zs>", "#include", 8},
      // no keyword
      {"play(1)", nullptr, 0},  // names are case-sensitive
      {"Play", nullptr, 0},
      {"function(", nullptr, 0},
      {"constant = 1", nullptr, 0},
      {"x = 1", nullptr, 0},
      {"x[1] = 2", nullptr, 0},
      {"x++", nullptr, 0},
      {"++x", nullptr, 0},
      {"1abc(", nullptr, 0},
      {"a#b(", nullptr, 0},
      {"\xb2\xe2\xca\xd4(", nullptr, 0},
      {"else x(", nullptr, 0},
      {"", nullptr, 0},
      {"   ", nullptr, 0},
  };
  for (const Case &c : cases) {
    // No case expects this value, so a match that leaves offset unwritten fails the check below.
    int offset = -7;
    const TagKeywordRow *r = RecognizeKeyword(c.text, &offset);
    if (!c.row) {
      EXPECT_EQ(r, nullptr) << '"' << c.text << "\" gave " << (r ? r->name : "");
      continue;
    }
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_STREQ(r->name, c.row) << c.text;
    EXPECT_EQ(offset, c.offset) << c.text;
  }
  // The scan stops at a line end; what follows is not looked at.
  int offset = 0;
  // The view is exactly 8 bytes and ends right after '('. The result is plain else with offset 5,
  // which is "else" plus the newline, and the "if(" beyond the line end is ignored.
  const TagKeywordRow *r = RecognizeKeyword(std::string_view("else\nif(", 8), &offset);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->index, KW_ELSE);
  EXPECT_EQ(offset, 5);
}

// Type( is the first library row and RecvFskMsg( sits near the end. Category-0 rows such as Exit(
// and StopTimer( are refused even though their names end in '('.
TEST(KeywordFindBuiltin, OnlyLibraryRowsExactly) {
  ASSERT_NE(FindBuiltin("Play("), nullptr);
  EXPECT_EQ(FindBuiltin("Play(")->index, 90);
  EXPECT_EQ(FindBuiltin("Type(")->index, KW_FIRST_BUILTIN);
  EXPECT_EQ(FindBuiltin("RecvFskMsg(")->index, 281);
  EXPECT_EQ(FindBuiltin("if("), nullptr);
  EXPECT_EQ(FindBuiltin("Exit("), nullptr);       // engine row
  EXPECT_EQ(FindBuiltin("StopTimer("), nullptr);  // engine row
  EXPECT_EQ(FindBuiltin("play("), nullptr);
  EXPECT_EQ(FindBuiltin("Play"), nullptr);
  EXPECT_EQ(FindBuiltin(""), nullptr);
}

}  // namespace
