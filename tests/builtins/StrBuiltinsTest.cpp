/*
 * Calls each string builtin's Run method directly with tables of argument values and checks the
 * return code together with every output variable. Many builtins read a number from a string
 * argument as its size plus one, so "abcd" used as a width is 5. Builtins that only report a value
 * still return it when the output is a Const, which keeps its value. Editing builtins refuse a
 * Const destination, mostly with -1, and bad arguments mostly give -2. Code-page conversions run
 * under the CodePage guard, which switches the system code page for one scope.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "builtins/ScriptRand.h"
#include "builtins/StrBuiltins.h"
#include "builtins/TextCodec.h"
#include "builtins/TextOps.h"
#include "ValueHelpers.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

TEST(StrBuiltins, TypeIntFloatStrlen) {
  TagVar dict;
  dict.Element(I(1)).SetInt(5);
  dict.Element(S("k")).SetInt(6);
  struct Case {
    TagVar v;
    int32_t type, asInt, len;
    // Int reads hex and stops at the first non-digit, so " -7.5e1x" gives -7. Float skips the
    // comma and reads the exponent, so "1,234.5" gives 1234.5. A non-string counts as 4 bytes for
    // Strlen.
    double asFloat;
  } cases[] = {
      {N(), 0, 0, 4, 0.0},
      {S("0x1F"), 1, 31, 4, 0.0},
      {S("0x"), 1, 0, 2, 0.0},
      {S("12abc"), 1, 12, 5, 12.0},
      {S(" -7.5e1x"), 1, -7, 8, -75.0},
      {S("1,234.5"), 1, 1, 7, 1234.5},
      {S("inf"), 1, 0, 3, 0.0},
      {S("\xC4\xE3\xBA\xC3"), 1, 0, 4, 0.0},  // two GBK characters
      {S("a\0b"s), 1, 0, 3, 0.0},
      {I(12345), 2, 12345, 4, 12345.0},
      {F(-3.9), 3, -3, 4, -3.9},
  };
  // Type and Int both return their result and store it as an integer; Float's result is checked in
  // both of its outputs.
  for (auto &c : cases) {
    TagVar t, n, f, len, val;
    EXPECT_EQ(TagType::Run(c.v, t), c.type);
    EXPECT_EQ(t.IntSlot(), c.type);
    EXPECT_EQ(TagInt::Run(c.v, n), c.asInt) << c.v.ToText();
    EXPECT_EQ(n.Type(), VT_INT);
    EXPECT_EQ(n.IntSlot(), c.asInt);
    EXPECT_EQ(TagStrlen::Run(c.v, len), c.len) << c.v.ToText();
    TagFloat::Run(c.v, f, val);
    EXPECT_EQ(f.Type(), VT_FLOAT);
    EXPECT_DOUBLE_EQ(f.FloatSlot(), c.asFloat) << c.v.ToText();
    EXPECT_DOUBLE_EQ(val.FloatSlot(), c.asFloat);
  }
  TagVar n;
  // A dictionary's Strlen is its element count, 2, and its type code is 4.
  EXPECT_EQ(TagStrlen::Run(dict, n), 2);
  EXPECT_EQ(TagType::Run(dict, n), 4);
  // A string longer than 80 bytes is read from its first 80 bytes only.
  TagVar f, val;
  TagFloat::Run(S(std::string(80, '1') + "999"), f, val);
  EXPECT_DOUBLE_EQ(f.FloatSlot(), std::stod(std::string(80, '1')));
}

TEST(StrBuiltins, StrAndHexReadWidthFromTheIntegerSlot) {
  struct Case {
    TagVar v, width, prec;
    std::string want;
  } cases[] = {
      {I(3), I(0), I(2), "3.00"},          {F(3.14159), I(8), I(3), "   3.142"},
      {F(1.5), S("abcd"), I(1), "  1.5"},  // a string width counts its size: 5
      {F(1.5), N(), S(""), "1.5"},         // NULL width 0; precision = size of "" = 1
      {F(2.25), F(6.9), I(1), "   2.2"},   // a float width is truncated
      {S("ab\0c"s), I(9), I(9), "ab\0c"s}, {N(), I(0), I(0), "0"},
  };
  for (auto &c : cases) {
    TagVar s, val;
    TagStr::Run(c.v, c.width, c.prec, s, val);
    EXPECT_EQ(Bytes(s), c.want) << c.v.ToText();
    EXPECT_EQ(Bytes(val), c.want);
  }
  // Width and precision far beyond any sensible text are capped, not honoured.
  TagVar s, val;
  // Precision is cut to kMaxFormatPrec, so "1." plus that many digits is kMaxFormatPrec + 2 bytes.
  TagStr::Run(F(1), I(0), I(INT32_MAX), s, val);
  EXPECT_EQ(Bytes(s).size(), size_t(kMaxFormatPrec) + 2);
  // A width of INT32_MIN still yields exactly kMaxFormatWidth bytes.
  TagStr::Run(F(1), I(INT32_MIN), I(0), s, val);
  EXPECT_EQ(Bytes(s).size(), size_t(kMaxFormatWidth));

  struct HexCase {
    TagVar v, width;
    std::string want;
  } hexes[] = {{I(255), I(4), "00ff"},
               {I(255), I(0), "ff"},
               {I(-1), I(0), "ffffffff"},
               {S("255"), S("abc"), "00ff"},
               {F(16.9), I(0), "10"}};
  // Hex returns 0 in every case. -1 prints as 32 bits and the string "255" is read as a number.
  // The width "abc" is its size plus one, 4, and 16.9 truncates to 16, giving "10".
  for (auto &c : hexes) {
    TagVar out;
    EXPECT_EQ(TagHex::Run(c.v, c.width, out), 0);
    EXPECT_EQ(Bytes(out), c.want);
  }
}

TEST(StrBuiltins, ConstantOutputsStayUnchanged) {
  struct Case {
    const char *name;
    std::function<int32_t(TagVar &)> run;
    int32_t rc;
  } cases[] = {
      {"Type", [](TagVar &o) { return TagType::Run(I(5), o); }, 2},
      {"Int", [](TagVar &o) { return TagInt::Run(S("0x10"), o); }, 16},
      {"Hex", [](TagVar &o) { return TagHex::Run(I(255), I(0), o); }, 0},
      {"Strlen", [](TagVar &o) { return TagStrlen::Run(S("abc"), o); }, 3},
      {"Strstr", [](TagVar &o) { return TagStrstr::Run(S("abc"), S("c"), o); }, 3},
      {"StrstrEx", [](TagVar &o) { return TagStrstrEx::Run(S("abc"), I(1), S("c"), o); }, 3},
      {"Asc", [](TagVar &o) { return TagAsc::Run(S("A"), I(0), o); }, 65},
      {"Rand",
       [](TagVar &o) {
         // Seed 1 gives the state 22695478, and bits 16 upward of that are 346.
         SeedScriptRand(1);
         return TagRand::Run(o);
       },
       346},
      {"UnicodeToStr", [](TagVar &o) { return TagUnicodeToStr::Run(I(4), S("YWJj"), o); }, 3},
      {"Float",
       [](TagVar &o) {
         TagVar r;
         TagFloat::Run(S("2.5"), o, r);
         // r is the value output, which still gets 2.5 and reads back as 2.
         return r.ToInt();
       },
       2},
      {"Str",
       [](TagVar &o) {
         TagVar r;
         TagStr::Run(I(1), I(0), I(0), o, r);
         return r.ToInt();
       },
       1},
      {"Substr",
       [](TagVar &o) {
         TagVar r;
         return TagSubstr::Run(S("abc"), I(0), I(1), o, r);
       },
       0},
      {"Chr",
       [](TagVar &o) {
         TagVar r;
         TagChr::Run(I(65), o, r);
         return r.Length();
       },
       1},
  };
  // The return codes match those with an ordinary output, so the work is done, yet the Const
  // output keeps its type and text.
  for (auto &c : cases) {
    TagVar out = Const(S("k"));
    EXPECT_EQ(c.run(out), c.rc) << c.name;
    EXPECT_EQ(out.Type(), VT_STR) << c.name;
    EXPECT_EQ(Bytes(out), "k") << c.name;
  }
}

TEST(StrBuiltins, StrOfADictionaryIsItsText) {
  TagVar map, s, val;
  map.Element(I(1)).SetStr("a");
  TagStr::Run(map, I(0), I(0), s, val);
  EXPECT_EQ(Bytes(s), "{\r\n1:\"a\"\r\n}");
}

TEST(StrBuiltins, ValueBuiltinsStoreTheirResult) {
  TagVar v = I(12), zero = I(0), s, x;
  // target is the assignment destination; Execute stores the builtin's value there as well as in
  // the output argument.
  TagStr op({&v, &zero, &zero, &s});
  op.target = &x;
  EXPECT_EQ(op.Execute(), 0);
  EXPECT_EQ(Bytes(s), "12");
  EXPECT_EQ(Bytes(x), "12");

  // x[i] = Chr(...) stores into the element.
  TagVar code = I(0x141), out, arr, idx = S("k");
  TagChr chr({&code, &out});
  chr.target = &arr;
  // With targetIndex set, the value goes into arr["k"] rather than arr itself. Only the low byte
  // of 0x141, which is 0x41, is used, giving "A".
  chr.targetIndex = &idx;
  chr.Execute();
  EXPECT_EQ(Bytes(out), "A");
  EXPECT_EQ(Bytes(arr.Lookup(idx)), "A");

  // Chr of a code whose low byte is zero is the empty string.
  TagVar r, val;
  // 256 has low byte 0, which gives an empty string that is still typed as a string.
  TagChr::Run(I(256), r, val);
  EXPECT_EQ(r.Type(), VT_STR);
  EXPECT_EQ(Bytes(r), "");
}

TEST(StrBuiltins, SubstrIsByteExact) {
  struct Case {
    TagVar s, start, len;
    std::string want;
    // rc is 0 on success and -2 when start is not inside the string or the subject is not a
    // string. A length running past the end is cut, so start 4 with length 10 on "abcdef" gives
    // "ef".
    int32_t rc;
  } cases[] = {
      {S("abcdef"), I(4), I(10), "ef", 0},
      {S("abc"), I(3), I(1), "", -2},
      {S("abcdef"), I(-1), I(2), "", -2},
      {S("a\0bc"s), I(1), I(2), "\0b"s, 0},
      {S("abcdef"), S("x"), S("yz"), "cde", 0},  // string slots: start 2, len 3
      {S("abcdef"), I(INT32_MAX), I(INT32_MAX), "", -2},
      {I(123456), I(0), I(2), "", -2},
  };
  for (auto &c : cases) {
    // r starts as "old" to show that a failure still empties it and keeps it a string.
    TagVar r = S("old"), val;
    EXPECT_EQ(TagSubstr::Run(c.s, c.start, c.len, r, val), c.rc);
    EXPECT_EQ(Bytes(r), c.want);
    EXPECT_EQ(r.Type(), VT_STR);
    EXPECT_EQ(Bytes(val), c.want);
  }
  TagVar s = S("hello"), val;
  TagSubstr::Run(s, I(1), I(3), s, val);  // r may be s itself
  EXPECT_EQ(Bytes(s), "ell");
}

TEST(StrBuiltins, SearchAndCompare) {
  struct Find {
    TagVar s, sub;
    int32_t want;
  } finds[] = {{S("abcabc"), S("c"), 3},
               {S("abc"), S("x"), 0},
               {S("abc"), S(""), 1},
               {S("ab\0c"s), S("c"), 0},
               {I(5), S("x"), 0}};
  // Strstr gives a 1-based position or 0, and an empty needle is found at 1. The search stops at a
  // zero byte, so the c after it is not found.
  for (auto &c : finds) {
    TagVar pos = I(-9);
    EXPECT_EQ(TagStrstr::Run(c.s, c.sub, pos), c.want);
    EXPECT_EQ(pos.IntSlot(), c.want);
  }
  struct FindEx {
    TagVar s, from, sub;
    int32_t want;
    bool touched;
  } exes[] = {{S("abcabc"), I(3), S("c"), 6, true},  {S("abcabc"), I(0), S("c"), 3, true},
              {S("abc"), I(9), S("abc"), 0, false},  {S("abc"), I(4), S("c"), 0, false},
              {S("abc"), I(3), S("c"), 0, true},     {S("abc"), I(-1), S("a"), 0, false},
              {S("ab\0cd"s), I(3), S("d"), 5, true}, {I(7), I(0), S("7"), 0, false}};
  // StrstrEx searches from a 0-based index, so from 3 in "abcabc" it finds the second c at 6. A
  // start above the size or below 0, or a non-string subject, leaves pos untouched, while a start
  // equal to the size writes 0. Unlike Strstr, it searches past a zero byte.
  for (auto &c : exes) {
    TagVar pos = I(-9);
    EXPECT_EQ(TagStrstrEx::Run(c.s, c.from, c.sub, pos), c.want);
    EXPECT_EQ(pos.IntSlot(), c.touched ? c.want : -9);
  }

  struct Cmp {
    TagVar a, b;
    int32_t n, nocase;
    int sign;
  } cmps[] = {{S("abc"), S("ABD"), 0, 1, -1}, {S("abc"), S("ABC"), 0, 1, 0},
              {S("abc"), S("ABC"), 0, 0, 1},  {S("ab"), S("abc"), 3, 0, -1},
              {S("abX"), S("abY"), 2, 0, 0},  {S("a\0x"s), S("a\0y"s), 3, 0, -1},
              {N(), S(""), 0, 0, 0},          {I(1), S("a"), 0, 0, -1}};
  // n = 0 compares whole strings, a positive n compares only the first n bytes (zero bytes
  // included), and nocase 1 ignores letter case. Only the sign of the result is checked.
  for (auto &c : cmps) {
    int32_t r = TagStrcmp::Run(c.a, c.b, I(c.n), I(c.nocase));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.ToText() << " " << c.b.ToText() << " " << c.n;
  }
  // n = 4 is more than "ab" can supply, so the call fails with -2, whereas n = 3 above still
  // compares.
  EXPECT_EQ(TagStrcmp::Run(S("ab"), S("abcd"), I(4), I(0)), -2);
  // With n = 1, a number argument is refused with -2.
  EXPECT_EQ(TagStrcmp::Run(S("abcd"), I(1234), I(1), I(0)), -2);

  struct AscCase {
    TagVar s;
    int32_t pos, want;
  } ascs[] = {{S("A"), 0, 65},     {S("A"), 1, 0},       {S("A"), 2, -1}, {S("A"), -1, -1},
              {S("\xFF"), 0, 255}, {S("a\0b"s), 2, 'b'}, {I(65), 0, -1}};
  // Asc returns the byte at a 0-based pos, read as unsigned. It returns 0 when pos equals the
  // size, and -1 further out, below 0 or for a non-string. code is written only when the result is
  // not negative.
  for (auto &c : ascs) {
    TagVar code = I(-9);
    EXPECT_EQ(TagAsc::Run(c.s, I(c.pos), code), c.want);
    EXPECT_EQ(code.IntSlot(), c.want < 0 ? -9 : c.want);
  }
}

TEST(StrBuiltins, EditingInPlace) {
  struct Repl {
    std::string dest;
    TagVar pos, len, src;
    int32_t rc;
    std::string want;
  } repls[] = {
      {"abcde", I(2), I(3), S("xyz"), 0, "abxyz"},
      {"abcd", I(2), I(3), S("xyz"), -2, "abcd"},
      {"abcd", I(1), I(3), S("xy"), 0, "axy\0"s},  // the source's terminator is copied as data
      {"abcd", I(0), I(4), S("xy"), -2, "abcd"},
      {"abcd", S("x"), S("y"), S("zzzz"), 0, "abzz"},  // string slots: pos 2, len 2
      {"abcd", I(0), I(1), I(5), -2, "abcd"},
  };
  // Replstr overwrites len bytes of dest at pos and never grows it. It returns -2 and leaves dest
  // as it was when the range passes the end (2 + 3 > 4), when len exceeds the source with its
  // terminator (4 > 3 for "xy"), or when the source is not a string.
  for (auto &c : repls) {
    TagVar d = S(c.dest);
    EXPECT_EQ(TagReplstr::Run(d, c.pos, c.len, c.src), c.rc) << c.dest;
    EXPECT_EQ(Bytes(d), c.want);
  }
  TagVar notStr = I(5);
  EXPECT_EQ(TagReplstr::Run(notStr, I(0), I(1), S("x")), -2);
  TagVar k = Const(S("abcd"));
  // A Const destination is refused with -1 and stays unchanged.
  EXPECT_EQ(TagReplstr::Run(k, I(0), I(1), S("x")), -1);
  EXPECT_EQ(Bytes(k), "abcd");

  struct Rep {
    TagVar pattern, count;
    int32_t rc;
    std::string want;
  } reps[] = {{S("ab"), I(3), 0, "ababab"},    {I(48), I(3), 0, "000"},
              {I(0x131), I(2), 0, "11"},       {S("ab"), I(0), -2, "old"},
              {S("a\0"s), I(2), 0, "a\0a\0"s}, {S(""), I(5), 0, ""},
              {S("ab"), S("xy"), 0, "ababab"},  // count from the slot: size 3
              {N(), I(2), 0, "\0\0"s},         {S("ab"), I(INT32_MAX), -2, "old"}};
  // Repeatstr writes count copies of the pattern. A number pattern is its low byte as one
  // character, so 48 gives "0" and 0x131 gives "1", and null gives a zero byte. A count of 0, or
  // one too large, returns -2 and keeps d.
  for (auto &c : reps) {
    TagVar d = S("old");
    EXPECT_EQ(TagRepeatstr::Run(d, c.pattern, c.count), c.rc);
    EXPECT_EQ(Bytes(d), c.want);
  }
  TagVar same = S("xy");
  // dest may also be the pattern, so "xy" doubles to "xyxy".
  EXPECT_EQ(TagRepeatstr::Run(same, same, I(2)), 0);
  EXPECT_EQ(Bytes(same), "xyxy");
  TagVar kd = Const(S("k"));
  EXPECT_EQ(TagRepeatstr::Run(kd, S("a"), I(2)), -1);

  struct Edit {
    std::string in, trimmed, upper, lower;
  } edits[] = {
      {"\t a b \t", "a b", "\t A B \t", "\t a b \t"},       {"   ", "", "   ", "   "},
      {"\r\nXy \r", "\r\nXy \r", "\r\nXY \r", "\r\nxy \r"}, {"aB\0cD"s, "aB", "AB\0cD"s, "ab\0cD"s},
      {"\xC4\xE3z", "\xC4\xE3z", "\xC4\xE3Z", "\xC4\xE3z"},
  };
  // Trim removes only spaces and tabs at both ends, so CR and LF stay, and it cuts the string at a
  // zero byte. Upper and Lower change ASCII letters only up to a zero byte, keep the bytes after
  // it, and leave bytes from 0x80 up untouched.
  for (auto &c : edits) {
    TagVar t = S(c.in), u = S(c.in), l = S(c.in);
    EXPECT_EQ(TagTrim::Run(t), 0);
    EXPECT_EQ(TagUpper::Run(u), 0);
    EXPECT_EQ(TagLower::Run(l), 0);
    EXPECT_EQ(Bytes(t), c.trimmed);
    EXPECT_EQ(Bytes(u), c.upper);
    EXPECT_EQ(Bytes(l), c.lower);
  }
  TagVar num = I(3), kc = Const(S(" a "));
  // A non-string is refused with -2 and a Const with -1, which leaves it as it was.
  EXPECT_EQ(TagTrim::Run(num), -2);
  EXPECT_EQ(TagUpper::Run(num), -2);
  EXPECT_EQ(TagLower::Run(kc), -1);
  EXPECT_EQ(TagTrim::Run(kc), -1);
  EXPECT_EQ(Bytes(kc), " a ");
}

TEST(StrBuiltins, AnlyStrFillsIntegerKeys) {
  TagVar items;
  items.Element(S("keep")).SetInt(1);
  items.Element(I(5)).SetStr("stale");
  EXPECT_EQ(TagAnlyStr::Run(S("a,,b"), S(","), items), 3);
  EXPECT_EQ(At(items, 0), "a");
  EXPECT_EQ(At(items, 1), "");
  EXPECT_EQ(At(items, 2), "b");
  EXPECT_EQ(At(items, 5), "stale");  // entries under other keys stay
  // Keys 0 to 2 were written, and "keep" and 5 survived, making five entries in all.
  EXPECT_EQ(items.Length(), 5);

  EXPECT_EQ(TagAnlyStr::Run(S("  a b"), S(" "), items), 3);
  EXPECT_EQ(At(items, 0), "");
  EXPECT_EQ(At(items, 2), "b");

  TagVar s = S("x|y");  // the items variable may be the string itself
  EXPECT_EQ(TagAnlyStr::Run(s, S("|"), s), 2);
  EXPECT_EQ(At(s, 1), "y");

  TagVar k = Const(N()), untouched = I(7);
  EXPECT_EQ(TagAnlyStr::Run(S("a:b"), S(":"), k), 2);  // a constant output is left alone
  EXPECT_EQ(k.Type(), VT_NULL);
  // A number subject or a null separator returns 0 without touching the output.
  EXPECT_EQ(TagAnlyStr::Run(I(1), S(","), untouched), 0);
  EXPECT_EQ(TagAnlyStr::Run(S("a"), N(), untouched), 0);
  EXPECT_EQ(untouched.IntSlot(), 7);
}

TEST(StrBuiltins, GetMapItemByPosition) {
  TagVar map;
  map.Element(S("b")).SetStr("second");
  map.Element(I(3)).SetFloat(1.5);
  TagVar key, value;
  // Position 0 is the integer key 3 although "b" was added first, so positions do not follow
  // insertion order. The return value is the position.
  EXPECT_EQ(TagGetMapItem::Run(map, I(0), key, value), 0);
  EXPECT_EQ(key.Type(), VT_INT);
  EXPECT_EQ(key.IntSlot(), 3);
  EXPECT_DOUBLE_EQ(value.FloatSlot(), 1.5);
  EXPECT_EQ(TagGetMapItem::Run(map, S("1"), key, value), 1);
  EXPECT_EQ(Bytes(key), "b");
  EXPECT_EQ(Bytes(value), "second");
  value.SetStr("changed");
  EXPECT_EQ(Bytes(map.Lookup(S("b"))), "second");  // value is a copy

  TagVar kk = Const(I(9)), kv = Const(I(9));
  // With Const outputs the lookup still returns 1, and kk keeps its 9.
  EXPECT_EQ(TagGetMapItem::Run(map, I(1), kk, kv), 1);
  EXPECT_EQ(kk.IntSlot(), 9);
  // Positions outside 0..1 give -2, and a subject that is not a dictionary gives -1.
  EXPECT_EQ(TagGetMapItem::Run(map, I(2), key, value), -2);
  EXPECT_EQ(TagGetMapItem::Run(map, I(-1), key, value), -2);
  EXPECT_EQ(TagGetMapItem::Run(S("x"), I(0), key, value), -1);
}

TEST(StrBuiltins, RandSequencePerThread) {
  SeedScriptRand(1);
  TagVar n;
  uint32_t state = 1;
  std::vector<int32_t> mine;
  for (int i = 0; i < 5; ++i) {
    // The draw is recomputed here: state = state * 22695477 + 1, and the draw is bits 16 to 30 of
    // state, so it lies in 0..32767.
    state = state * 22695477u + 1u;
    int32_t want = static_cast<int32_t>((state >> 16) & 0x7FFF);
    EXPECT_EQ(TagRand::Run(n), want);
    EXPECT_EQ(n.IntSlot(), want);
    mine.push_back(want);
  }
  // Another line thread with the same seed draws the same numbers without disturbing this one.
  std::vector<int32_t> other;
  // A second thread seeds and draws on its own state.
  std::thread t([&] {
    SeedScriptRand(1);
    for (int i = 0; i < 5; ++i) other.push_back(NextScriptRand());
  });
  t.join();
  EXPECT_EQ(other, mine);
  // This thread's sequence continues with its sixth draw, untouched by the other thread.
  state = state * 22695477u + 1u;
  EXPECT_EQ(NextScriptRand(), static_cast<int32_t>((state >> 16) & 0x7FFF));
}

namespace {
class CodePage {
public:
  // Switches the system code page for the guard's scope and restores the previous one on
  // destruction, so each loop pass and the end of the test leave it as it was.
  explicit CodePage(const char *cp) : old_(GetSystemCodePage()) { SetSystemCodePage(cp); }
  ~CodePage() { SetSystemCodePage(old_); }

private:
  std::string old_;
};
const std::string kYiHaoUtf8 = "\xE4\xB8\x80\xE5\xA5\xBD";  // 一好
const std::string kYiHaoGbk = "\xD2\xBB\xBA\xC3";
const std::string kYiHaoUtf16 = "\x00\x4E\x7D\x59"s;  // starts with a zero byte
}  // namespace

TEST(StrBuiltins, UnicodeModesOneAndTwoFollowTheCodePage) {
  struct Case {
    const char *cp;
    std::string text;
  } cps[] = {{"UTF-8", kYiHaoUtf8}, {"GBK", kYiHaoGbk}};
  for (const auto &c : cps) {
    CodePage g(c.cp);
    TagVar src = S(c.text + "a"), d;
    // Mode 1 converts from the current code page to UTF-8, so both code pages give the same bytes.
    // The count is those bytes plus a terminator: 6 + 1 + 1 = 8.
    EXPECT_EQ(TagStrToUnicode::Run(src, I(1), d), 8) << c.cp;  // bytes + terminator
    EXPECT_EQ(Bytes(d), kYiHaoUtf8 + "a");
    // Mode 2 writes the +...- form and counts its 9 bytes plus a terminator.
    EXPECT_EQ(TagStrToUnicode::Run(src, I(2), d), 10) << c.cp;
    EXPECT_EQ(Bytes(d), "+TgBZfQ-a");
    // Mode 0 writes two bytes per character, 6 in all, with no terminator counted.
    EXPECT_EQ(TagStrToUnicode::Run(src, I(0), d), 6) << c.cp;
    EXPECT_EQ(Bytes(d), kYiHaoUtf16 + "a\0"s);

    // The reverse conversions return the byte length of the code-page text, and mode 7 also reads
    // UTF-16LE.
    EXPECT_EQ(TagUnicodeToStr::Run(I(1), S(kYiHaoUtf8), d), int32_t(c.text.size())) << c.cp;
    EXPECT_EQ(Bytes(d), c.text);
    EXPECT_EQ(TagUnicodeToStr::Run(I(2), S("+TgBZfQ-"), d), int32_t(c.text.size()));
    EXPECT_EQ(Bytes(d), c.text);
    EXPECT_EQ(TagUnicodeToStr::Run(I(7), S(kYiHaoUtf16), d), int32_t(c.text.size()));
    EXPECT_EQ(Bytes(d), c.text);
    // Modes 1 and 2 take a source that begins with a zero byte as UTF-16LE.
    EXPECT_EQ(TagUnicodeToStr::Run(I(1), S(kYiHaoUtf16), d), int32_t(c.text.size()));
    EXPECT_EQ(Bytes(d), c.text);
    EXPECT_EQ(TagUnicodeToStr::Run(I(2), S(kYiHaoUtf16), d), int32_t(c.text.size()));
    EXPECT_EQ(Bytes(d), c.text);
  }
  CodePage g("GBK");
  TagVar d;
  EXPECT_EQ(TagUnicodeToStr::Run(I(1), S("\xF0\x9F\x98\x80"), d), 1);  // no GBK form: '?'
  EXPECT_EQ(Bytes(d), "?");
}

TEST(StrBuiltins, TransferEncodings) {
  TagVar d;
  // Mode 3 percent-encodes the space and '%', and mode 4 is Base64; the return value is the output
  // length.
  EXPECT_EQ(TagStrToUnicode::Run(S("a b%"), I(3), d), 8);
  EXPECT_EQ(Bytes(d), "a%20b%25");
  EXPECT_EQ(TagStrToUnicode::Run(S("abc"), I(4), d), 4);
  EXPECT_EQ(Bytes(d), "YWJj");
  EXPECT_EQ(TagStrToUnicode::Run(S("a\0b"s), I(4), d), 4);  // Base64 takes every byte
  EXPECT_EQ(Bytes(d), "YQBi");
  EXPECT_EQ(TagStrToUnicode::Run(S("a\0b"s), I(3), d), 1);  // the others stop at the zero byte
  EXPECT_EQ(Bytes(d), "a");
  EXPECT_EQ(TagStrToUnicode::Run(I(42), I(3), d), 2);  // a number encodes its text form
  EXPECT_EQ(Bytes(d), "42");

  TagVar keep = S("keep");
  // Empty or null input returns 0 and leaves the output as it was, while a Const output gives
  // -100.
  EXPECT_EQ(TagStrToUnicode::Run(S(""), I(4), keep), 0);
  EXPECT_EQ(TagStrToUnicode::Run(N(), I(1), keep), 0);
  EXPECT_EQ(Bytes(keep), "keep");
  TagVar k = Const(S("k"));
  EXPECT_EQ(TagStrToUnicode::Run(S("abc"), I(4), k), -100);
  EXPECT_EQ(Bytes(k), "k");

  // Decoding keeps invalid escapes such as %zz and a cut-off %4 literally, and turns %00 into a
  // zero byte, so 16 input bytes become 10.
  EXPECT_EQ(TagUnicodeToStr::Run(I(3), S("a%20b%25%00%zz%4"), d), 10);
  EXPECT_EQ(Bytes(d), "a b%\0%zz%4"s);
  EXPECT_EQ(TagUnicodeToStr::Run(I(4), S("YQBi"), d), 3);
  EXPECT_EQ(Bytes(d), "a\0b"s);
  EXPECT_EQ(TagUnicodeToStr::Run(I(4), S(""), d), 0);
  EXPECT_EQ(Bytes(d), "");
  // Each kind of malformed Base64 input here returns -1 and leaves the output unchanged.
  for (const char *bad : {"YWJjZG", "YW=j", "YW J", "Y===", "@@@@"}) {
    TagVar out = S("keep");
    EXPECT_EQ(TagUnicodeToStr::Run(I(4), S(bad), out), -1) << bad;
    EXPECT_EQ(Bytes(out), "keep");
  }
}
