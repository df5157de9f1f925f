#pragma once
// The statement compiler: turns logical lines into statements, checks the block structure,
// resolves every jump and writes the diagnostics of the error log.
#include <string>
#include <string_view>
#include <vector>

class TagOper;
class TagIf;
class TagWhile;
class TagSwitch;
class TagNull;
class TagTelBasic;
class TagVar;

// One if chain whose blocks may still continue with else if / else.
struct TagIfChain {
  TagIf *head = nullptr;
  std::vector<TagOper *> members;  // the if, its else-ifs and the else statement
  std::vector<TagOper *> bodies;   // one-statement bodies of its branches
  int depth = 0;
  bool awaiting = false;  // the last branch's body is closed; the next statement decides
  bool hasElse = false;
};

struct TagBraceEntry {
  TagOper *open = nullptr;
  TagOper *opener = nullptr;
  bool functionBody = false;
  bool switchBlock = false;  // the switch's own block (not a case block)
};

struct TagCompileState {
  std::vector<TagIfChain> ifs;
  std::vector<TagWhile *> loops;
  std::vector<TagSwitch *> switches;
  std::vector<TagBraceEntry> braces;
  std::vector<std::pair<int, TagTelBasic *>> functions;  // open definitions (main program)
  std::vector<TagNull *> pendingCases;
  std::vector<TagOper *> pendingAfter;  // successors to set to the next statement
  TagOper *pendingBodyOf = nullptr;     // if/else/loop whose body is the next statement
  int depth = 0;
};

// Where a compiled statement's diagnostics are echoed besides the error log (check mode).
// Set per thread around a compilation; when set, the error log file is not written.
void SetDiagnosticEcho(std::string *echo);
bool DiagnosticEchoActive();

// Records that `prog` references the function value `v` (no-op for other values).
void RecordReference(TagTelBasic *prog, TagVar *v);

struct TagCompiler {
  static int CompileStatement(TagTelBasic &p, std::string_view stmt, std::string_view display,
                              int line);
  static void Finish(TagTelBasic &main, int lastLine, double seconds);
  // Ends the function definition whose body brace just closed.
  static void EndFunction(TagTelBasic &f);
};

// Valid variable name: not empty, no leading digit or '"', none of ! " ' ( ) ; [ ] { } or blanks.
bool IsValidName(std::string_view name);
