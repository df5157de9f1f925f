#pragma once
// String and number builtins: type inspection and conversion, measurement, slicing, search,
// comparison, editing, splitting, dictionary position access, Rand and the Unicode / transfer
// encodings.
//
// Each class is one keyword row. Its static Run carries the whole behaviour over the argument
// values (inputs are read before any output is written, so one variable may be passed twice);
// Execute just hands Run its argument references. Value-returning builtins (Float, Str, Substr,
// Chr) build their value into `result` and Execute stores it as the statement's result.
#include "engine/BuiltinArgs.h"

namespace zadiz::builtins {

class TagType : public TagArgsOper<2> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &v, TagVar &t);
  int32_t Execute() override { return Run(Arg(0), Arg(1)); }
};

class TagInt : public TagArgsOper<2> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &v, TagVar &n);
  int32_t Execute() override { return Run(Arg(0), Arg(1)); }
};

class TagFloat : public TagArgsOper<2> {
public:
  using TagArgsOper::TagArgsOper;
  static void Run(const TagVar &v, TagVar &f, TagVar &result);
  int32_t Execute() override;
};

class TagStr : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static void Run(const TagVar &v, const TagVar &width, const TagVar &prec, TagVar &s,
                  TagVar &result);
  int32_t Execute() override;
};

class TagHex : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &v, const TagVar &width, TagVar &s);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

// "Strlen(" and "Len(".
class TagStrlen : public TagArgsOper<2> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &v, TagVar &n);
  int32_t Execute() override { return Run(Arg(0), Arg(1)); }
};

class TagSubstr : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  // Returns 0, or -2 when the piece is empty for a bad argument (r and the value are then "").
  static int32_t Run(const TagVar &s, const TagVar &start, const TagVar &len, TagVar &r,
                     TagVar &result);
  int32_t Execute() override;
};

class TagStrstr : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &s, const TagVar &sub, TagVar &pos);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagStrstrEx : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &s, const TagVar &from, const TagVar &sub, TagVar &pos);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagStrcmp : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &a, const TagVar &b, const TagVar &n, const TagVar &nocase);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagAsc : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &s, const TagVar &pos, TagVar &code);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagChr : public TagArgsOper<2> {
public:
  using TagArgsOper::TagArgsOper;
  static void Run(const TagVar &code, TagVar &s, TagVar &result);
  int32_t Execute() override;
};

class TagReplstr : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &dest, const TagVar &pos, const TagVar &len, const TagVar &src);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagRepeatstr : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &dest, const TagVar &pattern, const TagVar &count);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagTrim : public TagArgsOper<1> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &v);
  int32_t Execute() override { return Run(Arg(0)); }
};

class TagUpper : public TagArgsOper<1> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &v);
  int32_t Execute() override { return Run(Arg(0)); }
};

class TagLower : public TagArgsOper<1> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &v);
  int32_t Execute() override { return Run(Arg(0)); }
};

class TagAnlyStr : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &s, const TagVar &sep, TagVar &items);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagGetMapItem : public TagArgsOper<4> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &map, const TagVar &index, TagVar &key, TagVar &value);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

class TagRand : public TagArgsOper<1> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(TagVar &n);
  int32_t Execute() override { return Run(Arg(0)); }
};

class TagStrToUnicode : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &src, const TagVar &mode, TagVar &dest);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

class TagUnicodeToStr : public TagArgsOper<3> {
public:
  using TagArgsOper::TagArgsOper;
  static int32_t Run(const TagVar &mode, const TagVar &src, TagVar &dest);
  int32_t Execute() override { return Run(Arg(0), Arg(1), Arg(2)); }
};

}  // namespace zadiz::builtins
