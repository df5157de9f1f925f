#pragma once
// English explanations of the platform's diagnostics, taken from the manual's glossary
// (docs/diagnostics.md, built into the program): each entry there is a heading with the message
// text in backquotes (%d, %s and %.3f stand for values) followed by "Means" and "Fix" items.
#include <string>
#include <vector>

struct GlossaryEntry {
  std::string text;  // the message as written in the glossary, with its placeholders
  std::string means;
  std::string fix;
};

// Parses glossary Markdown.
std::vector<GlossaryEntry> ParseGlossary(const std::string &markdown);
// The glossary built into the program.
const std::vector<GlossaryEntry> &BuiltinGlossary();

// The explanation printed under one diagnostic line ("[Error]a.zs(3): TEXT, detail" or the
// summary "a.zs: TEXT, detail"): "    means: ...\n    fix: ...\n" for the longest glossary text
// the message begins with; "" when none fits.
std::string ExplainDiagnostic(const std::string &line, const std::vector<GlossaryEntry> &glossary);

// Whether explanations are wanted: "en" yes, "zh" no; otherwise yes unless the locale
// (LC_ALL, LC_MESSAGES, LANG, in that order) is Chinese.
bool WantEnglishExplanations(const std::string &lang);
