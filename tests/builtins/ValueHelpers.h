#pragma once
// Script values for builtin tests.
#include <string>
#include <string_view>

#include "engine/TagVar.h"

inline TagVar S(std::string_view s) {
  TagVar v;
  v.SetStrN(s.data(), s.size());
  return v;
}
inline TagVar I(int32_t i) {
  TagVar v;
  v.SetInt(i);
  return v;
}
inline TagVar F(double d) {
  TagVar v;
  v.SetFloat(d);
  return v;
}
inline TagVar N() { return TagVar(); }
// The same value, made constant (a literal or a const name).
inline TagVar Const(TagVar v) {
  v.SetConst(true);
  return v;
}
inline std::string Bytes(const TagVar &v) { return std::string(v.Bytes()); }
// items[i] of a dictionary value as bytes ("<none>" when missing, "<type N>" when not a string).
inline std::string At(const TagVar &map, int32_t i) {
  TagVar key;
  key.SetInt(i);
  const TagVar &e = map.Lookup(key);
  if (&e == &TagVar::Dummy()) return "<none>";
  if (e.Type() != VT_STR) return "<type " + std::to_string(e.Type()) + ">";
  return std::string(e.Bytes());
}
