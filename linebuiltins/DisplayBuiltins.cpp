#include "linebuiltins/DisplayBuiltins.h"

#include <memory>
#include <string>

#include "engine/EngineBuiltins.h"
#include "engine/TagTelBasic.h"
#include "monitor/LineDisplay.h"

namespace {

// The text a display cell gets for a value: a string's bytes, anything else its text form.
std::string CellText(const TagVar &v) {
  if (v.Type() == VT_STR) return std::string(v.Bytes());
  return v.ToText(true);
}

// DispInfo(index, text): user field index (0..2) of the script's own line; 0, or -1 when the
// index reaches no field.
class TagDispInfo : public TagOper {
public:
  TagDispInfo(TagTelBasic *root, TagVar *index, TagVar *text)
      : root_(root), index_(index), text_(text) {}
  int32_t Execute() override {
    return SetLineInfo(root_->LineNo(), index_->ToInt(), CellText(*text_)) < 0 ? -1 : 0;
  }

private:
  TagTelBasic *root_;
  TagVar *index_;
  TagVar *text_;
};

// SetDispColor(foreground, background): the user colours of the script's own line; an index
// outside 0..15 keeps that colour.
class TagSetDispColor : public TagOper {
public:
  TagSetDispColor(TagTelBasic *root, TagVar *fg, TagVar *bg) : root_(root), fg_(fg), bg_(bg) {}
  int32_t Execute() override {
    SetLineColours(root_->LineNo(), fg_->ToInt(), bg_->ToInt());
    return 0;
  }

private:
  TagTelBasic *root_;
  TagVar *fg_;
  TagVar *bg_;
};

// PcSetKeys(line, keys): shows keys in the given line's keys cell by that line's key display
// mode, as if they had arrived on it.
class TagPcSetKeys : public TagOper {
public:
  TagPcSetKeys(TagVar *line, TagVar *keys) : line_(line), keys_(keys) {}
  int32_t Execute() override {
    DispKeys(line_->ToInt(), CellText(*keys_));
    return 0;
  }

private:
  TagVar *line_;
  TagVar *keys_;
};

}  // namespace

int RegisterDisplayBuiltins() {
  int n = 0;
  n += RegisterBuiltin("DispInfo(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<TagDispInfo>(ctx.root, ctx.args.at(0), ctx.args.at(1));
  });
  n += RegisterBuiltin("SetDispColor(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<TagSetDispColor>(ctx.root, ctx.args.at(0), ctx.args.at(1));
  });
  n += RegisterBuiltin("PcSetKeys(", [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<TagPcSetKeys>(ctx.args.at(0), ctx.args.at(1));
  });
  return n;
}
