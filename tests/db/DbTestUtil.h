#pragma once
// Running a script once on the real compiler and run loop with the database family (and the
// lines family, for GetSysInfoVal) registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linebuiltins/LinesFamily.h"
#include "db/DbFamily.h"
#include "engine/EngineHooks.h"
#include "tests/engine/EngineTestUtil.h"

inline void RegisterDbTestFamilies() {
  static const bool once = [] {
    EXPECT_EQ(zadiz::db::RegisterDbFamily(), 11);
    RegisterLinesFamily();
    return true;
  }();
  (void)once;
}

inline std::unique_ptr<TestProgram> RunDbScript(const TempDir &dir, const std::string &text) {
  RegisterDbTestFamilies();
  return RunOnce(dir, text);
}

inline void ExpectVars(TestProgram &t,
                       std::initializer_list<std::pair<const char *, std::string>> wants) {
  for (const auto &[name, text] : wants) EXPECT_EQ(t.Text(name), text) << name;
}

// Values bound to placeholders on a kind that binds them (open: the DbOpen call giving h): a
// caller's text that tries to end the statement stays a value, and NULL, numbers, a lone value,
// the map form and a count that does not fit behave as documented.
inline void ExpectBoundValues(const TempDir &dir, const std::string &open) {
  auto t = RunDbScript(dir, "h = 0\nv = \"\"\nn = 0\ne = \"\"\n" + open + R"zs(
DbExec(h, "create table t (id integer, name text, score real, note text)")
evil = "O'Brien'); drop table t; --"
p = 0
p[0] = 1;
p[1] = evil;
p[2] = 2.5;
p[3] = NULL;
ins = DbExecP(h, "insert into t values (?, ?, ?, ?)", p)
sel = DbExecP(h, "select id, name, score, note from t where name = ?", evil)
DbRows(h, n)
rows = n
DbGetField(h, "name", 1, v)
name = v
DbGetField(h, "score", 1, v)
score = v
DbExecP(h, "select count(*) as c from t where note is null and id = ?", 1)
DbGetField(h, "c", 1, v)
nulls = v
mismatch = DbExecP(h, "select ? as a, ? as b", 1)
GetSysInfoVal("DbErrInfo", e)
err = e
m = 0
mapped = DbExecMapP(h, "select id, name from t where id = ?", 1, m, 1, "id")
r = m["1"];
mname = r["name"];
none = DbExecMapP(h, "select id from t where id = ?", 2, m, 0, "")
DbExec(h, "select count(*) as c from t")
DbGetField(h, "c", 1, v)
total = v
)zs");
  ExpectVars(*t, {{"ins", "1"},
                  {"sel", "0"},
                  {"rows", "1"},
                  {"name", "O'Brien'); drop table t; --"},
                  {"score", "2.5"},
                  {"nulls", "1"},
                  {"mismatch", "-30"},
                  {"err", "the statement has 2 placeholders for 1 values"},
                  {"mapped", "1"},
                  {"mname", "O'Brien'); drop table t; --"},
                  {"none", "0"},
                  {"total", "1"}});
}
