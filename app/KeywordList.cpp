/*
 * Lists the keyword table with each row's family, whether it can be compiled, which file registers
 * it, and the builtin form from the manual. The forms come from the embedded Markdown reference,
 * which is parsed once into a table keyed by upper-cased name. PrintKeywordTable combines the
 * other functions row by row, so builtin families must be registered first for the status and
 * source columns to mean anything.
 */
#include "app/KeywordList.h"

#include <map>
#include <sstream>

#include "engine/EngineBuiltins.h"
#include "engine/Keyword.h"

const char *KeywordFamilySlug(int category) {
  switch (category) {
    case KWC_ENGINE: return "engine";
    case KWC_LINE_SETTINGS: return "line-settings";
    case KWC_STRINGS: return "strings";
    case KWC_DATABASE: return "database";
    case KWC_VOICE_CALL: return "voice-call";
    case KWC_NETWORK: return "network";
    case KWC_PC_CONSOLE: return "pc-console";
    case KWC_FILES_SYSTEM: return "files-system";
    case KWC_MESSAGES_ACD: return "messages-acd";
    case KWC_SHARED_MEM: return "shared-mem";
    default: return "unknown";
  }
}

extern const char kBuiltinFormsMarkdown[];  // generated from docs/builtins/*.md

namespace {

// Drops one trailing '(' and upper-cases ASCII letters only, so "GetKeys(" and "getkeys" both give
// "GETKEYS"; other bytes are left unchanged.
std::string UpperName(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out.back() == '(') out.pop_back();
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return out;
}

// Heading "### Name(" followed, within its entry, by "- **Form:** `form`".
const std::map<std::string, std::string> &FormTable() {
  // Built once, on first use. A "### " heading sets the current name, and the first Form line
  // after it records the text between its backticks. The name is then cleared, even when the
  // closing backtick is missing, so later Form lines in that entry are ignored. On a duplicate
  // name, emplace keeps the first form.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> out;
    std::istringstream in(kBuiltinFormsMarkdown);
    std::string line, name;
    const std::string formPrefix = "- **Form:** `";
    while (std::getline(in, line)) {
      if (line.rfind("### ", 0) == 0) {
        name = UpperName(line.substr(4));
      } else if (!name.empty() && line.rfind(formPrefix, 0) == 0) {
        size_t end = line.find('`', formPrefix.size());
        if (end != std::string::npos)
          out.emplace(name, line.substr(formPrefix.size(), end - formPrefix.size()));
        name.clear();
      }
    }
    return out;
  }();
  return table;
}

}  // namespace

std::string BuiltinForm(std::string_view name) {
  // Both the table keys and the query go through UpperName, which makes the lookup
  // case-insensitive.
  auto it = FormTable().find(UpperName(name));
  return it == FormTable().end() ? std::string() : it->second;
}

bool KeywordRowBuilt(int row) {
  // Control statements (if, while, braces, function, #include, ...) are the compiler's own; every
  // other row needs a registered class.
  if (row < KW_FIRST_BUILTIN && row != KW_CLOSE && row <= KW_CONST) return true;
  return FindBuiltinFactory(row) != nullptr;
}

int PrintKeywordTable(std::FILE *out) {
  const TagKeyword &kw = TagKeyword::Instance();
  std::fprintf(out, "%-4s %-26s %-14s %-9s %s\n", "row", "keyword", "family", "status", "source");
  int built = 0;
  for (int i = 0; i < kw.Count(); ++i) {
    const TagKeywordRow &r = kw.Row(i);
    bool b = KeywordRowBuilt(i);
    built += b;
    const char *source = BuiltinSourceOf(i);
    // The name is printed by its length and data pointer, so it does not need a terminating null.
    std::fprintf(out, "%-4d %-26.*s %-14s %-9s %s\n", i, int(r.Name().size()), r.Name().data(),
                 KeywordFamilySlug(r.category), b ? "built" : "not-built",
                 source ? source : (b ? "engine/Compiler.cpp" : "-"));
    if (std::string form = BuiltinForm(r.Name()); !form.empty())
      std::fprintf(out, "     %s\n", form.c_str());
  }
  std::fprintf(out, "%d rows, %d built\n", kw.Count(), built);
  // Returns the number of rows, not the number that are built.
  return kw.Count();
}
