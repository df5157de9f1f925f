#include "engine/Expression.h"

#include <cstdlib>
#include <cstring>

#include "engine/Compiler.h"
#include "engine/TagTelBasic.h"
#include "platform/LineMemory.h"
#include "platform/TextUtil.h"

const char *const kErrSyntax = "语法错误";
const char *const kErrUnsupportedOp = "不支持的操作符";
const char *const kErrManyOps = "操作符错误: 出现多个操作符";
const char *const kErrOpenString = "语法错误: 字符串没有结束";
const char *const kErrMissingOp = "语法错误: 缺少操作符";

namespace {

using zadiz::text::IsSpaceTabOrLineEnd;
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Classifies a finished operand's bytes; false for a malformed number.
bool Classify(TagOperand &o) {
  if (o.kind == TagOperand::STR || o.text.empty()) return true;
  char c = o.text[0];
  if (c == '-' || c == '.' || IsDigit(c)) {
    bool dot = false;
    for (size_t i = (c == '-') ? 1 : 0; i < o.text.size(); ++i) {
      char d = o.text[i];
      if (d == '.')
        dot = true;
      else if (!IsDigit(d))
        return false;
    }
    if (o.text == "-") return false;
    o.kind = dot ? TagOperand::FLOAT : TagOperand::INT;
  } else {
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
        default: break;
      }
    }
    s.push_back(c);
  }
  return s;
}

bool CompileSimple(std::string_view t, TagSimpleExpr &out) {
  out = TagSimpleExpr{};
  TagOperand *ops[2] = {&out.left, &out.right};
  std::string raw[2];
  bool begun[2] = {false, false}, ended[2] = {false, false}, isStr[2] = {false, false};
  int phase = 0;
  bool inStr = false, semicolon = false, missingOp = false;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    char c = t[i];
    if (inStr) {
      if (c == '\\' && i + 1 < n) {
        raw[phase].push_back(c);
        raw[phase].push_back(t[++i]);
      } else if (c == '"') {
        inStr = false;
        ended[phase] = true;
      } else {
        raw[phase].push_back(c);
      }
      continue;
    }
    if (semicolon) {
      if (c != ' ' && c != '\t') {
        out.error = kErrSyntax;
        return false;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (begun[phase]) ended[phase] = true;
      continue;
    }
    if (c == ';') {
      semicolon = true;
      continue;
    }
    if (c == ')') continue;
    if (c == '"') {
      if (begun[phase] && !ended[phase]) {
        out.error = kErrSyntax;
        return false;
      }
      if (ended[phase]) {
        missingOp = true;
        continue;
      }
      begun[phase] = true;
      isStr[phase] = true;
      inStr = true;
      continue;
    }
    if (c == '\'' || c == ',' || c == ':' || c == '?') {
      out.error = kErrUnsupportedOp;
      return false;
    }
    bool isOp = std::strchr("!%*/<=>^~&|()[]", c) != nullptr;
    if (c == '+') isOp = begun[0] || (phase == 1 && begun[1]);
    if (c == '-') {
      bool startsOperand = !begun[phase] && i + 1 < n && IsDigit(t[i + 1]);
      isOp = !startsOperand;
    }
    if (isOp) {
      if (out.hasOp) {
        out.error = kErrManyOps;
        return false;
      }
      if (c == '(' || c == '[' || c == ']') {
        out.error = kErrManyOps;
        return false;
      }
      char nx = i + 1 < n ? t[i + 1] : 0;
      char op = c;
      switch (c) {
        case '!':
          if (nx == '=') {
            op = OP_NE;
            ++i;
          } else
            op = begun[0] ? OP_NE : OP_NOT;
          break;
        case '>':
          if (nx == '=') {
            op = OP_GE;
            ++i;
          } else if (nx == '>') {
            op = OP_SHR;
            ++i;
          }
          break;
        case '<':
          if (nx == '=') {
            op = OP_LE;
            ++i;
          } else if (nx == '<') {
            op = OP_SHL;
            ++i;
          }
          break;
        case '|':
          if (nx == '|') {
            op = OP_LOR;
            ++i;
          }
          break;
        case '&':
          if (nx == '&') {
            op = OP_LAND;
            ++i;
          }
          break;
        case '=':
          if (nx == '=') ++i;
          op = OP_EQ;
          break;
        default: break;
      }
      out.op = op;
      out.hasOp = true;
      phase = 1;
      continue;
    }
    if (ended[phase]) {
      missingOp = true;
      continue;
    }
    begun[phase] = true;
    raw[phase].push_back(c);
  }
  if (inStr) {
    out.error = kErrOpenString;
    return false;
  }
  if (missingOp) {
    out.error = kErrMissingOp;
    return false;
  }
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
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr size_t kMaxRepeatBytes = 256u << 20;  // "ab" * 2000000000 must not exhaust memory
}  // namespace

void TagCalcStep::Seal() {
  iop = IOP_NONE;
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
    default: break;
  }
}

void TagCalcStep::RunGeneral() const {
  TagVar &t = dstIndex ? dst->Element(*dstIndex) : *dst;
  const TagVar &l = *left;
  switch (op) {
    case OP_COPY: t.CopyFrom(l); break;
    case OP_NOT: t.SetInt(l.ToInt() == 0); break;
    case OP_BNOT: t.SetInt(~l.ToInt()); break;
    case OP_ADD:
      if (right)
        t.Add(l, *right);
      else
        t.CopyFrom(l);
      break;
    case OP_SUB: {
      if (!right) {
        if (l.Type() == VT_FLOAT)
          t.SetFloat(-l.FloatSlot());
        else
          t.SetInt(Wrap(-int64_t(l.ToInt())));
        break;
      }
      const TagVar &r = *right;
      if (l.Type() == VT_INT && r.Type() == VT_INT)
        t.SetInt(Wrap(int64_t(l.IntSlot()) - r.IntSlot()));
      else if (l.Type() == VT_MAP && r.Type() == VT_MAP) {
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
      if (l.Type() == VT_STR && r.Type() == VT_INT) {
        int32_t cnt = r.IntSlot();
        std::string_view b = l.Bytes();
        std::string s;
        if (cnt > 0 && !b.empty()) {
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
        double d = r.ToFloat();
        if (d > 0.001 || d < -0.001) t.SetFloat(l.ToFloat() / d);
      } else if (l.Type() == VT_INT || r.Type() == VT_INT) {
        int32_t d = r.ToInt();
        int32_t a = l.ToInt();
        if (d != 0) t.SetInt(d == -1 ? Wrap(-int64_t(a)) : a / d);
      }
      break;
    }
    case OP_MOD: {
      if (!right) break;
      int32_t d = right->ToInt();
      if (d != 0) t.SetInt(d == -1 ? 0 : l.ToInt() % d);
      break;
    }
    case OP_AND: t.SetInt(l.ToInt() & (right ? right->ToInt() : 0)); break;
    case OP_XOR: t.SetInt(l.ToInt() ^ (right ? right->ToInt() : 0)); break;
    case OP_OR: t.SetInt(l.ToInt() | (right ? right->ToInt() : 0)); break;
    case OP_SHL:
      t.SetInt(static_cast<int32_t>(static_cast<uint32_t>(l.ToInt())
                                    << ((right ? right->ToInt() : 0) & 31)));
      break;
    case OP_SHR:
      if (l.Type() == VT_MAP) {
        if (right) TagMapObject::Instance().RemoveKey(l.Handle(), *right);
        if (&t != &l) t.CopyFrom(l);
      } else {
        t.SetInt(l.ToInt() >> ((right ? right->ToInt() : 0) & 31));
      }
      break;
    case OP_EQ: t.SetInt(right ? l.Equals(*right) : 0); break;
    case OP_NE: t.SetInt(right ? !l.Equals(*right) : 1); break;
    case OP_GT: t.SetInt(right ? l.Greater(*right) : 0); break;
    case OP_LT: t.SetInt(right ? l.Less(*right) : 0); break;
    case OP_GE: t.SetInt(right ? (l.Greater(*right) || l.Equals(*right)) : 0); break;
    case OP_LE: t.SetInt(right ? (l.Less(*right) || l.Equals(*right)) : 0); break;
    case OP_LAND: t.SetInt(l.ToInt() != 0 && right && right->ToInt() != 0); break;
    case OP_LOR: t.SetInt(l.ToInt() != 0 || (right && right->ToInt() != 0)); break;
    case OP_INDEX: t.CopyFrom(right ? l.Lookup(*right) : TagVar::Dummy()); break;
    default: break;
  }
  return;
}

int32_t TagCalculate::Execute() {
  Run();
  return 0;
}

int32_t TagExpre::Execute() { return RunSteps(); }

int32_t TagMulPlus::Execute() {
  if (operands.size() < 3) return -1;
  TagVar &t = dstIndex ? dst->Element(*dstIndex) : *dst;
  // Summing straight into the target is safe only when no later operand is the target.
  bool alias = false;
  for (size_t k = 1; k < operands.size(); ++k)
    if (operands[k] == &t) alias = true;
  if (!alias && operands[0] != &t) {
    TagVar::Sum(*operands[0], *operands[1], t);
    for (size_t k = 2; k < operands.size(); ++k) t.Add(t, *operands[k]);
    return 0;
  }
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

struct Tok {
  std::string text;
  bool isOp = false;
  bool isStr = false;
};

const char *const kTwoByteOps[] = {"||", "&&", "==", "!=", ">=", "<=", ">>", "<<"};

bool ValidOperandName(const std::string &s) {
  if (s.empty()) return false;
  if (IsDigit(s[0]) || s[0] == '"') return false;
  for (char c : s)
    if (std::strchr("!\"'();[]{}:?", c)) return false;
  return true;
}

class Parser {
public:
  Parser(std::vector<Tok> &toks, TagTelBasic *prog, std::vector<TagCalcStep> &steps,
         std::string &err)
      : toks_(toks), prog_(prog), steps_(steps), err_(err) {}

  TagVar *Run() {
    TagVar *v = Or();
    if (!v) return nullptr;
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
    if (err_.empty()) err_.assign(a).append(b);
  }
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
    return s[0];
  }
  template <class Sub>
  TagVar *Level(std::initializer_list<const char *> ops, Sub sub) {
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
  TagVar *Bit() { return Level({"&", "^", "|"}, &Parser::Cmp); }
  TagVar *Cmp() { return Level({"==", "!=", ">", "<", ">=", "<="}, &Parser::Shift); }
  TagVar *Shift() { return Level({"<<", ">>"}, &Parser::Add); }
  TagVar *Add() { return Level({"+", "-"}, &Parser::Mul); }
  TagVar *Mul() { return Level({"*", "/", "%"}, &Parser::Unary); }
  TagVar *Unary() {
    const char *op = nullptr;
    if (PeekOp({"-", "!", "~"}, &op)) {
      ++pos_;
      TagVar *x = Postfix();
      if (!x) return nullptr;
      return Emit(op[0], x, nullptr);
    }
    return Postfix();
  }
  TagVar *Postfix() {
    TagVar *x = Primary();
    if (!x) return nullptr;
    const char *op = nullptr;
    while (PeekOp({"["}, &op)) {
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
        return e;
      }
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
      if (!Classify(o) || (o.kind == TagOperand::NAME && !ValidOperandName(o.text))) {
        Fail("语法错误:", t.text);
        return nullptr;
      }
    }
    TagVar *v = ResolveOperand(prog_, o);
    if (!v) Fail("表达式中的变量没有预先赋值:", t.text);
    return v;
  }

  std::vector<Tok> &toks_;
  TagTelBasic *prog_;
  std::vector<TagCalcStep> &steps_;
  std::string &err_;
  size_t pos_ = 0;
  int nesting_ = 0;
  static constexpr int kMaxNesting = 64;
};

// Tokenises; false with err set.
bool Tokenize(std::string_view t, std::vector<Tok> &toks, std::string &err, std::string &warn) {
  const size_t n = t.size();
  size_t i = 0;
  while (i < n) {
    char c = t[i];
    if (IsSpaceTabOrLineEnd(c)) {
      ++i;
      continue;
    }
    if (c == ';') break;
    if (c == '"') {
      Tok tk;
      tk.isStr = true;
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (t[j] == '\\' && j + 1 < n) {
          tk.text.push_back(t[j]);
          tk.text.push_back(t[j + 1]);
          j += 2;
          continue;
        }
        if (t[j] == '"') {
          closed = true;
          break;
        }
        tk.text.push_back(t[j++]);
      }
      if (!closed) {
        err = kErrOpenString;
        return false;
      }
      i = j + 1;
      toks.push_back(std::move(tk));
      continue;
    }
    bool two = false;
    if (i + 1 < n) {
      for (const char *p : kTwoByteOps)
        if (t[i] == p[0] && t[i + 1] == p[1]) {
          toks.push_back(Tok{std::string(p, 2), true, false});
          i += 2;
          two = true;
          break;
        }
    }
    if (two) continue;
    if (std::strchr("+-*/%()[],^~|&><!", c)) {
      toks.push_back(Tok{std::string(1, c), true, false});
      ++i;
      continue;
    }
    if (c == '=') {
      toks.push_back(Tok{"==", true, false});
      if (warn.empty()) warn = "'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较";
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) > 0x80) {
      err += "非法字符";
      return false;
    }
    // An operand: runs to a blank, an operator byte, a quote or ';'.
    size_t j = i;
    while (j < n && !IsSpaceTabOrLineEnd(t[j]) && !std::strchr("+-*/%()[],^~|&><!=;\"", t[j]) &&
           static_cast<unsigned char>(t[j]) <= 0x80)
      ++j;
    std::string w(t.substr(i, j - i));
    if ((IsDigit(w[0]) || w[0] == '.')) {
      for (char d : w)
        if (!IsDigit(d) && d != '.') {
          err = "语法错误, 缺少操作符!";
          return false;
        }
    }
    if (j < n && t[j] == '"') {
      err = "语法错误, 缺少操作符!";
      return false;
    }
    toks.push_back(Tok{std::move(w), false, false});
    i = j;
  }
  if (toks.empty()) {
    err = "语法错误, 表达式为空！";
    return false;
  }
  for (size_t k = 0; k + 1 < toks.size(); ++k) {
    if (!toks[k].isOp && !toks[k + 1].isOp) {
      err.assign("语法错误, 缺少操作符:").append(toks[k].text).append(" ").append(toks[k + 1].text);
      return false;
    }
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
  steps.clear();
  std::vector<Tok> toks;
  if (!Tokenize(text, toks, error, warning)) return;
  Parser p(toks, prog, steps, error);
  TagVar *v = p.Run();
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
    prog->DropValue(last.dst);  // the final step writes the result directly
    last.dst = res;
    last.dstIndex = resultIndex;
  } else {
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
  if (!error.empty()) return nullptr;
  e->result = e->steps.empty() ? nullptr : e->steps.back().dst;
  e->kind = '=';
  e->prog = prog;
  return e;
}

bool SplitAdditionChain(std::string_view t, std::vector<std::string> &parts) {
  parts.clear();
  std::string cur;
  bool inStr = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (inStr) {
      cur.push_back(c);
      if (c == '\\' && i + 1 < t.size())
        cur.push_back(t[++i]);
      else if (c == '"')
        inStr = false;
      continue;
    }
    if (c == '"') inStr = true;
    if (c == ';') break;
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  parts.push_back(cur);
  if (parts.size() < 4) return false;
  for (auto &p : parts) {
    size_t a = p.find_first_not_of(" \t"), b = p.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    p = p.substr(a, b - a + 1);
    TagSimpleExpr se;
    if (!CompileSimple(p, se) || se.hasOp || !se.left.Present()) return false;
  }
  return true;
}
