// Scripts on the real headless platform against a real MariaDB server started for this program:
// queries, USE and SET kept over a connection the server killed, and the pooled mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/db/MariaDbServer.h"
#include "tests/lines/LinesPlatform.h"

using zadiz_test::TempRunFolder;

namespace {

using zadiz_test::MariaDbServer;

MariaDbServer *g_server = nullptr;

class MariaDbPlatform : public zadiz_test::LinesPlatform {
public:
  static void SetUpTestSuite() { g_server = new MariaDbServer(); }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(g_server->Ready()) << g_server->Log(); }

  // The DbOpen arguments of the test user over TCP: a1, a2, a3.
  static std::string Login(const char *user = MariaDbServer::kUser,
                           const char *password = MariaDbServer::kPassword) {
    return "\"127.0.0.1:" + std::to_string(g_server->Port()) + "\", \"" + user + "\", \"" +
           password + "\"";
  }
  // Everything the platform wrote into its run folder (the scripts aside).
  static std::string AllFiles() {
    std::string all;
    for (auto &e : std::filesystem::recursive_directory_iterator("."))
      if (e.is_regular_file() && e.path().extension() != ".zs")
        all += TempRunFolder::ReadFile(e.path().string());
    return all;
  }
};

// Keeps a line from running its script again.
const char *kIdle = "while (1)\n{\nSleep(0)\n}\n";

TEST_F(MariaDbPlatform, QueriesMapsErrorsAndAKilledConnectionComingBack) {
  TempRunFolder::WriteFile(
      "db.zs", std::string(zadiz_test::kPrintHelper) +
                   "h = 0\nh2 = 0\nv = \"\"\ne = \"\"\nm = 0\nx = 0\nn = 0\nid = \"\"\n" +
                   zadiz_test::Results({
                       "DbOpen(5, " + Login() + ", \"mylog\", h)",
                       "DbExec(h, \"create database zt\")",
                       "DbExec(h, \"USE zt\")",
                       "DbExec(h, \"create table t (id int, name varchar(20))\")",
                       "DbExec(h, \"insert into t values (1, 'ann'), (2, 'bob ')\")",
                       "DbExec(h, \"select id, name from t order by id\")",
                       "DbRows(h, n)",
                       "DbGetField(h, \"NAME\", 2, v)",
                       "v",
                       "DbGetField(h, 0, 1, v)",
                       "v",
                       "DbGetField(h, \"nope\", 1, v)",
                       "DbExecMap(h, \"select id, name from t order by id\", m, 1, \"name\")",
                   }) +
                   // The key column's text keys its row as stored, blanks included.
                   "x = m[\"bob \"];\nP(x[\"id\"])\n" +
                   zadiz_test::Results({
                       "DbExecMap(h, \"select id, name from t order by id\", m, 0, \"\")",
                   }) +
                   "x = m[1];\nP(x[1])\n" +
                   // Values through prepared statements: a quote stays text, NULL reads
                   // empty, a count that does not fit gives -30.
                   "p = 0\np[0] = 3;\np[1] = \"o'x --\";\n"
                   "q = 0\nq[0] = NULL;\nq[1] = 3;\n" +
                   zadiz_test::Results({
                       "DbExecP(h, \"insert into t values (?, ?)\", p)",
                       "DbExecP(h, \"select name, ? as k from t where id = ?\", q)",
                       "DbGetField(h, \"name\", 1, v)",
                       "v",
                       "DbGetField(h, \"k\", 1, v)",
                       "v",
                       "DbExecP(h, \"select ? as a, ? as b\", 1)",
                       "DbExecMapP(h, \"select id, name from t where id > ?\", 1, m, 1, "
                       "\"id\")",
                       "DbExecP(h, \"delete from t where id = ?\", 3)",
                   }) +
                   zadiz_test::Results({
                       "DbExec(h, \"select nope from t\")",
                   }) +
                   "GetSysInfoVal(\"DbErrInfo\", e)\nP(e)\n" +
                   zadiz_test::Results({
                       "DbExec(h, \"USE mysql\")",
                       "DbExec(h, \"SET @marker = 42\")",
                       "DbExec(h, \"select connection_id() as id\")",
                   }) +
                   "DbGetField(h, \"id\", 1, id)\n" +
                   zadiz_test::Results({
                       "DbOpen(5, " + Login() + ", \"\", h2)",
                       "DbExec(h2, \"KILL \" + id)",
                       "DbExec(h, \"select count(*) as c, @marker as k from t\")",
                       "DbGetField(h, \"c\", 1, v)",
                       "v",
                       "DbGetField(h, \"k\", 1, v)",
                       "v",
                       "DbExec(h, \"select connection_id() as id\")",
                   }) +
                   "DbGetField(h, \"id\", 1, v)\nr = v == id\nP(r)\nP(\"end\")\n" + kIdle);
  // Line 1 reaches the same server through ODBC: a stored procedure with its parameters, and a
  // connection the server killed coming back.
  ASSERT_EQ(g_server->Sql("create database zo; create table zo.t (id int); create procedure "
                          "zo.p(a varchar(20), b int) select a as a, b as b;"),
            0);
  TempRunFolder::WriteFile("odbcinst.ini",
                           "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n");
  TempRunFolder::WriteFile("odbc.ini", "");
  setenv("ODBCSYSINI", dir.Path().c_str(), 1);
  setenv("ODBCINI", (dir.Path() + "/odbc.ini").c_str(), 1);
  const std::string odbc =
      "\"Driver=MariaDB;Server=127.0.0.1;Port=" + std::to_string(g_server->Port()) +
      ";User=" + MariaDbServer::kUser + ";Password=" + MariaDbServer::kPassword + ";Database=zo\"";
  TempRunFolder::WriteFile("odbc.zs", std::string(zadiz_test::kPrintHelper) +
                                          "h = 0\nk = 0\nv = \"\"\nid = \"\"\n" +
                                          zadiz_test::Results({
                                              "DbOpen(4, " + odbc + ", \"\", \"\", \"\", h)",
                                              "DbExec(h, \"exec p 'a, b', 3\")",
                                              "DbGetField(h, \"a\", 1, v)",
                                              "v",
                                              "DbGetField(h, \"B\", 1, v)",
                                              "v",
                                              "DbExec(h, \"insert into t values (1), (2)\")",
                                              "DbExec(h, \"select connection_id() as id\")",
                                          }) +
                                          "DbGetField(h, \"id\", 1, id)\n" +
                                          zadiz_test::Results({
                                              "DbOpen(5, " + Login() + ", \"\", k)",
                                              "DbExec(k, \"KILL \" + id)",
                                              "DbExec(h, \"select count(*) as c from t\")",
                                              "DbGetField(h, \"c\", 1, v)",
                                              "v",
                                          }) +
                                          "P(\"end\")\n" + kIdle);
  // Logging on: the password given to DbOpen (a3, or inside a connection string) stays out.
  Configure(2, "IS_WRITE_LOG = 1\n", "0 = db.zs\n1 = odbc.zs\n");
  Start();
  EXPECT_EQ(OutputWhenEnds(1, "end|", 60000), "0|0|0|a, b|1|3|2|0|1|0|0|0|2|end|") << Errors(1);
  std::string out = OutputWhenEnds(0, "end|", 60000);
  EXPECT_EQ(out,
            "0|0|0|0|0|0|2|1|bob |0|1|-2|2|2|2|ann|0|0|0|o'x --|1||-30|2|0|-1|Unknown column "
            "'nope' in 'SELECT'|"
            "0|0|0|1|0|0|0|2|1|42|0|0|end|")
      << Errors(0);
  EXPECT_EQ(Quit(), 0);
  std::string log = TempRunFolder::ReadFile("mylog.log");
  EXPECT_NE(log.find("Start."), std::string::npos);
  EXPECT_NE(log.find("Reconnecting..."), std::string::npos) << log;
  EXPECT_NE(log.find("Open('zt') is 0."), std::string::npos) << log;
  EXPECT_NE(log.find("End."), std::string::npos);
  std::string odbcLog = TempRunFolder::ReadFile("log/sqlapp.log");
  EXPECT_NE(odbcLog.find("重连."), std::string::npos) << odbcLog;
  EXPECT_EQ(AllFiles().find(MariaDbServer::kPassword), std::string::npos);
}

TEST_F(MariaDbPlatform, PooledModeServesThreeLinesWithTwoConnections) {
  // Lines 0 and 1 hold both pooled connections for a while; line 2 watches them through a
  // login of its own (a pool of its own), then its statement on the shared pool waits.
  TempRunFolder::WriteFile("hold.zs", std::string(zadiz_test::kPrintHelper) + "h = 0\n" +
                                          zadiz_test::Results({
                                              "DbOpen(5, " + Login() + ", \"\", h)",
                                              "DbExec(h, \"select sleep(14) as s\")",
                                          }) +
                                          "P(\"end\")\n" + kIdle);
  TempRunFolder::WriteFile(
      "wait.zs",
      std::string(zadiz_test::kPrintHelper) + "h = 0\np = 0\nn = 0\nv = \"\"\nt0 = 0\nt1 = 0\n" +
          zadiz_test::Results({
              "DbOpen(5, " + Login() + ", \"\", h)",
              "DbOpen(5, " + Login(MariaDbServer::kProbeUser, "probe") + ", \"\", p)",
          }) +
          "while (n < 2)\n{\nDbExec(p, \"select id from information_schema.processlist where "
          "info like 'select sleep(14)%'\")\nDbRows(p, n)\nSleep(0.1)\n}\n" +
          "DbExec(p, \"select count(*) as c from information_schema.processlist where "
          "user = 'zadiz'\")\nDbGetField(p, \"c\", 1, v)\nP(v)\n" +
          "GetTick(t0)\n" + zadiz_test::Results({"DbExec(h, \"select 1\")"}) +
          "GetTick(t1)\nr = t1 - t0 > 9000;\nP(r)\n" +
          zadiz_test::Results({"DbExec(h, \"select 2 as x\")", "DbGetField(h, \"x\", 1, v)", "v"}) +
          "P(\"end\")\n" + kIdle);
  Configure(3, "DB_MAX_CONN = 2\n", "0-1 = hold.zs\n2 = wait.zs\n");
  Start();
  EXPECT_EQ(OutputWhenEnds(2, "end|", 60000), "0|1|2|-200|1|1|1|2|end|") << Errors(2);
  EXPECT_EQ(OutputWhenEnds(0, "end|", 30000), "0|1|end|");
  EXPECT_EQ(OutputWhenEnds(1, "end|", 30000), "0|1|end|");
  EXPECT_EQ(Quit(), 0);
}

TEST_F(MariaDbPlatform, PooledUseRunsOnceOnEveryConnectionAndErrorsReachTheScript) {
  // Two handles of one login on one line: a pool of two connections. The first USE chooses the
  // database of both; a second, different USE changes neither.
  ASSERT_EQ(g_server->Sql("create database pa; create database pb; create table pa.t (id int); "
                          "insert into pa.t values (7);"),
            0);
  TempRunFolder::WriteFile(
      "use.zs", std::string(zadiz_test::kPrintHelper) + "h = 0\nh2 = 0\nv = \"\"\ne = \"\"\n" +
                    zadiz_test::Results({
                        "DbOpen(5, " + Login() + ", \"\", h)",
                        "DbOpen(5, " + Login() + ", \"\", h2)",
                        "DbExec(h, \"USE pa\")",
                        "DbExec(h2, \"USE pb\")",
                        "DbExec(h, \"select database() as d, (select id from t) as i\")",
                        "DbGetField(h, \"d\", 1, v)",
                        "v",
                        "DbGetField(h, \"I\", 1, v)",
                        "v",
                        "DbExec(h2, \"select database() as d\")",
                        "DbGetField(h2, 0, 1, v)",
                        "v",
                        "DbExec(h2, \"select nope from t\")",
                    }) +
                    "GetSysInfoVal(\"DbErrInfo\", e)\nP(e)\nP(\"end\")\n" + kIdle);
  Configure(1, "DB_MAX_CONN = 2\n", "0 = use.zs\n");
  Start();
  EXPECT_EQ(OutputWhenEnds(0, "end|", 60000),
            "0|1|2|2|1|2|pa|1|7|1|2|pa|-1|Unknown column 'nope' in 'SELECT'|end|")
      << Errors(0);
  EXPECT_EQ(Quit(), 0);
}

}  // namespace

// The server restarts under a handle: while it is down every statement fails with DbErrInfo
// saying why, and once it is back a later statement connects again, directly and pooled.
TEST_F(MariaDbPlatform, AHandleComesBackAfterTheServerRestarts) {
  // (A statement gives 0 directly and its row count pooled: success is 0 or more.)
  const std::string script =
      std::string(zadiz_test::kPrintHelper) + "h = 0\ne = \"\"\n" +
      zadiz_test::Results({"DbOpen(5, " + Login() + ", \"\", h)"}) +
      "r = DbExec(h, \"select 1\")\n"
      "while (r >= 0)\n{\nSleep(0.05)\nr = DbExec(h, \"select 1\")\n}\n"
      "GetSysInfoVal(\"DbErrInfo\", e)\nr = e != \"\"\nP(r)\n"
      "r = DbExec(h, \"select 1\")\nGetSysInfoVal(\"DbErrInfo\", e)\nr = e != \"\"\nP(r)\n"
      "P(\"down\")\n"
      "r = -1\nwhile (r < 0)\n{\nSleep(0.1)\nr = DbExec(h, \"select 2 as x\")\n}\n"
      "v = \"\"\nDbGetField(h, \"x\", 1, v)\nP(v)\nP(\"end\")\n" +
      kIdle;
  for (const char *pooled : {"", "DB_MAX_CONN = 1\n"}) {
    SCOPED_TRACE(*pooled ? "pooled" : "direct");
    zadiz_test::TempRunFolder::WriteFile("restart.zs", script);
    Configure(1, pooled, "0 = restart.zs\n");
    std::remove("run.out");  // so that the last run's start-up lines are not taken for this one's
    Start();
    ASSERT_EQ(OutputWhenEnds(0, "0|", 60000), "0|") << Errors(0);
    g_server->Stop();
    EXPECT_EQ(OutputWhenEnds(0, "down|", 30000), "0|1|1|down|") << Errors(0);
    ASSERT_TRUE(g_server->Restart()) << g_server->Log();
    EXPECT_EQ(OutputWhenEnds(0, "end|", 30000), "0|1|1|down|2|end|") << Errors(0);
    EXPECT_EQ(Quit(), 0);
    std::remove("_stdout0.txt");
  }
}
