#include "app/Glossary.h"
#include "app/KeywordList.h"
#include "engine/Keyword.h"
#include "runtime/CfgKeys.h"

#include <cstdlib>
#include <sstream>

extern const char kGlossaryMarkdown[];

namespace {

std::string Item(const std::string &line, const char *label) {
  std::string prefix = std::string("- **") + label + ":**";
  if (line.rfind(prefix, 0) != 0) return {};
  std::string v = line.substr(prefix.size());
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

// Whether message begins with pattern, where %d, %s and %.3f in the pattern match any run of
// characters up to the pattern's next literal character.
bool BeginsWith(const std::string &message, const std::string &pattern, size_t m = 0,
                size_t p = 0) {
  while (p < pattern.size()) {
    if (pattern[p] == '%') {
      size_t q = p + 1;
      while (q < pattern.size() && (pattern[q] == '.' || (pattern[q] >= '0' && pattern[q] <= '9')))
        ++q;
      if (q < pattern.size() && (pattern[q] == 'd' || pattern[q] == 's' || pattern[q] == 'f')) {
        for (size_t k = m + 1; k <= message.size(); ++k)
          if (BeginsWith(message, pattern, k, q + 1)) return true;
        return false;
      }
    }
    if (m >= message.size() || message[m] != pattern[p]) return false;
    ++m;
    ++p;
  }
  return true;
}

std::string MessageOf(const std::string &line) {
  if (line.rfind("[Error]", 0) == 0 || line.rfind("[Warning]", 0) == 0) {
    size_t at = line.find("): ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
  }
  size_t at = line.find(": ");  // the summary: "script: TEXT, detail"
  return at == std::string::npos ? std::string() : line.substr(at + 2);
}

bool IsPlainName(const std::string &name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// The reference form of the builtin a statement calls: "x = GetKeys(k, 3)" gives
// "r = GetKeys(keys, maxlen, timeout)".
std::string FormOfCall(const std::string &message) {
  size_t comma = message.find(", ");
  if (comma == std::string::npos) return {};
  std::string statement = message.substr(comma + 2);
  size_t paren = statement.find('(');
  if (paren == std::string::npos) return {};
  size_t start = statement.find_last_of(" \t=", paren);
  start = start == std::string::npos ? 0 : start + 1;
  return BuiltinForm(std::string_view(statement).substr(start, paren - start));
}

// The statement of an entry: the text after the message's first ", ".
std::string StatementOf(const std::string &message) {
  size_t comma = message.find(", ");
  return comma == std::string::npos ? std::string() : message.substr(comma + 2);
}

// "n += 1": the language has no compound assignment.
std::string CompoundAssignmentHint(const std::string &statement) {
  size_t op = statement.find_first_of("+-*/");
  if (op == std::string::npos || op == 0 || op + 1 >= statement.size() || statement[op + 1] != '=')
    return {};
  std::string name = statement.substr(0, op);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (!IsPlainName(name)) return {};
  std::string rest = statement.substr(op + 2);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
  return "no compound assignment: write " + name + " = " + name + " " + statement[op] + " " + rest +
         ".";
}

// A word no keyword starts with, close to a builtin's name: "Prnt(x)" gives "Print(".
std::string NearestBuiltinHint(const std::string &statement) {
  size_t paren = statement.find('(');
  if (paren == std::string::npos) return {};
  std::string word = statement.substr(0, paren);
  size_t start = word.find_last_of(" \t=");
  if (start != std::string::npos) word = word.substr(start + 1);
  if (!IsPlainName(word)) return {};
  std::vector<std::string> names;
  const TagKeyword &kw = TagKeyword::Instance();
  for (int i = 0; i < kw.Count(); ++i) {
    std::string_view n = kw.Row(i).Name();
    if (n.size() > 1 && n.back() == '(') names.emplace_back(n.substr(0, n.size() - 1));
  }
  std::string near = NearestKey(word, names);
  return near.empty() || near == word ? std::string() : "did you mean " + near + "(?";
}

}  // namespace

std::vector<GlossaryEntry> ParseGlossary(const std::string &markdown) {
  std::vector<GlossaryEntry> out;
  std::istringstream in(markdown);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("### `", 0) == 0 && line.size() > 6 && line.back() == '`') {
      out.push_back({line.substr(5, line.size() - 6), {}, {}});
      continue;
    }
    if (out.empty()) continue;
    if (std::string v = Item(line, "Means"); !v.empty()) {
      out.back().means = v;
    } else if (std::string f = Item(line, "Fix"); !f.empty()) {
      out.back().fix = f;
    } else if (line.rfind("  ", 0) == 0 && !out.back().means.empty()) {
      // a continuation line of the item above
      std::string &last = out.back().fix.empty() ? out.back().means : out.back().fix;
      last += ' ';
      last.append(line, line.find_first_not_of(' '), std::string::npos);
    }
  }
  return out;
}

const std::vector<GlossaryEntry> &BuiltinGlossary() {
  static const std::vector<GlossaryEntry> entries = ParseGlossary(kGlossaryMarkdown);
  return entries;
}

std::string ExplainDiagnostic(const std::string &line, const std::vector<GlossaryEntry> &glossary) {
  std::string message = MessageOf(line);
  if (message.empty()) return {};
  // The message usually comes first; a few entries put the statement first and the message in
  // the detail ("function f(a), 该函数从来没有被调用过, 已被优化"), so later parts are tried too.
  const GlossaryEntry *best = nullptr;
  for (size_t from = 0; from != std::string::npos && !best;) {
    std::string part = message.substr(from);
    for (const GlossaryEntry &e : glossary)
      if (BeginsWith(part, e.text) && (!best || e.text.size() > best->text.size())) best = &e;
    size_t comma = message.find(", ", from);
    from = comma == std::string::npos ? comma : comma + 2;
  }
  // What fits this very statement leads the fix: the nearest builtin, the compound assignment
  // spelt out, the builtin's form.
  std::string hint;
  if (message.rfind("不可辨识的关键字", 0) == 0) hint = NearestBuiltinHint(StatementOf(message));
  if (line.rfind("[Error]", 0) == 0 && hint.empty())
    hint = CompoundAssignmentHint(StatementOf(message));
  if (message.rfind("操作参数不够", 0) == 0 || message.rfind("操作参数太多", 0) == 0)
    if (std::string form = FormOfCall(message); !form.empty()) hint = "the form is " + form + ".";
  if (hint.rfind("no compound", 0) == 0)  // whatever the compiler made of it, this is the story
    return "    means: the language has no compound assignment (+=, -=, *=, /=).\n    fix: " +
           hint.substr(hint.find("write ")) + "\n";
  if (!best) return hint.empty() ? std::string() : "    fix: " + hint + "\n";
  std::string out = "    means: " + best->means + "\n";
  if (!best->fix.empty() || !hint.empty())
    out += "    fix: " + hint + (hint.empty() || best->fix.empty() ? "" : " ") + best->fix + "\n";
  return out;
}

bool WantEnglishExplanations(const std::string &lang) {
  if (lang == "en") return true;
  if (lang == "zh") return false;
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = std::getenv(name);
    if (v && *v) return std::string(v).rfind("zh", 0) != 0;
  }
  return true;
}
