// A value that holds a dictionary owns one reference to it: destroying, overwriting or moving
// values never leaks a dictionary nor frees one that another value still holds.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/TagVar.h"

namespace {

size_t Live() { return TagMapObject::Instance().LiveCount(); }

// A fresh dictionary {1: "one"} in v.
void MakeDict(TagVar &v) {
  v.SetMap(TagMapObject::Instance().NewMap());
  TagVar key;
  key.SetInt(1);
  v.Element(key).SetStr("one");
}

TEST(TagVarDictionary, ValuesReleaseTheirReferenceWhenDestroyedOrOverwritten) {
  const size_t before = Live();
  {
    TagVar a;
    MakeDict(a);
    EXPECT_EQ(Live(), before + 1);
    {
      TagVar b;
      b.CopyFrom(a);  // a second reference
    }
    EXPECT_EQ(Live(), before + 1);  // b's end did not free what a holds
    EXPECT_EQ(a.Length(), 1);
    // A constant holding a dictionary (a script constant) releases it too.
    TagVar c;
    c.CopyFrom(a);
    c.SetConst(true);
  }
  EXPECT_EQ(Live(), before);

  {
    // Moves carry the reference: the source is left without one.
    TagVar a;
    MakeDict(a);
    TagVar b(std::move(a));
    EXPECT_EQ(a.Type(), VT_NULL);
    EXPECT_EQ(b.Type(), VT_MAP);
    TagVar c;
    MakeDict(c);
    EXPECT_EQ(Live(), before + 2);
    c = std::move(b);  // c's own dictionary goes, b's moves in
    EXPECT_EQ(Live(), before + 1);
    TagVar d;
    d.CopyFrom(c);
    d = std::move(c);  // the same dictionary: still one left, held once
    EXPECT_EQ(Live(), before + 1);
    EXPECT_EQ(d.Length(), 1);
  }
  EXPECT_EQ(Live(), before);

  {
    // Containers: growing a vector moves its values, erasing destroys them.
    std::vector<TagVar> v;
    for (int i = 0; i < 40; ++i) MakeDict(v.emplace_back());
    EXPECT_EQ(Live(), before + 40);
    v.erase(v.begin(), v.begin() + 10);
    EXPECT_EQ(Live(), before + 30);
    std::map<int, TagVar> m;
    m[1].CopyFrom(v[0]);
  }
  EXPECT_EQ(Live(), before);

  {
    // Nested dictionaries, array-like and keyed, go with the outer one.
    TagVar outer;
    outer.SetMap(TagMapObject::Instance().NewMap());
    TagVar key;
    for (int i = 0; i < 100; ++i) {
      key.SetInt(i);
      MakeDict(outer.Element(key));
    }
    key.SetStr("k");
    MakeDict(outer.Element(key));
    EXPECT_EQ(Live(), before + 102);
  }
  EXPECT_EQ(Live(), before);
}

// An array-like dictionary stays equal to a plain ordered map through fills, removals at both
// ends and in the middle (which leaves the array form), emptying and refilling, across many
// storage chunks.
TEST(TagVarDictionary, ArrayLikeDictionaryMatchesAnOrderedMap) {
  const size_t before = Live();
  {
    TagVar d;
    d.SetMap(TagMapObject::Instance().NewMap());
    std::map<int32_t, int32_t> model;
    TagVar key;
    auto set = [&](int32_t k) {
      key.SetInt(k);
      d.Element(key).SetInt(k % 1000 + 1);
      model[k] = k % 1000 + 1;
    };
    auto remove = [&](int32_t k) {
      key.SetInt(k);
      TagMapObject::Instance().RemoveKey(d.Handle(), key);
      model.erase(k);
    };
    auto check = [&](const char *when) {
      SCOPED_TRACE(when);
      std::vector<TagVarP> keys;
      ASSERT_EQ(d.Keys(keys), int32_t(model.size()));
      size_t i = 0;
      for (auto &[k, v] : model) {
        ASSERT_EQ(keys[i].kind, 2);
        ASSERT_EQ(keys[i++].ikey, k);
        key.SetInt(k);
        ASSERT_EQ(d.Lookup(key).ToInt(), v);
      }
      for (int32_t k : {-1, 0, 129, 1000, INT32_MAX}) {
        key.SetInt(k);
        EXPECT_EQ(d.Lookup(key).Type(), model.count(k) ? VT_INT : VT_NULL) << k;
      }
    };
    for (int32_t k = 5; k < 700; ++k) set(k);
    check("filled 5..699");
    for (int32_t k = 5; k < 200; ++k) remove(k);    // from the front, past whole chunks
    for (int32_t k = 699; k > 600; --k) remove(k);  // from the back
    check("trimmed at both ends");
    for (int32_t k = 601; k < 650; ++k) set(k);  // grows again at the back
    check("refilled at the back");
    remove(300);  // a hole: no longer array-like
    set(2000);
    check("after a hole");
    while (!model.empty()) remove(model.begin()->first);
    check("emptied");
    for (int32_t k = -10; k < 70; ++k) set(k);  // array-like again, from a negative base
    set(INT32_MAX);
    check("refilled from -10 and the largest key");
  }
  EXPECT_EQ(Live(), before);
}

}  // namespace
