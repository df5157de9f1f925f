#pragma once
// Expressions as three-address code: one-operator statements (TagCalculate), step lists
// (TagExpre) made by the long parser, and long addition chains (TagMulPlus).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TagOper.h"
#include "engine/TagVar.h"

class TagTelBasic;

// Operator codes of TagCalculate.
enum CalcOp : char {
  OP_COPY = 0,
  OP_NOT = '!',
  OP_BNOT = '~',
  OP_ADD = '+',
  OP_SUB = '-',
  OP_MUL = '*',
  OP_DIV = '/',
  OP_MOD = '%',
  OP_AND = '&',
  OP_XOR = '^',
  OP_OR = '|',
  OP_SHL = 'L',
  OP_SHR = 'R',
  OP_EQ = '=',
  OP_NE = '#',
  OP_GT = '>',
  OP_LT = '<',
  OP_GE = 'g',
  OP_LE = 'l',
  OP_LAND = 'a',
  OP_LOR = 'o',
  OP_INDEX = '[',
};

struct TagOperand {
  enum Kind {
    NONE,
    NAME,
    STR,
    INT,
    FLOAT
  } kind = NONE;
  std::string text;  // name, unescaped string bytes, or number text
  bool Present() const { return kind != NONE; }
};

struct TagSimpleExpr {
  TagOperand left, right;
  char op = OP_COPY;
  bool hasOp = false;
  const char *error = nullptr;  // one of the one-operator parser's messages
};

// Messages of the one-operator parser.
extern const char *const kErrSyntax;         // "语法错误"
extern const char *const kErrUnsupportedOp;  // "不支持的操作符"
extern const char *const kErrManyOps;        // "操作符错误: 出现多个操作符"
extern const char *const kErrOpenString;     // "语法错误: 字符串没有结束"
extern const char *const kErrMissingOp;      // "语法错误: 缺少操作符"

// The expression lexer both parsers read: it cuts the text into runs of blanks, line ends,
// string literals, operators (the two-byte ones first), ';', words and bytes above 0x80. What a
// piece means is the parser's business: the one-operator parser reads line ends and bytes above
// 0x80 as operand bytes and decides whether a '+' or '-' is an operator; the long parser skips
// line ends, refuses bytes above 0x80 and stops at ';'.
struct TagLexeme {
  enum Kind : uint8_t {
    END,
    BLANK,     // ' ' and '\t'
    LINE_END,  // '\r' and '\n'
    STRING,    // from '"' to the next unescaped '"', or to the end when there is none
    OP,        // || && == != >= <= >> << or one of + - * / % ( ) [ ] , ^ ~ | & > < ! = NUL
    SEMI,      // ';'
    WORD,      // any other bytes up to 0x80
    HIGH,      // bytes above 0x80
  } kind = END;
  size_t begin = 0, end = 0;  // the bytes [begin, end) of the text
  bool closed = false;        // STRING: the closing quote was found
  std::string_view text;      // the bytes; for a STRING its body between the quotes, raw
};

class TagExprLexer {
public:
  explicit TagExprLexer(std::string_view text) : t_(text) {}
  TagLexeme Next();
  // Goes on from byte `pos` (the one-operator parser passes over a quote it does not accept
  // as the start of a string).
  void Seek(size_t pos) { pos_ = pos; }
  // The byte at `pos`, or 0 past the end.
  char At(size_t pos) const { return pos < t_.size() ? t_[pos] : 0; }
  size_t Size() const { return t_.size(); }

private:
  std::string_view t_;
  size_t pos_ = 0;
};

// One-operator parser. Returns false with out.error set on failure.
bool CompileSimple(std::string_view text, TagSimpleExpr &out);

// Unescapes a string literal's body (\\ \n \r \t \" ; other backslashes stay).
std::string UnescapeLiteral(std::string_view body);

// Codes of the integer path, dense so that it dispatches through a small table.
enum TagIntOp : uint8_t {
  IOP_NONE,
  IOP_ADD,
  IOP_SUB,
  IOP_MUL,
  IOP_MOD,
  IOP_EQ,
  IOP_NE,
  IOP_LT,
  IOP_GT,
  IOP_LE,
  IOP_GE
};

// One operator applied to at most two values, the result stored into dst (or dst[dstIndex]).
struct TagCalcStep {
  char op = OP_COPY;
  // Set by Seal once the step's operands are final: the integer-path code of a two-operand
  // operator into a plain variable, IOP_NONE for everything else.
  uint8_t iop = IOP_NONE;
  TagVar *left = nullptr;
  TagVar *right = nullptr;
  TagVar *dst = nullptr;
  TagVar *dstIndex = nullptr;
  void Seal();
  // Integer operands into a plain variable are by far the most common case: that path is a
  // few instructions here, everything else goes through RunGeneral.
  ZADIZ_HOT_INLINE void Run() const {
    if (iop != IOP_NONE && left->Type() == VT_INT && right->Type() == VT_INT) {
      const int32_t a = left->IntSlot(), b = right->IntSlot();
      switch (iop) {
        case IOP_ADD:
          dst->SetInt(static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
          return;
        case IOP_SUB:
          dst->SetInt(static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)));
          return;
        case IOP_MUL:
          dst->SetInt(static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)));
          return;
        case IOP_MOD:
          if (b != 0) dst->SetInt(b == -1 ? 0 : a % b);
          return;
        case IOP_EQ: dst->SetInt(a == b); return;
        case IOP_NE: dst->SetInt(a != b); return;
        case IOP_LT: dst->SetInt(a < b); return;
        case IOP_GT: dst->SetInt(a > b); return;
        case IOP_LE: dst->SetInt(a <= b); return;
        case IOP_GE: dst->SetInt(a >= b); return;
        default: break;
      }
    }
    RunGeneral();
  }
  void RunGeneral() const;
};

// A one-operator statement.
class TagCalculate : public TagOper, public TagCalcStep {
public:
  int32_t Execute() final;
};

// A step list; the steps are plain records kept side by side so a long expression runs without
// a virtual call or a pointer chase per step.
class TagExpre : public TagOper {
public:
  std::vector<TagCalcStep> steps;
  TagVar *result = nullptr;
  int32_t Execute() final;
  void Seal() {
    for (TagCalcStep &s : steps) s.Seal();
  }
  // Execute without the call, for loop conditions evaluated inside other statements.
  ZADIZ_HOT_INLINE int32_t RunSteps() const {
    for (const TagCalcStep &s : steps) s.Run();
    return static_cast<int32_t>(steps.size());
  }
};

class TagMulPlus : public TagOper {
public:
  std::vector<TagVar *> operands;  // at most 40
  TagVar *dst = nullptr;
  TagVar *dstIndex = nullptr;
  int32_t Execute() override;
};

// Resolves an operand into a value of `prog`: a shared literal or a name by scoping (recording a
// call site when it names a function). nullptr when a name resolves to nothing.
TagVar *ResolveOperand(TagTelBasic *prog, const TagOperand &o);

// Long parser: compiles `text` into steps whose last one writes resultName (created as an
// integer in `prog` when missing) or resultName[resultIndex]. `error`/`warning` receive the
// collected texts; on error no steps are returned.
void CompileExpression(std::string_view text, TagTelBasic *prog, const std::string &resultName,
                       TagVar *resultIndex, std::vector<TagCalcStep> &steps, std::string &error,
                       std::string &warning);

// Builds a TagExpre from CompileExpression; nullptr with error set on failure.
std::unique_ptr<TagExpre> MakeExpre(std::string_view text, TagTelBasic *prog,
                                    const std::string &resultName, std::string &error,
                                    std::string &warning);

// Splits a pure addition chain at '+' outside strings; true when the text holds only operands
// joined by '+' and at least four of them.
bool SplitAdditionChain(std::string_view text, std::vector<std::string> &parts);
