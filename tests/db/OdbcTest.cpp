// ODBC handles (kind 4) through the driver manager, with the SQLite ODBC driver set up in a
// temporary driver list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/SqlLog.h"
#include "tests/db/DbTestUtil.h"

namespace {

// DB_BITFIELD_IS_DIGIT as the run configuration would give it.
bool g_bitfieldIsDigit = false;
void SetDbBitfieldIsDigit(bool on) {
  RegisterDbTestFamilies();
  g_bitfieldIsDigit = on;
  zadiz::db::SetDbSettings({nullptr, [] { return g_bitfieldIsDigit; }});
}

// Points the driver manager at a driver list of the folder (read when a handle opens).
void UseDriverList(const TempDir &dir) {
  dir.Write("odbcinst.ini",
            "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
            "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n");
  dir.Write("odbc.ini", "");
  setenv("ODBCSYSINI", dir.Path().c_str(), 1);
  setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);
}

TEST(Odbc, BoundValuesThroughTheDriver) {
  TempDir dir;
  UseDriverList(dir);
  ExpectBoundValues(dir, "DbOpen(4, \"Driver=SQLite3;Database=b.db\", \"\", \"\", \"\", h)\n");
}

TEST(Odbc, StatementsQueriesBitsAndErrorsWithTheSqliteDriver) {
  TempDir dir;
  UseDriverList(dir);
  const std::string script = R"zs(h = 0
v = ""
n = 0
e = ""
o = DbOpen(4, "Driver=SQLite3;Database=o.db", "", "", "", h)
c = DbExec(h, "  create table t (id integer, name text, flag bit)")
i = DbExec(h, "insert into t values (1, 'ann', 1), (2, 'bob', 0)")
s = DbExec(h, "	 select id, name, flag from t order by id")
rows = DbRows(h, n)
g = DbGetField(h, "NAME", 2, v)
name = v
f = DbGetField(h, "flag", 1, v)
flag = v
missing = DbGetField(h, "nope", 1, v)
u = DbExec(h, "update t set name = 'x' where id > 0")
bad = DbExec(h, "select nope from t")
GetSysInfoVal("DbErrInfo", e)
proc = DbExec(h, "exec p 'a b', 3")
noServer = DbOpen(4, "Driver=NoSuchDriver", "", "", "", h)
)zs";
  SetDbBitfieldIsDigit(false);
  auto t = RunDbScript(dir, script);
  ExpectVars(*t, {{"o", "0"},
                  {"c", "0"},
                  {"i", "2"},
                  {"s", "0"},
                  {"rows", "2"},
                  {"g", "1"},
                  {"name", "bob"},
                  {"f", "2"},
                  {"flag", "True"},
                  {"missing", "-2"},
                  {"u", "2"},
                  {"bad", "-3"},
                  {"proc", "-3"},
                  {"noServer", "-2"}});
  EXPECT_NE(t->Text("e").find("nope"), std::string::npos) << t->Text("e");
  SetDbBitfieldIsDigit(true);
  auto digits = RunDbScript(dir,
                            "h = 0\nv = \"\"\nDbOpen(4, \"Driver=SQLite3;Database=o.db\", "
                            "\"\", \"\", \"\", h)\nDbExec(h, \"select flag from t where id = "
                            "1\")\nDbGetField(h, 0, 1, v)\n");
  SetDbBitfieldIsDigit(false);
  EXPECT_EQ(digits->Text("v"), "1");
}

// What the log shows of a connection string: password values hidden whole, a braced value with
// ';' and "}}" inside included, the other keys as written.
TEST(Odbc, ConnectionStringsInTheLogHidePasswordsWhole) {
  const std::pair<const char *, const char *> cases[] = {
      {"Driver=X;PWD=plain;UID=u", "Driver=X;PWD=***;UID=u"},
      {"Driver=X;Password={a;b};UID=u", "Driver=X;Password=***;UID=u"},
      {"Password = { x;y}}z;w } ;Server=s", "Password =***;Server=s"},
      {"pwd={open;to;the;end", "pwd=***"},
      {"Driver={My;Driver};Database=d;PWD={p}", "Driver={My;Driver};Database=d;PWD=***"},
      {"Server=s;;Trusted", "Server=s;;Trusted"},
  };
  for (const auto &[conn, shown] : cases) EXPECT_EQ(zadiz::db::MaskSecrets(conn), shown) << conn;
}

}  // namespace
