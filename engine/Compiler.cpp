/*
 * Turns script statements into linked operation objects of a TagTelBasic program, one statement at
 * a time. CompileLine strips comments and routes each statement to the innermost open function.
 * TagCompiler::CompileStatement then tries, in order, the brace-on-control-line repair, block
 * rules, braces, increments, const, assignment, keywords and calls. Each finished operation passes
 * through Append, which fills its common fields and wires successors using the per-program
 * TagCompileState stacks of open if chains, loops, switches and braces. Diagnostics go through
 * LogMessage to the thread's echo string or the error-log file, and Finish closes what is left
 * open, reports it and prepares the program and its functions to run.
 */
#include "engine/Compiler.h"

#include <cstdio>
#include <cstring>

#include "engine/Control.h"
#include "engine/EngineBuiltins.h"
#include "engine/EngineHooks.h"
#include "engine/Expression.h"
#include "engine/Keyword.h"
#include "engine/TagTelBasic.h"
#include "platform/TextUtil.h"

namespace {

// Per-thread sink for diagnostics: when set, LogMessage appends entries here instead of writing
// the error-log file, and Finish keeps the summary in its original language and shows no error
// dialog.
thread_local std::string *t_echo = nullptr;

// Upper bound on the arguments of a call, the parameters of a function and the operands of an
// addition chain.
constexpr int kMaxArgs = 40;

using zadiz::text::IsSpaceOrTab;
using zadiz::text::Trim;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The kinds that open or continue a block: if 'i', else if 'E', else 'e', while or for 'w', switch
// 's', case 'c', default 'd', and the two braces. The k != 0 test is needed because strchr also
// finds the string's terminating zero.
bool IsControlKind(char k) { return std::strchr("iEewscd{}", k) != nullptr && k != 0; }

// Splits an argument list. sep is ',' for calls and ';' for control words. Returns nullptr or
// the message of the failure.
const char *SplitArgs(std::string_view text, char sep, std::vector<std::string> &out,
                      bool *closed = nullptr) {
  out.clear();
  if (closed) *closed = false;
  // The final ')' is the one followed only by blanks and at most one ';'.
  size_t end = text.size();
  {
    // k stops before trailing blanks, and k2 also steps back over one ';' and the blanks before
    // it.
    size_t k = end;
    while (k > 0 && IsSpaceOrTab(text[k - 1])) --k;
    size_t k2 = k;
    if (k2 > 0 && text[k2 - 1] == ';') {
      --k2;
      while (k2 > 0 && IsSpaceOrTab(text[k2 - 1])) --k2;
    }
    // Example: for "a, b) ;" k stops at the ';' and k2 backs over it and the blank to the ')', so
    // end is that ')' and closed is set.
    if (k2 > 0 && text[k2 - 1] == ')') {
      end = k2 - 1;
      if (closed) *closed = true;
    } else if (k2 != k)
      end = k2;  // "x;" without ')': the ';' is no part of the argument
  }
  std::string_view body = text.substr(0, end);
  // Nothing but blanks before the end gives an empty list, not an error.
  if (Trim(body).empty()) return nullptr;
  std::string cur;
  bool inStr = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (inStr) {
      cur.push_back(c);
      // Inside a string a backslash takes the next character with it, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < body.size())
        cur.push_back(body[++i]);
      else if (c == '"')
        inStr = false;
      continue;
    }
    if (c == '"') {
      inStr = true;
      cur.push_back(c);
      continue;
    }
    if (c == '{' || c == '}') return "语法错误: '{'或'}'必需单独一行";
    // Separators inside strings were consumed above and never split. An empty piece before a
    // separator is an error, as in ", a", but an empty last piece, as in "a,", is dropped by the
    // check after the loop.
    if (c == sep) {
      std::string_view t = Trim(cur);
      if (t.empty()) return "参数不可以为空";
      out.emplace_back(t);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (inStr) return "语法错误: 字符串没有结束";
  std::string_view t = Trim(cur);
  if (!t.empty()) out.emplace_back(t);
  return nullptr;
}

}  // namespace

void SetDiagnosticEcho(std::string *echo) { t_echo = echo; }
bool DiagnosticEchoActive() { return t_echo != nullptr; }

// A name must be non-empty, must not start with a digit or a quote, and may hold none of the
// listed brackets, quotes, separators or blanks; operators such as '+' are not rejected here.
bool IsValidName(std::string_view n) {
  if (n.empty() || IsDigit(n[0]) || n[0] == '"') return false;
  for (char c : n)
    if (std::strchr("!\"'();[]{} \t", c)) return false;
  return true;
}

// Counts one call site in the called function, keyed by the calling program's name. A function
// calling itself is not counted, so recursion alone leaves it unreferenced for
// RemoveUnreferencedFunctions.
void RecordReference(TagTelBasic *prog, TagVar *v) {
  if (!v || v->Type() != VT_FUNC || !v->Function()) return;
  TagTelBasic *f = v->Function();
  if (f == prog) return;
  f->CallSites()[prog->Name()]++;
}

// ---------------------------------------------------------------------------------------------
// Error log

void TagTelBasic::LogMessage(int line, const char *text, std::string_view detail, bool warning) {
  // Warnings are not written in run mode, although Warn still counts them.
  if (warning && runMode_) return;
  std::string e;
  // A program with no path of its own reports under the main program's script path.
  const std::string &path = scriptPath_.empty() ? Main()->scriptPath_ : scriptPath_;
  // The summary form carries no Error or Warning tag and no line number, and is framed by
  // newlines, e.g. "\na.txt: text, detail\n".
  if (line == 9999) {
    e = "\n" + path + ": " + text + ", " + std::string(detail) + "\n";
  } else {
    e = std::string("[") + (warning ? "Warning" : "Error") + "]" + path + "(" +
        std::to_string(line) + "): " + text;
    // Without detail the entry ends with a blank line; with detail, the detail follows a comma.
    if (detail.empty())
      e += "\n\n";
    else
      e += ", " + std::string(detail) + "\n";
  }
  // While an echo is active the entry is neither explained nor written to the file.
  if (t_echo) {
    t_echo->append(e);
    return;
  }
  // Everything from the first '\n' is replaced by '\n' and the explanation of the entry's first
  // line; summary entries are never explained.
  if (const auto &explain = EngineHooks().explainDiagnostic; explain && line != 9999) {
    std::string entry = e.substr(0, e.find('\n'));
    e.erase(e.find('\n'));
    e += "\n" + explain(entry);
  }
  // Appended in binary mode to the per-line error log; if the file cannot be opened the entry is
  // silently lost.
  if (FILE *f = std::fopen(ErrorLogPath(lineNo_).c_str(), "ab")) {
    std::fwrite(e.data(), 1, e.size(), f);
    std::fclose(f);
  }
}

void TagTelBasic::Warn(int line, const char *text, std::string_view detail) {
  LogMessage(line, text, detail, true);
  CountWarning();
}

// The comment state belongs to the main program, so a comment opened inside a function body
// carries over. While a function definition is open, the statement goes to the last function on
// the open-functions list.
int TagTelBasic::CompileLine(const char *text, int length, int lineNo) {
  std::string_view line(text, size_t(length > 0 ? length : 0));
  TagTelBasic *m = Main();
  TagStatementSpan span = m->comments_.Scan(line, lineNo, *m);
  // A line with no statement left after comment scanning compiles to nothing and counts as
  // success.
  if (!span.present) return 0;
  TagTelBasic *target = this;
  if (m->cs_ && !m->cs_->functions.empty()) target = m->cs_->functions.back().second;
  return TagCompiler::CompileStatement(*target, span.Text(line), span.display, lineNo);
}

// Compiles straight into this program, with no comment scanning and no routing to an open
// function.
int TagTelBasic::CompileStatement(const char *text, int length, int lineNo) {
  std::string_view s(text, size_t(length > 0 ? length : 0));
  return TagCompiler::CompileStatement(*this, Trim(s), s, lineNo);
}

// ---------------------------------------------------------------------------------------------
// Statement compiler

namespace {

// Context for compiling one statement: the program it goes into, that program's compile state, the
// trimmed statement, the text kept for display, and the source line every diagnostic of the
// statement carries.
struct Ctx {
  TagTelBasic &p;
  TagCompileState &cs;
  std::string stmt;     // statement without comment
  std::string display;  // statement text kept for display
  int line;

  // Only logs the message and does not count the error; it returns -1 so that callers can return
  // its result directly.
  int Err(const char *text, std::string_view detail) {
    p.LogMessage(line, text, detail, false);
    return -1;
  }
  int Err(const std::string &text, std::string_view detail) { return Err(text.c_str(), detail); }
  int ErrStmt(const char *text) { return Err(text, stmt); }
  void Warn(const char *text, std::string_view detail) { p.Warn(line, text, detail); }
  bool NoErrors() const { return p.Main()->ErrorCount() == 0; }
  // The last statement appended to this program, or nullptr while its body is still empty.
  TagOper *Prev() const { return p.Statements().empty() ? nullptr : p.Statements().back().get(); }
};

// Sets every successor a finished if chain leaves open to `after`.
void CompleteChain(TagIfChain &ch, TagOper *after) {
  // Used once a chain is over: each condition member and each one-statement body jumps to after,
  // which may be nullptr, and succFixed stops Append from relinking them.
  for (TagOper *m : ch.members) {
    m->successor = after;
    m->succFixed = true;
  }
  for (TagOper *b : ch.bodies) {
    b->successor = after;
    b->succFixed = true;
  }
}

// Only an else if or else at the chain's own depth, before the chain has its else, extends the
// chain.
bool ContinuesChain(const TagCompileState &cs, const TagOper *op) {
  if (cs.ifs.empty()) return false;
  const TagIfChain &ch = cs.ifs.back();
  return (op->kind == 'E' || op->kind == 'e') && ch.depth == op->depth && !ch.hasElse;
}

// Block rules; returns the message of a violation or nullptr.
const char *CheckBlockRules(Ctx &c, char kind) {
  // Checks in order: a function body must begin with '{'; the one-statement body of an if, else or
  // while may not be a control statement; a switch or default must be followed by '{'; inside a
  // switch block only case, default and braces may appear.
  TagOper *prev = c.Prev();
  if (c.p.Main() != &c.p && !prev && kind != '{') return "前面缺少'{'语句";
  if (c.cs.pendingBodyOf && kind != '{' && (IsControlKind(kind))) return "前面缺少'{'语句";
  if (prev && (prev->kind == 's' || prev->kind == 'd') && kind != '{') return "前面缺少'{'语句";
  if (!c.cs.braces.empty() && c.cs.braces.back().switchBlock && kind != 'c' && kind != 'd' &&
      kind != '{' && kind != '}')
    return "在一个switch块里只能有case和default语句";
  return nullptr;
}

// Appends a finished statement and applies every link rule.
TagOper *Append(Ctx &c, std::unique_ptr<TagOper> op, char kind, int row, TagVar *target = nullptr,
                TagVar *targetIndex = nullptr) {
  TagCompileState &cs = c.cs;
  TagOper *o = op.get();
  o->prog = &c.p;
  o->kind = kind;
  o->row = row;
  o->srcLine = c.line;
  // The statement text is kept only when the hooks ask for it.
  o->text = EngineHooks().keepStatementText ? c.display : std::string();
  o->depth = cs.depth;
  // The index is the position this op takes in Statements(), read before the push below.
  o->index = c.p.StatementCount();
  o->target = target;
  o->targetIndex = targetIndex;
  // Pre-steps that CompileArguments queued for expression arguments move onto this op, so the next
  // statement starts with none.
  for (auto &pre : c.p.PendingPre()) o->pre.push_back(std::move(pre));
  c.p.PendingPre().clear();
  TagOper *bodyOf = cs.pendingBodyOf;
  // The opener is the control statement this op belongs to: the pending if, else or while when
  // this op is its one-statement body, otherwise the opener of the innermost open brace.
  o->opener =
      bodyOf && kind != '{' ? bodyOf : (cs.braces.empty() ? nullptr : cs.braces.back().opener);

  // A finished if chain ends here unless this statement continues it.
  if (!cs.ifs.empty() && cs.ifs.back().awaiting && !ContinuesChain(cs, o)) {
    CompleteChain(cs.ifs.back(), o);
    cs.ifs.pop_back();
  }
  TagOper *prev = c.Prev();
  // The previous op falls through to this one unless its successor has already been fixed, as for
  // bodies and members of a closed chain.
  if (prev && !prev->succFixed) prev->successor = o;
  // Ops waiting for whatever comes next, such as a while or switch whose body has just ended, take
  // this op as their exit.
  for (TagOper *a : cs.pendingAfter) {
    a->successor = o;
    a->succFixed = true;
  }
  cs.pendingAfter.clear();
  c.p.Statements().push_back(std::move(op));
  // Only ops without pre-steps get a fast code, because the code replaces the general path that
  // runs the pre-steps.
  if (o->pre.empty()) {
    if (kind == '{' || kind == 'c' || kind == 'd' || kind == 'e')
      o->fast = kFastOpen;
    else if (kind == '}')
      o->fast = kFastClose;
    else if (kind == '=' && dynamic_cast<TagCalculate *>(o))
      o->fast = kFastCalc;
    else if (kind == '=' && dynamic_cast<TagExpre *>(o))
      o->fast = kFastExpre;
    else if (kind == 'w' && dynamic_cast<TagForWhile *>(o))
      o->fast = kFastLoop;
    else if (kind == 'i' && dynamic_cast<TagIf *>(o))
      o->fast = kFastIf;
    else if (kind == 's' && !o->target && dynamic_cast<TagSwitch *>(o))
      o->fast = kFastSwitch;
    else if (kind == 'R' && dynamic_cast<TagCall *>(o))
      o->fast = kFastCall;
  }

  // This op follows an if, else if, else or while, so it becomes that statement's jump target: the
  // then branch, the head's else branch or the loop body.
  if (bodyOf) {
    cs.pendingBodyOf = nullptr;
    if (bodyOf->kind == 'i' || bodyOf->kind == 'E')
      static_cast<TagIf *>(bodyOf)->thenTarget = o;
    else if (bodyOf->kind == 'e' && !cs.ifs.empty())
      cs.ifs.back().head->elseTarget = o;
    else if (bodyOf->kind == 'w')
      static_cast<TagWhile *>(bodyOf)->body = o;
    // A body without braces is a block of its own, with match pointing at itself. For a while, it
    // loops back to the while, the while is queued to exit to the next statement, and the loop is
    // popped because no '}' will pop it. For an if chain, the body is registered and the chain
    // starts waiting for its end.
    if (kind != '{' && kind != '}') {
      o->oneBody = true;
      o->match = o;
      if (bodyOf->kind == 'w') {
        o->successor = bodyOf;
        o->succFixed = true;
        cs.pendingAfter.push_back(bodyOf);
        if (!cs.loops.empty()) cs.loops.pop_back();
      } else if (!cs.ifs.empty()) {
        cs.ifs.back().bodies.push_back(o);
        cs.ifs.back().awaiting = true;
      }
    }
  }
  // These kinds need a body next, which the following Append consumes through pendingBodyOf.
  if (kind == 'i' || kind == 'E' || kind == 'e' || kind == 'w') cs.pendingBodyOf = o;
  // Consecutive case ops accumulate; the first statement of any other kind clears them, so
  // CompileBrace copies them before it appends its '{'.
  if (kind != 'c') cs.pendingCases.clear();
  return o;
}

// Compiles builtin arguments into value references (expression arguments get a temporary that
// a pre-operation computes).
int CompileArguments(Ctx &c, const std::vector<std::string> &args, std::vector<TagVar *> &refs) {
  refs.clear();
  for (const std::string &a : args) {
    TagSimpleExpr se;
    bool ok = CompileSimple(a, se);
    // An argument counts as an expression when it has an operator, or when the simple parser gave
    // up because there were too many operators.
    bool isExpr = se.hasOp || (!ok && se.error == kErrManyOps);
    if (isExpr) {
      // Each expression argument gets a fresh temporary; a pre-step computes it, and the argument
      // reference points at that temporary.
      TagVar *tmp = c.p.NewTemporary();
      std::string err, warn;
      auto e = std::make_unique<TagExpre>();
      CompileExpression(a, &c.p, tmp->Name(), nullptr, e->steps, err, warn);
      if (!warn.empty()) c.Warn(warn.c_str(), c.stmt);
      if (!err.empty()) {
        // On failure the pre-steps already queued for earlier arguments are dropped, so they
        // cannot attach to the next statement.
        c.p.PendingPre().clear();
        return c.ErrStmt(err.c_str());
      }
      e->kind = '=';
      e->fast = kFastExpre;  // the run loops run it as a step list, without a virtual call
      e->prog = &c.p;
      e->result = tmp;
      c.p.PendingPre().push_back(std::move(e));
      refs.push_back(tmp);
      continue;
    }
    if (!ok || !se.left.Present()) {
      c.p.PendingPre().clear();
      return c.ErrStmt("语法错误");
    }
    TagVar *v = ResolveOperand(&c.p, se.left);
    if (!v) {
      c.p.PendingPre().clear();
      if (se.left.kind == TagOperand::NAME)
        return c.Err("表达式中的变量没有预先赋值", se.left.text);
      return c.ErrStmt("语法错误");
    }
    refs.push_back(v);
  }
  return 0;
}

// A switch or case value: one literal or name.
TagVar *SwitchValue(Ctx &c, const std::string &text) {
  // Logs and returns nullptr on any failure. An operator is refused, and a name must already have
  // a value.
  TagSimpleExpr se;
  if (!CompileSimple(text, se)) {
    c.ErrStmt(se.error);
    return nullptr;
  }
  if (se.hasOp || !se.left.Present()) {
    c.ErrStmt("语法错误");
    return nullptr;
  }
  TagVar *v = ResolveOperand(&c.p, se.left);
  if (!v) {
    if (se.left.kind == TagOperand::NAME)
      c.Err("表达式中的变量没有预先赋值", se.left.text);
    else
      c.ErrStmt("语法错误");
  }
  return v;
}

// name = expression with at most one operator, or an increment: for the parts of for(;;).
std::unique_ptr<TagCalculate> CompileShortAssignment(Ctx &c, std::string_view text,
                                                     const char **err);

// Target of an assignment ("name" or "name[sub]"): 0, -1 after an error, 1 when the text makes
// no assignment at all.
int AssignTarget(Ctx &c, std::string_view left, TagVar *&target, TagVar *&index) {
  target = nullptr;
  index = nullptr;
  std::string_view name = left;
  std::string_view sub;
  bool hasSub = false;
  size_t lb = left.find('[');
  // A left side that begins with a quote is a string, not a subscripted name.
  if (lb != std::string_view::npos && !left.empty() && left[0] != '"') {
    name = Trim(left.substr(0, lb));
    std::string_view rest = left.substr(lb + 1);
    size_t rb = rest.rfind(']');
    // A subscript holding an operator or a sign makes no assignment.
    std::string_view inner = rb == std::string_view::npos ? rest : rest.substr(0, rb);
    bool q = false;
    // An operator, sign, bracket or comma in the subscript outside quotes means the text is no
    // assignment, e.g. "a[i+1] = 2" makes this return 1.
    for (char ch : inner) {
      if (ch == '"') q = !q;
      if (!q && std::strchr("+-*/%<>=!&|^~(),", ch)) return 1;
    }
    // The ']' must exist and end the left side, so "a[1]x" is an error.
    if (rb == std::string_view::npos || !Trim(rest.substr(rb + 1)).empty()) {
      c.ErrStmt("下标[]语法错误:");
      return -1;
    }
    sub = Trim(inner);
    hasSub = true;
  }
  if (name.empty() || IsDigit(name[0]) || name[0] == '"' || !IsValidName(name)) {
    c.ErrStmt("常量不可以赋值或者是非法的变量名");
    return -1;
  }
  std::string n(name);
  target = c.p.FindValue(n);
  if (target && target->IsConst()) {
    c.ErrStmt("常量不可以赋值");
    return -1;
  }
  if (hasSub) {
    TagOperand o;
    // The subscript may be a quoted string, a run of digits and dots (any '.' makes it a float,
    // e.g. "1.5"), or a name that already has a value; anything else is an error.
    if (sub.size() >= 2 && sub.front() == '"' && sub.back() == '"') {
      o.kind = TagOperand::STR;
      o.text = UnescapeLiteral(sub.substr(1, sub.size() - 2));
    } else if (!sub.empty() && (IsDigit(sub[0]) || sub[0] == '.')) {
      bool dot = false;
      for (char ch : sub) {
        if (ch == '.')
          dot = true;
        else if (!IsDigit(ch)) {
          c.ErrStmt("语法错误:");
          return -1;
        }
      }
      o.kind = dot ? TagOperand::FLOAT : TagOperand::INT;
      o.text = std::string(sub);
    } else if (IsValidName(sub)) {
      o.kind = TagOperand::NAME;
      o.text = std::string(sub);
    } else {
      c.ErrStmt("语法错误:");
      return -1;
    }
    index = ResolveOperand(&c.p, o);
    if (!index) {
      c.ErrStmt("表达式中的变量没有预先赋值:");
      return -1;
    }
  }
  // An unknown name is created as integer 0 only after every check has passed, so a statement that
  // fails here leaves no new variable behind.
  if (!target) {
    target = c.p.NewValue(n);
    target->InitInt(n, 0, false);
  }
  return 0;
}

int CompileCall(Ctx &c, std::string_view text, TagVar *target, TagVar *index, bool *handled);

// Form 3: assignment. Returns 1 when the line is no assignment.
int CompileAssignment(Ctx &c) {
  std::string_view s = c.stmt;
  // The first '=' outside strings, not part of ==, !=, <=, >=.
  size_t eq = std::string_view::npos;
  bool q = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '"' && (i == 0 || s[i - 1] != '\\')) q = !q;
    if (q) continue;
    // A '(' before any '=' means a call or a control statement such as if (a == b), not an
    // assignment.
    if (ch == '(') return 1;
    if (ch == '=') {
      eq = i;
      break;
    }
  }
  if (eq == std::string_view::npos) return 1;
  // A '=' that forms '==', '!=', '<=' or '>=' is a comparison, not an assignment.
  if (eq + 1 < s.size() && s[eq + 1] == '=') return 1;
  if (eq > 0 && std::strchr("!<>", s[eq - 1])) return 1;
  std::string_view left = Trim(s.substr(0, eq));
  {
    // A left side that starts with a quote goes on to AssignTarget, which rejects it; a quote
    // elsewhere, ahead of any '[', means the line is no assignment.
    size_t quote = left.find('"'), bracket = left.find('[');
    if (quote != std::string_view::npos && left[0] != '"' &&
        (bracket == std::string_view::npos || quote < bracket))
      return 1;
  }
  TagVar *target = nullptr, *index = nullptr;
  int r = AssignTarget(c, left, target, index);
  if (r != 0) return r;
  std::string_view rhs = Trim(s.substr(eq + 1));

  // A call: x = Builtin(...), x = func(...), x = DllFunc(...).
  bool handled = false;
  // The right side is tried as a call first, and the call op then writes the target itself.
  int cr = CompileCall(c, rhs, target, index, &handled);
  if (handled) return cr;

  // With at most one operator the statement becomes a single TagCalculate. A missing right operand
  // is allowed only for OP_SUB, OP_NOT and OP_BNOT.
  TagSimpleExpr se;
  bool ok = CompileSimple(rhs, se);
  if (ok) {
    if (!se.left.Present()) return c.ErrStmt("表达式为空");
    bool unary = se.op == OP_SUB || se.op == OP_NOT || se.op == OP_BNOT;
    if (se.hasOp && !se.right.Present() && !unary) return c.ErrStmt("语法错");
    TagVar *l = ResolveOperand(&c.p, se.left);
    TagVar *rv = se.right.Present() ? ResolveOperand(&c.p, se.right) : nullptr;
    const TagOperand *bad = !l ? &se.left : (se.right.Present() && !rv ? &se.right : nullptr);
    if (bad) {
      if (bad->kind == TagOperand::NAME) c.Err("表达式中的变量没有预先赋值", bad->text);
      return c.ErrStmt("语法错");
    }
    auto calc = std::make_unique<TagCalculate>();
    // A lone operand compiles to a plain copy.
    calc->op = se.hasOp ? se.op : char(OP_COPY);
    calc->left = l;
    calc->right = rv;
    calc->dst = target;
    calc->dstIndex = index;
    Append(c, std::move(calc), '=', -1);
    return 0;
  }
  // Any parse failure other than too many operators is a syntax error; longer expressions continue
  // below.
  if (se.error != kErrManyOps) return c.ErrStmt("语法错");

  // Longer expressions must end with ';'.
  bool inStr = false;
  // Braces outside strings are refused, and the same scan finds a string that is never closed.
  for (size_t i = 0; i < rhs.size(); ++i) {
    char ch = rhs[i];
    if (inStr) {
      if (ch == '\\' && i + 1 < rhs.size())
        ++i;
      else if (ch == '"')
        inStr = false;
      continue;
    }
    if (ch == '"')
      inStr = true;
    else if (ch == '{' || ch == '}')
      return c.ErrStmt("语法错误: '{'或'}'必需单独一行");
  }
  if (inStr) return c.ErrStmt("语法错误: 字符串没有结束");
  if (rhs.empty() || rhs == ";") return c.ErrStmt("表达式为空");
  // For example, "x = a + b * c;" passes, while the same text without the ';' is an error.
  if (rhs.back() != ';') return c.ErrStmt("缺少结束的分号");

  std::vector<std::string> parts;
  // When SplitAdditionChain splits the right side into parts, one TagMulPlus takes every part as
  // an operand, e.g. four for "s = a + b + c + d;"; more than kMaxArgs parts is an error.
  if (SplitAdditionChain(rhs, parts)) {
    if (parts.size() > size_t(kMaxArgs)) return c.ErrStmt("语法错误");
    auto mp = std::make_unique<TagMulPlus>();
    for (auto &part : parts) {
      TagSimpleExpr pe;
      // The result is not checked, because an operand that fails to resolve is caught by the
      // nullptr test below.
      CompileSimple(part, pe);
      TagVar *v = ResolveOperand(&c.p, pe.left);
      if (!v) {
        if (pe.left.kind == TagOperand::NAME)
          return c.Err(std::string("表达式中的变量没有预先赋值:") + pe.left.text, c.stmt);
        return c.ErrStmt("语法错误");
      }
      mp->operands.push_back(v);
    }
    mp->dst = target;
    mp->dstIndex = index;
    Append(c, std::move(mp), '=', -1);
    return 0;
  }
  auto e = std::make_unique<TagExpre>();
  std::string err, warn;
  // Other expressions compile to a step list that writes target, or target[index] when a subscript
  // was given.
  CompileExpression(rhs, &c.p, target->Name(), index, e->steps, err, warn);
  if (!warn.empty()) c.Warn(warn.c_str(), c.stmt);
  if (!err.empty()) return c.ErrStmt(err.c_str());
  // The final step must write this very target (a subscripted element or a scoped name).
  e->steps.back().dst = target;
  e->result = target;
  Append(c, std::move(e), '=', -1);
  return 0;
}

// The step of name++ / name-- (op '+' or '-'); a name not seen before starts as the integer 0.
// nullptr when the name is a constant.
std::unique_ptr<TagCalculate> MakeIncrement(Ctx &c, const std::string &n, char op) {
  TagVar *v = c.p.FindValue(n);
  if (v && v->IsConst()) return nullptr;
  if (!v) {
    v = c.p.NewValue(n);
    v->InitInt(n, 0, false);
  }
  auto calc = std::make_unique<TagCalculate>();
  calc->op = op == '+' ? OP_ADD : OP_SUB;
  calc->left = v;
  // The step computes name = name + 1 or name = name - 1 from an integer literal.
  calc->right = c.p.Literal(VT_INT, "1");
  calc->dst = v;
  return calc;
}

// Form 1: increment. Returns 1 when the line is no increment.
int CompileIncrement(Ctx &c) {
  std::string_view s = Trim(c.stmt);
  // One trailing ';' or ')' is ignored, so "i++;" and "i++)" both work.
  if (!s.empty() && (s.back() == ';' || s.back() == ')')) s = Trim(s.substr(0, s.size() - 1));
  std::string_view name;
  char op = 0;
  // The prefix test comes first: "++i++" takes "i++" as the name, which the character check then
  // passes over.
  if (s.size() >= 2 && (s.substr(0, 2) == "++" || s.substr(0, 2) == "--")) {
    op = s[0];
    name = Trim(s.substr(2));
  } else if (s.size() >= 2 && (s.substr(s.size() - 2) == "++" || s.substr(s.size() - 2) == "--")) {
    op = s[s.size() - 1];
    name = Trim(s.substr(0, s.size() - 2));
  } else {
    return 1;
  }
  // A name with operators or brackets means the line is some other form, e.g. "a = b++" gives the
  // name "a = b" and returns 1 so the assignment forms are tried.
  if (name.find_first_of("()=;[]\"+-*/<>&|%^~,!") != std::string_view::npos) return 1;
  if (!IsValidName(name)) return c.ErrStmt("自加或自减的变量名不合法");
  auto calc = MakeIncrement(c, std::string(name), op);
  if (!calc) return c.ErrStmt("常量不可以赋值");
  Append(c, std::move(calc), '=', -1);
  return 0;
}

// Compiles the init and step parts of for(;;): an increment, or name = an expression with at most
// one operator. The message starts as the generic syntax error and becomes kErrManyOps when the
// right side had too many operators.
std::unique_ptr<TagCalculate> CompileShortAssignment(Ctx &c, std::string_view text,
                                                     const char **err) {
  *err = "语法错误";
  std::string_view s = Trim(text);
  // Increment forms.
  std::string_view t = s;
  if (t.size() >= 2 && (t.substr(0, 2) == "++" || t.substr(0, 2) == "--" ||
                        t.substr(t.size() - 2) == "++" || t.substr(t.size() - 2) == "--")) {
    bool pre = t.substr(0, 2) == "++" || t.substr(0, 2) == "--";
    char op = pre ? t[0] : t[t.size() - 1];
    std::string n(Trim(pre ? t.substr(2) : t.substr(0, t.size() - 2)));
    if (!IsValidName(n)) return nullptr;
    return MakeIncrement(c, n, op);
  }
  size_t eq = s.find('=');
  // The first '=' must have text before it and must not form '==', '!=', '<=' or '>='; the eq == 0
  // test also keeps s[eq - 1] in range.
  if (eq == std::string_view::npos || eq == 0 || (eq + 1 < s.size() && s[eq + 1] == '=') ||
      std::strchr("!<>", s[eq - 1]))
    return nullptr;
  std::string n(Trim(s.substr(0, eq)));
  if (!IsValidName(n)) return nullptr;
  TagSimpleExpr se;
  if (!CompileSimple(Trim(s.substr(eq + 1)), se)) {
    if (se.error == kErrManyOps) *err = kErrManyOps;
    return nullptr;
  }
  if (!se.left.Present()) return nullptr;
  TagVar *v = c.p.FindValue(n);
  if (v && v->IsConst()) return nullptr;
  if (!v) {
    v = c.p.NewValue(n);
    v->InitInt(n, 0, false);
  }
  TagVar *l = ResolveOperand(&c.p, se.left);
  TagVar *r = se.right.Present() ? ResolveOperand(&c.p, se.right) : nullptr;
  if (!l || (se.right.Present() && !r)) return nullptr;
  auto calc = std::make_unique<TagCalculate>();
  calc->op = se.hasOp ? se.op : char(OP_COPY);
  calc->left = l;
  calc->right = r;
  calc->dst = v;
  return calc;
}

// Form 2: const name = literal-or-constant.
int CompileConst(Ctx &c, std::string_view rest) {
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return c.ErrStmt("语法错误");
  std::string name(Trim(rest.substr(0, eq)));
  if (!IsValidName(name)) return c.ErrStmt("常量不可以赋值或者是非法的变量名");
  TagSimpleExpr se;
  bool ok = CompileSimple(Trim(rest.substr(eq + 1)), se);
  // Any operator gives the const-with-operation error; every other parse failure is a syntax
  // error.
  if (!ok || se.hasOp) {
    if (se.hasOp || (se.error == kErrManyOps)) return c.ErrStmt("常量定义错误，不能运算");
    return c.ErrStmt("语法错误");
  }
  if (!se.left.Present()) return c.ErrStmt("语法错误");
  TagVar *src = ResolveOperand(&c.p, se.left);
  if (!src) {
    if (se.left.kind == TagOperand::NAME) return c.ErrStmt("常量定义错误，=号右边必须为常量");
    return c.ErrStmt("语法错误");
  }
  // The right side must be a literal or an existing constant, e.g. "const B = A" needs A to be
  // const.
  if (se.left.kind == TagOperand::NAME && !src->IsConst())
    return c.ErrStmt("常量定义错误，=号右边必须为常量");
  TagVar *existing = c.p.FindValue(name);
  // Redefining a constant with the same type and value is only a warning; any other existing name
  // is an error.
  if (existing) {
    if (existing->Type() == src->Type() && existing->Equals(*src) && existing->IsConst()) {
      c.Warn("常量重复定义", c.stmt);
      return 0;
    }
    return c.ErrStmt("常量重复定义");
  }
  TagVar *v = c.p.NewValue(name);
  v->CopyFrom(*src);
  // A constant creates no operation; it is a named value set once here.
  v->SetConst(true);
  return 0;
}

int FinishBuiltin(Ctx &c, const TagKeywordRow &row, std::vector<TagVar *> &refs, TagVar *target,
                  TagVar *index) {
  // Each keyword row needs a registered factory; a row without one is known to the keyword table
  // but has no implementation.
  const TagBuiltinFactory *f = FindBuiltinFactory(row.index);
  if (!f) {
    c.p.PendingPre().clear();
    return c.Err(std::string("系统函数尚未实现: ") + std::string(row.Name()), c.stmt);
  }
  TagBuiltinContext ctx;
  ctx.prog = &c.p;
  ctx.root = c.p.Root();
  ctx.row = row.index;
  ctx.args = refs;
  ctx.srcLine = c.line;
  ctx.statement = c.stmt;
  std::unique_ptr<TagOper> op = (*f)(ctx);
  // A factory rejects its arguments by returning nullptr, optionally with a message in ctx.error.
  if (!op) {
    c.p.PendingPre().clear();
    return c.Err(ctx.error.empty() ? std::string("语法错误") : ctx.error, c.stmt);
  }
  // A value-returning row ('v') with no assignment target stores its result into _retVal.
  if (!target && row.kind == 'v') target = &c.p.RetVal();
  Append(c, std::move(op), row.kind, row.index, target, index);
  return 0;
}

// A builtin, script-function or DLL call, with an optional assignment target.
int CompileCall(Ctx &c, std::string_view text, TagVar *target, TagVar *index, bool *handled) {
  *handled = false;
  int off = 0;
  const TagKeywordRow *row = RecognizeKeyword(text, &off);
  if (row) {
    // Returning 0 with handled still false lets the caller try the line as something else.
    if (row->argCount < 0 || row->index < KW_CLOSE || row->index == KW_RETURN ||
        row->index == KW_FOR || row->index == KW_FUNCTION || row->index == KW_INCLUDE ||
        row->index == KW_CONST)
      return 0;  // control words are no calls
    *handled = true;
    std::vector<std::string> args;
    if (const char *e = SplitArgs(text.substr(size_t(off)), ',', args)) return c.ErrStmt(e);
    if (args.size() > size_t(kMaxArgs)) return c.ErrStmt("语法错误: 太多的参数");
    // Builtin argument counts must match exactly.
    if (int(args.size()) > row->argCount) return c.ErrStmt("操作参数太多");
    if (int(args.size()) < row->argCount) return c.ErrStmt("操作参数不够");
    if (row->index == KW_CLOSE)
      c.Warn("最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数", "");
    if (row->index == KW_IS_SYS_QUIT)
      c.Warn("最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数", "");
    std::vector<TagVar *> refs;
    if (CompileArguments(c, args, refs) < 0) return -1;
    return FinishBuiltin(c, *row, refs, target, index);
  }
  // name(...) that is no keyword.
  size_t lp = text.find('(');
  // Without a '(' there is no call here, and handled stays false.
  if (lp == std::string_view::npos) return 0;
  std::string name(Trim(text.substr(0, lp)));
  if (!IsValidName(name)) return 0;
  *handled = true;
  std::vector<std::string> args;
  if (const char *e = SplitArgs(text.substr(lp + 1), ',', args)) return c.ErrStmt(e);
  TagVar *fv = c.p.FindValue(name);
  // Any value with this name is called, but only a function value has its parameter count checked
  // here.
  if (fv) {
    if (args.size() > size_t(kMaxArgs)) return c.ErrStmt("参数不可以为空");
    if (fv->Type() == VT_FUNC && fv->Function()) {
      int pc = fv->Function()->ParamCount();
      // A call with the wrong count is still a call: the function is not also "never called".
      if (int(args.size()) != pc) RecordReference(&c.p, fv);
      if (int(args.size()) > pc) return c.ErrStmt("操作参数太多");
      if (int(args.size()) < pc) return c.ErrStmt("操作参数不够");
    }
    std::vector<TagVar *> refs;
    if (CompileArguments(c, args, refs) < 0) return -1;
    RecordReference(&c.p, fv);
    auto call = std::make_unique<TagCall>();
    call->func = fv;
    call->caller = &c.p;
    call->args = refs;
    Append(c, std::move(call), 'R', -1, target, index);
    return 0;
  }
  // Each registered DLL function maps to the exact argument count a call must supply.
  auto &dll = c.p.DllFunctions();
  auto it = dll.find(name);
  if (it != dll.end()) {
    if (args.size() > size_t(kMaxArgs)) return c.ErrStmt("语法错误: 太多的参数");
    if (int(args.size()) > it->second) return c.ErrStmt("操作参数太多");
    if (int(args.size()) < it->second) return c.ErrStmt("操作参数不够");
    std::vector<TagVar *> refs;
    if (CompileArguments(c, args, refs) < 0) return -1;
    TagBuiltinContext ctx;
    ctx.prog = &c.p;
    ctx.root = c.p.Root();
    ctx.args = refs;
    ctx.srcLine = c.line;
    ctx.statement = c.stmt;
    bool available = false;
    auto op = MakeDllCall(ctx, name, &available);
    if (!op) {
      c.p.PendingPre().clear();
      return c.Err(ctx.error.empty() ? std::string("不可辨识的关键字") : ctx.error, c.stmt);
    }
    Append(c, std::move(op), 'g', -1, target, index);
    return 0;
  }
  return c.ErrStmt("不可辨识的关键字");
}

// Defines a function in the main program. The name is checked against existing functions and
// builtins, the parameter list is split on commas, and the new program is pushed onto the
// open-functions list, so that CompileLine sends the following lines into it.
int CompileFunction(Ctx &c, std::string_view rest) {
  TagTelBasic &m = *c.p.Main();
  size_t lp = rest.find('(');
  if (lp == std::string_view::npos) return c.ErrStmt("函数定义错误: 语法错");
  std::string name(Trim(rest.substr(0, lp)));
  if (!IsValidName(name)) return c.ErrStmt("函数定义错误: 语法错");
  if (m.FindFunction(name)) return c.ErrStmt("函数定义错误: 重复定义");
  if (FindBuiltin(name + "(")) return c.ErrStmt("函数定义错误: 和系统函数重名");
  std::string_view plist = rest.substr(lp + 1);
  // The last ')' ends the parameter list; without one, the rest is taken whole.
  size_t rp = plist.rfind(')');
  if (rp != std::string_view::npos) plist = plist.substr(0, rp);
  std::vector<std::string> params;
  if (!Trim(plist).empty()) {
    size_t start = 0;
    for (;;) {
      size_t comma = plist.find(',', start);
      std::string_view p = Trim(plist.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // Empty parameters are refused, as in "f(a,,b)".
      if (p.empty()) return c.ErrStmt("参数不可以为空");
      params.emplace_back(p);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (params.size() > size_t(kMaxArgs)) return c.ErrStmt("参数不可以为空");
  for (auto &p : params)
    if (!IsValidName(p)) return c.ErrStmt("函数定义错误: 参数名不合法");
  // Checked before the function is registered, but the function is still added when the name is
  // taken: its body then compiles into it instead of the main program, and only the function value
  // is withheld.
  bool nameTaken = m.FindValue(name) != nullptr;
  auto f = std::make_unique<TagTelBasic>(m.GetScriptPath(), name, &m);
  f->SetDefinitionText(c.stmt, c.line);
  for (auto &p : params) f->AddParam(p);
  TagTelBasic *fp = f.get();
  m.AddFunction(std::move(f));
  m.CompileStateOf()->functions.emplace_back(c.line, fp);
  if (nameTaken) return c.ErrStmt("函数定义错误: 函数名已经被定义为变量或常量");
  m.NewValue(name)->InitFunction(name, fp, true);
  return 0;
}

// Only the main program may include. The file name is the text between the first '"' or '<' and
// the next '"' or '>'; the script path is restored afterwards so later diagnostics name this file
// again.
int CompileInclude(Ctx &c, std::string_view rest) {
  if (c.p.Main() != &c.p) return c.ErrStmt("在函数里不可以使用包含文件语句");
  size_t a = rest.find_first_of("\"<");
  if (a == std::string_view::npos) return c.ErrStmt("语法错：得不到有效的文件名");
  size_t b = rest.find_first_of("\">", a + 1);
  if (b == std::string_view::npos) return c.ErrStmt("语法错：得不到有效的文件名");
  std::string file(rest.substr(a + 1, b - a - 1));
  TagTelBasic &m = *c.p.Main();
  std::string saved = m.GetScriptPath();
  CompileFile(m, c.line, file);  // counts its own errors
  m.SetScriptPath(saved);
  return 0;
}

int CompileBrace(Ctx &c, bool open, std::string_view after) {
  TagCompileState &cs = c.cs;
  bool extra = !Trim(after).empty();
  if (open) {
    TagOper *prev = c.Prev();
    // A '{' that is the first statement of a function opens its body; any other '{' must follow a
    // control statement.
    bool fnBody = c.p.Main() != &c.p && !prev;
    if (!fnBody && (!prev || !std::strchr("iEewscd", prev->kind)))
      return c.ErrStmt("'{'前面一行必须有相应的流程控制语句");
    TagBraceEntry be;
    be.functionBody = fnBody;
    TagSwitch *sw = cs.switches.empty() ? nullptr : cs.switches.back();
    // A second default in one switch is refused.
    if (prev && prev->kind == 'd') {
      if (sw && sw->defaultTarget) return c.ErrStmt("在一个switch块里不允许有多个default语句");
    }
    // Copied before Append, which clears pendingCases for every kind but 'c'.
    std::vector<TagNull *> cases = cs.pendingCases;
    auto op = std::make_unique<TagNull>();
    TagOper *o = Append(c, std::move(op), '{', KW_LBRACE);
    // Every case value waiting here maps to this block, added last-first: "case(1)" then "case(2)"
    // add 2 and then 1.
    if (prev && prev->kind == 'c' && sw) {
      for (auto it = cases.rbegin(); it != cases.rend(); ++it)
        sw->cases.emplace_back((*it)->caseValue, o);
      be.opener = sw;
    } else if (prev && prev->kind == 'd' && sw) {
      sw->defaultTarget = o;
      be.opener = sw;
    } else if (prev && prev->kind == 's') {
      be.opener = prev;
      be.switchBlock = true;
    } else if (!fnBody) {
      be.opener = prev;
    }
    o->opener = be.opener;
    be.open = o;
    cs.braces.push_back(be);
    cs.depth++;
    if (extra) c.Err("语法错误: '{'必需单独一行", c.stmt);  // written, not counted
    return 0;
  }
  if (cs.braces.empty()) return c.ErrStmt("找不到匹配的'{'语句");
  TagBraceEntry be = cs.braces.back();
  cs.braces.pop_back();
  cs.depth--;
  auto op = std::make_unique<TagEnd>();
  TagOper *o = Append(c, std::move(op), '}', KW_RBRACE);
  o->opener = be.opener;
  o->match = be.open;
  // The two braces point at each other, and the '}' carries the same opener as its '{'.
  be.open->match = o;
  int rc = 0;
  // Closing a function body ends the function; closing a loop or switch block queues it to exit to
  // the next statement; closing an if, else if or else body sets the chain waiting for a possible
  // else.
  if (be.functionBody) {
    TagTelBasic &m = *c.p.Main();
    auto &fs = m.CompileStateOf()->functions;
    if (fs.empty() || fs.back().second != &c.p)
      rc = c.ErrStmt("找不到匹配的function语句");
    else
      TagCompiler::EndFunction(c.p);
  } else if (be.opener && be.opener->kind == 'w') {
    if (cs.loops.empty())
      rc = c.ErrStmt("找不到匹配的while语句");
    else {
      cs.pendingAfter.push_back(cs.loops.back());
      cs.loops.pop_back();
    }
  } else if (be.switchBlock) {
    if (cs.switches.empty())
      rc = c.ErrStmt("找不到匹配的switch语句");
    else {
      cs.pendingAfter.push_back(cs.switches.back());
      cs.switches.pop_back();
    }
  } else if (be.opener &&
             (be.opener->kind == 'i' || be.opener->kind == 'E' || be.opener->kind == 'e')) {
    if (cs.ifs.empty())
      rc = c.ErrStmt("找不到匹配的if语句");
    else
      cs.ifs.back().awaiting = true;
  }
  if (extra) c.Err("语法错误: '}'必需单独一行", c.stmt);
  return rc;
}

// The condition of an if, else if, while or for statement; nullptr after logging why. The
// value lands in the program's _tempVal, which the statement then tests.
std::unique_ptr<TagExpre> CompileCondition(Ctx &c, std::string_view text) {
  std::string err, warn;
  auto cond = MakeExpre(text, &c.p, "_tempVal", err, warn);
  if (!warn.empty()) c.Warn(warn.c_str(), c.stmt);
  if (!cond) c.ErrStmt(err.c_str());
  return cond;
}

// An else or else if may join only the innermost chain, at the current depth, while that chain has
// no else yet.
bool OpenIfAtThisDepth(const TagCompileState &cs) {
  return !cs.ifs.empty() && cs.ifs.back().depth == cs.depth && !cs.ifs.back().hasElse;
}

int CompileElse(Ctx &c, std::string_view rest) {
  TagCompileState &cs = c.cs;
  if (!Trim(rest).empty()) return c.ErrStmt("不可辨识的关键字");
  if (!OpenIfAtThisDepth(cs)) return c.ErrStmt("找不到匹配的if语句");
  TagIfChain &ch = cs.ifs.back();
  // Cleared before Append: hasElse is already set, so ContinuesChain would no longer count the
  // else and Append would close the chain.
  ch.awaiting = false;
  ch.hasElse = true;
  TagOper *o = Append(c, std::make_unique<TagNull>(), 'e', KW_ELSE);
  // As a chain member, the else op takes the chain's exit as its successor when the chain
  // completes.
  cs.ifs.back().members.push_back(o);
  return 0;
}

int CompileBreakContinue(Ctx &c, const TagKeywordRow &row) {
  const bool isBreak = row.index == KW_BREAK;
  if (c.cs.loops.empty())
    return c.ErrStmt(isBreak ? "找不到匹配的while语句" : "找不到匹配的while语句或for语句");
  std::unique_ptr<TagOper> op;
  if (isBreak)
    op = std::make_unique<TagBreak>();
  else
    op = std::make_unique<TagContinue>();
  // Break and continue both reach the innermost open loop through match; outside any loop they are
  // errors.
  TagOper *loop = c.cs.loops.back();
  TagOper *o = Append(c, std::move(op), row.kind, row.index);
  o->match = loop;
  return 0;
}

// if (...) opens a chain; else if (...) joins the chain open at this depth.
int CompileIf(Ctx &c, int id, const std::string &condText) {
  TagCompileState &cs = c.cs;
  if (id == KW_ELSE_IF && !OpenIfAtThisDepth(cs)) return c.ErrStmt("找不到匹配的if语句");
  auto cond = CompileCondition(c, condText);
  if (!cond) return -1;
  auto op = std::make_unique<TagIf>();
  op->test = &c.p.TempVal();
  op->cond = std::move(cond);
  TagIf *o = op.get();
  if (id == KW_ELSE_IF) {
    TagIfChain &ch = cs.ifs.back();
    // The chain starts waiting again only after this branch's body is done.
    ch.awaiting = false;
    // Each else if is listed on the chain's head if and points back to it through parent.
    o->parent = ch.head;
    ch.head->elseIfs.push_back(o);
    Append(c, std::move(op), 'E', id);
    cs.ifs.back().members.push_back(o);
  } else {
    Append(c, std::move(op), 'i', id);
    TagIfChain ch;
    ch.head = o;
    ch.members.push_back(o);
    // The chain records its depth, so only an else or else if at the same depth continues it.
    ch.depth = o->depth;
    cs.ifs.push_back(ch);
  }
  return 0;
}

int AppendLoop(Ctx &c, std::unique_ptr<TagWhile> op, int id) {
  TagWhile *o = op.get();
  Append(c, std::move(op), 'w', id);
  // The loop stays open until its body ends, when either a one-statement body or its '}' pops it.
  c.cs.loops.push_back(o);
  return 0;
}

int CompileWhile(Ctx &c, const std::string &condText) {
  auto cond = CompileCondition(c, condText);
  if (!cond) return -1;
  auto op = std::make_unique<TagForWhile>();
  op->test = &c.p.TempVal();
  op->cond = std::move(cond);
  return AppendLoop(c, std::move(op), KW_WHILE);
}

// for (name in collection)
int CompileForIn(Ctx &c, std::string_view a) {
  // Splits on blanks and needs exactly three words, e.g. "i in list"; "i in" or "i of list" is an
  // error.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && IsSpaceOrTab(a[i])) ++i;
    size_t j = i;
    while (j < a.size() && !IsSpaceOrTab(a[j])) ++j;
    if (j > i) words.emplace_back(a.substr(i, j - i));
    i = j;
  }
  if (words.size() != 3 || words[1] != "in" || !IsValidName(words[0]))
    return c.ErrStmt("for语句语法错误");
  TagVar *var = c.p.FindValue(words[0]);
  if (var && var->IsConst()) return c.ErrStmt("常量不可以赋值");
  if (!var) {
    var = c.p.NewValue(words[0]);
    var->InitInt(words[0], 0, false);
  }
  std::vector<TagVar *> refs;
  // The collection is compiled like a builtin argument, so an expression's pre-step attaches to
  // this for op.
  if (CompileArguments(c, {words[2]}, refs) < 0) return -1;
  auto op = std::make_unique<TagForIn>();
  op->var = var;
  op->coll = refs[0];
  return AppendLoop(c, std::move(op), KW_FOR);
}

// for (init; condition; step)
int CompileFor(Ctx &c, const std::vector<std::string> &args) {
  // The init and step parts are compiled before the condition, from args[0], args[2] and then
  // args[1].
  const char *e1 = nullptr, *e2 = nullptr;
  auto init = CompileShortAssignment(c, args[0], &e1);
  if (!init) return c.ErrStmt(e1);
  auto step = CompileShortAssignment(c, args[2], &e2);
  if (!step) return c.ErrStmt(e2);
  auto cond = CompileCondition(c, args[1]);
  if (!cond) return -1;
  auto op = std::make_unique<TagForWhile>();
  op->test = &c.p.TempVal();
  op->cond = std::move(cond);
  // The init and step ops belong to the loop and never pass through Append, so their prog is set
  // here.
  init->prog = step->prog = &c.p;
  op->init = std::move(init);
  op->step = std::move(step);
  return AppendLoop(c, std::move(op), KW_FOR);
}

int CompileSwitch(Ctx &c, const std::string &valueText) {
  TagVar *v = SwitchValue(c, valueText);
  if (!v) return -1;
  auto op = std::make_unique<TagSwitch>();
  op->value = v;
  TagSwitch *o = op.get();
  Append(c, std::move(op), 's', KW_SWITCH);
  // Pushed so that the case, default and braces of this switch can find it.
  c.cs.switches.push_back(o);
  return 0;
}

int CompileCase(Ctx &c, const std::string &valueText) {
  if (c.cs.switches.empty()) return c.ErrStmt("找不到匹配的switch语句");
  TagVar *v = SwitchValue(c, valueText);
  if (!v) return -1;
  auto op = std::make_unique<TagNull>();
  op->caseValue = v;
  TagNull *o = op.get();
  Append(c, std::move(op), 'c', KW_CASE);
  // Waits until the '{' that opens this case's block.
  c.cs.pendingCases.push_back(o);
  return 0;
}

int CompileDefault(Ctx &c) {
  if (c.cs.switches.empty()) return c.ErrStmt("找不到匹配的switch语句");
  Append(c, std::make_unique<TagNull>(), 'd', KW_DEFAULT);
  return 0;
}

int CompileReturn(Ctx &c, const std::vector<std::string> &args) {
  std::vector<TagVar *> refs;
  if (CompileArguments(c, args, refs) < 0) return -1;
  auto op = std::make_unique<TagReturn>();
  op->value = refs[0];
  // The return op records the program it belongs to.
  op->owner = &c.p;
  Append(c, std::move(op), 'r', KW_RETURN);
  return 0;
}

// An engine or family builtin: its arguments, then the class its family registered.
int CompileBuiltinStatement(Ctx &c, const TagKeywordRow &row,
                            const std::vector<std::string> &args) {
  if (row.index == KW_CLOSE)
    c.Warn("最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数", "");
  if (row.index == KW_IS_SYS_QUIT)
    c.Warn("最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数", "");
  std::vector<TagVar *> refs;
  if (CompileArguments(c, args, refs) < 0) return -1;
  return FinishBuiltin(c, row, refs, nullptr, nullptr);
}

// A statement that starts with a keyword: the words without an argument list first, then the
// argument list is split and counted and the statement goes to its own step.
int CompileKeyword(Ctx &c, const TagKeywordRow &row, int off) {
  std::string_view s = c.stmt;
  // Clamped so that an offset past the end gives an empty rest.
  std::string_view rest = s.substr(size_t(off) <= s.size() ? size_t(off) : s.size());
  const int id = row.index;
  switch (id) {
    case KW_LBRACE:
    case KW_RBRACE: {
      // The text after the brace goes to CompileBrace, which reports it when it is not blank.
      size_t pos = s.find(id == KW_LBRACE ? '{' : '}');
      return CompileBrace(c, id == KW_LBRACE, s.substr(pos + 1));
    }
    case KW_FUNCTION: return CompileFunction(c, rest);
    case KW_INCLUDE: return CompileInclude(c, rest);
    case KW_CONST: return CompileConst(c, rest);
    case KW_ELSE: return CompileElse(c, rest);
    case KW_BREAK:
    case KW_CONTINUE: return CompileBreakContinue(c, row);
    default: break;
  }
  // Rows with a negative argCount take no argument list; any of them not handled above is unknown
  // here.
  if (row.argCount < 0) return c.ErrStmt("不可辨识的关键字");

  // Rows up to KW_DEFAULT and for split their arguments on ';', the others on ','; a for header "i
  // = 0; i < 3; i++" gives three parts.
  char sep = (id <= KW_DEFAULT || id == KW_FOR) ? ';' : ',';
  std::vector<std::string> args;
  bool closed = false;
  if (const char *e = SplitArgs(rest, sep, args, &closed)) return c.ErrStmt(e);
  // Accepted as written, but an unclosed condition is usually a typo worth pointing at.
  if (!closed) c.Warn("缺少结束的')'", c.stmt);
  if (args.size() > size_t(kMaxArgs)) return c.ErrStmt("语法错误: 太多的参数");
  // A for with one part is the for-in form and is exempt from the count check.
  const bool forIn = id == KW_FOR && args.size() == 1;
  if (!forIn) {
    if (int(args.size()) > row.argCount) return c.ErrStmt("操作参数太多");
    if (int(args.size()) < row.argCount) return c.ErrStmt("操作参数不够");
  }
  switch (id) {
    case KW_IF:
    case KW_ELSE_IF: return CompileIf(c, id, args[0]);
    case KW_WHILE: return CompileWhile(c, args[0]);
    case KW_FOR: return forIn ? CompileForIn(c, args[0]) : CompileFor(c, args);
    case KW_SWITCH: return CompileSwitch(c, args[0]);
    case KW_CASE: return CompileCase(c, args[0]);
    case KW_DEFAULT: return CompileDefault(c);
    case KW_RETURN: return CompileReturn(c, args);
    default: return CompileBuiltinStatement(c, row, args);
  }
}

}  // namespace

// "if (x) {", "} else {", "while (x) {", "function f(a) {": the brace is one mistake, reported
// once; the statement is then compiled as if each brace stood on its own line, so that the block
// it opens or closes does not give more errors. 1 when the statement is no such line.
static int CompileBraceOnControlLine(TagTelBasic &p, Ctx &c, int line) {
  std::string_view s = c.stmt;
  const bool open = s.size() > 1 && s.back() == '{';
  const bool close = s.size() > 1 && s.front() == '}';
  if (!open && !close) return 1;
  std::string_view core = s;
  if (open) core.remove_suffix(1);
  if (close) core.remove_prefix(1);
  core = Trim(core);
  // A lone brace, or a line holding another brace inside, is left to the normal path.
  if (core.empty() || core.find_first_of("{}") != std::string_view::npos) return 1;
  std::string coreText(core);
  int off = 0;
  const TagKeywordRow *row = RecognizeKeyword(coreText, &off);
  // Only control statements and function definitions get this repair.
  if (!row || !(IsControlKind(row->kind) || row->index == KW_FUNCTION)) return 1;
  c.ErrStmt("语法错误: '{'或'}'必需单独一行");
  // The pieces are compiled in source order, e.g. "} else {" becomes '}', then else, then '{'.
  if (close) TagCompiler::CompileStatement(p, "}", "}", line);
  TagCompiler::CompileStatement(p, coreText, coreText, line);
  if (open) TagCompiler::CompileStatement(p, "{", "{", line);
  // Returns -1 because the one error has already been logged.
  return -1;
}

int TagCompiler::CompileStatement(TagTelBasic &p, std::string_view stmt, std::string_view display,
                                  int line) {
  if (!p.CompileStateOf()) return -1;  // compilation of this program has ended
  Ctx c{p, *p.CompileStateOf(), std::string(Trim(stmt)), std::string(display), line};
  if (c.stmt.empty()) return 0;
  // Any result except 1 means the line was a brace-on-control-line case and is finished.
  if (int r = CompileBraceOnControlLine(p, c, line); r != 1) return r;
  int off = 0;
  const TagKeywordRow *row = RecognizeKeyword(c.stmt, &off);
  bool exempt =
      row && (row->index == KW_FUNCTION || row->index == KW_INCLUDE || row->index == KW_CONST);
  // Block rules are checked only while the program has no errors, so a first mistake does not get
  // every later line flagged by them; function, include and const lines are exempt.
  if (!exempt && c.NoErrors()) {
    // A statement without a keyword is checked as kind '='.
    if (const char *e = CheckBlockRules(c, row ? row->kind : '=')) return c.ErrStmt(e);
  }
  if (row && (row->index == KW_LBRACE || row->index == KW_RBRACE))
    return CompileKeyword(c, *row, off);
  // The increment and assignment forms return 1 to pass a line on to the next form.
  int r = CompileIncrement(c);
  if (r != 1) return r;
  {
    std::string_view s = c.stmt;
    // For example, "const A = 5" reaches CompileConst as "A = 5".
    if (s.size() > 6 && s.substr(0, 5) == "const" && IsSpaceOrTab(s[5]))
      return CompileConst(c, s.substr(6));
  }
  r = CompileAssignment(c);
  if (r != 1) return r;
  if (row) return CompileKeyword(c, *row, off);
  // A line starting with a name followed by '+' or '-', or with '+' or '-', makes nothing.
  {
    std::string_view s = c.stmt;
    // Such lines compile to nothing and log no error, e.g. "x + 1" or "-y".
    if (s[0] == '+' || s[0] == '-') return 0;
    size_t i = 0;
    while (i < s.size() && !IsSpaceOrTab(s[i]) && !std::strchr("+-=()[];\"", s[i])) ++i;
    size_t j = i;
    while (j < s.size() && IsSpaceOrTab(s[j])) ++j;
    if (i > 0 && j < s.size() && (s[j] == '+' || s[j] == '-')) return 0;
  }
  bool handled = false;
  r = CompileCall(c, c.stmt, nullptr, nullptr, &handled);
  if (handled) return r;
  return c.ErrStmt("不可辨识的关键字");
}

// Chains still waiting for their end get nullptr as their exit. The function is then popped off
// the main program's open-functions list, so that CompileLine routes lines back to the enclosing
// program.
void TagCompiler::EndFunction(TagTelBasic &f) {
  TagCompileState *cs = f.CompileStateOf();
  if (cs) {
    for (auto &ch : cs->ifs)
      if (ch.awaiting) CompleteChain(ch, nullptr);
  }
  f.FinishFunctionViews();
  TagTelBasic &m = *f.Main();
  auto &fs = m.CompileStateOf()->functions;
  if (!fs.empty()) fs.pop_back();
}

void TagCompiler::Finish(TagTelBasic &m, int lastLine, double seconds) {
  TagCompileState &cs = *m.CompileStateOf();
  char buf[256];
  auto report = [&](TagTelBasic &p, const char *text, const std::string &detail) {
    p.LogMessage(lastLine, text, detail, false);
    m.CountError();
  };
  // Innermost open constructs: an open function definition holds the innermost ones.
  TagTelBasic *inner = cs.functions.empty() ? &m : cs.functions.back().second;
  TagCompileState &ic = *inner->CompileStateOf();
  // Waiting chains are closed first with a nullptr exit, so that only chains still expecting a
  // body are reported.
  while (!ic.ifs.empty() && ic.ifs.back().awaiting) {
    CompleteChain(ic.ifs.back(), nullptr);
    ic.ifs.pop_back();
  }
  // When a function is still open, the main program's own waiting chains are closed as well.
  if (inner != &m) {
    while (!cs.ifs.empty() && cs.ifs.back().awaiting) {
      CompleteChain(cs.ifs.back(), nullptr);
      cs.ifs.pop_back();
    }
  }
  TagCompileState *states[2] = {&ic, &cs};
  // pick returns the innermost state that still holds an open construct of the given kind, so each
  // kind is reported once, at its innermost position.
  auto pick = [&](auto member) -> TagCompileState * {
    for (TagCompileState *s : states)
      if (!(s->*member).empty()) return s;
    return nullptr;
  };
  m.SetScriptPath(m.GetScriptPath());
  if (TagCompileState *s = pick(&TagCompileState::ifs)) {
    TagOper *o = s->ifs.back().head;
    std::snprintf(buf, sizeof buf, "if语句没有结束 (行数:%d)", o->srcLine);
    report(m, buf, o->text);
  }
  if (TagCompileState *s = pick(&TagCompileState::loops)) {
    TagOper *o = s->loops.back();
    std::snprintf(buf, sizeof buf, "while语句没有结束 (行数:%d)", o->srcLine);
    report(m, buf, o->text);
  }
  if (TagCompileState *s = pick(&TagCompileState::switches)) {
    TagOper *o = s->switches.back();
    std::snprintf(buf, sizeof buf, "switch语句没有结束 (行数:%d)", o->srcLine);
    report(m, buf, o->text);
  }
  if (TagCompileState *s = pick(&TagCompileState::braces)) {
    TagOper *o = s->braces.back().open;
    std::snprintf(buf, sizeof buf, "{语句没有相应的} (行数:%d)", o->srcLine);
    report(m, buf, "");
  }
  // ReportUnclosed logs an unclosed comment itself; only the count is added here.
  if (m.Comments().ReportUnclosed(m)) m.CountError();
  if (!cs.functions.empty()) {
    auto &fd = cs.functions.back();
    std::snprintf(buf, sizeof buf, "函数定义没有结束 (行数:%d)", fd.first);
    report(m, buf, fd.second->DefinitionText());
  }
  // Functions still open keep their views usable for the debugger.
  for (auto &fd : cs.functions) fd.second->FinishFunctionViews();
  // Dropping the compile states makes CompileStatement refuse any later statement for these
  // functions.
  for (int i = 0; i < m.FunctionCount(); ++i) m.Function(i)->cs_.reset();

  // Unreferenced functions are removed only when KeepRefs is set, before the programs are prepared
  // to run.
  if (m.KeepRefs()) m.RemoveUnreferencedFunctions();
  PrepareForRun(m);
  for (int i = 0; i < m.FunctionCount(); ++i) PrepareForRun(*m.Function(i));

  // A summary is written when there are errors, or when there are warnings outside run mode.
  if (m.ErrorCount() > 0 || (!m.RunMode() && m.WarningCount() > 0)) {
    const bool english = EngineHooks().english && !t_echo;  // --check keeps the entries' form
    if (english)
      std::snprintf(buf, sizeof buf, "errors: %d; warnings: %d; compile time: %.3f s",
                    m.ErrorCount(), m.WarningCount(), seconds);
    else
      std::snprintf(buf, sizeof buf, "总错误数: %d; 总警告数: %d; 编译时间: %.3f秒", m.ErrorCount(),
                    m.WarningCount(), seconds);
    m.LogMessage(9999, buf, english ? "compile finished" : "编译结束", false);
    // Nested programs and echo mode get no error dialog and no opened log file.
    if (m.ErrorCount() > 0 && !m.IsNested()) {
      char det[1200];
      if (english)
        std::snprintf(det, sizeof det,
                      "line %d: script %s did not compile and does not run; the errors are in "
                      "errmsg%d.txt",
                      m.LineNo(), m.ScriptPath().c_str(), m.LineNo());
      else
        std::snprintf(det, sizeof det, "编译结束, 请参看错误日志errmsg%d.txt", m.LineNo());
      if (!t_echo) {
        m.ShowError(9999, buf, det);
        if (EngineHooks().openFile) EngineHooks().openFile(TagTelBasic::ErrorLogPath(m.LineNo()));
      }
    }
  }
}

// Repeats until a pass removes nothing, because removing a function erases it from every other
// function's call sites. For example, if only A calls B and nothing calls A, A is removed, B's one
// call site from A disappears, and B is removed in the same pass or a later one.
void TagTelBasic::RemoveUnreferencedFunctions() {
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i < funcs_.size();) {
      TagTelBasic *f = funcs_[i].get();
      if (!f->callSites_.empty()) {
        ++i;
        continue;
      }
      for (auto &g : funcs_) g->callSites_.erase(f->name_);
      // Reported at the line before the function's first statement, or at its definition line when
      // its body is empty.
      int line = f->stmts_.empty() ? f->defLine_ : f->stmts_[0]->srcLine - 1;
      f->LogMessage(line, f->defText_.c_str(), "该函数从来没有被调用过, 已被优化", true);
      CountWarning();
      // The function value must not point at the destroyed program.
      auto it = byName_.find(f->name_);
      if (it != byName_.end() && it->second->Type() == VT_FUNC && it->second->Function() == f) {
        TagVar *v = it->second;
        v->InitFunction(f->name_, nullptr, true);
      }
      // Erasing destroys the function; i stays where it is because the next function has moved
      // into that slot.
      funcs_.erase(funcs_.begin() + long(i));
      changed = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// RunLine

std::unique_ptr<TagOper> TagTelBasic::CompileTransient(const std::string &text, int lineNo) {
  // Compiles one line into this program's statement list outside normal compilation, takes the new
  // op out, and restores every piece of state the compile touched.
  if (mainProg_ || cs_) return nullptr;  // a main program whose compilation has ended
  {
    // Control words, braces, definitions, includes and handler markers change the block
    // structure or register positions of the program: refused as a whole.
    int off = 0;
    const TagKeywordRow *row = RecognizeKeyword(Trim(text), &off);
    // For example, an if or a '{' yields nullptr, while a const line is let through.
    if (row &&
        (row->index <= KW_CONST || row->index == KW_ON_DISCONN || row->index == KW_ON_SYS_QUIT) &&
        row->index != KW_CONST)
      return nullptr;
  }
  // The last op's successor is saved because Append links it to the new op.
  const size_t n = stmts_.size();
  TagOper *last = n ? stmts_.back().get() : nullptr;
  TagOper *lastSucc = last ? last->successor : nullptr;
  const bool lastFixed = last ? last->succFixed : false;
  // The comment state and the error and warning counts are restored, so a transient line leaves no
  // trace in them.
  const TagCommentState savedComments = comments_;
  const int savedErrors = errors_, savedWarnings = warnings_;

  // A temporary compile state is needed, because CompileStatement refuses to compile when there is
  // none.
  cs_ = std::make_unique<TagCompileState>();
  CompileLine(text.data(), int(text.size()), lineNo);
  cs_.reset();

  std::unique_ptr<TagOper> op;
  // Only the first new op is kept; any further ops, and pre-steps still pending, are dropped.
  if (stmts_.size() > n) op = std::move(stmts_[n]);
  stmts_.resize(n);
  pendingPre_.clear();
  if (last) {
    last->successor = lastSucc;
    last->succFixed = lastFixed;
  }
  comments_ = savedComments;
  errors_ = savedErrors;
  warnings_ = savedWarnings;
  if (op) {
    op->successor = nullptr;
    op->fast = kFastNone;  // executed through Execute, never by the run loop
    // Control ops and returns yield nullptr, in the same way as the keywords refused above.
    if (IsControlKind(op->kind) || op->kind == 'r') op.reset();
  }
  return op;
}
