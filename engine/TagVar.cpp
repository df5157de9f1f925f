/*
 * Implements a dynamically typed script value (TagVar) that holds null, an int, a float, a string,
 * a function or a counted reference to a dictionary, together with the dictionaries themselves.
 * Dictionaries live in a process-wide registry (TagMapObject) under positive int handles; values
 * take references with AddRef and drop them with Release, and the last Release clears and deletes
 * the dictionary outside the registry lock. Each dictionary (TagMapItem) keeps string, float and
 * handle keys in separate containers, and integer keys in a chunked dense array while they stay
 * consecutive, moving them into an ordered tree once they do not. Dense chunks are recycled
 * through a per-thread pool. Arithmetic, comparison and text conversion coerce between types, and
 * string and dictionary growth is checked with MemoryAllows before memory is taken.
 */
#include "engine/TagVar.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/LineMemory.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// In address sanitizer builds these mark pooled memory as unusable, so any access to a block
// sitting in the free list is reported.
#define ZADIZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZADIZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the macros only evaluate their arguments, which keeps unused-variable
// warnings away and compiles to nothing.
#define ZADIZ_POISON(p, n) ((void)(p), (void)(n))
#define ZADIZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Free chunks of the dense-storage pool; the list keeps at most kDensePoolCap bytes per thread,
// the rest goes back to malloc.
constexpr size_t kDenseBlockBytes = TagDenseArray::kChunkBytes;
// The cap is in bytes; DenseBlockFree divides it by the block size to get the largest number of
// blocks one thread's list may hold.
constexpr size_t kDensePoolCap = size_t(16) << 20;
// An intrusive free list: a released block's own first bytes hold the link to the next block, so
// the list needs no memory of its own.
struct DensePool {
  struct Node {
    Node *next;
  };
  // First in, first out: blocks come back in the address order they were released in, which
  // keeps a refilled array walking memory forwards.
  Node *head = nullptr;
  Node *tail = nullptr;
  size_t count = 0;
  // Runs at thread exit. Each block is unpoisoned before its link is read, because pooled blocks
  // are poisoned whole.
  ~DensePool() {
    while (head) {
      Node *n = head;
      ZADIZ_UNPOISON(n, kDenseBlockBytes);
      head = n->next;
      ::operator delete(n);
    }
    tail = nullptr;
    count = ~size_t(0);  // blocks released later in the thread's exit go straight to delete
  }
};
// One pool per thread, so no locking is needed; a block is returned to the pool of whichever
// thread frees it.
thread_local DensePool t_densePool;

// Skips C whitespace, takes one optional sign, then reads digits up to the first non-digit; no
// digits gives 0. Examples: "  +12abc" gives 12, "-5x" gives -5, "4294967297" wraps to 1.
int32_t ParseLeadingInt(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  uint64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + uint64_t(*s++ - '0');
    if (v > 0xFFFFFFFFull) v &= 0xFFFFFFFFull;  // wrap like a 32-bit accumulation would
  }
  uint32_t u = static_cast<uint32_t>(v);
  // Negation is done in unsigned arithmetic so it cannot overflow: "-2147483648" gives u =
  // 0x80000000, and 0 - u is again 0x80000000, which reads back as INT32_MIN.
  if (neg) u = 0u - u;
  return static_cast<int32_t>(u);
}

// Keeps the low 32 bits of a 64-bit result. Example: INT32_MAX + 1 computed as 2147483648 comes
// back as -2147483648.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

// Maps each type code to a fixed display name; any code not listed gets the fallback name.
const char *TypeName(int32_t type) {
  switch (type) {
    case VT_NULL: return "空";
    case VT_STR: return "字符串";
    case VT_INT: return "整型";
    case VT_FLOAT: return "浮点型";
    case VT_MAP: return "字典(数组)型";
    case VT_FUNC: return "函数型";
    default: return "未知类型";
  }
}

// Prints with %f (six decimals) and then trims trailing zeros. Example: 2.5 prints as "2.500000"
// and becomes "2.5"; 3.0 becomes "3." with the point kept.
void AppendFloatText(std::string &out, double v) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%f", v);
  if (n < 0) return;
  // If snprintf reports output longer than the buffer, only the bytes it actually wrote are used.
  if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
  // Trimming happens only when a '.' is present, so text without a decimal point, such as "inf",
  // keeps its characters.
  if (std::memchr(buf, '.', size_t(n))) {
    while (n > 0 && buf[n - 1] == '0') --n;
  }
  out.append(buf, size_t(n));
}

// ---------------------------------------------------------------------------------------------
// TagVar

TagVar::TagVar(TagVar &&o) noexcept
    : name_(std::move(o.name_)),
      type_(o.type_),
      ival_(o.ival_),
      fval_(o.fval_),
      handle_(o.handle_),
      const_(o.const_),
      func_(o.func_),
      str_(std::move(o.str_)) {
  // The source is left null with handle 0, so the dictionary reference now belongs to this value
  // alone and is not released twice.
  o.type_ = VT_NULL;
  o.handle_ = 0;
}

TagVar &TagVar::operator=(TagVar &&o) noexcept {
  if (this != &o) {
    if (type_ == VT_MAP) DropMap();  // o may hold the same dictionary: it has its own reference
    name_ = std::move(o.name_);
    const_ = o.const_;
    type_ = o.type_;
    ival_ = o.ival_;
    fval_ = o.fval_;
    handle_ = o.handle_;
    func_ = o.func_;
    str_ = std::move(o.str_);
    // As in the move constructor, the moved-from value gives up its dictionary reference.
    o.type_ = VT_NULL;
    o.handle_ = 0;
  }
  return *this;
}

// Allocated once and never freed, so the reference stays valid even while static objects are being
// destroyed.
const std::string &TagVar::EmptyName() {
  static const std::string *e = new std::string();
  return *e;
}

TagVar &TagVar::Dummy() {
  static TagVar *d = [] {
    auto *v = new TagVar();
    v->const_ = true;
    return v;
  }();
  return *d;
}

void TagVar::DropMap() {
  if (type_ == VT_MAP) {
    const int32_t h = handle_;
    type_ = VT_NULL;  // first: releasing may destroy entries that lead back here
    handle_ = 0;
    // Release comes last, after this value already looks null, so any nested release that reaches
    // this value sees no dictionary to drop again.
    TagMapObject::Instance().Release(h);
  }
}

// const_ is cleared first so the setter runs even on a value that was constant, and the requested
// constness is applied only after the value is stored.
void TagVar::InitInt(std::string_view name, int32_t v, bool isConst) {
  SetName(name);
  const_ = false;
  SetInt(v);
  const_ = isConst;
}
void TagVar::InitFloat(std::string_view name, double v, bool isConst) {
  SetName(name);
  const_ = false;
  SetFloat(v);
  const_ = isConst;
}
void TagVar::InitStr(std::string_view name, std::string_view v, bool isConst) {
  SetName(name);
  const_ = false;
  SetStrN(v.data(), v.size());
  const_ = isConst;
}
// Stores the function pointer directly rather than through a setter; any dictionary reference is
// dropped first and the string emptied.
void TagVar::InitFunction(std::string_view name, TagTelBasic *f, bool isConst) {
  SetName(name);
  const_ = false;
  DropMap();
  type_ = VT_FUNC;
  func_ = f;
  str_.clear();
  const_ = isConst;
}
void TagVar::InitNull(std::string_view name, bool isConst) {
  SetName(name);
  const_ = false;
  SetNull();
  const_ = isConst;
}

// A constant value ignores the write and still returns 0. Leaving a dictionary drops its
// reference; leaving a string frees its text.
int TagVar::SetIntSlow(int32_t v) {
  if (const_) return 0;
  if (type_ == VT_MAP)
    DropMap();
  else if (type_ == VT_STR)
    str_.clear();
  type_ = VT_INT;
  ival_ = v;
  return 0;
}
int TagVar::SetFloat(double v) {
  if (const_) return 0;
  if (type_ == VT_MAP)
    DropMap();
  else if (type_ == VT_STR)
    str_.clear();
  type_ = VT_FLOAT;
  fval_ = v;
  return 0;
}
// A null pointer is passed on with length 0.
int TagVar::SetStr(const char *s) { return SetStrN(s, s ? std::strlen(s) : 0); }
int TagVar::SetStrN(const char *s, size_t len) {
  if (const_) return 0;
  if (type_ == VT_MAP) {
    std::string copy(s, len);  // the bytes may live in the dictionary being released
    DropMap();
    type_ = VT_STR;
    str_ = std::move(copy);
    return 0;
  }
  type_ = VT_STR;
  if (s >= str_.data() && s <= str_.data() + str_.size()) {
    str_ = std::string(s, len);  // source aliases our own buffer
  } else {
    str_.assign(s, len);
  }
  return 0;
}
// Besides dropping any dictionary, all payload fields are zeroed and the function pointer is
// cleared.
int TagVar::SetNull() {
  if (const_) return 0;
  if (type_ == VT_MAP) DropMap();
  type_ = VT_NULL;
  ival_ = 0;
  fval_ = 0;
  func_ = nullptr;
  str_.clear();
  return 0;
}
// AddRef runs before DropMap, so assigning a value the handle it already holds cannot drop the
// count to zero and delete the dictionary in between. Example: with refCount 1, the count goes to
// 2 and back to 1.
int TagVar::SetMap(int32_t handle) {
  if (const_) return 0;
  TagMapObject::Instance().AddRef(handle);
  if (type_ == VT_MAP) DropMap();
  str_.clear();
  type_ = VT_MAP;
  handle_ = handle;
  return 0;
}

// Floats truncate toward zero and saturate at the int32 bounds: -7.9 gives -7, 3e10 gives
// INT32_MAX. Strings go through ParseLeadingInt, and a dictionary yields its handle.
int32_t TagVar::ToIntSlow() const {
  switch (type_) {
    case VT_INT: return ival_;
    case VT_FLOAT: {
      double d = fval_;
      // Only NaN compares unequal to itself; it converts to 0.
      if (!(d == d)) return 0;
      if (d >= 2147483647.0) return INT32_MAX;
      if (d <= -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    case VT_STR: return ParseLeadingInt(str_.c_str());
    case VT_MAP: return handle_;
    case VT_NULL: return 0;
    default: return ival_;
  }
}

// Strings use strtod, so "1.5e3" gives 1500 and text without a leading number gives 0; a
// dictionary yields its handle.
double TagVar::ToFloat() const {
  switch (type_) {
    case VT_INT: return ival_;
    case VT_FLOAT: return fval_;
    case VT_STR: return std::strtod(str_.c_str(), nullptr);
    case VT_MAP: return handle_;
    case VT_NULL: return 0;
    default: return ival_;
  }
}

// A string gives its byte count and a dictionary its entry count (0 for an unknown handle); every
// other type reports 4.
int32_t TagVar::Length() const {
  if (type_ == VT_STR) return static_cast<int32_t>(str_.size());
  if (type_ == VT_MAP) {
    int32_t n = TagMapObject::Instance().Count(handle_);
    return n < 0 ? 0 : n;
  }
  return 4;
}

// With quoted set, strings are wrapped in double quotes with no escaping. A function prints its
// function name, or the variable's own name when the pointer is null.
void TagVar::AppendText(std::string &out, bool quoted) const {
  char buf[32];
  switch (type_) {
    case VT_STR:
      if (quoted) out.push_back('"');
      out.append(str_.c_str());
      if (quoted) out.push_back('"');
      break;
    case VT_INT: {
      // 32 bytes are more than enough for any int32 in decimal, which needs at most 11 characters.
      out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, ival_).ptr - buf));
      break;
    }
    case VT_FLOAT: AppendFloatText(out, fval_); break;
    case VT_FUNC:
      out.append("function ");
      out.append(func_ ? FunctionName(func_) : Name().c_str());
      break;
    // MapText clears its output first, so it renders into a temporary that is then appended;
    // writing into out directly would erase the text already there.
    case VT_MAP: {
      std::string t;
      TagMapObject::Instance().MapText(handle_, t);
      out.append(t);
      break;
    }
    default: out.append("NULL"); break;
  }
}

std::string TagVar::ToText(bool quoted) const {
  std::string s;
  AppendText(s, quoted);
  return s;
}

// Null equals only null; a null or function operand equals only the same type. Any float operand
// compares as doubles, and any int operand compares through ToInt, so "12" == 12 and "12abc" == 12
// are both true. Otherwise the types must match: dictionaries by handle, strings by strcmp,
// functions by pointer.
bool TagVar::EqualsSlow(const TagVar &o) const {
  if (type_ == VT_NULL && o.type_ == VT_NULL) return true;
  if ((type_ == VT_NULL || type_ == VT_FUNC || o.type_ == VT_NULL || o.type_ == VT_FUNC) &&
      type_ != o.type_)
    return false;
  if (type_ == VT_FLOAT || o.type_ == VT_FLOAT) return ToFloat() == o.ToFloat();
  if (type_ == VT_INT || o.type_ == VT_INT) return ToInt() == o.ToInt();
  if (type_ != o.type_) return false;
  switch (type_) {
    case VT_MAP: return handle_ == o.handle_;
    case VT_STR: return std::strcmp(str_.c_str(), o.str_.c_str()) == 0;
    case VT_FUNC: return func_ == o.func_;
    default: return false;
  }
}

// Without floats, an int operand compares through ToInt, two dictionaries compare by entry count
// and two strings by strcmp; other mixes such as a string against a dictionary give false.
bool TagVar::Greater(const TagVar &o) const {
  if (type_ != VT_FLOAT && o.type_ != VT_FLOAT) {
    if (type_ == VT_INT || o.type_ == VT_INT) return ToInt() > o.ToInt();
    if (type_ == VT_MAP && o.type_ == VT_MAP) return Length() > o.Length();
    if (type_ == VT_STR && o.type_ == VT_STR) return std::strcmp(str_.c_str(), o.str_.c_str()) > 0;
    return false;
  }
  return ToFloat() > o.ToFloat();
}

// Same rules as Greater, except the float path: a NaN on either side makes the result true.
bool TagVar::Less(const TagVar &o) const {
  if (type_ != VT_FLOAT && o.type_ != VT_FLOAT) {
    if (type_ == VT_INT || o.type_ == VT_INT) return ToInt() < o.ToInt();
    if (type_ == VT_MAP && o.type_ == VT_MAP) return Length() < o.Length();
    if (type_ == VT_STR && o.type_ == VT_STR) return std::strcmp(str_.c_str(), o.str_.c_str()) < 0;
    return false;
  }
  double a = ToFloat(), b = o.ToFloat();
  return !(a >= b);  // unordered compares as less
}

void TagVar::CopyFromSlow(const TagVar &src) {
  if (this == &src || const_) return;
  // The source may live inside the dictionary this value is about to release: take the new
  // reference and the contents first, release the old reference last.
  const bool hadMap = type_ == VT_MAP;
  const int32_t oldHandle = handle_;
  // When both sides already share the handle, the AddRef and Release pair is skipped, since it
  // would change nothing.
  const bool sameMap = hadMap && src.type_ == VT_MAP && src.handle_ == oldHandle;
  if (src.type_ == VT_MAP && !sameMap) TagMapObject::Instance().AddRef(src.handle_);
  type_ = src.type_;
  // Copying a string touches only str_; the other payload fields keep old values, which are not
  // read while the type is VT_STR.
  if (type_ == VT_STR) {
    str_.assign(src.str_);
  } else {
    if (!str_.empty()) str_.clear();
    ival_ = src.ival_;
    fval_ = src.fval_;
    handle_ = src.handle_;
    func_ = src.func_;
  }
  if (hadMap && !sameMap) TagMapObject::Instance().Release(oldHandle);
}

// Appends only to a non-constant string; if the memory check refuses, nothing is appended.
void TagVar::AppendBytes(std::string_view s) {
  if (const_ || type_ != VT_STR) return;
  if (!MemoryAllows(s.size(), "string growth")) return;
  str_.append(s);
}

// If a string concatenation would pass kMaxStringBytes or the memory bound, out receives a copy of
// l. A string on the left concatenates: null adds nothing, an int adds its decimal text, anything
// else adds AppendFloatText(ToFloat()). So "3" + 4 gives "34", while 4 + "3" reaches the int
// branch and gives 7. Two dictionaries merge into a new one.
void TagVar::Sum(const TagVar &l, const TagVar &r, TagVar &out) {
  char buf[32];
  if (l.type_ == VT_STR && r.type_ == VT_STR &&
      (l.str_.size() + r.str_.size() > kMaxStringBytes ||
       !MemoryAllows(l.str_.size() + r.str_.size(), "string growth"))) {
    out.CopyFrom(l);
    return;
  }
  if (l.type_ == VT_STR) {
    // Built straight into the target's own buffer when the target is neither operand: a
    // variable assigned a concatenation in a loop then reuses its memory instead of allocating
    // a new string each time.
    const bool inPlace = &out != &l && &out != &r && !out.const_ && out.type_ != VT_MAP;
    std::string local;
    std::string &s = inPlace ? out.str_ : local;
    // When r is not a string, 24 extra bytes are reserved for the text of its number.
    s.reserve(l.str_.size() + (r.type_ == VT_STR ? r.str_.size() : 24));
    s = l.str_;
    if (r.type_ == VT_STR) {
      s.append(r.str_);
    } else if (r.type_ == VT_NULL) {
    } else if (r.type_ == VT_INT) {
      s.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, r.ival_).ptr - buf));
    } else {
      AppendFloatText(s, r.ToFloat());
    }
    // In place the text is already in out.str_, so only the type is set.
    if (inPlace)
      out.type_ = VT_STR;
    else
      out.SetStr(s);
    return;
  }
  if (l.type_ == VT_MAP && r.type_ == VT_MAP) {
    int32_t h = TagMapObject::Instance().MergeMaps(l.handle_, r.handle_);
    if (h > 0) {
      out.SetMap(h);
    } else {
      out.SetNull();
    }
    return;
  }
  if (l.type_ == VT_FLOAT || r.type_ == VT_FLOAT) {
    out.SetFloat(l.ToFloat() + r.ToFloat());
    return;
  }
  if (l.type_ == VT_INT || r.type_ == VT_INT) {
    out.SetInt(Wrap(int64_t(l.ToInt()) + int64_t(r.ToInt())));
    return;
  }
  out.SetNull();
}

// What `this = l + r` on strings allocates: in place, nothing until the capacity runs out and
// then about twice the capacity (the old buffer stays until the copy is made); otherwise the
// whole result.
size_t TagVar::GrowthBytes(const TagVar &l, const TagVar &r) const {
  size_t need = l.str_.size() + r.str_.size();
  // Only a left operand that is this same string grows in place; any other case builds the whole
  // result. Example: capacity 100 and need 150 gives max(150, 200) = 200.
  if (&l != this || type_ != VT_STR) return need;
  if (need <= str_.capacity()) return 0;
  return std::max(need, 2 * str_.capacity());
}

void TagVar::Add(const TagVar &l, const TagVar &r) {
  if (const_) return;
  // A string may not grow past kMaxStringBytes (s = s + s in a loop would exhaust memory).
  if (l.type_ == VT_STR && r.type_ == VT_STR &&
      (l.str_.size() + r.str_.size() > kMaxStringBytes ||
       !MemoryAllows(GrowthBytes(l, r), "string growth")))
    return;
  // In-place fast paths keep `s = s + x` linear; the results equal those of Sum.
  if (&l == this && type_ == VT_STR) {
    if (r.type_ == VT_STR) {
      if (&r == this) {
        // Appending a copy of its own text doubles the string: "ab" becomes "abab".
        str_.append(std::string(str_));
      } else {
        str_.append(r.str_);
      }
      return;
    }
    if (r.type_ == VT_INT) {
      char buf[32];
      str_.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, r.ival_).ptr - buf));
      return;
    }
    // Adding null to a string leaves it as it is.
    if (r.type_ == VT_NULL) return;
  }
  // Plain int sums skip Sum and wrap in 32 bits.
  if (l.type_ == VT_INT && r.type_ == VT_INT) {
    SetInt(Wrap(int64_t(l.ival_) + int64_t(r.ival_)));
    return;
  }
  if (&l != this && &r != this) {
    Sum(l, r, *this);  // the same as through a temporary when this is neither operand
    return;
  }
  // When this is also an operand, the result is built in a temporary, so Sum never writes into a
  // value it is still reading.
  TagVar tmp;
  Sum(l, r, tmp);
  CopyFrom(tmp);
}

// Two numbers subtract, as floats if either is a float, otherwise as wrapped ints. Two
// dictionaries give the left's keys that are absent from the right. Any other pair yields a copy
// of l, so "abc" - 1 gives "abc".
void TagVar::Diff(const TagVar &l, const TagVar &r, TagVar &out) {
  bool ln = l.type_ == VT_INT || l.type_ == VT_FLOAT, rn = r.type_ == VT_INT || r.type_ == VT_FLOAT;
  if (ln && rn) {
    if (l.type_ == VT_FLOAT || r.type_ == VT_FLOAT)
      out.SetFloat(l.ToFloat() - r.ToFloat());
    else
      out.SetInt(Wrap(int64_t(l.ival_) - int64_t(r.ival_)));
    return;
  }
  if (l.type_ == VT_MAP && r.type_ == VT_MAP) {
    out.SetMap(TagMapObject::Instance().SubtractMaps(l.handle_, r.handle_));
    return;
  }
  out.CopyFrom(l);
}

// Like Diff, except two dictionaries give their key intersection, with values taken from the
// right-hand dictionary.
void TagVar::Product(const TagVar &l, const TagVar &r, TagVar &out) {
  bool ln = l.type_ == VT_INT || l.type_ == VT_FLOAT, rn = r.type_ == VT_INT || r.type_ == VT_FLOAT;
  if (ln && rn) {
    if (l.type_ == VT_FLOAT || r.type_ == VT_FLOAT)
      out.SetFloat(l.ToFloat() * r.ToFloat());
    else
      out.SetInt(Wrap(int64_t(l.ival_) * int64_t(r.ival_)));
    return;
  }
  if (l.type_ == VT_MAP && r.type_ == VT_MAP) {
    out.SetMap(TagMapObject::Instance().IntersectMaps(l.handle_, r.handle_));
    return;
  }
  out.CopyFrom(l);
}

// Returns null for a value that is not a dictionary or whose handle is no longer registered.
TagMapItem *TagVar::MapItem() const {
  if (type_ != VT_MAP) return nullptr;
  return TagMapObject::Instance().Get(handle_);
}

// Write access that creates what it needs: a value that is not a dictionary, or holds a stale
// handle, is replaced by a new empty dictionary, so assigning x[k] on an int turns x into a
// dictionary.
TagVar &TagVar::ElementSlow(const TagVar &key) {
  if (const_) return Dummy();
  TagMapItem *m = type_ == VT_MAP ? TagMapObject::Instance().Get(handle_) : nullptr;
  if (!m) {
    int32_t h = TagMapObject::Instance().NewMap();
    SetMap(h);
    m = TagMapObject::Instance().Get(h);
    if (!m) return Dummy();
  }
  return m->GetOrCreate(key);
}

// A value that is not a dictionary gives an empty list and 0; an unknown handle gives -1.
int32_t TagVar::Keys(std::vector<TagVarP> &out) const {
  if (type_ != VT_MAP) {
    out.clear();
    return 0;
  }
  return TagMapObject::Instance().Keys(handle_, out);
}

int32_t TagVar::ItemAt(int32_t pos, TagVar &key, TagVar &value) const {
  if (type_ != VT_MAP) return -1;
  return TagMapObject::Instance().ItemAt(handle_, pos, key, value);
}

// Read access never creates anything: a missing dictionary or key returns the constant Dummy.
TagVar &TagVar::LookupSlow(const TagVar &key) const {
  if (type_ != VT_MAP) return Dummy();
  TagMapItem *m = TagMapObject::Instance().Get(handle_);
  if (!m) return Dummy();
  TagVar *v = m->Find(key);
  return v ? *v : Dummy();
}

// ---------------------------------------------------------------------------------------------
// TagMapItem

namespace {

// What one more entry costs, near enough for the line's memory bound: the value and a tree node.
constexpr size_t kEntryBytes = sizeof(TagVar) + 64;

// Asks the line's memory bound for one entry's estimated cost plus the key's own bytes.
bool EntryAllowed(size_t keyBytes) {
  return MemoryAllows(kEntryBytes + keyBytes, "dictionary entry");
}

}  // namespace

// A new entry past the line's memory bound is not made: the constant NULL stands in for it, so
// assigning to it changes nothing and reading it gives NULL.
TagVar &TagMapItem::GetOrCreate(const TagVar &key) {
  // The key's type selects the container. Ints and every type not listed share the integer path,
  // and null is treated as key 0, so a[null] and a[0] are the same entry.
  switch (key.Type()) {
    case VT_STR: {
      auto k = std::string_view(key.CStr(), key.Bytes().size());
      // lower_bound serves both as the lookup and as the insertion hint, so a new key costs one
      // search.
      auto it = strs.lower_bound(k);
      if (it != strs.end() && it->first == k) return it->second;
      if (!EntryAllowed(k.size())) return TagVar::Dummy();
      return strs.emplace_hint(it, std::string(k), TagVar())->second;
    }
    case VT_FLOAT: {
      auto it = floats.find(key.FloatSlot());
      if (it != floats.end()) return it->second;
      if (!EntryAllowed(0)) return TagVar::Dummy();
      return floats[key.FloatSlot()];
    }
    case VT_MAP: {
      auto it = maps.find(key.Handle());
      if (it != maps.end()) return it->second;
      if (!EntryAllowed(0)) return TagVar::Dummy();
      return maps[key.Handle()];
    }
    default: {
      int32_t k = key.Type() == VT_NULL ? 0 : key.IntSlot();
      // While denseOk, dense holds keys denseBase .. denseBase + size - 1. The first key into an
      // empty array sets the base: keys 5, 6, 7 sit at offsets 0, 1, 2. A key one past the end is
      // appended; a gap or a key below the base moves everything into the tree.
      if (denseOk) {
        if (dense.empty()) denseBase = k;
        int64_t off = int64_t(k) - denseBase;
        if (off >= 0 && off < int64_t(dense.size())) return dense[size_t(off)];
        if (!EntryAllowed(0)) return TagVar::Dummy();
        // Refusing INT32_MAX keeps denseBase + index within int32 for every slot.
        if (off == int64_t(dense.size()) && int64_t(k) < INT32_MAX) return dense.emplace_back();
        // Moving the entries into nodes costs about one entry each again.
        if (!EntryAllowed(dense.size() * kEntryBytes)) return TagVar::Dummy();
        // After the spill denseOk is false, and the key is inserted by the tree code below.
        SpillDense();
      }
      // Ascending fills are the common case: try the end first.
      if (!ints.empty()) {
        auto last = std::prev(ints.end());
        if (last->first == k) return last->second;
        // A key above the current largest goes in with an end hint, which makes ascending fills
        // cost constant amortized time.
        if (last->first < k) {
          if (!EntryAllowed(0)) return TagVar::Dummy();
          return ints.emplace_hint(ints.end(), k, TagVar())->second;
        }
      }
      auto it = ints.lower_bound(k);
      if (it != ints.end() && it->first == k) return it->second;
      if (!EntryAllowed(0)) return TagVar::Dummy();
      return ints.emplace_hint(it, k, TagVar())->second;
    }
  }
}

// Adds a slot at the end of the dense array, whose key is denseBase plus the previous size.
TagVar &TagMapItem::AppendDense() {
  if (!EntryAllowed(0)) return TagVar::Dummy();
  return dense.emplace_back();
}

// Dense keys are ascending, so each one is inserted with an end hint.
void TagMapItem::SpillDense() {
  for (size_t i = 0; i < dense.size(); ++i)
    ints.emplace_hint(ints.end(), int32_t(int64_t(denseBase) + int64_t(i)), std::move(dense[i]));
  dense.clear();
  denseOk = false;
}

// Removing the last or the first dense key keeps the run contiguous; removing the first raises the
// base. Example: keys 0..9, erase 9 pops the back, erase 0 makes the base 1, erase 5 spills
// everything and erases from the tree.
void TagMapItem::EraseInt(int32_t k) {
  if (denseOk) {
    int64_t off = int64_t(k) - denseBase;
    if (off < 0 || off >= int64_t(dense.size())) return;
    if (off == int64_t(dense.size()) - 1) {
      dense.pop_back();
      return;
    }
    if (off == 0) {
      dense.pop_front();
      ++denseBase;
      return;
    }
    SpillDense();
  }
  ints.erase(k);
  // Once the tree is empty, dense mode comes back; dense was emptied by the spill, so the next key
  // sets a new base.
  if (ints.empty()) denseOk = true;
}

// Lookup only; nothing is created. While denseOk, integer keys are looked up in dense alone.
TagVar *TagMapItem::Find(const TagVar &key) {
  switch (key.Type()) {
    case VT_STR: {
      auto it = strs.find(std::string_view(key.CStr(), key.Bytes().size()));
      return it == strs.end() ? nullptr : &it->second;
    }
    case VT_FLOAT: {
      auto it = floats.find(key.FloatSlot());
      return it == floats.end() ? nullptr : &it->second;
    }
    case VT_MAP: {
      auto it = maps.find(key.Handle());
      return it == maps.end() ? nullptr : &it->second;
    }
    default: {
      int32_t k = key.Type() == VT_NULL ? 0 : key.IntSlot();
      if (denseOk) return DenseAt(k);
      auto it = ints.find(k);
      return it == ints.end() ? nullptr : &it->second;
    }
  }
}

// Visits in a fixed order: dense then tree integers (both ascending), strings, floats, then handle
// keys. It passes kind codes 1 string, 2 int, 3 float and 4 handle, presenting handle keys as
// ints. One key object is reused for every call, so callbacks must copy it, not keep a reference.
template <class F>
void TagMapItem::ForEach(F &&f) const {
  TagVar k;
  for (size_t i = 0; i < dense.size(); ++i) {
    k.SetInt(int32_t(int64_t(denseBase) + int64_t(i)));
    f(2, k, dense[i]);
  }
  for (auto &e : ints) {
    k.SetInt(e.first);
    f(2, k, e.second);
  }
  for (auto &e : strs) {
    k.SetStr(e.first);
    f(1, k, e.second);
  }
  for (auto &e : floats) {
    k.SetFloat(e.first);
    f(3, k, e.second);
  }
  for (auto &e : maps) {
    k.SetInt(e.first);
    f(4, k, e.second);
  }
}

// Lists keys in the same order as ForEach, so position i here is the same entry as ItemAt(i).
void TagMapItem::KeyList(std::vector<TagVarP> &out) const {
  out.clear();
  out.reserve(Size());
  for (size_t i = 0; i < dense.size(); ++i)
    out.push_back(TagVarP{2, int32_t(int64_t(denseBase) + int64_t(i)), 0, {}});
  for (auto &e : ints) out.push_back(TagVarP{2, e.first, 0, {}});
  for (auto &e : strs) out.push_back(TagVarP{1, 0, 0, e.first});
  for (auto &e : floats) out.push_back(TagVarP{3, 0, e.first, {}});
  for (auto &e : maps) out.push_back(TagVarP{4, e.first, 0, {}});
}

// Values are overwritten with an int before the containers are emptied, which drops the dictionary
// references they hold; in dense only the values holding a dictionary are touched.
void TagMapItem::ClearAll() {
  for (size_t i = 0; i < dense.size(); ++i)
    if (dense[i].Type() == VT_MAP) dense[i].SetInt(0);
  for (auto &e : ints) e.second.SetInt(0);
  for (auto &e : strs) e.second.SetInt(0);
  for (auto &e : floats) e.second.SetInt(0);
  for (auto &e : maps) e.second.SetInt(0);
  ints.clear();
  strs.clear();
  floats.clear();
  maps.clear();
  dense.clear();
  // An emptied dictionary returns to dense mode.
  denseOk = true;
}

// ---------------------------------------------------------------------------------------------
// TagMapObject

TagMapObject &TagMapObject::Instance() {
  static TagMapObject *s = new TagMapObject();  // lives for the whole process
  return *s;
}

// The item is allocated before taking the lock. The counter advances past handles still in use,
// and after INT32_MAX it restarts at 1: at INT32_MAX with 1 taken, the next handle is 2.
int32_t TagMapObject::NewMap() {
  auto *m = new TagMapItem();
  std::lock_guard<std::mutex> g(lock_);
  for (;;) {
    counter_ = counter_ == INT32_MAX ? 1 : counter_ + 1;  // handles stay positive after a wrap
    if (items_.find(counter_) == items_.end()) break;
  }
  items_.emplace(counter_, m);
  return counter_;
}

// Per-thread record of the last handle looked up, the generation and the item pointer it found.
constinit thread_local TagMapObject::MapCache TagMapObject::t_cache;
std::atomic<uint64_t> TagMapObject::generation_{0};

TagMapItem *TagMapObject::GetSlow(int32_t h) {
  MapCache &c = t_cache;
  // The generation is read before the lock is taken, so a deletion in between leaves the cached
  // entry stamped with an older generation; it counts as stale rather than fresh.
  const uint64_t gen = generation_.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> g(lock_);
  auto it = items_.find(h);
  if (it == items_.end()) return nullptr;
  c.handle = h;
  c.gen = gen;
  c.item = it->second;
  return it->second;
}

// Returns the new count, or -1 for an unknown handle.
int32_t TagMapObject::AddRef(int32_t h) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = items_.find(h);
  if (it == items_.end()) return -1;
  return ++it->second->refCount;
}

// Returns 0 for a known handle, whether or not it was deleted, and -1 for an unknown one.
int32_t TagMapObject::Release(int32_t h) {
  TagMapItem *dead = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = items_.find(h);
    if (it == items_.end()) return -1;
    if (--it->second->refCount <= 0) {
      dead = it->second;
      items_.erase(it);
      // Each deletion moves the generation forward, so the per-thread records from GetSlow become
      // outdated.
      generation_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  if (dead) {
    // Entries may hold nested dictionaries: release them outside the lock.
    dead->ClearAll();
    delete dead;
  }
  return 0;
}

// -1 means the handle is not registered.
int32_t TagMapObject::Count(int32_t h) {
  TagMapItem *m = Get(h);
  return m ? static_cast<int32_t>(m->Size()) : -1;
}

// Always returns a new handle; an unknown source gives an empty dictionary. Entries are copied one
// by one with CopyFrom.
int32_t TagMapObject::CopyMap(int32_t h) {
  TagMapItem *src = Get(h);
  int32_t nh = NewMap();
  TagMapItem *dst = Get(nh);
  if (src && dst) {
    src->ForEach([&](int, const TagVar &k, const TagVar &v) { dst->GetOrCreate(k).CopyFrom(v); });
  }
  return nh;
}

// Left entries win; the right fills keys that are missing or null on the left. Example: {1:"a",
// 2:null} + {2:"b", 3:"c"} gives {1:"a", 2:"b", 3:"c"}.
int32_t TagMapObject::MergeMaps(int32_t a, int32_t b) {
  int32_t nh = CopyMap(a);
  TagMapItem *mb = Get(b), *dst = Get(nh);
  if (mb && dst) {
    mb->ForEach([&](int, const TagVar &k, const TagVar &v) {
      TagVar *cur = dst->Find(k);
      if (!cur)
        dst->GetOrCreate(k).CopyFrom(v);
      else if (cur->Type() == VT_NULL)
        cur->CopyFrom(v);
    });
  }
  return nh;
}

// An unknown handle on either side gives an empty dictionary.
int32_t TagMapObject::IntersectMaps(int32_t a, int32_t b) {
  int32_t nh = NewMap();
  TagMapItem *ma = Get(a), *mb = Get(b), *dst = Get(nh);
  if (ma && mb && dst) {
    mb->ForEach([&](int, const TagVar &k, const TagVar &v) {
      if (ma->Find(k)) dst->GetOrCreate(k).CopyFrom(v);
    });
  }
  return nh;
}

// An unknown right-hand handle leaves a full copy of the left.
int32_t TagMapObject::SubtractMaps(int32_t a, int32_t b) {
  int32_t nh = NewMap();
  TagMapItem *ma = Get(a), *mb = Get(b), *dst = Get(nh);
  if (ma && dst) {
    ma->ForEach([&](int, const TagVar &k, const TagVar &v) {
      if (!mb || !mb->Find(k)) dst->GetOrCreate(k).CopyFrom(v);
    });
  }
  return nh;
}

// The value is set to an int first, so any dictionary it holds is released before the entry is
// erased. Returns 1 when a key was removed and 0 otherwise.
int32_t TagMapObject::RemoveKey(int32_t h, const TagVar &key) {
  TagMapItem *m = Get(h);
  if (!m) return 0;
  TagVar *v = m->Find(key);
  if (!v) return 0;
  v->SetInt(0);
  switch (key.Type()) {
    case VT_STR:
      // find cannot return end here, because Find above already located the key.
      m->strs.erase(m->strs.find(std::string_view(key.CStr(), key.Bytes().size())));
      break;
    case VT_FLOAT: m->floats.erase(key.FloatSlot()); break;
    case VT_MAP: m->maps.erase(key.Handle()); break;
    default: m->EraseInt(key.Type() == VT_NULL ? 0 : key.IntSlot()); break;
  }
  return 1;
}

// Example: {2:"x", "a":1} renders as "{\r\n2:\"x\",\r\n\"a\":1\r\n}", with integer keys before
// string keys, as ForEach visits them.
void TagMapObject::AppendText(int32_t h, std::string &out, int depth) {
  TagMapItem *m = Get(h);
  if (!m) return;
  out.append("{\r\n");
  bool first = true;
  char buf[64];
  m->ForEach([&](int kind, const TagVar &k, const TagVar &v) {
    if (!first) out.append(",\r\n");
    first = false;
    switch (kind) {
      case 1:
        out.push_back('"');
        out.append(k.CStr());
        out.append("\":");
        break;
      case 3: {
        // Float keys print with %f; over-long output is cut to what the buffer holds.
        int n = std::snprintf(buf, sizeof buf, "%f:", k.FloatSlot());
        if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
        break;
      }
      default: {
        // Integer and handle keys print as decimals, which fit easily in 64 bytes.
        int n = std::snprintf(buf, sizeof buf, "%d:", k.IntSlot());
        out.append(buf, size_t(n));
      }
    }
    if (v.Type() == VT_MAP) {
      // A direct self-reference is cut as specified; deeper cycles are cut by depth.
      if (v.Handle() == h || depth >= 32)
        out.append("{...}");
      else
        AppendText(v.Handle(), out, depth + 1);
    } else {
      v.AppendText(out, true);
    }
  });
  out.append("\r\n}");
}

// Clears out before anything else; an unknown handle gives -1 and leaves it empty.
int32_t TagMapObject::MapText(int32_t h, std::string &out) {
  out.clear();
  if (!Get(h)) return -1;
  AppendText(h, out, 0);
  return 0;
}

int32_t TagMapObject::Keys(int32_t h, std::vector<TagVarP> &out) {
  TagMapItem *m = Get(h);
  if (!m) {
    out.clear();
    return -1;
  }
  m->KeyList(out);
  return static_cast<int32_t>(out.size());
}

// Walks ForEach to the position, so the cost grows with pos. Returns -1 for an unknown handle, -2
// for an out-of-range pos, otherwise pos with key and value copied out.
int32_t TagMapObject::ItemAt(int32_t h, int32_t pos, TagVar &key, TagVar &value) {
  TagMapItem *m = Get(h);
  if (!m) return -1;
  if (pos < 0 || size_t(pos) >= m->Size()) return -2;
  int32_t i = 0;
  bool done = false;
  m->ForEach([&](int, const TagVar &k, const TagVar &v) {
    if (done) return;
    if (i++ == pos) {
      key.CopyFrom(k);
      value.CopyFrom(v);
      done = true;
    }
  });
  return pos;
}

size_t TagMapObject::LiveCount() {
  std::lock_guard<std::mutex> g(lock_);
  return items_.size();
}

// Blocks in the pool are poisoned in the address sanitizer build: a stale pointer into a
// released dictionary is still reported.
void *DenseBlockAllocate() {
  // Reuses the oldest block in this thread's pool, or allocates a fresh block of kDenseBlockBytes.
  DensePool &p = t_densePool;
  if (DensePool::Node *n = p.head) {
    // Unpoisoned first, because the link is read from inside the block.
    ZADIZ_UNPOISON(n, kDenseBlockBytes);
    p.head = n->next;
    if (!p.head) p.tail = nullptr;
    --p.count;
    return n;
  }
  return ::operator new(kDenseBlockBytes);
}

void DenseBlockFree(void *ptr) {
  DensePool &p = t_densePool;
  // Once the pool holds its cap in blocks, further blocks go back to the allocator.
  if (p.count >= kDensePoolCap / kDenseBlockBytes) {
    ::operator delete(ptr);
    return;
  }
  auto *n = static_cast<DensePool::Node *>(ptr);
  n->next = nullptr;
  if (p.tail) {
    // The tail block is poisoned, so only its link word is opened long enough to chain the new
    // block.
    ZADIZ_UNPOISON(p.tail, sizeof(DensePool::Node));
    p.tail->next = n;
    ZADIZ_POISON(p.tail, sizeof(DensePool::Node));
  } else {
    p.head = n;
  }
  // The block is poisoned only after its link is written.
  ZADIZ_POISON(n, kDenseBlockBytes);
  p.tail = n;
  ++p.count;
}

// ---------------------------------------------------------------------------------------------
// TagDenseArray

TagVar &TagDenseArray::emplace_back() {
  // Element i sits at global index head_ + i, in chunk g >> kShift at slot g & (kChunk - 1). If
  // kChunk were 8, head_ 3 and i 6 give g = 9: chunk 1, slot 1. A new chunk is needed exactly when
  // g reaches the end of the last chunk.
  const size_t g = head_ + size_;
  if ((g >> kShift) == chunks_.size()) {
    // The pointer slot is pushed before allocating, so if push_back throws no block is leaked.
    chunks_.push_back(nullptr);
    chunks_.back() = static_cast<TagVar *>(DenseBlockAllocate());
  }
  TagVar *slot = &chunks_[g >> kShift][g & (kChunk - 1)];
  // Constructed in place in raw block memory; pop_back, pop_front and clear run the destructors by
  // hand.
  new (slot) TagVar();
  ++size_;
  return *slot;
}

// Emptying the array goes through clear, which frees every chunk and resets head_.
void TagDenseArray::pop_back() {
  back().~TagVar();
  if (--size_ == 0) {
    clear();
    return;
  }
  // The last chunk goes once nothing is left in it.
  if (((head_ + size_) & (kChunk - 1)) == 0) {
    DenseBlockFree(chunks_.back());
    chunks_.pop_back();
  }
}

// head_ moves forward; once it passes a whole chunk, that chunk is freed and the remaining chunk
// pointers shift down.
void TagDenseArray::pop_front() {
  (*this)[0].~TagVar();
  if (--size_ == 0) {
    clear();
    return;
  }
  if (++head_ == kChunk) {
    DenseBlockFree(chunks_.front());
    chunks_.erase(chunks_.begin());
    head_ = 0;
  }
}

// Destroys the live elements, then returns every chunk to the thread's pool.
void TagDenseArray::clear() {
  for (size_t i = 0; i < size_; ++i) (*this)[i].~TagVar();
  for (TagVar *c : chunks_) DenseBlockFree(c);
  chunks_.clear();
  head_ = 0;
  size_ = 0;
}
