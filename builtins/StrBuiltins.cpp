/*
 * Implements the string, conversion and random-number statements. Each Run works directly on
 * script variables. The Execute wrappers of Float, Str, Substr and Chr also build a separate
 * result value and pass it to StoreValueResult, besides writing the output argument.
 */
#include "builtins/StrBuiltins.h"

#include "builtins/ScriptRand.h"
#include "builtins/TextCodec.h"
#include "builtins/TextOps.h"
#include "platform/LineMemory.h"

namespace zadiz::builtins {

namespace {

void SetBytes(TagVar &v, std::string_view bytes) { v.SetStrN(bytes.data(), bytes.size()); }

// Clamps the value so that a size above INT32_MAX reports as INT32_MAX instead of wrapping to a
// negative number.
int32_t Len32(size_t n) { return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n); }

}  // namespace

int32_t TagType::Run(const TagVar &v, TagVar &t) {
  int32_t type = v.Type();
  t.SetInt(type);
  return type;
}

int32_t TagInt::Run(const TagVar &v, TagVar &n) {
  int32_t r = 0;
  // A string that ParseHexPrefixed accepts takes that value. Any other string, and every
  // non-string, goes through ToInt.
  if (v.Type() != VT_STR || !ParseHexPrefixed(v.Bytes(), &r)) r = v.ToInt();
  n.SetInt(r);
  return r;
}

void TagFloat::Run(const TagVar &v, TagVar &f, TagVar &result) {
  double x = v.Type() == VT_STR ? ParseFloatText(ArgText(v)) : v.ToFloat();
  f.SetFloat(x);
  result.SetFloat(x);
}

int32_t TagFloat::Execute() {
  TagVar result;
  Run(Arg(0), Arg(1), result);
  StoreValueResult(*this, result);
  return 0;
}

void TagStr::Run(const TagVar &v, const TagVar &width, const TagVar &prec, TagVar &s,
                 TagVar &result) {
  std::string text;
  // Strings are copied byte for byte and maps use their ToText(true) form. Everything else is
  // formatted as a float with the given width and precision.
  if (v.Type() == VT_STR)
    text = v.Bytes();
  else if (v.Type() == VT_MAP)
    text = v.ToText(true);
  else
    text = FormatFloatStr(v.ToFloat(), IntSlotArg(width), IntSlotArg(prec));
  SetBytes(s, text);
  SetBytes(result, text);
}

int32_t TagStr::Execute() {
  TagVar result;
  Run(Arg(0), Arg(1), Arg(2), Arg(3), result);
  StoreValueResult(*this, result);
  return 0;
}

int32_t TagHex::Run(const TagVar &v, const TagVar &width, TagVar &s) {
  s.SetStr(FormatHex(v.ToInt(), IntSlotArg(width)));
  return 0;
}

int32_t TagStrlen::Run(const TagVar &v, TagVar &n) {
  int32_t len = v.Length();
  n.SetInt(len);
  return len;
}

int32_t TagSubstr::Run(const TagVar &s, const TagVar &start, const TagVar &len, TagVar &r,
                       TagVar &result) {
  size_t off = 0, n = 0;
  bool ok =
      s.Type() == VT_STR && SubstrRange(s.StrSize(), IntSlotArg(start), IntSlotArg(len), &off, &n);
  // A non-string or a refused range gives an empty piece and a Run result of -2. Execute still
  // returns 0.
  std::string piece = ok ? std::string(s.Bytes().substr(off, n)) : std::string();
  SetBytes(r, piece);
  SetBytes(result, piece);
  return ok ? 0 : -2;
}

int32_t TagSubstr::Execute() {
  TagVar result;
  Run(Arg(0), Arg(1), Arg(2), Arg(3), result);
  StoreValueResult(*this, result);
  return 0;
}

int32_t TagStrstr::Run(const TagVar &s, const TagVar &sub, TagVar &pos) {
  int32_t p = FindText(ArgText(s), ArgText(sub));
  pos.SetInt(p);
  return p;
}

int32_t TagStrstrEx::Run(const TagVar &s, const TagVar &from, const TagVar &sub, TagVar &pos) {
  int32_t f = from.ToInt();
  // A negative offset would search before the string; it gets the "no search" answer.
  if (s.Type() != VT_STR || f < 0 || f >= s.StrSize()) return 0;
  int32_t found = FindText(TextPart(s.Bytes().substr(static_cast<size_t>(f))), ArgText(sub));
  // found is 1-based within the tail, so adding f gives the 1-based position in the whole string.
  // Example: "abcabc" from 2 for "c" finds 1 in "cabc" and returns 3.
  int32_t p = found > 0 ? f + found : 0;
  pos.SetInt(p);
  return p;
}

int32_t TagStrcmp::Run(const TagVar &a, const TagVar &b, const TagVar &n, const TagVar &nocase) {
  int32_t count = n.ToInt();
  bool nc = nocase.ToInt() != 0;
  // A count of zero or below compares the whole texts. A positive count needs both strings to hold
  // at least that many bytes, otherwise the result is -2.
  if (count <= 0) return CompareText(ArgText(a), ArgText(b), nc);
  if (a.Type() != VT_STR || b.Type() != VT_STR || a.StrSize() < count || b.StrSize() < count)
    return -2;
  // Bytes() views a buffer that is followed by its terminating zero byte, which takes part.
  return CompareBytes(a.Bytes().data(), b.Bytes().data(), static_cast<size_t>(count), nc);
}

int32_t TagAsc::Run(const TagVar &s, const TagVar &pos, TagVar &code) {
  int32_t p = pos.ToInt();
  if (s.Type() != VT_STR || p < 0 || p >= s.StrSize()) return -1;
  int32_t c = static_cast<unsigned char>(s.Bytes().data()[p]);  // p == length reads the terminator
  code.SetInt(c);
  return c;
}

void TagChr::Run(const TagVar &code, TagVar &s, TagVar &result) {
  // Only the low byte is used, so codes 0 and 256 both give the empty string.
  char c = static_cast<char>(code.ToInt() & 0xFF);
  std::string_view text(&c, c == '\0' ? 0 : 1);
  SetBytes(s, text);
  SetBytes(result, text);
}

int32_t TagChr::Execute() {
  TagVar result;
  Run(Arg(0), Arg(1), result);
  StoreValueResult(*this, result);
  return 0;
}

int32_t TagReplstr::Run(TagVar &dest, const TagVar &pos, const TagVar &len, const TagVar &src) {
  // A constant destination is reported as -1 before any type check. Non-strings and a range that
  // ReplaceInPlace refuses are reported as -2.
  if (dest.IsConst()) return -1;
  if (dest.Type() != VT_STR || src.Type() != VT_STR) return -2;
  std::string d(dest.Bytes());
  // The view is one byte longer than src, taking in the zero that follows its bytes.
  std::string_view srcWithZero(src.Bytes().data(), src.Bytes().size() + 1);
  if (!ReplaceInPlace(d, IntSlotArg(pos), IntSlotArg(len), srcWithZero)) return -2;
  SetBytes(dest, d);
  return 0;
}

int32_t TagRepeatstr::Run(TagVar &dest, const TagVar &pattern, const TagVar &count) {
  if (dest.IsConst()) return -1;
  int32_t n = IntSlotArg(count);
  // Built in one go: a string that may be built but would take the line half as much again over
  // its memory bound stops the line before it is made.
  const size_t unit = pattern.Type() == VT_STR ? pattern.Bytes().size() : 1;
  // Example: pattern "ab" with count 1000 reserves 2000 bytes. A non-string pattern repeats the
  // low byte of its integer value, so unit is 1.
  if (n > 0 && unit > 0 && size_t(n) <= kMaxBuiltString / unit) RequireLineMemory(size_t(n) * unit);
  std::string out;
  bool ok = pattern.Type() == VT_STR
                ? RepeatBytes(pattern.Bytes(), n, &out)
                : RepeatByte(static_cast<unsigned char>(IntSlotArg(pattern) & 0xFF), n, &out);
  // When repeating is refused, dest keeps its old value.
  if (!ok) return -2;
  SetBytes(dest, out);
  return 0;
}

int32_t TagTrim::Run(TagVar &v) {
  if (v.IsConst()) return -1;
  if (v.Type() != VT_STR) return -2;
  // Trims the ArgText view of the value and then writes the trimmed copy back.
  std::string t(TrimText(ArgText(v)));
  SetBytes(v, t);
  return 0;
}

int32_t TagUpper::Run(TagVar &v) {
  if (v.IsConst()) return -1;
  if (v.Type() != VT_STR) return -2;
  std::string t(v.Bytes());
  UpperText(t);
  SetBytes(v, t);
  return 0;
}

int32_t TagLower::Run(TagVar &v) {
  if (v.IsConst()) return -1;
  if (v.Type() != VT_STR) return -2;
  std::string t(v.Bytes());
  LowerText(t);
  SetBytes(v, t);
  return 0;
}

int32_t TagAnlyStr::Run(const TagVar &s, const TagVar &sep, TagVar &items) {
  if (s.Type() != VT_STR || sep.Type() != VT_STR) return 0;
  // Copies first: items may be s or sep, and becomes a dictionary below.
  std::string text(ArgText(s)), separator(ArgText(sep));
  // The pieces are views into the local copy, which lives until the loop below has stored them.
  std::vector<std::string_view> pieces = SplitText(text, separator);
  for (size_t i = 0; i < pieces.size(); ++i)
    SetIndexedString(items, static_cast<int32_t>(i), pieces[i]);
  return static_cast<int32_t>(pieces.size());
}

int32_t TagGetMapItem::Run(const TagVar &map, const TagVar &index, TagVar &key, TagVar &value) {
  if (map.Type() != VT_MAP) return -1;
  int32_t pos = index.ToInt();
  // A non-map gives -1 and a negative index -2. Otherwise ItemAt supplies both the outputs and the
  // result.
  if (pos < 0) return -2;
  return map.ItemAt(pos, key, value);
}

int32_t TagRand::Run(TagVar &n) {
  // Values fall in 0 to 32767 and come from the calling thread's own generator state.
  int32_t r = NextScriptRand();
  n.SetInt(r);
  return r;
}

int32_t TagStrToUnicode::Run(const TagVar &src, const TagVar &mode, TagVar &dest) {
  if (dest.IsConst()) return -100;
  std::string bytes = ArgAnyBytes(src);
  // An empty source, or one starting with a zero byte, returns 0 and leaves dest as it was.
  if (bytes.empty() || bytes[0] == '\0') return 0;
  int32_t m = mode.ToInt();
  std::string_view text = TextPart(bytes);
  std::string out;
  switch (m) {
    case 1:
    case 2: {
      std::optional<std::string> u =
          CodePageToUnicode(text, m == 1 ? UnicodeForm::Utf8 : UnicodeForm::Utf7);
      if (!u) return 0;
      SetBytes(dest, *u);
      // Example: "abc" to UTF-8 returns 4. The other modes report only the output bytes.
      return Len32(u->size() + 1);  // the terminating zero counts
    }
    case 3: out = PercentEncode(text); break;
    // Base64 encodes the full byte string, not just the part before a zero byte.
    case 4: out = Base64Encode(bytes); break;
    default: {
      std::optional<std::string> u = CodePageToUnicode(text, UnicodeForm::Utf16Le);
      if (!u) return 0;
      out = std::move(*u);
      break;
    }
  }
  SetBytes(dest, out);
  return Len32(out.size());
}

int32_t TagUnicodeToStr::Run(const TagVar &mode, const TagVar &src, TagVar &dest) {
  int32_t m = mode.ToInt();
  std::string bytes = ArgAnyBytes(src);
  std::optional<std::string> out;
  switch (m) {
    case 1:
    case 2:
      if (std::string_view text = TextPart(bytes); !text.empty()) {
        out = UnicodeToCodePage(text, m == 1 ? UnicodeForm::Utf8 : UnicodeForm::Utf7);
        // An empty conversion counts as a failure, so the UTF-16LE fallback below is tried.
        if (out && out->empty()) out.reset();
      }
      // Nothing from the byte forms: the source is taken as UTF-16LE, as for the other modes.
      if (!out) out = UnicodeToCodePage(bytes, UnicodeForm::Utf16Le);
      break;
    case 3: out = PercentDecode(TextPart(bytes)); break;
    case 4:
      out = Base64Decode(TextPart(bytes));
      // Only invalid Base64 gives -1. Every other failed conversion falls through to 0, with dest
      // unchanged.
      if (!out) return -1;
      break;
    default: out = UnicodeToCodePage(bytes, UnicodeForm::Utf16Le); break;
  }
  if (!out) return 0;
  SetBytes(dest, *out);
  return Len32(out->size());
}

}  // namespace zadiz::builtins
