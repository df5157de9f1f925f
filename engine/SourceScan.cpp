/*
 * Strips comments from script lines and pulls identifiers out of statements. Scan keeps a stack of
 * the line numbers of open block comments between calls, so a comment opened on one line is still
 * open on the next. StepInComment moves one position inside such a comment. ReportUnclosed reads
 * the same stack at the end of a script. ScanIdentifiers works alone on one statement; it collects
 * tokens in a set, so duplicates collapse and the result comes out sorted.
 */
#include "engine/SourceScan.h"

#include <set>

namespace {

const char kNoOpenComment[] = "找不到匹配的起始注释/*";
const char kCommentNotClosed[] = "注释没有结束";

// The i + 1 < size test means a marker's first byte at the last position never matches, so callers
// may pass any i below the size.
bool At(std::string_view s, size_t i, char a, char b) {
  return i + 1 < s.size() && s[i] == a && s[i + 1] == b;
}

}  // namespace

// Inside a block comment: "*/" closes the innermost one, "/*" opens another; returns the next
// position to look at.
size_t TagCommentState::StepInComment(std::string_view line, size_t i, int lineNo) {
  if (At(line, i, '*', '/')) {
    stack_.pop_back();
    return i + 2;
  }
  if (At(line, i, '/', '*')) {
    stack_.push_back(lineNo);
    return i + 2;
  }
  return i + 1;
}

TagStatementSpan TagCommentState::Scan(std::string_view line, int lineNo, TagDiagSink &diag) {
  const size_t n = line.size();
  size_t i = 0;

  // Leading part: blanks and block comments, which nest.
  while (i < n) {
    // While a comment is open, every byte, blanks included, goes through StepInComment until the
    // stack empties. A line wholly inside a comment ends with i == n and yields no statement.
    if (!stack_.empty()) {
      i = StepInComment(line, i, lineNo);
      continue;
    }
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (At(line, i, '/', '*')) {
      stack_.push_back(lineNo);
      i += 2;
    } else if (At(line, i, '*', '/')) {
      // A stray close before any statement text discards the whole line.
      diag.LogMessage(lineNo, kNoOpenComment, line, false);
      return {};
    } else if (c == '\r' || c == '\n' || At(line, i, '/', '/')) {
      return {};
    } else {
      break;
    }
  }
  if (i >= n) return {};

  const size_t start = i;
  size_t end = n;
  bool inString = false;
  // Quotes toggle inString, so comment markers inside a string literal stay part of the statement:
  // print "a//b" // x ends just before the second "//".
  for (; i < n; ++i) {
    const char c = line[i];
    if (inString) {
      // A backslash escapes the next byte, so \" stays inside and \\ does not hide the end.
      if (c == '\\' && i + 1 < n)
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '\n' || c == '\r' || At(line, i, '/', '/')) {
      end = i;
      break;
    } else if (At(line, i, '/', '*')) {
      end = i;
      stack_.push_back(lineNo);
      i += 2;
      break;
    } else if (At(line, i, '*', '/')) {
      diag.LogMessage(lineNo, kNoOpenComment, line.substr(start), false);
      return {};
    }
  }

  // After a "/*" that ended the statement: the rest of the line only moves the comment stack.
  if (end < n && !stack_.empty()) {
    inString = false;
    while (i < n) {
      if (!stack_.empty()) {
        i = StepInComment(line, i, lineNo);
        continue;
      }
      const char c = line[i];
      if (inString) {
        if (c == '\\' && i + 1 < n)
          ++i;
        else if (c == '"')
          inString = false;
        ++i;
      } else if (c == '"') {
        inString = true;
        ++i;
      } else if (c == '\n' || c == '\r' || At(line, i, '/', '/')) {
        break;
      } else if (At(line, i, '/', '*')) {
        stack_.push_back(lineNo);
        i += 2;
      } else {
        ++i;
      }
    }
  }

  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  TagStatementSpan span;
  // end has been trimmed of trailing blanks, so length excludes them, while display still runs
  // from start to the line's end.
  span.present = end > start;
  span.start = start;
  span.length = end - start;
  span.display = line.substr(start);
  return span;
}

bool TagCommentState::ReportUnclosed(TagDiagSink &diag) const {
  if (stack_.empty()) return false;
  // The comment is reported at the line where the innermost (last opened) comment began.
  diag.LogMessage(stack_.back(), kCommentNotClosed, std::string_view(), false);
  return true;
}

std::vector<std::string> ScanIdentifiers(std::string_view s) {
  std::set<std::string> found;
  size_t tokenStart = std::string_view::npos;
  // flush ends the pending token at endPos and drops tokens that start with a digit or '.';
  // x=3.5+y keeps x and y.
  auto flush = [&](size_t endPos) {
    if (tokenStart == std::string_view::npos) return;
    const char first = s[tokenStart];
    if (!(first >= '0' && first <= '9') && first != '.')
      found.emplace(s.substr(tokenStart, endPos - tokenStart));
    tokenStart = std::string_view::npos;
  };
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      flush(i);
      // Skips a string literal, where a backslash also skips the byte after it. An unclosed string
      // runs to the end of the statement.
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      continue;
    }
    // Text after ';' is never scanned.
    if (c == ';') {
      flush(i);
      break;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '+':
      case '-':
      case '*':
      case '/':
      case '%':
      case '>':
      case '<':
      case '!':
      case '=':
      case '(':
      case ')':
      case '|':
      case '&':
      case '[':
      case ']':
      case ',':
      case '^':
      case '~': flush(i); break;
      default:
        if (tokenStart == std::string_view::npos) tokenStart = i;
    }
  }
  // i can pass the end when a backslash is the last byte of a string, hence the clamp. After a
  // break on ';' the token has already been flushed, so this call does nothing.
  flush(i < s.size() ? i : s.size());
  return std::vector<std::string>(found.begin(), found.end());
}
