/*
 * Declares the three regex statements. Each Execute passes its argument slots straight to a static
 * Run, so the same logic works on any variables. Ereg and EregRepl take four arguments and
 * EregSplit takes three.
 */
#pragma once
// Regular-expression builtins over byte strings in the system code page.
#include "engine/BuiltinArgs.h"

namespace zadiz::builtins {

class TagEreg : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &subject, const TagVar &start, const TagVar &pattern,
                     TagVar &groups);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagEregRepl : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &subject, const TagVar &pattern, const TagVar &replacement,
                     const TagVar &count);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagEregSplit : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &subject, const TagVar &pattern, TagVar &pieces);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

}  // namespace zadiz::builtins
