/*
 * Implements the database builtins a script calls and the per-line handle table they work on.
 * RegisterDbFamily stores the settings sources and registers the back ends. It also registers a
 * factory that gives each line an empty TagDbTable, the hook that reports the table's last error,
 * and one builtin per keyword. DbOpen takes the lowest free slot and fills it with either a pooled
 * TagLocalData proxy or a data set from the kind's own opener. The other handle builtins go
 * through TagDbHandleOper, which resolves the handle to a data set before calling Run, and each
 * statement copies the data set's error text into the table for the error hook.
 */
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "db/DbFamily.h"
#include "db/DbHandles.h"
#include "db/DbKinds.h"
#include "db/DbPool.h"
#include "db/SqlBackEnds.h"
#include "db/SqlLog.h"
#include "engine/BuiltinArgs.h"
#include "engine/EngineBuiltins.h"
#include "engine/EngineHooks.h"
#include "engine/TagTelBasic.h"
#include "log/Log.h"
#include "log/ShowError.h"

namespace zadiz::db {

namespace {

// The attribute lets the compiler check the arguments against fmt as it does for printf.
void LogF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer, so vsnprintf cuts longer messages; nothing is formatted when the
// log level is 0 or below.
void LogF(const char *fmt, ...) {
  if (GetLogLevel() <= 0) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  WriteLog(text);
}

// A snapshot with no state: the handle table returns one and its Restore ignores it, so open
// handles are neither copied nor rolled back.
class TagEmptyDbSnapshot : public TagLineExt {
public:
  std::unique_ptr<TagLineExt> Snapshot() const override {
    return std::make_unique<TagEmptyDbSnapshot>();
  }
  void Restore(const TagLineExt &) override {}
};

// Converts one script value into a bound parameter. Null keeps the default-constructed param. Ints
// and floats also get a decimal text, floats with %.17g so a double reads back unchanged. Strings
// take their bytes, and any other type becomes kText through its text conversion.
TagDbParam ParamOf(const TagVar &v) {
  TagDbParam p;
  switch (v.Type()) {
    case VT_NULL: break;
    case VT_INT:
      p.kind = TagDbParam::kInt;
      p.i = v.ToInt();
      p.text = std::to_string(p.i);
      break;
    case VT_FLOAT: {
      p.kind = TagDbParam::kFloat;
      p.f = v.ToFloat();
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", p.f);
      p.text = text;
      break;
    }
    case VT_STR:
      p.kind = TagDbParam::kText;
      p.text = std::string(v.Bytes());
      break;
    default:
      p.kind = TagDbParam::kText;
      p.text = v.ToText();
      break;
  }
  return p;
}

// The values of a statement's placeholders: a dictionary's values in its order (a list from
// index 0 on), or any other value as the only one.
TagDbParams ParamsOf(const TagVar &v) {
  // Any non-dictionary, null included, gives a one-element list, so DbExecP(h, sql, 5) binds 5 to
  // the first placeholder.
  if (v.Type() != VT_MAP) return {ParamOf(v)};
  TagDbParams out;
  const TagMapItem *m = v.MapItem();
  // A dictionary without item storage counts as empty and binds nothing.
  const int32_t n = m ? static_cast<int32_t>(m->Size()) : 0;
  TagVar key, value;
  for (int32_t pos = 0; pos < n; ++pos)
    if (v.ItemAt(pos, key, value) >= 0) out.push_back(ParamOf(value));
  return out;
}

// A runtime error shown to the operator; nested programs stay quiet.
void RuntimeError(const TagTelBasic *prog, const char *text, const char *caption) {
  // A null prog still shows the error.
  if (prog && prog->IsNested()) return;
  ShowError(text, caption);
}

// Base of the Db builtins: the line's handle table.
template <size_t N>
class TagDbOper : public TagArgsOper<N> {
public:
  TagDbOper(const std::vector<TagVar *> &args, TagTelBasic *root)
      : TagArgsOper<N>(args), root_(root) {}

protected:
  // Looks the table up again on each call; null when root_ is null or the line has no database
  // extension.
  TagDbTable *Table() const { return DbTableOf(root_); }
  // The line's log (the main log when the program runs without a line).
  void LineLog(const char *text) const {
    if (GetLogLevel() <= 0) return;
    // Without a root or a call interface, the text goes to the main log.
    if (TagCallIface *call = root_ ? root_->Call() : nullptr)
      call->LineLog(text, false);
    else
      WriteLog(text);
  }
  TagTelBasic *root_;
};

// A Db builtin whose first argument is a handle, checked before anything else: outside
// 0..1023 gives -1, an empty slot -2.
template <size_t N>
class TagDbHandleOper : public TagDbOper<N> {
public:
  using TagDbOper<N>::TagDbOper;
  // Example: h = 1024 gives code -1 and no lookup. h = 5 gives -2 and, when slot 5 holds a data
  // set, Run gets it. An empty slot or a missing table returns -2, and OnBadHandle sees the same
  // code first.
  int32_t Execute() final {
    const int h = this->Arg(0).ToInt();
    TagDbTable *t = this->Table();
    const int code = h < 0 || h >= kDbSlots ? -1 : -2;
    // At is reached only for in-range handles, because code is -2 only then.
    TagDataSet *ds = code == -2 && t ? t->At(h) : nullptr;
    if (!ds) {
      OnBadHandle(h, code);
      return code;
    }
    return Run(*ds, h);
  }

protected:
  // Called only with the data set of a filled slot; its result is the builtin's.
  virtual int32_t Run(TagDataSet &ds, int h) = 0;
  // Hook for logging a bad handle; by default it does nothing.
  virtual void OnBadHandle(int, int) {}

  // Runs sql, with params bound to its placeholders when given; the script's last error text
  // becomes the data set's.
  int Exec(TagDataSet &ds, int h, const TagVar &sql, const TagVar *params = nullptr) const {
    // With params the value goes through ParamsOf, so a dictionary binds its values in order.
    int r = params ? ds.ExecParams(std::string(ArgText(sql)), ParamsOf(*params))
                   : ds.Exec(std::string(ArgText(sql)));
    // Copied after every statement, not only failing ones, so the table's text follows the last
    // statement run.
    this->Table()->lastError = ds.lastError;
    // Only failures are logged, with the slot and the table's handle count.
    if (r < 0) LogF("DbExec: ret=%d, i=%d, dbCount=%d", r, h, this->Table()->Count());
    return r;
  }
  // A field argument names a column when it is a string, else gives its number from its slot.
  template <class ByName, class ByIndex>
  static int FieldCall(const TagVar &field, ByName byName, ByIndex byIndex) {
    // A string such as "name" is looked up as a column name; any other value, e.g. 2, goes through
    // IntSlotArg.
    return field.Type() == VT_STR ? byName(std::string(ArgText(field)))
                                  : byIndex(IntSlotArg(field));
  }
};

class TagDbOpen : public TagDbOper<6> {
public:
  using TagDbOper::TagDbOper;
  // Arguments are the kind, four connection texts and an output variable. The slot is chosen
  // before the kind is checked, so a full table fails first with -1 and leaves argument 5
  // untouched. Success returns the slot and writes it into argument 5; any other failure gives -2.
  int32_t Execute() override {
    TagDbTable *t = Table();
    // A missing table counts as full.
    const int slot = t ? t->FreeSlot() : -1;
    if (slot < 0) {
      RuntimeError(prog, "打开的数据库太多", "运行错误");
      return -1;
    }
    const int kind = Arg(0).ToInt();
    TagDbOpenArgs a{std::string(ArgText(Arg(1))), std::string(ArgText(Arg(2))),
                    std::string(ArgText(Arg(3))), std::string(ArgText(Arg(4)))};
    const TagDbKindInfo *info = FindDbKind(kind);
    std::unique_ptr<TagDataSet> ds;
    const int maxConn = DbMaxConn();
    if (!info) {
      RuntimeError(prog, "Invalid data type", "Runtime Error");
    } else if (maxConn >= 1 && (info->pooled || info->refuseInPool)) {
      ds = std::make_unique<TagLocalData>(kind, a, maxConn);
    } else {
      // Direct mode: pooling is off, or the kind neither pools nor refuses pooling.
      ds = info->opener(a);
    }
    // The password (a3, or inside a connection string) never reaches a log; why an open
    // failed (a missing client library, a refused connection) goes into the line's log and
    // into "DbErrInfo".
    char text[1024];
    // a3 is left out of the text entirely and a1 passes through MaskSecrets; a null data set from
    // an unknown kind logs status -2.
    std::snprintf(text, sizeof text, "DbOpen(%d, '%s', '%s', '***', '%s'): status=%d", kind,
                  zadiz::db::MaskSecrets(a.a1).c_str(), a.a2.c_str(), a.a4.c_str(),
                  ds ? ds->status : -2);
    LineLog(text);
    if (ds && ds->status < 0 && !ds->lastError.empty()) {
      // On a line of its own: main-log entries are cut to 127 characters.
      std::snprintf(text, sizeof text, "DbOpen(%d): %s", kind, ds->lastError.c_str());
      LineLog(text);
    }
    int result = -2;
    // Only an open with status >= 0 is kept; kind is set here so the data set records the script's
    // kind number.
    if (ds && ds->status >= 0) {
      ds->kind = kind;
      t->Put(slot, std::move(ds));
      result = slot;
    } else if (ds) {
      // A failed open's data set is destroyed when ds leaves scope; only its error text survives,
      // for DbErrInfo.
      t->lastError = ds->lastError;
    }
    // Written on -2 as well, so the script's variable always ends up holding the result.
    Arg(5).SetInt(result);
    return result;
  }
};

// DbExec(h, sql): returns the back end's result code.
class TagDbExec : public TagDbHandleOper<2> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  int32_t Run(TagDataSet &ds, int h) override { return Exec(ds, h, Arg(1)); }
  // Logs a bad handle in the same format Exec uses for a failed statement.
  void OnBadHandle(int h, int code) override {
    LogF("DbExec: ret=%d, i=%d, dbCount=%d", code, h, Table() ? Table()->Count() : 0);
  }
};

// DbExecP(h, sql, params): like DbExec, with the values bound to the placeholders.
class TagDbExecP : public TagDbHandleOper<3> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  int32_t Run(TagDataSet &ds, int h) override { return Exec(ds, h, Arg(1), &Arg(2)); }
  void OnBadHandle(int h, int code) override {
    LogF("DbExec: ret=%d, i=%d, dbCount=%d", code, h, Table() ? Table()->Count() : 0);
  }
};

class TagDbRows : public TagDbHandleOper<2> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  int32_t Run(TagDataSet &ds, int) override {
    // The count is both returned and written into argument 1.
    int n = ds.Rows();
    Arg(1).SetInt(n);
    return n;
  }
};

class TagDbGetField : public TagDbHandleOper<4> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  int32_t Run(TagDataSet &ds, int) override {
    // DbGetField(h, field, row, out): the row is read with ToInt.
    const int row = Arg(2).ToInt();
    std::string out;
    int r = FieldCall(
        Arg(1), [&](const std::string &name) { return ds.GetFieldByName(out, name, row); },
        [&](int col) { return ds.GetFieldByIndex(out, col, row); });
    // Written even when the lookup fails; the back ends shown clear out first in that case.
    Arg(3).SetStr(out);
    return r;
  }
};

class TagDbSetField : public TagDbHandleOper<4> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  int32_t Run(TagDataSet &ds, int) override {
    // DbSetField(h, field, row, value): here the row comes from IntSlotArg.
    const int row = IntSlotArg(Arg(2));
    // Only a string value is written; any other type writes an empty string.
    std::string value = Arg(3).Type() == VT_STR ? std::string(Arg(3).Bytes()) : std::string();
    return FieldCall(
        Arg(1), [&](const std::string &name) { return ds.SetFieldByName(value, name, row); },
        [&](int col) { return ds.SetFieldByIndex(value, col, row); });
  }
};

class TagDbClose : public TagDbOper<1> {
public:
  using TagDbOper::TagDbOper;
  // Unlike the handle builtins, this returns -1 for an out-of-range handle and 0 when the table
  // has no open handles, without looking at the slot. It returns -2 only for an empty slot in a
  // non-empty table.
  int32_t Execute() override {
    TagDbTable *t = Table();
    const int h = Arg(0).ToInt();
    if (h < 0 || h >= kDbSlots) return -1;
    if (!t || t->Count() == 0) return 0;
    if (!t->At(h)) return -2;
    t->Close(h);
    return 0;
  }
};

class TagDbCloseAll : public TagDbOper<0> {
public:
  using TagDbOper::TagDbOper;
  // Closes every slot of the line's table; it returns 0 even without a table.
  int32_t Execute() override {
    if (TagDbTable *t = Table()) t->CloseAll();
    return 0;
  }
};

class TagDbSetDebug : public TagDbHandleOper<2> {
public:
  using TagDbHandleOper::TagDbHandleOper;

protected:
  // The level is passed on unchecked; a valid handle always gives 0.
  int32_t Run(TagDataSet &ds, int) override {
    ds.SetDebug(Arg(1).ToInt());
    return 0;
  }
};

// DbExecMap(h, sql, result, named, keycol), and with params after sql when P is 1.
template <int P>
class TagDbExecMapOf : public TagDbHandleOper<5 + P> {
public:
  using TagDbHandleOper<5 + P>::TagDbHandleOper;

protected:
  using TagDbHandleOper<5 + P>::Arg;
  // A failed statement returns its code and leaves result as it was. Otherwise result is reset to
  // 0 before filling, unless it is a constant.
  int32_t Run(TagDataSet &ds, int h) override {
    int r = this->Exec(ds, h, Arg(1), P ? &Arg(2) : nullptr);
    if (r < 0) return r;
    TagVar &result = Arg(2 + P);
    if (!result.IsConst()) result.SetInt(0);
    const int rows = ds.Rows();
    // With no rows, or a negative count, this returns at once, after result was reset.
    if (rows < 1) return rows;
    const int cols = ds.Cols();
    const TagVar &keycol = Arg(4 + P);
    int k;
    // keycol picks the column whose value keys each row. A number is a column index, an empty
    // string means none, and a name goes through FieldIndex, which gives -1 when the name is
    // absent. Any k outside 0..cols-1 keys rows by their number.
    if (keycol.Type() != VT_STR)
      k = keycol.ToInt();
    else if (ArgText(keycol).empty())
      k = -1;
    else
      k = ds.FieldIndex(std::string(ArgText(keycol)));
    // named 0 keys columns by index, 2 upper-cases the names, 3 lower-cases them, and any other
    // non-zero value keeps them as the back end reports them.
    const int named = Arg(3 + P).ToInt();
    std::vector<std::string> names;
    if (named != 0) {
      names.resize(cols);
      for (int c = 0; c < cols; ++c) {
        ds.FieldName(c, names[c]);
        for (char &ch : names[c]) {
          if (named == 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          if (named == 3) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
      }
    }
    TagVar key, colKey;
    std::string value;
    // Example: with keycol "id" and named 1, a row whose id is 'a ' and whose name is ' x '
    // becomes result['a ']['name'] = 'x'.
    for (int row = 1; row <= rows; ++row) {
      if (k >= 0 && k < cols) {
        ds.GetFieldByIndex(value, k, row);
        key.SetStr(value);  // keys keep their blanks; only values are trimmed
      } else {
        key.SetInt(row);
      }
      TagVar &rowDict = result.Element(key);
      rowDict.SetInt(0);  // a later row with the same key replaces the earlier one
      for (int c = 0; c < cols; ++c) {
        ds.GetFieldByIndex(value, c, row);
        if (named == 0)
          colKey.SetInt(c);
        else
          colKey.SetStr(names[c]);
        rowDict.Element(colKey).SetStr(TrimBlanks(value));
      }
    }
    return rows;
  }
};

// Registers a factory for keyword that builds a T from the context's arguments and root; returns
// what RegisterBuiltin reports.
template <class T>
bool Bind(const char *keyword) {
  return RegisterBuiltin(keyword, [](TagBuiltinContext &ctx) -> std::unique_ptr<TagOper> {
    return std::make_unique<T>(ctx.args, ctx.root);
  });
}

}  // namespace

// The table's snapshot carries nothing, so handles are never copied into one.
std::unique_ptr<TagLineExt> TagDbTable::Snapshot() const {
  return std::make_unique<TagEmptyDbSnapshot>();
}

// Refuses once count_ reaches kDbSlots - 1, so at most 1023 handles are open while indices still
// span 0..1023. Example: with slots 0 and 2 filled, it returns 1.
int TagDbTable::FreeSlot() const {
  if (count_ >= kDbSlots - 1) return -1;
  for (int i = 0; i < kDbSlots; ++i)
    if (!slots_[i]) return i;
  return -1;
}

// The caller takes slot from FreeSlot, so the slot is empty and count_ keeps matching the number
// of filled slots.
void TagDbTable::Put(int slot, std::unique_ptr<TagDataSet> ds) {
  slots_[slot] = std::move(ds);
  ++count_;
}

// An empty slot is a no-op. The data set's own Close runs before it is destroyed, and count_ drops
// only for a filled slot.
void TagDbTable::Close(int slot) {
  if (!slots_[slot]) return;
  slots_[slot]->Close();
  slots_[slot].reset();
  --count_;
}

// count_ is zeroed after the loop, matching the now empty slots.
void TagDbTable::CloseAll() {
  for (int i = 0; i < kDbSlots; ++i) Close(i);
  count_ = 0;
}

// Null for a null root, or when the line's database extension is missing or of another type.
TagDbTable *DbTableOf(const TagTelBasic *root) {
  return root ? dynamic_cast<TagDbTable *>(root->GetLineExt(LINE_EXT_DB)) : nullptr;
}

namespace {
// Holds only function pointers; an unset one reads as the default, 0 or false.
TagDbSettings g_settings;
}  // namespace

void SetDbSettings(const TagDbSettings &settings) { g_settings = settings; }
// The source is read on each call, so a reloaded configuration takes effect at the next DbOpen.
int DbMaxConn() { return g_settings.maxConn ? g_settings.maxConn() : 0; }
bool DbBitfieldIsDigit() { return g_settings.bitfieldIsDigit && g_settings.bitfieldIsDigit(); }

// Returns how many of the 11 bindings succeeded.
int RegisterDbFamily(const TagDbSettings &settings) {
  SetDbSettings(settings);
  RegisterSqlBackEnds();
  RegisterLineExtFactory(LINE_EXT_DB, [](TagTelBasic &) -> std::unique_ptr<TagLineExt> {
    return std::make_unique<TagDbTable>();
  });
  // DbErrInfo reads the table's lastError, or gets an empty string when there is no table.
  EngineHooks().dbErrInfo = [](const TagTelBasic &root) {
    TagDbTable *t = DbTableOf(&root);
    return t ? t->lastError : std::string();
  };
  const bool done[] = {
      Bind<TagDbOpen>("DbOpen("),
      Bind<TagDbExec>("DbExec("),
      Bind<TagDbRows>("DbRows("),
      Bind<TagDbGetField>("DbGetField("),
      Bind<TagDbSetField>("DbSetField("),
      Bind<TagDbClose>("DbClose("),
      Bind<TagDbCloseAll>("DbCloseAll("),
      Bind<TagDbSetDebug>("DbSetDebug("),
      Bind<TagDbExecMapOf<0>>("DbExecMap("),
      Bind<TagDbExecP>("DbExecP("),
      Bind<TagDbExecMapOf<1>>("DbExecMapP("),
  };
  int n = 0;
  for (bool ok : done) n += ok;
  return n;
}

}  // namespace zadiz::db
