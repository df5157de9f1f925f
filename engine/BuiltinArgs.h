#pragma once
// Argument access and result storing for builtin statements: used by the engine's own rows and
// by every family, so it lives with the operation classes it serves.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TagOper.h"
#include "engine/TagVar.h"

// A builtin statement with N argument references (never owned). Missing references (which the
// compiler's exact argument count rules out) point at the constant dummy value.
template <size_t N>
class TagArgsOper : public TagOper {
public:
  explicit TagArgsOper(const std::vector<TagVar *> &args) {
    for (size_t i = 0; i < N; ++i)
      args_[i] = i < args.size() && args[i] ? args[i] : &TagVar::Dummy();
  }

protected:
  TagVar &Arg(size_t i) const { return *args_[i]; }

private:
  std::array<TagVar *, N> args_{};
};

// The integer slot of a value, for the parameters that read it instead of converting: an integer
// gives its value, a string its size (byte length + 1), NULL and a function 0, a dictionary its
// handle, and a float is truncated toward zero (saturating at the 32-bit range).
inline int32_t IntSlotArg(const TagVar &v) {
  switch (v.Type()) {
    case VT_INT: return v.IntSlot();
    case VT_STR: return v.StrSize();
    case VT_MAP: return v.Handle();
    case VT_FLOAT: {
      double f = v.FloatSlot();
      if (std::isnan(f)) return 0;
      if (f >= 2147483647.0) return INT32_MAX;
      if (f <= -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(f);
    }
    default: return 0;
  }
}

// The text of a value up to its first zero byte ("" for anything but a string).
inline std::string_view ArgText(const TagVar &v) { return std::string_view(v.CStr()); }

// Bytes that a builtin taking "any" value encodes: a string's whole buffer, nothing for NULL,
// and the text form of any other value.
inline std::string ArgAnyBytes(const TagVar &v) {
  if (v.Type() == VT_STR) return std::string(v.Bytes());
  if (v.Type() == VT_NULL) return std::string();
  return v.ToText(false);
}

// Result of a value-returning builtin: into the assignment target (or target[index]); the run
// loop then copies the target into _retVal. Without an assignment the target is _retVal itself.
inline void StoreValueResult(TagOper &op, const TagVar &value) {
  if (!op.target) return;
  if (op.targetIndex)
    op.target->Element(*op.targetIndex).CopyFrom(value);
  else
    op.target->CopyFrom(value);
}

// items[i] = bytes, as a string under integer key i (turning items into a dictionary if needed;
// a constant items is left as it is).
inline void SetIndexedString(TagVar &items, int32_t i, std::string_view bytes) {
  if (items.IsConst()) return;
  TagVar key;
  key.SetInt(i);
  items.Element(key).SetStrN(bytes.data(), bytes.size());
}
