// The Db builtins in scripts run by the real compiler and run loop, on the embedded kind (a
// database file in a temporary folder) and on a stand-in kind for the handle table's limits.
#include <gtest/gtest.h>

#include <string>

#include "db/DbKinds.h"
#include "tests/db/DbTestUtil.h"

namespace {

using namespace zadiz::db;

// DbOpen(99, ...) in the handle-limit test reaches TagNullData through this kind number, so those
// opens need neither a file nor a server.
constexpr int kStandInKind = 99;

// Opens always; answers every statement with 0 and no rows.
class TagNullData : public TagDataSet {
public:
  int Exec(const std::string &) override { return 0; }
  int Rows() override { return 0; }
  int Cols() override { return 0; }
  // There are no columns, so every lookup by position or name fails with -1.
  int FieldName(int, std::string &) override { return -1; }
  int FieldIndex(const std::string &) override { return -1; }
  int GetFieldByName(std::string &, const std::string &, int) override { return -1; }
  int GetFieldByIndex(std::string &, int, int) override { return -1; }
  void Close() override {}
};

// The lambda sits in a function-local static, so it runs once per process however many tests call
// this, and kind 99 is registered only once.
void RegisterStandIn() {
  static const bool once = [] {
    RegisterDbKind(
        kStandInKind, [](const TagDbOpenArgs &) { return std::make_unique<TagNullData>(); }, false);
    return true;
  }();
  (void)once;
}

// Handles come from the lowest free slot: h gets 0 and h2 gets 1, and h reuses 0 after DbClose(h).
// Closing h leaves h2 working. DbCloseAll then empties every slot, so h2 afterwards gives -2.
TEST(DbScript, HandlesQueriesAndErrorsOnTheEmbeddedKind) {
  TempDir dir;
  auto t = RunDbScript(dir, R"zs(h = 0
h2 = 0
v = ""
n = 0
e = ""
a = DbOpen(8, "t.db", "", "", "", h)
b = DbOpen(8, "t.db", "", "", "", h2)
c = DbExec(h, "create table t (id integer, name text, note text)")
i = DbExec(h, "insert into t values (1, 'ann', NULL), (2, 'bob', 'x')")
s = DbExec(h2, "select id, name as Name, note from t order by id")
rows = DbRows(h2, n)
byName = DbGetField(h2, "NAME", 2, v)
v1 = v
byIndex = DbGetField(h2, 0, 2, v)
v2 = v
nullValue = DbGetField(h2, "note", 1, v)
v3 = v
v = "old"
badRow = DbGetField(h2, 1, 3, v)
v4 = v
badCol = DbGetField(h2, 7, 1, v)
badName = DbGetField(h2, "nope", 1, v)
bad = DbExec(h2, "select * from missing")
GetSysInfoVal("DbErrInfo", e)
err = e
good = DbExec(h2, "select 1")
GetSysInfoVal("DbErrInfo", e)
cleared = e
close0 = DbClose(h)
still = DbExec(h2, "select count(*) from t")
again = DbOpen(8, "t.db", "", "", "", h)
emptySlot = DbClose(5)
outside = DbClose(5000)
badHandle = DbExec(1024, "select 1")
DbCloseAll()
none = DbClose(5)
gone = DbExec(h2, "select 1")
)zs");
  // Failures give different codes: -2 for an empty slot or missing row or name, -1 for a slot
  // number outside the table (1024 and 5000 alike) or a back-end error. A missing row also empties
  // v ("old" becomes ""). DbErrInfo keeps the back end's message until the next successful
  // statement clears it.
  ExpectVars(*t, {{"a", "0"},
                  {"b", "1"},
                  {"c", "0"},
                  {"i", "2"},
                  {"s", "0"},
                  {"rows", "2"},
                  {"n", "2"},
                  {"byName", "1"},
                  {"v1", "bob"},
                  {"byIndex", "0"},
                  {"v2", "2"},
                  {"nullValue", "2"},
                  {"v3", ""},
                  {"badRow", "-2"},
                  {"v4", ""},
                  {"badCol", "-1"},
                  {"badName", "-2"},
                  {"bad", "-1"},
                  {"err", "no such table: missing"},
                  {"good", "0"},
                  {"cleared", ""},
                  {"close0", "0"},
                  {"still", "0"},
                  {"again", "0"},
                  {"emptySlot", "-2"},
                  {"outside", "-1"},
                  {"badHandle", "-1"},
                  {"none", "0"},
                  {"gone", "-2"}});
}

// Runs the shared bound-value script, with its expected results, on the embedded kind.
TEST(DbScript, BoundValuesOnTheEmbeddedKind) {
  TempDir dir;
  ExpectBoundValues(dir, "DbOpen(8, \"b.db\", \"\", \"\", \"\", h)\n");
}

// The fourth DbExecMap argument picks the form. With 0, rows are keyed by number from 1 and
// columns by position from 0. With 1, the key column is found by name regardless of case ("code"
// finds Code). With 2, column names come back upper-cased and the key column is given by position.
TEST(DbScript, ExecMapKeysNamesAndTrimming) {
  TempDir dir;
  auto t = RunDbScript(dir, R"zs(h = 0
m = 0
k = 0
u = 0
r = 0
z = "keep"
DbOpen(8, "m.db", "", "", "", h)
DbExec(h, "create table p (Code text, Qty integer)")
DbExec(h, "insert into p values (' a ', 1), ('b', 2), ('a', 3)")
plain = DbExecMap(h, "select Code, Qty from p order by rowid", m, 0, "")
r = m[1];
p1 = r[0];
r = m[3];
p3 = r[1];
keyed = DbExecMap(h, "select Code, Qty from p order by rowid", k, 1, "code")
r = k["a"];
ka = r["Qty"];
r = k["b"];
kb = r["Code"];
r = k[" a "];
kpad = r["Qty"];
upper = DbExecMap(h, "select Code, Qty from p order by rowid", u, 2, 1)
r = u["1"];
u1 = r["QTY"];
empty = DbExecMap(h, "select * from p where Qty > 9", z, 3, "")
failed = DbExecMap(h, "select nope from p", z, 0, "")
)zs");
  // With no rows the call gives 0 and still overwrites z ("keep" becomes 0); an unknown column
  // gives -1.
  ExpectVars(*t, {{"plain", "3"},
                  {"p1", "a"},
                  {"p3", "3"},
                  {"keyed", "3"},
                  {"ka", "3"},
                  {"kb", "b"},
                  {"kpad", "1"},  // the key keeps its blanks: ' a ' and 'a' are two rows
                  {"upper", "3"},
                  {"u1", "1"},
                  {"empty", "0"},
                  {"z", "0"},
                  {"failed", "-1"}});
}

// A refused open, whether an unknown kind 3 or a database in a missing folder, gives -2 and also
// writes -2 into the handle variable. Once the table is full, a refused open (-1) leaves the
// variable alone (55 stays 55). A slot freed by DbClose(17) is the next one handed out.
TEST(DbScript, OpenRefusalsAndTheHandleLimit) {
  TempDir dir;
  RegisterStandIn();
  auto t = RunDbScript(dir, R"zs(h = 7
h2 = 7
unknown = DbOpen(3, "x", "", "", "", h)
hUnknown = h
noFile = DbOpen(8, "no/such/dir/x.db", "", "", "", h2)
i = 0
r = 0
while (i < 1023)
{
r = DbOpen(99, "", "", "", "", h)
i = i + 1
}
last = r
h = 55
over = DbOpen(99, "", "", "", "", h)
hOver = h
DbClose(17)
reuse = DbOpen(99, "", "", "", "", h)
)zs");
  ExpectVars(*t, {{"unknown", "-2"},
                  {"hUnknown", "-2"},
                  {"noFile", "-2"},
                  {"h2", "-2"},
                  {"last", "1022"},
                  {"over", "-1"},
                  {"hOver", "55"},
                  {"reuse", "17"}});
}

}  // namespace
