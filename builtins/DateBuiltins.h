/*
 * Declares the clock and calendar builtins. Each class binds a fixed count of script arguments
 * through TagArgsOper<N>, and its Execute passes Arg(0) to Arg(N-1) to the static Run in that
 * order, so the order of Run's parameters is the order of the script's arguments.
 */
#pragma once
// Clock and calendar builtins. Dates and times are local time unless a builtin asks for UTC.
#include "engine/BuiltinArgs.h"

namespace zadiz::builtins {

class TagDatetime : public TagArgsOper<5> {
public:
  using TagArgsOper::TagArgsOper;
  // The hhmmss output is six-digit text with leading zeros kept; the other four outputs are
  // integers.
  static int32_t Run(TagVar &year, TagVar &month, TagVar &day, TagVar &hhmmss, TagVar &weekday);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4)); }
};

class TagGetTick : public TagArgsOper<1> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &ms);
  int32_t Execute() override { return Run(Arg(0)); }
};

class TagAfterDaysDate : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &date, const TagVar &days, TagVar &r);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagTime : public TagArgsOper<0> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run();
  int32_t Execute() override { return Run(); }
};

// The arguments are a format text, an instant, a flag that selects UTC when nonzero, and the
// output string.
class TagGetDateStr : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &fmt, const TagVar &t, const TagVar &utc, TagVar &s);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagMakeTime : public TagArgsOper<6> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &year, const TagVar &month, const TagVar &day, const TagVar &hour,
                     const TagVar &minute, const TagVar &second);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5)); }
};

}  // namespace zadiz::builtins
