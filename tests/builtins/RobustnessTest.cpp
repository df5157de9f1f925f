// Every builtin over every combination of awkward argument values: nothing may crash, hang or
// trip the sanitizers, whatever the results are.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "builtins/DateBuiltins.h"
#include "builtins/RegexBuiltins.h"
#include "builtins/StrBuiltins.h"
#include "ValueHelpers.h"

using namespace zadiz::builtins;
using namespace std::string_literals;

namespace {

// Eleven values: a null, integer extremes, a NaN and a huge negative float, empty and binary
// strings, a string full of format, regex and encoding metacharacters, and a one-element
// dictionary.
std::vector<TagVar> Pool() {
  std::vector<TagVar> p;
  p.push_back(N());
  p.push_back(I(0));
  p.push_back(I(-1));
  p.push_back(I(INT32_MAX));
  p.push_back(I(INT32_MIN));
  p.push_back(F(std::nan("")));
  p.push_back(F(-1e300));
  p.push_back(S(""));
  p.push_back(S("a\0%\xff=0x"s));
  p.push_back(S("%Y%T%E(x*)$1+/=="));
  TagVar d;
  // d becomes a dictionary holding key 0 mapped to "x".
  d.Element(I(0)).SetStr("x");
  p.push_back(std::move(d));
  return p;
}

using Fn = std::function<void(TagVar **in, TagVar &out)>;

// Calls fn once for every combination of pool entries over the first inputs arguments, counting
// like an odometer. idx[0] turns fastest, and each index that reaches pool.size() wraps to 0 and
// carries into the next. Three inputs over eleven values make 1331 calls, and in holds at most
// four.
void ForAll(std::vector<TagVar> &pool, int inputs, const Fn &fn) {
  std::vector<size_t> idx(static_cast<size_t>(inputs), 0);
  for (;;) {
    TagVar *in[4] = {};
    for (int i = 0; i < inputs; ++i) in[i] = &pool[idx[static_cast<size_t>(i)]];
    // A fresh output for each call, so one combination's writes cannot reach the next.
    TagVar out = S("out");
    fn(in, out);
    int k = 0;
    while (k < inputs && ++idx[static_cast<size_t>(k)] == pool.size())
      idx[static_cast<size_t>(k++)] = 0;
    // Every index has wrapped back to 0, so all combinations have been visited.
    if (k == inputs) break;
  }
}

}  // namespace

TEST(Robustness, EveryBuiltinOverAwkwardValues) {
  std::vector<TagVar> pool = Pool();
  struct Case {
    const char *name;
    int inputs;
    Fn fn;
  } cases[] = {
      {"Int", 1, [](TagVar **a, TagVar &o) { TagInt::Run(*a[0], o); }},
      {"Float", 1,
       [](TagVar **a, TagVar &o) {
         // Outputs the test does not read still need a variable to write to.
         TagVar r;
         TagFloat::Run(*a[0], o, r);
       }},
      {"Str", 3,
       [](TagVar **a, TagVar &o) {
         TagVar r;
         TagStr::Run(*a[0], *a[1], *a[2], o, r);
       }},
      {"Hex", 2, [](TagVar **a, TagVar &o) { TagHex::Run(*a[0], *a[1], o); }},
      {"Substr", 3,
       [](TagVar **a, TagVar &o) {
         TagVar r;
         TagSubstr::Run(*a[0], *a[1], *a[2], o, r);
       }},
      {"StrstrEx", 3, [](TagVar **a, TagVar &o) { TagStrstrEx::Run(*a[0], *a[1], *a[2], o); }},
      {"Strcmp", 4, [](TagVar **a, TagVar &) { TagStrcmp::Run(*a[0], *a[1], *a[2], *a[3]); }},
      {"Asc", 2, [](TagVar **a, TagVar &o) { TagAsc::Run(*a[0], *a[1], o); }},
      {"Replstr", 3, [](TagVar **a, TagVar &o) { TagReplstr::Run(o, *a[0], *a[1], *a[2]); }},
      {"Repeatstr", 2, [](TagVar **a, TagVar &o) { TagRepeatstr::Run(o, *a[0], *a[1]); }},
      {"AnlyStr", 2, [](TagVar **a, TagVar &o) { TagAnlyStr::Run(*a[0], *a[1], o); }},
      {"GetMapItem", 2,
       [](TagVar **a, TagVar &o) {
         TagVar k;
         TagGetMapItem::Run(*a[0], *a[1], k, o);
       }},
      {"StrToUnicode", 2, [](TagVar **a, TagVar &o) { TagStrToUnicode::Run(*a[0], *a[1], o); }},
      {"UnicodeToStr", 2, [](TagVar **a, TagVar &o) { TagUnicodeToStr::Run(*a[0], *a[1], o); }},
      {"AfterDaysDate", 2, [](TagVar **a, TagVar &o) { TagAfterDaysDate::Run(*a[0], *a[1], o); }},
      {"GetDateStr", 3, [](TagVar **a, TagVar &o) { TagGetDateStr::Run(*a[0], *a[1], *a[2], o); }},
      {"MakeTime", 3,
       [](TagVar **a, TagVar &) { TagMakeTime::Run(*a[0], *a[1], *a[2], *a[0], *a[1], *a[2]); }},
      {"Ereg", 3, [](TagVar **a, TagVar &o) { TagEreg::Run(*a[0], *a[1], *a[2], o); }},
      {"EregRepl", 3,
       [](TagVar **a, TagVar &o) {
         // EregRepl edits its subject, so it gets a copy and the shared pool stays the same for
         // later combinations.
         TagVar s;
         s.CopyFrom(*a[0]);
         TagEregRepl::Run(s, *a[1], *a[2], o);
       }},
      {"EregSplit", 2, [](TagVar **a, TagVar &o) { TagEregSplit::Run(*a[0], *a[1], o); }},
  };
  for (auto &c : cases) {
    // Names the builtin in any failure reported from inside ForAll.
    SCOPED_TRACE(c.name);
    ForAll(pool, c.inputs, c.fn);
  }
  // The editing builtins work in place on each value of the pool.
  for (auto &v : pool) {
    TagVar t, u, l;
    // Each builtin gets its own copy, since all three rewrite their argument.
    t.CopyFrom(v), u.CopyFrom(v), l.CopyFrom(v);
    TagTrim::Run(t), TagUpper::Run(u), TagLower::Run(l);
  }
}
