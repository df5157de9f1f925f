#pragma once
// One compiled statement. Control flow is nothing but the successor links the compiler sets;
// the run loop calls the pre-operations' Execute, the statement's Execute, applies the _retVal
// rule and follows Next().
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TagVar;
class TagTelBasic;

// For the few functions every statement runs through: inlined whatever the compiler's estimate.
#define ZADIZ_HOT_INLINE __attribute__((always_inline)) inline

// Statements the run loops handle without a virtual call (same effect as Execute + Next).
enum TagFastCode : char {
  kFastNone = 0,    // through Execute and Next
  kFastOpen = 1,    // '{', case, default, else: _retVal = 0
  kFastClose = 2,   // '}': back to a loop, or on past the block's owner
  kFastCalc = 3,    // an assignment with one operator
  kFastExpre = 4,   // a longer assignment
  kFastLoop = 5,    // while, and the three-part for
  kFastIf = 6,      // if
  kFastSwitch = 7,  // switch without a result target
  kFastCall = 8,    // a call of a script function without argument expressions
};

class TagOper {
public:
  TagOper() = default;
  TagOper(const TagOper &) = delete;
  TagOper &operator=(const TagOper &) = delete;
  virtual ~TagOper() = default;

  virtual int32_t Execute() = 0;
  virtual TagOper *Next() { return successor; }

  // Fields the run loop touches on every statement come first (one cache line).
  char kind = 'g';
  TagFastCode fast = kFastNone;
  bool oneBody = false;    // forms a one-statement body
  bool succFixed = false;  // successor set by a link rule; plain sequencing leaves it
  std::atomic<bool> breakpoint{false};
  int32_t index = 0;  // position in its program's statement list
  TagOper *successor = nullptr;
  // Set on '{', '}', case, default and else when the statements that follow them without a
  // choice lead to one that overwrites _retVal without reading it: the run loops go straight
  // there unless the debugger is stopping the program (pause, step or breakpoints). The
  // skipped statements do nothing else: they only set _retVal to 0.
  TagOper *skipTo = nullptr;
  TagOper *previous = nullptr;    // statement executed just before (written by the run loop)
  TagVar *target = nullptr;       // x in x = F(...)
  TagVar *targetIndex = nullptr;  // i in x[i] = F(...)
  std::vector<std::unique_ptr<TagOper>> pre;  // argument expressions run before Execute

  TagOper *match = nullptr;     // '{' <-> '}', break/continue -> loop, one-statement body -> itself
  TagOper *opener = nullptr;    // control statement whose block (or body) holds this one
  int32_t srcLine = 0;          // 1-based line in its file
  int32_t depth = 0;            // enclosing braces
  TagTelBasic *prog = nullptr;  // program the statement was compiled in
  int32_t row = -1;             // keyword row, -1 for compiler-made statements
  std::string text;             // statement text (empty when statement display is off)
};
