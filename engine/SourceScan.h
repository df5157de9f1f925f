#pragma once
// Byte-level scanning of script lines: comments (with nesting block comments that span lines)
// and the identifier scan of the debugger's related-variables view.
#include <string>
#include <string_view>
#include <vector>

// Where source-level diagnostics go: the program's error log (errmsg%d.txt). LogMessage only
// writes; counting errors and warnings is the caller's business.
class TagDiagSink {
public:
  virtual ~TagDiagSink() = default;
  virtual void LogMessage(int line, const char *text, std::string_view detail, bool warning) = 0;
};

// The statement a logical line holds once comments are taken away.
struct TagStatementSpan {
  bool present = false;  // false: the line holds no statement (blank, comment, or ignored)
  size_t start = 0;      // first byte of the statement in the line
  size_t length = 0;     // statement bytes, up to "//", "/*", LF or the end; trailing blanks cut
  // Text kept for display: the line from `start` to its end, comment included.
  std::string_view display;
  std::string_view Text(std::string_view line) const { return line.substr(start, length); }
};

// Comment state of one program being compiled: the stack of line numbers of open block
// comments. One instance must see every logical line of a compilation in order (the main
// program's, also for lines routed into a script function), so that a comment may span them.
class TagCommentState {
public:
  // Strips comments from one logical line. A "*/" with nothing open writes
  // "找不到匹配的起始注释/*" to `diag` (as an error that the caller does not count) and the
  // line yields no statement.
  TagStatementSpan Scan(std::string_view line, int lineNo, TagDiagSink &diag);

  bool IsOpen() const { return !stack_.empty(); }
  // Line where the innermost open block comment began (0 when none is open).
  int InnermostLine() const { return stack_.empty() ? 0 : stack_.back(); }
  const std::vector<int> &Stack() const { return stack_; }
  void Clear() { stack_.clear(); }

  // End-of-script check: writes "注释没有结束" (empty detail) at the innermost open comment's
  // line and returns true when a block comment is still open; the caller counts the error.
  bool ReportUnclosed(TagDiagSink &diag) const;

private:
  size_t StepInComment(std::string_view line, size_t i, int lineNo);
  std::vector<int> stack_;
};

// The distinct identifiers of a statement, sorted (byte order). Strings (with '\' escapes) are
// skipped, blanks and + - * / % > < ! = ( ) | & [ ] , ^ ~ separate tokens, ';' ends the scan,
// tokens starting with a digit or '.' are dropped.
std::vector<std::string> ScanIdentifiers(std::string_view statement);
