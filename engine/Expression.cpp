/*
 * Turns expression text into three-address steps and runs them. TagExprLexer::Next cuts the text
 * into lexemes that both parsers read. CompileSimple fills a TagSimpleExpr with at most one
 * operator and two operands. Tokenize and the recursive Parser turn longer text into TagCalcStep
 * records that each write a fresh temporary of the program, and CompileExpression then points the
 * last step at the result variable. At run time a step takes the integer path chosen by Seal or
 * falls back to RunGeneral, while TagMulPlus sums operand lists whose text SplitAdditionChain
 * accepted; Seal has to run after a step's operands and target are final.
 */
#include "engine/Expression.h"

#include <cstdlib>
#include <cstring>

#include "engine/Compiler.h"
#include "engine/TagTelBasic.h"
#include "platform/LineMemory.h"

// CompileSimple stores one of these five pointers in TagSimpleExpr::error, so its callers receive
// exactly these objects; the long parser copies kErrSyntax and kErrOpenString into its own error
// string.
const char *const kErrSyntax = "语法错误";
const char *const kErrUnsupportedOp = "不支持的操作符";
const char *const kErrManyOps = "操作符错误: 出现多个操作符";
const char *const kErrOpenString = "语法错误: 字符串没有结束";
const char *const kErrMissingOp = "语法错误: 缺少操作符";

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Classifies a finished operand's bytes; false for a malformed number.
bool Classify(TagOperand &o) {
  // String operands are already typed, and empty text keeps whatever kind it had.
  if (o.kind == TagOperand::STR || o.text.empty()) return true;
  char c = o.text[0];
  // A leading '-', '.' or digit commits the operand to being a number: "-5" becomes INT, ".5" and
  // "3.0" become FLOAT, and "5a" fails on the 'a'.
  if (c == '-' || c == '.' || IsDigit(c)) {
    bool dot = false;
    // Only a minus at the very first byte is passed over, so "5-3" held as one operand is
    // malformed.
    for (size_t i = (c == '-') ? 1 : 0; i < o.text.size(); ++i) {
      char d = o.text[i];
      if (d == '.')
        dot = true;
      else if (!IsDigit(d))
        return false;
    }
    // A lone minus passes the digit loop with no byte to check, so it is refused here.
    if (o.text == "-") return false;
    o.kind = dot ? TagOperand::FLOAT : TagOperand::INT;
  } else {
    // Everything else, such as "abc" or "_x1", is a name; the long parser checks names further
    // with ValidOperandName.
    o.kind = TagOperand::NAME;
  }
  return true;
}

}  // namespace

std::string UnescapeLiteral(std::string_view body) {
  std::string s;
  s.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash as the last byte has no partner and is copied as is.
    if (c == '\\' && i + 1 < body.size()) {
      char n = body[i + 1];
      switch (n) {
        case '\\':
          s.push_back('\\');
          ++i;
          continue;
        case 'n':
          s.push_back('\n');
          ++i;
          continue;
        case 'r':
          s.push_back('\r');
          ++i;
          continue;
        case 't':
          s.push_back('\t');
          ++i;
          continue;
        case '"':
          s.push_back('"');
          ++i;
          continue;
        // Any other escape keeps its backslash, and the next byte is copied on the following pass,
        // so the body a\"b\q gives a"b\q.
        default: break;
      }
    }
    s.push_back(c);
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Lexer

namespace {

// Bytes that are operators on their own. NUL counts as one (the parsers have always read it
// so: it ends a word and makes a one-byte operator).
bool IsOpByte(char c) {
  static constexpr char kOps[] = "+-*/%()[],^~|&><!=";
  return std::memchr(kOps, c, sizeof kOps) != nullptr;  // the terminating NUL included
}

// Only these six lead bytes form pairs, and only with the listed second byte: ">>" and ">=" pair
// up, while "=>", "!!" or "+=" stay two one-byte operators.
bool IsTwoByteOp(char a, char b) {
  switch (a) {
    case '|': return b == '|';
    case '&': return b == '&';
    case '=': return b == '=';
    case '!': return b == '=';
    case '>': return b == '=' || b == '>';
    case '<': return b == '=' || b == '<';
    default: return false;
  }
}

// The test is strictly above 0x80, so the byte 0x80 itself falls through to the WORD branch.
inline bool IsHigh(char c) { return static_cast<unsigned char>(c) > 0x80; }

}  // namespace

// Each call returns the lexeme starting at pos_ and moves pos_ to its end, so repeated calls walk
// the text once; at the end an END lexeme with begin and end equal to the size comes back without
// moving pos_, so further calls keep returning END.
TagLexeme TagExprLexer::Next() {
  TagLexeme x;
  const size_t n = t_.size();
  size_t i = pos_;
  x.begin = i;
  if (i >= n) {
    x.begin = x.end = n;
    return x;
  }
  const char c = t_[i];
  size_t j = i + 1;
  if (c == ' ' || c == '\t') {
    x.kind = TagLexeme::BLANK;
    while (j < n && (t_[j] == ' ' || t_[j] == '\t')) ++j;
  } else if (c == '\r' || c == '\n') {
    x.kind = TagLexeme::LINE_END;
    while (j < n && (t_[j] == '\r' || t_[j] == '\n')) ++j;
  } else if (c == '"') {
    x.kind = TagLexeme::STRING;
    while (j < n) {
      // A backslash and the byte after it are passed over together, so an escaped quote never
      // closes the string.
      if (t_[j] == '\\' && j + 1 < n) {
        j += 2;
        continue;
      }
      if (t_[j] == '"') {
        x.closed = true;
        break;
      }
      ++j;
    }
    // text is the raw body without quotes and still escaped: for "a\"b"c the body is a\"b and the
    // next call starts at c.
    x.text = t_.substr(i + 1, j - i - 1);
    // An unclosed string runs to the end of the text with closed false, and end then equals the
    // size.
    if (x.closed) ++j;
    x.end = pos_ = j;
    return x;
  } else if (c == ';') {
    x.kind = TagLexeme::SEMI;
  } else if (IsOpByte(c)) {
    x.kind = TagLexeme::OP;
    // The pair wins when the next byte completes it: ">=" is one lexeme, while "> =" gives an
    // operator, a blank and another operator.
    if (j < n && IsTwoByteOp(c, t_[j])) ++j;
  } else if (IsHigh(c)) {
    x.kind = TagLexeme::HIGH;
    while (j < n && IsHigh(t_[j])) ++j;
  } else {
    x.kind = TagLexeme::WORD;
    while (j < n) {
      const char d = t_[j];
      // Digits, '.', apostrophes, ':' and '?' stay inside a word, so "a.b" and "1.5" are single
      // words.
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '"' || d == ';' || IsOpByte(d) ||
          IsHigh(d))
        break;
      ++j;
    }
  }
  x.text = t_.substr(i, j - i);
  x.end = pos_ = j;
  return x;
}

// ---------------------------------------------------------------------------------------------
// One-operator parser

namespace {

// The operator code of an operator lexeme; `haveLeft` decides what a lone '!' means.
char SimpleOpCode(std::string_view op, bool haveLeft) {
  const char c = op[0];
  const char d = op.size() > 1 ? op[1] : 0;
  switch (c) {
    // A lone '!' after a left operand reads as not-equal, so "a ! b" gives OP_NE, while "!a" with
    // no left operand gives OP_NOT.
    case '!': return d == '=' || haveLeft ? OP_NE : OP_NOT;
    // A lone '>' or '<' returns the byte itself, which is the code of OP_GT or OP_LT; lone '|' and
    // '&' likewise equal OP_OR and OP_AND.
    case '>': return d == '=' ? OP_GE : d == '>' ? OP_SHR : '>';
    case '<': return d == '=' ? OP_LE : d == '<' ? OP_SHL : '<';
    case '|': return d == '|' ? OP_LOR : '|';
    case '&': return d == '&' ? OP_LAND : '&';
    case '=': return OP_EQ;
    // The remaining single bytes, such as '+', '*', '%', '^' or '~', equal their CalcOp codes.
    default: return c;
  }
}

}  // namespace

// phase 0 collects the left operand and phase 1 the right; begun marks that an operand has bytes,
// ended that a blank or a string closed it, and raw holds its bytes until the loop ends. A byte
// arriving for an ended operand only sets missingOp, so that message is given only when no other
// error stops the scan first.
bool CompileSimple(std::string_view t, TagSimpleExpr &out) {
  out = TagSimpleExpr{};
  TagOperand *ops[2] = {&out.left, &out.right};
  std::string raw[2];
  bool begun[2] = {false, false}, ended[2] = {false, false}, isStr[2] = {false, false};
  int phase = 0;
  bool semicolon = false, missingOp = false;
  TagExprLexer lex(t);
  for (TagLexeme x = lex.Next(); x.kind != TagLexeme::END; x = lex.Next()) {
    // After ';' only blanks may follow.
    if (semicolon) {
      if (x.kind != TagLexeme::BLANK) {
        out.error = kErrSyntax;
        return false;
      }
      continue;
    }
    switch (x.kind) {
      case TagLexeme::BLANK:
        // Leading blanks are skipped; a blank only closes an operand that has started, so in "a b"
        // the b arrives after the left operand ended and counts as a missing operator.
        if (begun[phase]) ended[phase] = true;
        continue;
      case TagLexeme::SEMI: semicolon = true; continue;
      case TagLexeme::STRING:
        // A string is an operand of its own: not glued to other bytes, not after an operand.
        if (begun[phase] && !ended[phase]) {
          // A string glued to operand bytes, as in ab"c", is a syntax error.
          out.error = kErrSyntax;
          return false;
        }
        if (ended[phase]) {
          missingOp = true;
          // Only the quote is dropped; the string's body is then read again as ordinary lexemes.
          lex.Seek(x.begin + 1);  // the quote alone is passed over
          continue;
        }
        if (!x.closed) {
          out.error = kErrOpenString;
          return false;
        }
        // A string is closed as soon as it is read, so any operand byte right after it, as in
        // "a"b, counts as a missing operator.
        begun[phase] = ended[phase] = isStr[phase] = true;
        raw[phase].assign(x.text);
        continue;
      case TagLexeme::OP: {
        const char c = x.text[0];
        // A comma would start an argument list, which this parser refuses.
        if (c == ',') {
          out.error = kErrUnsupportedOp;
          return false;
        }
        // A closing parenthesis is dropped without effect, while an opening one is refused below.
        if (c == ')') continue;
        bool isOp = true;
        // '+' is an operator only after an operand; '-' directly before a digit starts a
        // negative number.
        if (c == '+') isOp = begun[0] || (phase == 1 && begun[1]);
        // With no operand begun, a '-' directly before a digit starts a number: in "a - -5" the
        // second minus belongs to the right operand "-5", but in "- 5" or "-x" it is the operator.
        if (c == '-') isOp = begun[phase] || !IsDigit(lex.At(x.end));
        // For '+', "+5" with nothing before it is kept as operand bytes and Classify makes it the
        // name "+5", while "a + +b" finds a second operator and fails.
        if (isOp) {
          // Only one operator is allowed, and '(' '[' ']' are never operators here, so both cases
          // share this message.
          if (out.hasOp || c == '(' || c == '[' || c == ']') {
            out.error = kErrManyOps;
            return false;
          }
          out.op = SimpleOpCode(x.text, begun[0]);
          out.hasOp = true;
          // The right operand is collected next even when no left operand came first, which is how
          // "-x" ends up with only a right operand.
          phase = 1;
          continue;
        }
        // Only a '+' or '-' that is not an operator gets here, to be appended like word bytes.
        break;  // an operand byte
      }
      case TagLexeme::WORD:
        // Apostrophes, colons and question marks are word bytes to the lexer, and this parser
        // refuses them as operators.
        if (x.text.find_first_of("':?") != std::string_view::npos) {
          out.error = kErrUnsupportedOp;
          return false;
        }
        break;
      default: break;  // line ends and bytes above 0x80 are operand bytes here
    }
    // missingOp is collected rather than returned so that later errors keep their own message.
    if (ended[phase]) {
      missingOp = true;
      continue;
    }
    begun[phase] = true;
    raw[phase].append(x.text);
  }
  if (missingOp) {
    out.error = kErrMissingOp;
    return false;
  }
  // Each collected operand gets its final form: strings are unescaped, everything else is typed by
  // Classify, and an operand never begun stays NONE.
  for (int k = 0; k < 2; ++k) {
    if (!begun[k]) continue;
    if (isStr[k]) {
      ops[k]->kind = TagOperand::STR;
      ops[k]->text = UnescapeLiteral(raw[k]);
    } else {
      ops[k]->text = raw[k];
      if (!Classify(*ops[k])) {
        out.error = kErrSyntax;
        return false;
      }
    }
  }
  // With no left operand, "-x", "!x" and "~x" have their operand moved to the left so the step
  // reads left alone, which RunGeneral treats as the unary form.
  if (out.hasOp && !out.left.Present() &&
      (out.op == OP_SUB || out.op == OP_NOT || out.op == OP_BNOT)) {
    out.left = std::move(out.right);
    out.right = TagOperand{};
  }
  return true;
}

TagVar *ResolveOperand(TagTelBasic *prog, const TagOperand &o) {
  switch (o.kind) {
    case TagOperand::STR: return prog->Literal(VT_STR, o.text);
    case TagOperand::INT: return prog->Literal(VT_INT, o.text);
    case TagOperand::FLOAT: return prog->Literal(VT_FLOAT, o.text);
    case TagOperand::NAME: {
      // The lookup result is passed to RecordReference before being returned, whether or not a
      // value was found.
      TagVar *v = prog->FindValue(o.text);
      RecordReference(prog, v);
      return v;
    }
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Run time

namespace {
// Keeps the low 32 bits in two's complement: negating -2147483648 as a 64-bit value gives
// 2147483648, which wraps back to -2147483648.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// The bound is 268,435,456 bytes, so repeating "ab" 200,000,000 times, 400,000,000 bytes, is
// refused.
constexpr size_t kMaxRepeatBytes = 256u << 20;  // "ab" * 2000000000 must not exhaust memory
}  // namespace

// A step that is never sealed keeps IOP_NONE and runs through RunGeneral every time.
void TagCalcStep::Seal() {
  iop = IOP_NONE;
  // The integer path in Run writes dst itself and ignores dstIndex, so indexed targets and
  // one-operand steps stay on the general path.
  if (!right || dstIndex) return;
  switch (op) {
    case OP_ADD: iop = IOP_ADD; break;
    case OP_SUB: iop = IOP_SUB; break;
    case OP_MUL: iop = IOP_MUL; break;
    case OP_MOD: iop = IOP_MOD; break;
    case OP_EQ: iop = IOP_EQ; break;
    case OP_NE: iop = IOP_NE; break;
    case OP_LT: iop = IOP_LT; break;
    case OP_GT: iop = IOP_GT; break;
    case OP_LE: iop = IOP_LE; break;
    case OP_GE: iop = IOP_GE; break;
    // Division, shifts, bitwise and logical operators have no integer-path code.
    default: break;
  }
}

void TagCalcStep::RunGeneral() const {
  TagVar &t = dstIndex ? dst->Element(*dstIndex) : *dst;
  // left must be set for every step; right may be null for the one-operand forms.
  const TagVar &l = *left;
  switch (op) {
    case OP_COPY: t.CopyFrom(l); break;
    // Gives 1 when the operand is zero and 0 otherwise.
    case OP_NOT: t.SetInt(l.ToInt() == 0); break;
    case OP_BNOT: t.SetInt(~l.ToInt()); break;
    case OP_ADD:
      // Without a right operand this is the unary plus and copies the value.
      if (right)
        t.Add(l, *right);
      else
        t.CopyFrom(l);
      break;
    case OP_SUB: {
      // Unary minus keeps a float a float and negates anything else as a wrapped integer, so
      // -(-2147483648) stays -2147483648.
      if (!right) {
        if (l.Type() == VT_FLOAT)
          t.SetFloat(-l.FloatSlot());
        else
          t.SetInt(Wrap(-int64_t(l.ToInt())));
        break;
      }
      const TagVar &r = *right;
      // Two integers subtract with 32-bit wrapping, two maps go through Diff, then a float operand
      // makes the result a float and an integer operand an integer; for any other pair, such as
      // two strings, no branch matches and the target keeps its old value.
      if (l.Type() == VT_INT && r.Type() == VT_INT)
        t.SetInt(Wrap(int64_t(l.IntSlot()) - r.IntSlot()));
      else if (l.Type() == VT_MAP && r.Type() == VT_MAP) {
        // The result is built in a temporary because the target may itself be one of the operands;
        // tmp is emptied after the copy.
        TagVar tmp;
        TagVar::Diff(l, r, tmp);
        t.CopyFrom(tmp);
        tmp.SetNull();
      } else if (l.Type() == VT_FLOAT || r.Type() == VT_FLOAT)
        t.SetFloat(l.ToFloat() - r.ToFloat());
      else if (l.Type() == VT_INT || r.Type() == VT_INT)
        t.SetInt(Wrap(int64_t(l.ToInt()) - r.ToInt()));
      break;
    }
    case OP_MUL: {
      if (!right) break;
      const TagVar &r = *right;
      // A string times an integer repeats it: "ab" * 3 gives "ababab"; a count of zero or less, or
      // an empty string, gives the empty string.
      if (l.Type() == VT_STR && r.Type() == VT_INT) {
        int32_t cnt = r.IntSlot();
        std::string_view b = l.Bytes();
        std::string s;
        if (cnt > 0 && !b.empty()) {
          // When the repeated size passes kMaxRepeatBytes or MemoryAllows refuses it, the break
          // leaves the target as it was.
          if (b.size() * size_t(cnt) > kMaxRepeatBytes ||
              !MemoryAllows(b.size() * size_t(cnt), "string growth"))
            break;
          s.reserve(b.size() * size_t(cnt));
          for (int32_t k = 0; k < cnt; ++k) s.append(b);
        }
        t.SetStr(s);
      } else if (l.Type() == VT_MAP && r.Type() == VT_MAP) {
        TagVar tmp;
        TagVar::Product(l, r, tmp);
        t.CopyFrom(tmp);
        tmp.SetNull();
      } else if (l.Type() == VT_FLOAT || r.Type() == VT_FLOAT) {
        t.SetFloat(l.ToFloat() * r.ToFloat());
      } else if (l.Type() == VT_INT || r.Type() == VT_INT) {
        t.SetInt(Wrap(int64_t(l.ToInt()) * r.ToInt()));
      }
      break;
    }
    case OP_DIV: {
      if (!right) break;
      const TagVar &r = *right;
      if (l.Type() == VT_FLOAT || r.Type() == VT_FLOAT) {
        // A float divisor within 0.001 of zero leaves the target unchanged, so x / 0.0005 writes
        // nothing.
        double d = r.ToFloat();
        if (d > 0.001 || d < -0.001) t.SetFloat(l.ToFloat() / d);
      } else if (l.Type() == VT_INT || r.Type() == VT_INT) {
        int32_t d = r.ToInt();
        int32_t a = l.ToInt();
        // Integer division truncates toward zero, 7 / 2 is 3 and -7 / 2 is -3; a zero divisor
        // writes nothing, and -1 becomes a wrapped negation because INT32_MIN / -1 overflows
        // int32_t.
        if (d != 0) t.SetInt(d == -1 ? Wrap(-int64_t(a)) : a / d);
      }
      break;
    }
    case OP_MOD: {
      if (!right) break;
      int32_t d = right->ToInt();
      // The remainder takes the dividend's sign, -7 % 3 is -1; a zero divisor writes nothing, and
      // -1 gives 0 directly because INT32_MIN % -1 overflows too.
      if (d != 0) t.SetInt(d == -1 ? 0 : l.ToInt() % d);
      break;
    }
    // A missing right operand counts as 0 for the three bitwise operators.
    case OP_AND: t.SetInt(l.ToInt() & (right ? right->ToInt() : 0)); break;
    case OP_XOR: t.SetInt(l.ToInt() ^ (right ? right->ToInt() : 0)); break;
    case OP_OR: t.SetInt(l.ToInt() | (right ? right->ToInt() : 0)); break;
    case OP_SHL:
      // The count is masked to its low five bits, so 1 << 33 gives 2, and shifting the unsigned
      // value drops bits past bit 31 instead of overflowing.
      t.SetInt(static_cast<int32_t>(static_cast<uint32_t>(l.ToInt())
                                    << ((right ? right->ToInt() : 0) & 31)));
      break;
    case OP_SHR:
      // On a map, >> removes the key given by right and then copies the map to the target, unless
      // the target is the map itself.
      if (l.Type() == VT_MAP) {
        if (right) TagMapObject::Instance().RemoveKey(l.Handle(), *right);
        if (&t != &l) t.CopyFrom(l);
      } else {
        t.SetInt(l.ToInt() >> ((right ? right->ToInt() : 0) & 31));
      }
      break;
    // Comparisons give 1 or 0; without a right operand they give 0, except != which gives 1.
    case OP_EQ: t.SetInt(right ? l.Equals(*right) : 0); break;
    case OP_NE: t.SetInt(right ? !l.Equals(*right) : 1); break;
    case OP_GT: t.SetInt(right ? l.Greater(*right) : 0); break;
    case OP_LT: t.SetInt(right ? l.Less(*right) : 0); break;
    case OP_GE: t.SetInt(right ? (l.Greater(*right) || l.Equals(*right)) : 0); break;
    case OP_LE: t.SetInt(right ? (l.Less(*right) || l.Equals(*right)) : 0); break;
    // Both sides were computed by earlier steps, so the short circuit only skips converting the
    // right value; the result is 0 or 1.
    case OP_LAND: t.SetInt(l.ToInt() != 0 && right && right->ToInt() != 0); break;
    case OP_LOR: t.SetInt(l.ToInt() != 0 || (right && right->ToInt() != 0)); break;
    // Indexing without a right operand copies TagVar::Dummy().
    case OP_INDEX: t.CopyFrom(right ? l.Lookup(*right) : TagVar::Dummy()); break;
    default: break;
  }
  return;
}

int32_t TagCalculate::Execute() {
  // The single step runs and 0 is reported every time.
  Run();
  return 0;
}

int32_t TagExpre::Execute() { return RunSteps(); }

int32_t TagMulPlus::Execute() {
  // Fewer than three operands leave the target untouched and return -1.
  if (operands.size() < 3) return -1;
  TagVar &t = dstIndex ? dst->Element(*dstIndex) : *dst;
  // Summing straight into the target is safe only when no later operand is the target.
  bool alias = false;
  // Summing into the target would overwrite an operand still to be read: for x = a + b + x,
  // writing a + b into x first loses the old x.
  for (size_t k = 1; k < operands.size(); ++k)
    if (operands[k] == &t) alias = true;
  if (!alias && operands[0] != &t) {
    TagVar::Sum(*operands[0], *operands[1], t);
    for (size_t k = 2; k < operands.size(); ++k) t.Add(t, *operands[k]);
    return 0;
  }
  // With an alias the sum is built in a local value, copied to the target and emptied.
  TagVar sum;
  TagVar::Sum(*operands[0], *operands[1], sum);
  for (size_t k = 2; k < operands.size(); ++k) sum.Add(sum, *operands[k]);
  t.CopyFrom(sum);
  sum.SetNull();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Long parser

namespace {

// One token of the long parser: isOp marks operator lexemes, isStr a string whose text is still
// the raw escaped body.
struct Tok {
  std::string text;
  bool isOp = false;
  bool isStr = false;
};

// Names must be non-empty, must not start with a digit or quote, and must hold none of the listed
// punctuation: "a.b" passes, "a:b" fails.
bool ValidOperandName(const std::string &s) {
  if (s.empty()) return false;
  if (IsDigit(s[0]) || s[0] == '"') return false;
  for (char c : s)
    if (std::strchr("!\"'();[]{}:?", c)) return false;
  return true;
}

// Recursive descent with one method per precedence level, loosest first: Or (|| and && together),
// Bit (& ^ | together), Cmp, Shift, Add, Mul, Unary, Postfix, Primary. Each binary level is
// left-associative and each operator emits one step into a new temporary, so steps come out in
// evaluation order: "a || b && c" gives t1 = a || b, then t2 = t1 && c. Errors unwind as nullptr,
// and err_ keeps the first message.
class Parser {
public:
  Parser(std::vector<Tok> &toks, TagTelBasic *prog, std::vector<TagCalcStep> &steps,
         std::string &err)
      : toks_(toks), prog_(prog), steps_(steps), err_(err) {}

  TagVar *Run() {
    TagVar *v = Or();
    if (!v) return nullptr;
    // Tokens left after a complete expression mean the text is not one expression: a stray ')' or
    // ']' gets the unmatched-bracket message, anything else a syntax error naming the token.
    if (pos_ < toks_.size()) {
      const Tok &t = toks_[pos_];
      if (t.isOp && (t.text == ")" || t.text == "]"))
        Fail(t.text, "没有匹配的括号 ");
      else
        Fail("语法错误:", t.text);
      return nullptr;
    }
    return v;
  }

private:
  // Only operator tokens match, so a string whose body is "+" is never read as an operator; which
  // receives the list's own literal, which stays valid after the call.
  bool PeekOp(std::initializer_list<const char *> ops, const char **which) {
    if (pos_ >= toks_.size() || !toks_[pos_].isOp) return false;
    for (const char *o : ops)
      if (toks_[pos_].text == o) {
        *which = o;
        return true;
      }
    return false;
  }
  void Fail(std::string_view a, std::string_view b = {}) {
    // Only the first failure is kept; messages from callers unwinding after it are dropped.
    if (err_.empty()) err_.assign(a).append(b);
  }
  // Each step writes a new temporary of the program, and that temporary is what the caller
  // receives as the subexpression's value.
  TagVar *Emit(char op, TagVar *l, TagVar *r) {
    TagCalcStep c;
    c.op = op;
    c.left = l;
    c.right = r;
    c.dst = prog_->NewTemporary();
    steps_.push_back(c);
    return c.dst;
  }
  static char OpCode(std::string_view s) {
    if (s == "||") return OP_LOR;
    if (s == "&&") return OP_LAND;
    if (s == "==") return OP_EQ;
    if (s == "!=") return OP_NE;
    if (s == ">=") return OP_GE;
    if (s == "<=") return OP_LE;
    if (s == ">>") return OP_SHR;
    if (s == "<<") return OP_SHL;
    // A single-byte operator's character is its CalcOp code, such as '+' for OP_ADD or '>' for
    // OP_GT.
    return s[0];
  }
  template <class Sub>
  TagVar *Level(std::initializer_list<const char *> ops, Sub sub) {
    // sub is the next tighter level; "a - b - c" yields t1 = a - b and then t2 = t1 - c.
    TagVar *l = (this->*sub)();
    if (!l) return nullptr;
    const char *op = nullptr;
    while (PeekOp(ops, &op)) {
      ++pos_;
      TagVar *r = (this->*sub)();
      if (!r) return nullptr;
      l = Emit(OpCode(op), l, r);
    }
    return l;
  }
  TagVar *Or() { return Level({"||", "&&"}, &Parser::Bit); }
  // Comparisons bind tighter than the bitwise operators, so "a & b == c" computes b == c first.
  TagVar *Bit() { return Level({"&", "^", "|"}, &Parser::Cmp); }
  TagVar *Cmp() { return Level({"==", "!=", ">", "<", ">=", "<="}, &Parser::Shift); }
  TagVar *Shift() { return Level({"<<", ">>"}, &Parser::Add); }
  TagVar *Add() { return Level({"+", "-"}, &Parser::Mul); }
  TagVar *Mul() { return Level({"*", "/", "%"}, &Parser::Unary); }
  TagVar *Unary() {
    const char *op = nullptr;
    // Only one prefix operator is taken and it applies to a Postfix, so "-a[1]" indexes before
    // negating, "-5" is a negation step on the literal 5, and "--a" fails in Primary on the second
    // '-'.
    if (PeekOp({"-", "!", "~"}, &op)) {
      ++pos_;
      TagVar *x = Postfix();
      if (!x) return nullptr;
      // The step has no right operand, which RunGeneral reads as the unary form of '-', '!' or
      // '~'.
      return Emit(op[0], x, nullptr);
    }
    return Postfix();
  }
  TagVar *Postfix() {
    TagVar *x = Primary();
    if (!x) return nullptr;
    const char *op = nullptr;
    // Chained indexes such as a[i][j] emit one OP_INDEX step each.
    while (PeekOp({"["}, &op)) {
      // Brackets and parentheses share nesting_, so their combined depth is bounded by
      // kMaxNesting.
      if (++nesting_ > kMaxNesting) {
        Fail("语法错误:", "[");
        return nullptr;
      }
      ++pos_;
      TagVar *idx = Or();
      --nesting_;
      if (!idx) return nullptr;
      if (!PeekOp({"]"}, &op)) {
        Fail("[没有匹配的括号 ");
        return nullptr;
      }
      ++pos_;
      x = Emit(OP_INDEX, x, idx);
    }
    return x;
  }
  TagVar *Primary() {
    // Running out of tokens where an operand is due, as in "a +", gives the no-operand message.
    if (pos_ >= toks_.size()) {
      Fail("没有可操作的变量.");
      return nullptr;
    }
    const Tok &t = toks_[pos_];
    if (t.isOp) {
      if (t.text == "(") {
        // Line threads have small stacks: bound the descent.
        if (++nesting_ > kMaxNesting) {
          Fail("语法错误:", t.text);
          return nullptr;
        }
        ++pos_;
        TagVar *e = Or();
        --nesting_;
        if (!e) return nullptr;
        const char *op = nullptr;
        if (!PeekOp({")"}, &op)) {
          Fail("(没有匹配的括号 ");
          return nullptr;
        }
        ++pos_;
        // A parenthesized expression adds no step of its own; its value is the inner result.
        return e;
      }
      // A '+' followed by an operand token is glued to it and looked up as a name without
      // Classify, so "+5" is looked up under the name "+5" rather than read as a number.
      if (t.text == "+" && pos_ + 1 < toks_.size() && !toks_[pos_ + 1].isOp) {
        // A leading '+' is no operator: "+x" is read as a name.
        std::string name("+");
        name.append(toks_[pos_ + 1].text);
        pos_ += 2;
        TagVar *v = prog_->FindValue(name);
        if (!v) Fail("表达式中的变量没有预先赋值:", name);
        return v;
      }
      if (t.text == ")" || t.text == "]")
        Fail(t.text, "没有匹配的括号 ");
      else
        Fail("语法错误:", t.text);
      return nullptr;
    }
    ++pos_;
    TagOperand o;
    if (t.isStr) {
      o.kind = TagOperand::STR;
      o.text = UnescapeLiteral(t.text);
    } else {
      o.text = t.text;
      // Numbers become INT or FLOAT literals; names must also pass ValidOperandName.
      if (!Classify(o) || (o.kind == TagOperand::NAME && !ValidOperandName(o.text))) {
        Fail("语法错误:", t.text);
        return nullptr;
      }
    }
    TagVar *v = ResolveOperand(prog_, o);
    // A null value, as for a name the program does not know, is reported as an unassigned
    // variable.
    if (!v) Fail("表达式中的变量没有预先赋值:", t.text);
    return v;
  }

  // The token list, step vector and error string belong to the caller; the parser appends steps
  // and writes the message straight into them.
  std::vector<Tok> &toks_;
  TagTelBasic *prog_;
  std::vector<TagCalcStep> &steps_;
  std::string &err_;
  size_t pos_ = 0;
  // nesting_ counts the parentheses and brackets open on the current descent.
  int nesting_ = 0;
  static constexpr int kMaxNesting = 64;
};

// The long parser's tokens; false with err set.
bool Tokenize(std::string_view t, std::vector<Tok> &toks, std::string &err, std::string &warn) {
  // Lexing stops at the first ';', so any text after it is ignored; blanks and line ends are
  // dropped.
  TagExprLexer lex(t);
  for (TagLexeme x = lex.Next(); x.kind != TagLexeme::END && x.kind != TagLexeme::SEMI;
       x = lex.Next()) {
    switch (x.kind) {
      case TagLexeme::BLANK:
      case TagLexeme::LINE_END: break;
      case TagLexeme::STRING:
        if (!x.closed) {
          err = kErrOpenString;
          return false;
        }
        toks.push_back(Tok{std::string(x.text), false, true});
        break;
      case TagLexeme::OP:
        // A single '=' becomes "==", and the warning is recorded only while warn is still empty.
        if (x.text == "=") {
          toks.push_back(Tok{"==", true, false});
          if (warn.empty()) warn = "'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较";
        } else {
          toks.push_back(Tok{std::string(x.text), true, false});
        }
        break;
      // Bytes above 0x80 refuse the whole expression; the message is appended to err rather than
      // replacing it.
      case TagLexeme::HIGH: err += "非法字符"; return false;
      default: {
        // A number is digits and '.' only, and no string is glued to an operand.
        if (IsDigit(x.text[0]) || x.text[0] == '.') {
          for (char d : x.text)
            if (!IsDigit(d) && d != '.') {
              err = "语法错误, 缺少操作符!";
              return false;
            }
        }
        // A word directly followed by a quote, as in a"x", also lacks an operator.
        if (lex.At(x.end) == '"') {
          err = "语法错误, 缺少操作符!";
          return false;
        }
        toks.push_back(Tok{std::string(x.text), false, false});
        break;
      }
    }
  }
  if (toks.empty()) {
    err = "语法错误, 表达式为空！";
    return false;
  }
  // Two operands in a row, strings included, lack an operator, as in x 5 or "a" "b".
  for (size_t k = 0; k + 1 < toks.size(); ++k) {
    if (!toks[k].isOp && !toks[k + 1].isOp) {
      err.assign("语法错误, 缺少操作符:").append(toks[k].text).append(" ").append(toks[k + 1].text);
      return false;
    }
    // A name or number directly before '(' looks like a call, which this parser does not take:
    // "f(1)" stops here.
    if (!toks[k].isOp && !toks[k].isStr && toks[k + 1].isOp && toks[k + 1].text == "(") {
      err = "复杂表达式内暂不支持函数调用 ";
      return false;
    }
  }
  return true;
}

}  // namespace

void CompileExpression(std::string_view text, TagTelBasic *prog, const std::string &resultName,
                       TagVar *resultIndex, std::vector<TagCalcStep> &steps, std::string &error,
                       std::string &warning) {
  // The steps are emptied first, so on every failure the caller gets none.
  steps.clear();
  std::vector<Tok> toks;
  if (!Tokenize(text, toks, error, warning)) return;
  Parser p(toks, prog, steps, error);
  TagVar *v = p.Run();
  // A failed parse always leaves a message, kErrSyntax when none was recorded.
  if (!v || !error.empty()) {
    steps.clear();
    if (error.empty()) error = kErrSyntax;
    return;
  }
  TagVar *res = prog->FindValue(resultName);
  if (!res) {
    res = prog->NewValue(resultName);
    res->InitInt(resultName, 0, false);
  }
  if (!steps.empty()) {
    TagCalcStep &last = steps.back();
    // The last step's temporary is given back and the step writes the result directly, so "a + b"
    // compiles to one ADD step whose dst is the result.
    prog->DropValue(last.dst);  // the final step writes the result directly
    last.dst = res;
    // The steps leave here unsealed with iop still IOP_NONE; sealing belongs after this
    // retargeting because Seal depends on dstIndex.
    last.dstIndex = resultIndex;
  } else {
    // An expression with no operator, such as "a" or "(a)", gets a single COPY step instead.
    TagCalcStep c;
    c.op = OP_COPY;
    c.left = v;
    c.dst = res;
    c.dstIndex = resultIndex;
    steps.push_back(c);
  }
}

std::unique_ptr<TagExpre> MakeExpre(std::string_view text, TagTelBasic *prog,
                                    const std::string &resultName, std::string &error,
                                    std::string &warning) {
  auto e = std::make_unique<TagExpre>();
  CompileExpression(text, prog, resultName, nullptr, e->steps, error, warning);
  // Only error decides failure; a warning alone still yields an expression.
  if (!error.empty()) return nullptr;
  // After success the list always ends with the step that writes the result variable, so result is
  // that variable.
  e->result = e->steps.empty() ? nullptr : e->steps.back().dst;
  e->kind = '=';
  e->prog = prog;
  return e;
}

bool SplitAdditionChain(std::string_view t, std::vector<std::string> &parts) {
  parts.clear();
  std::string cur;
  TagExprLexer lex(t);
  for (TagLexeme x = lex.Next(); x.kind != TagLexeme::END && x.kind != TagLexeme::SEMI;
       x = lex.Next()) {
    if (x.kind == TagLexeme::OP && x.text == "+") {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    // Every lexeme other than a '+' operator is copied back from its source bytes, quotes
    // included, so a '+' inside a string is no split point.
    cur.append(t.substr(x.begin, x.end - x.begin));
  }
  parts.push_back(cur);
  // Fewer than four parts fail, and parts keeps what was collected.
  if (parts.size() < 4) return false;
  for (auto &p : parts) {
    size_t a = p.find_first_not_of(" \t"), b = p.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    p = p.substr(a, b - a + 1);
    TagSimpleExpr se;
    // Each trimmed part must be a lone operand to CompileSimple: a + b + "x+y" + 1 passes with
    // four parts, a + -b + c + d fails because "-b" parses as a unary minus, and a + + b + c fails
    // on the blank part.
    if (!CompileSimple(p, se) || se.hasOp || !se.left.Present()) return false;
  }
  return true;
}
