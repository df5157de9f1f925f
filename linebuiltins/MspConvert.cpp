/*
 * Turns a server page into script text: code between "<%" and "%>" is copied verbatim, and each
 * HTML run becomes a Print of an indexed _RawHtml entry. MspToZss reads a page file, writes the
 * converted script, and hands the HTML runs back in a dictionary.
 */
#include "linebuiltins/MspConvert.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "linebuiltins/CoopOper.h"
#include "runtime/StdOut.h"

std::string MspToScript(std::string_view page, std::vector<std::string> &html) {
  // The prelude loads _RawHtml, _GET, _POST and _COOKIE from the line's shared memory by name.
  std::string out =
      "_RawHtml = 0;\nGetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
      "_GET = 0;\nGetShareMem(_lineNo, \"_GET\", _GET);\n"
      "_POST = 0;\nGetShareMem(_lineNo, \"_POST\", _POST);\n"
      "_COOKIE = 0;\nGetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";
  // e.g. "a<%x=1;%>b" gives Print(_RawHtml[0]); x=1; Print(_RawHtml[1]); with html {"a", "b"};
  // code is appended with no separator.
  auto emitHtml = [&](std::string_view piece) {
    out += "Print(_RawHtml[" + std::to_string(html.size()) + "]);\n";
    html.emplace_back(piece);
  };
  size_t cut = 0, i = 0;
  const size_t n = page.size();
  while (i < n) {
    // HTML mode: look for "<%".
    size_t open = page.find("<%", i);
    if (open == std::string_view::npos) break;
    emitHtml(page.substr(cut, open - cut));
    size_t code = open + 2;
    // Code mode: strings and comments hide "%>".
    bool inStr = false, lineComment = false, blockComment = false;
    size_t j = code;
    size_t close = std::string_view::npos;
    for (; j < n; ++j) {
      char c = page[j];
      if (lineComment) {
        if (c == '\n') lineComment = false;
      } else if (blockComment) {
        if (c == '*' && j + 1 < n && page[j + 1] == '/') {
          blockComment = false;
          ++j;
        }
      } else if (inStr) {
        // Only a backslash before a quote is skipped; single quotes do not start a string.
        if (c == '\\' && j + 1 < n && page[j + 1] == '"')
          ++j;
        else if (c == '"')
          inStr = false;
      } else if (c == '"') {
        inStr = true;
      } else if (c == '/' && j + 1 < n && page[j + 1] == '/') {
        lineComment = true;
        ++j;
      } else if (c == '/' && j + 1 < n && page[j + 1] == '*') {
        blockComment = true;
        ++j;
      } else if (c == '%' && j + 1 < n && page[j + 1] == '>') {
        close = j;
        break;
      }
    }
    if (close == std::string_view::npos) {
      out.append(page.substr(code));  // the page ends inside code
      out += "return(0);\n";
      return out;
    }
    out.append(page.substr(code, close - code));
    i = cut = close + 2;
  }
  // The trailing run is emitted even when empty, so a page ending in "%>" adds an empty entry.
  emitHtml(page.substr(cut));
  out += "return(0);\n";
  return out;
}

namespace {

class TagRunMsp : public TagCoopOper {
public:
  using TagCoopOper::TagCoopOper;
  int32_t Execute() override {
    if (A(0).Type() != VT_STR || A(1).Type() != VT_STR) return -1;
    std::ifstream in(Path(A(0)), std::ios::binary);
    if (!in) return Fail(-1, "Open error");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    if (page.empty()) return Fail(-2, "Read error");
    std::FILE *fp = std::fopen(Path(A(1)).c_str(), "wb");
    if (!fp) return Fail(-3, "Open Out-File error");
    std::vector<std::string> html;
    std::string script = MspToScript(page, html);
    std::fwrite(script.data(), 1, script.size(), fp);
    std::fclose(fp);
    TagVar &out = A(2);
    // The HTML runs go into A(2) under integer keys 0, 1, ... only when it is not constant; the
    // script file is written either way.
    if (!out.IsConst()) {
      TagVar key;
      for (size_t k = 0; k < html.size(); ++k) {
        key.SetInt(static_cast<int32_t>(k));
        out.Element(key).SetStr(html[k]);
      }
    }
    return 0;
  }

private:
  static std::string Path(const TagVar &v) {
    // Backslashes become forward slashes before opening.
    std::string p = v.CStr();
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
  int32_t Fail(int32_t code, const char *text) {
    // Failures print their text to the line's output before returning the code.
    LineStdOut(root_->LineNo()).Print(root_->LineNo(), text);
    return code;
  }
};

}  // namespace

int RegisterMspBuiltins() { return BindCoop<TagRunMsp>("MspToZss(") ? 1 : 0; }
