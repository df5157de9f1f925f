// The expression lexer, and the places where the one-operator parser and the long parser read
// the same bytes differently: each parser keeps its own rules on top of the one lexer.
#include <gtest/gtest.h>

#include "engine/Expression.h"
#include "tests/engine/EngineTestUtil.h"

namespace {

std::string Lexemes(std::string_view text) {
  static const char *const kNames[] = {"END", "BLANK", "EOL", "STR", "OP", "SEMI", "WORD", "HIGH"};
  std::string out;
  TagExprLexer lex(text);
  for (TagLexeme x = lex.Next(); x.kind != TagLexeme::END; x = lex.Next()) {
    if (!out.empty()) out += ' ';
    out += kNames[x.kind];
    if (x.kind == TagLexeme::STRING && !x.closed) out += '~';
    out += ':';
    out.append(x.text);
  }
  return out;
}

TEST(ExpressionLexer, CutsTextIntoLexemes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a1 >= -2.5", "WORD:a1 BLANK:  OP:>= BLANK:  OP:- WORD:2.5"},
      {"x<<=y!==z", "WORD:x OP:<< OP:= WORD:y OP:!= OP:= WORD:z"},
      {"\"a\\\"b\" + 'c:?", "STR:a\\\"b BLANK:  OP:+ BLANK:  WORD:'c:?"},
      {"\"open \\", "STR~:open \\"},
      {"a;\r\n b", "WORD:a SEMI:; EOL:\r\n BLANK:  WORD:b"},
      {"k\xC4\xE3\x80z", "WORD:k HIGH:\xC4\xE3 WORD:\x80z"},
      {std::string("a\0b", 3), std::string("WORD:a OP:\0 WORD:b", 18)},
      {"f(x),[y]", "WORD:f OP:( WORD:x OP:) OP:, OP:[ WORD:y OP:]"},
  };
  for (const auto &[text, want] : cases) EXPECT_EQ(Lexemes(text), want) << text;
}

// One text through both parsers. The one-operator parser's result is written as
// "left op right" with each operand as KIND:text, or as its error.
struct BothCase {
  const char *text;
  const char *simple;
  const char *longError;  // "" when the long parser accepts the text
  bool longWarns;
};

std::string SimpleResult(std::string_view text) {
  static const char *const kKinds[] = {"-", "NAME", "STR", "INT", "FLOAT"};
  TagSimpleExpr se;
  if (!CompileSimple(text, se)) return se.error;
  std::string out = std::string(kKinds[se.left.kind]) + ":" + se.left.text;
  if (se.hasOp) out += std::string(" ") + (se.op ? se.op : '0');
  if (se.right.Present()) out += std::string(" ") + kKinds[se.right.kind] + ":" + se.right.text;
  return out;
}

TEST(ExpressionLexer, EachParserKeepsItsOwnReading) {
  const BothCase cases[] = {
      // Line ends: operand bytes for the one-operator parser, blanks for the long one.
      {"a\r\nb", "NAME:a\r\nb", "语法错误, 缺少操作符:a b", false},
      // Bytes above 0x80 make a name in one, are refused by the other.
      {"a\xC4\xE3", "NAME:a\xC4\xE3", "非法字符", false},
      // ' : ? are no operators to the one-operator parser, name bytes to the long one.
      {"a ? b", "不支持的操作符", "语法错误, 缺少操作符:a ?", false},
      {"a , b", "不支持的操作符", "语法错误:,", false},
      // After ';' the one-operator parser allows only blanks; the long parser stops there.
      {"a + b; c", "语法错误", "", false},
      {"a + b;  ", "NAME:a + NAME:b", "", false},
      // ')' is passed over by one, matched by the other.
      {"a)", "NAME:a", ")没有匹配的括号 ", false},
      // A '-' before a digit starts a number in one, is the negation in the other; a leading
      // '+' belongs to the name in both.
      {"-5", "INT:-5", "", false},
      {"a -5", "NAME:a - INT:5", "", false},
      {"a - -5", "NAME:a - INT:-5", "", false},
      {"+a", "NAME:+a", "表达式中的变量没有预先赋值:+a", false},
      // A single '=' compares; only the long parser warns.
      {"a = b", "NAME:a = NAME:b", "", true},
      {"a != !b", "操作符错误: 出现多个操作符", "", false},
      // A string after an operand: passed over as a stray quote, or two operands in a row.
      {"a \"s\"", "语法错误: 缺少操作符", "语法错误, 缺少操作符:a s", false},
      {"a \"s;x\"", "语法错误", "语法错误, 缺少操作符:a s;x", false},
      {"a\"s\"", "语法错误", "语法错误, 缺少操作符!", false},
      {"\"s\\\"t\" + 1", "STR:s\"t + INT:1", "", false},
      {"\"open", "语法错误: 字符串没有结束", "语法错误: 字符串没有结束", false},
      {"12ab", "语法错误", "语法错误, 缺少操作符!", false},
  };
  TempDir dir;
  TestProgram t(dir, "a = 1\nb = 2\nc = 3\n");
  ASSERT_EQ(t.prog->InitRet(), 0) << t.echo;
  for (const BothCase &c : cases) {
    EXPECT_EQ(SimpleResult(c.text), c.simple) << c.text;
    std::vector<TagCalcStep> steps;
    std::string err, warn;
    CompileExpression(c.text, t.prog.get(), "_tempVal", nullptr, steps, err, warn);
    EXPECT_EQ(err, c.longError) << c.text;
    EXPECT_EQ(!warn.empty(), c.longWarns) << c.text;
  }
}

TEST(ExpressionLexer, AdditionChainsSplitOutsideStrings) {
  std::vector<std::string> parts;
  ASSERT_TRUE(SplitAdditionChain("a + \"x+y\" + 1 + b; c + d", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "\"x+y\"", "1", "b"}));
  EXPECT_FALSE(SplitAdditionChain("a + b + c", parts));          // three operands
  EXPECT_FALSE(SplitAdditionChain("a + b * c + d + e", parts));  // another operator
  EXPECT_FALSE(SplitAdditionChain("a + + b + c", parts));        // an empty operand
}

}  // namespace
