// The builtin reference in docs/builtins/ against the keyword table that `zadiz --keywords` prints
// from the program's own registry: one entry per row, in its family's page, with the fields the
// page format asks for and the build status the registry reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

using zadiz_test::TempRunFolder;

namespace {

// One parsed line of the keyword table; source is "-" for a row that is not built.
struct KeywordRow {
  int row = -1;
  std::string name, family, source;
  bool built = false;
};

struct DocEntry {
  std::string page;  // family slug: file name without .md
  std::string body;
};

const char *const kFields[] = {"Form",  "Arguments", "Output parameters", "Result", "Units",
                               "Lines", "Built"};

// Runs `zadiz --keywords` in a temporary folder and parses kw.out, keeping the whole output in raw
// for failure messages.
std::vector<KeywordRow> ReadKeywordTable(std::string *raw) {
  TempRunFolder dir{TempRunFolder::kEnter};
  EXPECT_EQ(zadiz_test::RunZadiz({"--keywords"}, "kw"), 0);
  *raw = TempRunFolder::ReadFile("kw.out");
  std::vector<KeywordRow> rows;
  std::istringstream in(*raw);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> words;
    for (std::string w; ls >> w;) words.push_back(w);
    // Lines with fewer than five words, or not starting with a digit, are skipped.
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    if (words[1] == "rows,") continue;  // the summary line
    KeywordRow r;
    r.row = std::stoi(words[0]);
    r.source = words.back();
    r.built = words[words.size() - 2] == "built";
    r.family = words[words.size() - 3];
    // The name is every word between the row number and the last three, joined by single spaces:
    // "12 Foo Bar audio built x.cpp" gives name "Foo Bar", family "audio", built true.
    for (size_t i = 1; i + 3 < words.size(); ++i) r.name += (i > 1 ? " " : "") + words[i];
    rows.push_back(r);
  }
  return rows;
}

// A multimap keyed by heading, so a name documented twice shows up as two entries.
std::multimap<std::string, DocEntry> ReadDocEntries() {
  std::multimap<std::string, DocEntry> entries;
  const std::filesystem::path dir = std::filesystem::path(ZADIZ_SOURCE_DIR) / "docs/builtins";
  for (const auto &f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() != ".md" || f.path().filename() == "README.md") continue;
    std::istringstream in(TempRunFolder::ReadFile(f.path().string()));
    DocEntry *cur = nullptr;
    for (std::string line; std::getline(in, line);) {
      // A "### " heading starts an entry, with trailing spaces trimmed.
      if (line.rfind("### ", 0) == 0) {
        std::string name = line.substr(4);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        cur = &entries.emplace(name, DocEntry{f.path().stem().string(), ""})->second;
      } else if (line.rfind("#", 0) == 0 && line.rfind("#include", 0) != 0) {
        cur = nullptr;  // a higher-level heading ends the entry
      } else if (cur) {
        cur->body += line + "\n";
      }
    }
  }
  return entries;
}

// The text after the first "- **field:**" up to the line's end, leading spaces removed; "" when
// the label is absent.
std::string FieldValue(const std::string &body, const std::string &field) {
  std::string label = "- **" + field + ":**";
  size_t at = body.find(label);
  if (at == std::string::npos) return {};
  size_t from = at + label.size(), to = body.find('\n', from);
  std::string v = body.substr(from, to - from);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

TEST(BuiltinDocs, EveryKeywordRowHasOneEntryInItsFamilyPageWithItsStatus) {
  std::string raw;
  std::vector<KeywordRow> rows = ReadKeywordTable(&raw);
  // The exact row count is checked, and the raw output is printed when it differs.
  ASSERT_EQ(rows.size(), 284u) << raw;
  std::multimap<std::string, DocEntry> entries = ReadDocEntries();

  std::map<std::string, int> known;
  for (const KeywordRow &r : rows) {
    known[r.name] = r.row;
    SCOPED_TRACE("keyword row " + std::to_string(r.row) + " " + r.name);
    auto range = entries.equal_range(r.name);
    size_t n = std::distance(range.first, range.second);
    // Exactly one entry per row is expected; further checks are skipped otherwise.
    EXPECT_EQ(n, 1u) << (n ? "more than one entry"
                           : "no entry in docs/builtins/" + r.family + ".md");
    if (n != 1) continue;
    const DocEntry &e = range.first->second;
    EXPECT_EQ(e.page, r.family) << "entry is in " << e.page << ".md";
    std::string built = FieldValue(e.body, "Built");
    EXPECT_EQ(built, r.built ? "yes" : "no")
        << "zadiz --keywords says " << (r.built ? "built" : "not built");
    // The "*Not built yet.*" marker must appear exactly when the row is not built.
    EXPECT_EQ(e.body.find("*Not built yet.*") != std::string::npos, !r.built);
    EXPECT_FALSE(FieldValue(e.body, "Form").empty());
    // The listed source file is where the row's class is bound, so it must be in the tree.
    if (r.built)
      EXPECT_TRUE(
          std::filesystem::is_regular_file(std::filesystem::path(ZADIZ_SOURCE_DIR) / r.source))
          << "source " << r.source;
    else
      EXPECT_EQ(r.source, "-");
    // A built row needs all seven fields filled; an unbuilt one needs only Form.
    if (r.built) {
      for (const char *field : kFields)
        EXPECT_FALSE(FieldValue(e.body, field).empty()) << "field " << field << " missing";
    }
  }
  // The reverse check: each documented heading must match some keyword row's name.
  for (const auto &[name, e] : entries)
    EXPECT_TRUE(known.count(name))
        << "docs/builtins/" << e.page << ".md: '" << name << "' is no keyword row";
}

}  // namespace
