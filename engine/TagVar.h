#pragma once
// Script values and the process-wide dictionary store.
//
// A value holds NULL, a string (byte buffer with explicit length, may contain zero bytes), a
// 32-bit integer, a double, a dictionary handle or a script function. Dictionaries live in the
// one store (TagMapObject) under reference-counted handles; assignment copies a dictionary by
// reference and strings and numbers by value.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TagTelBasic;
class TagMapItem;
struct TagVarP;

// Name of the script function a function value names (defined with the program).
const char *FunctionName(const TagTelBasic *f);

enum VarType : int32_t {
  VT_NULL = 0,
  VT_STR = 1,
  VT_INT = 2,
  VT_FLOAT = 3,
  VT_MAP = 4,
  VT_FUNC = 5,
};

// Longest string a concatenation builds; longer results keep the left operand.
constexpr size_t kMaxStringBytes = size_t(256) << 20;

// Display name of a type code as the debugger and Type() show it.
const char *TypeName(int32_t type);

class TagVar {
public:
  TagVar() = default;
  explicit TagVar(std::string_view name) { SetName(name); }
  TagVar(const TagVar &) = delete;
  TagVar &operator=(const TagVar &) = delete;
  // Moving carries the dictionary reference over (the source is left NULL); a value that holds
  // a dictionary releases its reference when it is destroyed or overwritten, so a local or a
  // container entry never leaks one.
  TagVar(TagVar &&o) noexcept;
  TagVar &operator=(TagVar &&o) noexcept;
  ~TagVar() {
    if (type_ == VT_MAP) DropMap();
  }

  // Initialisers: replace name, set const flag, type and value (the note is not kept).
  void InitInt(std::string_view name, int32_t v, bool isConst);
  void InitFloat(std::string_view name, double v, bool isConst);
  void InitStr(std::string_view name, std::string_view v, bool isConst);
  void InitFunction(std::string_view name, TagTelBasic *f, bool isConst);
  void InitNull(std::string_view name, bool isConst);

  // Setters: no-ops on a constant. Any dictionary reference the value held is released.
  int SetInt(int32_t v) {
    if (type_ == VT_INT) {
      if (!const_) ival_ = v;
      return 0;
    }
    return SetIntSlow(v);
  }
  int SetFloat(double v);
  int SetStr(const char *s);
  int SetStrN(const char *s, size_t len);
  int SetStr(std::string_view s) { return SetStrN(s.data(), s.size()); }
  int SetNull();
  // Takes a freshly built dictionary handle (count 0) and holds a reference to it.
  int SetMap(int32_t handle);

  int32_t Type() const { return type_; }
  bool IsConst() const { return const_; }
  void SetConst(bool c) { const_ = c; }
  const std::string &Name() const { return name_ ? *name_ : EmptyName(); }
  // Dictionary entries and literals have no name: the name costs one pointer until set.
  void SetName(std::string_view n) {
    if (n.empty())
      name_.reset();
    else
      name_ = std::make_unique<std::string>(n);
  }

  int32_t ToInt() const { return type_ == VT_INT ? ival_ : ToIntSlow(); }
  double ToFloat() const;
  bool Truth() const { return ToInt() != 0; }
  std::string ToText(bool quoted = false) const;
  void AppendText(std::string &out, bool quoted) const;
  int32_t Length() const;

  // Raw slots.
  int32_t IntSlot() const { return ival_; }
  double FloatSlot() const { return fval_; }
  int32_t Handle() const { return handle_; }
  TagTelBasic *Function() const { return func_; }
  // String contents: the whole buffer, zero bytes included.
  std::string_view Bytes() const {
    return type_ == VT_STR ? std::string_view(str_) : std::string_view();
  }
  // The text up to the first zero byte (what comparisons and conversions read).
  const char *CStr() const { return type_ == VT_STR ? str_.c_str() : ""; }
  // Size as the text field counts it: byte length + 1 for a string.
  int32_t StrSize() const { return type_ == VT_STR ? static_cast<int32_t>(str_.size()) + 1 : 1; }

  bool Equals(const TagVar &o) const {
    if (type_ == VT_INT && o.type_ == VT_INT) return ival_ == o.ival_;
    return EqualsSlow(o);
  }
  bool Greater(const TagVar &o) const;
  bool Less(const TagVar &o) const;

  // Assignment: strings and numbers by value, a dictionary by reference.
  void CopyFrom(const TagVar &src) {
    // Numbers, NULL and functions hold no buffer and no reference: copy the slots.
    if (type_ != VT_STR && type_ != VT_MAP && src.type_ != VT_STR && src.type_ != VT_MAP &&
        !const_) {
      type_ = src.type_;
      ival_ = src.ival_;
      fval_ = src.fval_;
      handle_ = src.handle_;
      func_ = src.func_;
      return;
    }
    CopyFromSlow(src);
  }
  // Arithmetic of the value rules. Each builds its result into `out` (a local or a temporary).
  static void Sum(const TagVar &l, const TagVar &r, TagVar &out);
  static void Diff(const TagVar &l, const TagVar &r, TagVar &out);
  static void Product(const TagVar &l, const TagVar &r, TagVar &out);
  // this = l + r (this may be l or r).
  void Add(const TagVar &l, const TagVar &r);
  // Appends bytes to a string value in place (used where the result is known to be this + s).
  void AppendBytes(std::string_view s);

  // Dictionary access.
  TagVar &Element(const TagVar &key);
  TagVar &Lookup(const TagVar &key) const;
  TagMapItem *MapItem() const;
  int32_t Keys(std::vector<TagVarP> &out) const;
  int32_t ItemAt(int32_t pos, TagVar &key, TagVar &value) const;

  // The process-wide constant NULL value.
  static TagVar &Dummy();

private:
  // The entry of an array-like dictionary at an integer key inside its run, or nullptr.
  TagVar *DenseEntry(const TagVar &key) const;
  TagVar &ElementSlow(const TagVar &key);
  TagVar &LookupSlow(const TagVar &key) const;
  int SetIntSlow(int32_t v);
  bool EqualsSlow(const TagVar &o) const;
  void CopyFromSlow(const TagVar &src);
  int32_t ToIntSlow() const;
  void DropMap();  // releases the held dictionary reference; the value is NULL afterwards
  size_t GrowthBytes(const TagVar &l, const TagVar &r) const;
  static const std::string &EmptyName();
  // Ordered to leave no padding: array-like dictionaries hold many values side by side.
  std::unique_ptr<std::string> name_;
  int32_t type_ = VT_NULL;
  int32_t ival_ = 0;
  double fval_ = 0;
  int32_t handle_ = 0;
  bool const_ = false;
  TagTelBasic *func_ = nullptr;
  std::string str_;
};

// Storage chunks of array-like dictionaries come from a per-thread free list of fixed-size
// blocks: a script that builds and drops big arrays in a loop then reuses the same memory
// instead of returning it to the system and faulting it in again every round.
void *DenseBlockAllocate();
void DenseBlockFree(void *p);

// The values of an array-like dictionary: fixed chunks of kChunk values reached by shift and
// mask, with the length kept, so indexing is two loads and appending or removing at either end
// moves nothing.
class TagDenseArray {
public:
  static constexpr size_t kShift = 6;
  static constexpr size_t kChunk = size_t(1) << kShift;
  static constexpr size_t kChunkBytes = kChunk * sizeof(TagVar);
  TagDenseArray() = default;
  TagDenseArray(const TagDenseArray &) = delete;
  TagDenseArray &operator=(const TagDenseArray &) = delete;
  ~TagDenseArray() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TagVar &operator[](size_t i) const {
    const size_t g = head_ + i;
    return chunks_[g >> kShift][g & (kChunk - 1)];
  }
  TagVar &back() const { return (*this)[size_ - 1]; }
  TagVar &emplace_back();  // appends a NULL value
  void pop_back();
  void pop_front();
  void clear();

private:
  std::vector<TagVar *> chunks_;
  size_t head_ = 0;  // slot of the first value in the first chunk
  size_t size_ = 0;
};

// One key list entry: kind (1 string, 2 integer, 3 float, 4 dictionary handle) and the key by
// value (a for ... in loop keeps keys so that changes to the dictionary cannot invalidate it).
struct TagVarP {
  int kind = 2;
  int32_t ikey = 0;
  double fkey = 0;
  std::string skey;
};

class TagMapItem {
public:
  std::map<int32_t, TagVar> ints;
  std::map<std::string, TagVar, std::less<>> strs;
  std::map<double, TagVar> floats;
  std::map<int32_t, TagVar> maps;
  int32_t refCount = 0;
  // Array-like use (integer keys base, base+1, ... without gaps) keeps the integer entries in
  // `dense` instead of `ints`: no node per entry, direct indexing. The first key that breaks
  // the run moves them into `ints` for good (until the dictionary is emptied).
  TagDenseArray dense;
  int32_t denseBase = 0;
  bool denseOk = true;
  void EraseInt(int32_t k);
  void SpillDense();
  size_t IntCount() const { return denseOk ? dense.size() : ints.size(); }
  // The value at integer key k while the dictionary is array-like and k is inside its run.
  TagVar *DenseAt(int32_t k) const {
    if (!denseOk) return nullptr;
    const uint64_t off = uint64_t(int64_t(k) - denseBase);
    return off < dense.size() ? &dense[size_t(off)] : nullptr;
  }

  size_t Size() const { return IntCount() + strs.size() + floats.size() + maps.size(); }
  TagVar &GetOrCreate(const TagVar &key);
  // A new value after the last of the run (what GetOrCreate does for the next integer key).
  TagVar &AppendDense();
  TagVar *Find(const TagVar &key);
  bool Contains(const TagVar &key) { return Find(key) != nullptr; }
  // Calls f(kind, keyVar, value) in position order; keyVar is a temporary holding the key.
  template <class F>
  void ForEach(F &&f) const;
  void KeyList(std::vector<TagVarP> &out) const;
  // Resets every entry to integer 0 (releasing nested references) and erases them.
  void ClearAll();
};

class TagMapObject {
public:
  static TagMapObject &Instance();

  int32_t NewMap();
  int32_t AddRef(int32_t h);
  int32_t Release(int32_t h);
  int32_t Count(int32_t h);
  int32_t CopyMap(int32_t h);
  int32_t MergeMaps(int32_t a, int32_t b);
  int32_t IntersectMaps(int32_t a, int32_t b);
  int32_t SubtractMaps(int32_t a, int32_t b);
  int32_t RemoveKey(int32_t h, const TagVar &key);
  int32_t MapText(int32_t h, std::string &out);
  // Entries for key list and position access; -1 when the handle is unknown.
  int32_t Keys(int32_t h, std::vector<TagVarP> &out);
  int32_t ItemAt(int32_t h, int32_t pos, TagVar &key, TagVar &value);

  // The dictionary a handle names, or nullptr. The pointer stays valid while the caller's
  // thread holds a reference to the dictionary through one of its values.
  // A thread asks for the same dictionary again and again, so the last answer is kept per
  // thread and stays good until any dictionary is destroyed.
  static TagMapItem *Get(int32_t h) {
    const MapCache &c = t_cache;
    if (c.handle == h && c.item && c.gen == generation_.load(std::memory_order_acquire))
      return c.item;
    return Instance().GetSlow(h);
  }
  size_t LiveCount();

private:
  struct MapCache {
    int32_t handle = 0;
    uint64_t gen = ~uint64_t(0);
    TagMapItem *item = nullptr;
  };
  // The engine is linked into the executable, never loaded with dlopen: the cheap TLS model holds.
  static constinit thread_local MapCache t_cache __attribute__((tls_model("initial-exec")));
  // Incremented whenever a dictionary is destroyed, so that a cached lookup can tell with one
  // load and no lock whether its pointer may have gone stale.
  static std::atomic<uint64_t> generation_;

  TagMapObject() = default;
  TagMapItem *GetSlow(int32_t h);
  void AppendText(int32_t h, std::string &out, int depth);
  std::mutex lock_;
  std::map<int32_t, TagMapItem *> items_;
  int32_t counter_ = 0;
};

// Text of a float as the value rules write it: "%f" with trailing zeros dropped while a '.' is
// present (the point itself stays).
void AppendFloatText(std::string &out, double v);

// Reading and writing an array-like dictionary at an integer key is most of what scripts do
// with dictionaries: that case is decided here, inline; everything else goes the long way.
inline TagVar *TagVar::DenseEntry(const TagVar &key) const {
  if (type_ != VT_MAP || key.type_ != VT_INT) return nullptr;
  TagMapItem *m = TagMapObject::Get(handle_);
  return m ? m->DenseAt(key.ival_) : nullptr;
}

inline TagVar &TagVar::Element(const TagVar &key) {
  if (!const_ && type_ == VT_MAP && key.type_ == VT_INT) {
    if (TagMapItem *m = TagMapObject::Get(handle_)) {
      if (TagVar *v = m->DenseAt(key.ival_)) return *v;
      // The next key of the run: the common way an array is filled.
      if (m->denseOk && !m->dense.empty() && key.ival_ != INT32_MAX &&
          int64_t(key.ival_) - m->denseBase == int64_t(m->dense.size()))
        return m->AppendDense();
    }
  }
  return ElementSlow(key);
}

inline TagVar &TagVar::Lookup(const TagVar &key) const {
  if (TagVar *v = DenseEntry(key)) return *v;
  return LookupSlow(key);
}
