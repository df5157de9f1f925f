#include "app/Glossary.h"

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
  if (!best) return {};
  std::string out = "    means: " + best->means + "\n";
  if (!best->fix.empty()) out += "    fix: " + best->fix + "\n";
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
