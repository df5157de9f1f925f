// Scripts on the real headless platform through the client libraries that have no server on this
// machine: the Nkt library (its stand-in over an embedded database file), client libraries that
// are missing, and a DB-Library server that refuses the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/lines/LinesPlatform.h"
#include "tests/support/FreePort.h"
#include "tests/support/WaitUntil.h"

using zadiz_test::TempRunFolder;

namespace {

using zadiz_test::Results;

// Keeps a line from running its script again.
const char *kIdle = "while (1)\n{\nSleep(0)\n}\n";

// Runs one script on a one-line platform and returns what the script printed.
class ClientLibraries : public zadiz_test::LinesPlatform {
public:
  // The library path variables a test sets stay in the process environment, so they are cleared
  // once the platform has stopped, before the next test starts.
  void TearDown() override {
    LinesPlatform::TearDown();
    for (const char *v : {"ZADIZ_NKTDB_LIBRARY", "ZADIZ_DBLIB_LIBRARY", "ZADIZ_MYSQL_LIBRARY"})
      unsetenv(v);
  }
  // Runs one script on line 0 until it prints "end|"; its output.
  std::string RunScript(const std::string &body, const std::string &cfg = "") {
    // Every variable the Results lines may read or write is set before the body. After end is
    // printed, the line idles so that the output stays as it is while it is read.
    TempRunFolder::WriteFile("t.zs",
                             std::string(zadiz_test::kPrintHelper) +
                                 "h = 0\nh2 = 0\nv = \"\"\nn = 0\ne = \"\"\nm = 0\nx = 0\n" + body +
                                 "P(\"end\")\n" + kIdle);
    Configure(1, "IS_WRITE_LOG = 2\n" + cfg, "0 = t.zs\n");
    Start();
    std::string out = OutputWhenEnds(0, "end|", 60000);
    EXPECT_EQ(Quit(), 0);
    return out;
  }
};

// Placed after a failing call, so the output shows the error text right after that call's status.
const char *kErrInfo = "GetSysInfoVal(\"DbErrInfo\", e)\nP(e)\n";

// The stand-in DB-Library server (TdsStubServer.py) on a free loopback port, killed at the end.
class TdsStub {
public:
  // The port is chosen before the fork, so the child server and the probe below use the same
  // number.
  TdsStub() : port_(zadiz_test::FreePort()) {
    const std::string script = std::string(ZADIZ_SOURCE_DIR) + "/tests/db/TdsStubServer.py";
    const std::string port = std::to_string(port_);
    pid_ = fork();
    // The child becomes python3 running the server script. If exec fails it leaves at once with
    // 127, and the probe then never connects.
    if (pid_ == 0) {
      execlp("python3", "python3", script.c_str(), port.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Ready means a TCP connect to the port succeeded within the wait. Each attempt opens a new
    // socket and closes it again.
    ready_ = zadiz_test::WaitUntil([&] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(fd);
      return up;
    });
  }
  ~TdsStub() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }
  // Quoted so it can go straight into a script as a string argument.
  std::string Server() const { return "\"127.0.0.1:" + std::to_string(port_) + "\""; }

private:
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(ClientLibraries, NktLibraryQueriesErrorsAndAReconnection) {
  // Set before RunScript starts the platform, so DbOpen kind 7 loads this library.
  setenv("ZADIZ_NKTDB_LIBRARY", ZADIZ_NKTDB_TEST_LIBRARY, 1);
  std::string out =
      RunScript(Results({
                    "DbOpen(7, \"nkt.db:2500\", \"ann\", \"pw-Nkt9\", \"nktlog\", h)",
                    "DbExec(h, \"create table t (id integer, name text)\")",
                    "DbExec(h, \"insert into t values (1, 'ann'), (2, 'bob')\")",
                    "DbExec(h, \"select id, name, nkt_port() as port, nkt_user() as who from t "
                    "order by id\")",
                    "DbRows(h, n)",
                    "DbGetField(h, \"NAME\", 2, v)",
                    "v",
                    "DbGetField(h, 0, 1, v)",
                    "v",
                    "DbGetField(h, \"port\", 1, v)",
                    "v",
                    "DbGetField(h, 3, 2, v)",
                    "v",
                    "DbGetField(h, \"nope\", 1, v)",
                    "DbGetField(h, 1, 3, v)",
                    "DbExec(h, \"select nope from t\")",
                }) +
                kErrInfo + Results({"DbExecMap(h, \"select id, name from t\", m, 1, \"name\")"}) +
                "x = m[\"bob\"];\nP(x[\"id\"])\n" +
                Results({
                    "DbExec(h, \"select nkt_drop()\")",
                    "DbExec(h, \"select count(*) as c from t\")",
                    "DbGetField(h, \"c\", 1, v)",
                    "v",
                    "DbOpen(7, \"nkt.db\", \"ann\", \"refuse\", \"\", h2)",
                }) +
                kErrInfo +
                Results({
                    "DbOpen(7, \"nkt.db\", \"bob\", \"\", \"\", h2)",
                    "DbExec(h2, \"select nkt_port() as p\")",
                    "DbGetField(h2, \"p\", 1, v)",
                    "v",
                    // No binding in the library: the value goes in as a quoted literal.
                    "DbExecP(h2, \"select count(*) as c from t where name = ?\", "
                    "\"bob' or 'x'='x\")",
                    "DbGetField(h2, \"c\", 1, v)",
                    "v",
                    "DbExecP(h2, \"select count(*) as c from t where name = ?\", \"bob\")",
                    "DbGetField(h2, \"c\", 1, v)",
                    "v",
                }));
  // DbGetField gives the value's length here: 3 for bob, 4 for 2500. It gives -3 for an unknown
  // column and -2 for a row past the last. After nkt_drop the count still reads 2, so the
  // connection was opened again. A server name without :2500 reports port 2013. The quoted
  // injection matches 0 rows, plain bob matches 1.
  EXPECT_EQ(out,
            "0|0|2|0|2|3|bob|1|1|4|2500|3|ann|-3|-2|-1|no such column: nope|2|2|0|0|1|2|-2|"
            "Open:Connect Err|1|0|4|2013|0|1|0|0|1|1|end|")
      << Errors(0);
  // The fifth DbOpen argument, nktlog, names this library log file.
  std::string log = TempRunFolder::ReadFile("nktlog.log");
  EXPECT_NE(log.find("Reconnecting..."), std::string::npos) << log;
  EXPECT_NE(log.find("Open() is 0."), std::string::npos) << log;
  EXPECT_NE(log.find("Error: no such column: nope"), std::string::npos) << log;
  // The password given to DbOpen must appear in neither the library log nor the main log.
  EXPECT_EQ((log + MainLogText()).find("pw-Nkt9"), std::string::npos);
}

TEST_F(ClientLibraries, MissingLibrariesGiveMinusTwoAndSaySo) {
  setenv("ZADIZ_NKTDB_LIBRARY", "/nonexistent/libNktDbApi.so", 1);
  setenv("ZADIZ_DBLIB_LIBRARY", "/nonexistent/libsybdb.so.5", 1);
  setenv("ZADIZ_MYSQL_LIBRARY", "/nonexistent/libmariadb.so.3", 1);
  // The error texts show kind 1 loading the DB-Library path, kind 5 the MySQL path and kind 7 the
  // Nkt path. Only the DB-Library text names the package to install.
  std::string out =
      RunScript(Results({"DbOpen(1, \"127.0.0.1\", \"sa\", \"pw\", \"sqlsrv\", h)"}) + kErrInfo +
                Results({"DbOpen(5, \"127.0.0.1\", \"u\", \"pw\", \"my\", h)"}) + kErrInfo +
                Results({"DbOpen(7, \"127.0.0.1\", \"u\", \"pw\", \"\", h)"}) + kErrInfo);
  EXPECT_EQ(out,
            "-2|Load /nonexistent/libsybdb.so.5 fail, Must install FreeTDS DB-Library (Debian "
            "package libsybdb5) first.|-2|Load /nonexistent/libmariadb.so.3 fail!|-2|"
            "Load /nonexistent/libNktDbApi.so fail!|end|");
  const std::string main = MainLogText();
  // The call is recorded with its password shown as ***.
  EXPECT_NE(main.find("lcnt=0, DbOpen(1, '127.0.0.1', 'sa', '***', 'sqlsrv'): status=-2"),
            std::string::npos)
      << main;
  EXPECT_NE(main.find("lcnt=0, DbOpen(1): Load /nonexistent/libsybdb.so.5 fail"),
            std::string::npos);
  const std::string raw = TempRunFolder::ReadFile("RawLog.txt");
  for (const char *lib : {"libsybdb.so.5", "libmariadb.so.3", "libNktDbApi.so"})
    EXPECT_NE(raw.find(std::string("LoadLibrary('/nonexistent/") + lib + "') : -1."),
              std::string::npos)
        << lib << "\n"
        << raw;
  EXPECT_NE(TempRunFolder::ReadFile("sqlsrv.log").find("Load /nonexistent/libsybdb.so.5 fail"),
            std::string::npos);
}

TEST_F(ClientLibraries, DbLibraryQueriesErrorsAndAReconnectionAgainstAStandInServer) {
  // The server lives for the whole test and is killed when stub goes out of scope, after RunScript
  // has quit the platform.
  TdsStub stub;
  ASSERT_TRUE(stub.Ready());
  const std::string server = stub.Server();
  // DbGetField gives 1 on success here, and -2 for both an unknown column and a row past the last,
  // unlike the Nkt results. After select drop, db_name still reads zt.
  std::string out = RunScript(
      Results({
          "DbOpen(1, " + server + ", \"sa\", \"pw-Tds5\", \"tdslog\", h)",
          "DbExec(h, \"USE zt\")",
          "DbExec(h, \"select id, name from people\")",
          "DbRows(h, n)",
          "DbGetField(h, \"NAME\", 2, v)",
          "v",
          "DbGetField(h, 0, 1, v)",
          "v",
          "DbGetField(h, \"nope\", 1, v)",
          "DbGetField(h, 1, 3, v)",
          "DbExecMap(h, \"select id, name from people\", m, 1, \"name\")",
      }) +
      "x = m[\"bob\"];\nP(x[\"id\"])\n" + Results({"DbExec(h, \"select nope\")"}) + kErrInfo +
      Results({"DbExec(h, \"select long\")", "DbGetField(h, 0, 1, v)", "Strlen(v, n)",
               "DbExec(h, \"select long; select id, name from people\")",
               "DbGetField(h, \"name\", 1, v)", "v", "DbSetDebug(h, 1)",
               "DbExecP(h, \"select ? as v\", \"it's\")", "DbExec(h, \"select drop\")",
               "DbExec(h, \"select db_name()\")", "DbGetField(h, 0, 1, v)", "v",
               "DbOpen(1, " + server + ", \"sa\", \"refuse\", \"\", h2)"}) +
      kErrInfo);
  // Character values lose their trailing blanks; the batch of two selects leaves the second
  // current; a 300-character value reads cut to 256; the dropped connection is opened again and chooses its database again.
  EXPECT_EQ(out,
            "0|0|2|2|1|bob|1|1|-2|-2|2|2|-1|Invalid column name 'nope'.|1|1|256|2|1|ann|0|0|0|1|"
            "1|zt|-2|Login failed for user.|end|")
      << Errors(0);
  const std::string log = TempRunFolder::ReadFile("tdslog.log");
  EXPECT_NE(log.find("Msg 207, Level 16, State 1 : Server 'stub', Line 1\n\tInvalid column"),
            std::string::npos)
      << log;
  // The statement that lost the connection is logged as an error although the script got 0 for it.
  EXPECT_NE(log.find("Err: [select drop]"), std::string::npos) << log;
  // No binding in DB-Library: the value went in as a literal quoted by the library.
  EXPECT_NE(log.find("--> [select 'it''s' as v]"), std::string::npos) << log;
  EXPECT_NE(log.find("ReConnect OK"), std::string::npos) << log;
  EXPECT_NE(log.find("--> [select db_name()]"), std::string::npos) << log;
  // This password too must appear in neither log.
  EXPECT_EQ((log + MainLogText()).find("pw-Tds5"), std::string::npos);
}

TEST_F(ClientLibraries, RefusedDbLibraryConnectionDirectAndPooled) {
  // Nothing listens on the port: the server refuses at once. In pooled mode the handle opens
  // (its connection joins the pool) and the statement reports the refusal.
  const std::string server = "\"127.0.0.1:" + std::to_string(zadiz_test::FreePort()) + "\"";
  // Written now but run only by the second start below, with DB_MAX_CONN = 2.
  TempRunFolder::WriteFile(
      "pooled.zs", std::string(zadiz_test::kPrintHelper) + "h = 0\ne = \"\"\n" +
                       Results({"DbOpen(1, " + server + ", \"sa\", \"pw\", \"pool\", h)",
                                "DbExec(h, \"select 1\")"}) +
                       kErrInfo + Results({"DbOpen(7, \"nkt.db\", \"u\", \"pw\", \"\", h)"}) +
                       kErrInfo + "P(\"end\")\n" + kIdle);
  std::string out = RunScript(
      Results({"DbOpen(1, " + server + ", \"sa\", \"pw-Syb7\", \"sqlsrv\", h)"}) + kErrInfo);
  // A direct open fails at once with -2, and the error text carries the operating system's
  // refusal.
  EXPECT_EQ(out.substr(0, 3), "-2|") << out;
  EXPECT_NE(out.find("|Unable to connect"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection refused"), std::string::npos) << out;
  EXPECT_NE(MainLogText().find("lcnt=0, DbOpen(1): Unable to connect"), std::string::npos);
  const std::string log = TempRunFolder::ReadFile("sqlsrv.log");
  // The connection log records the attempt opening and closing around the error.
  EXPECT_NE(log.find("RoZodOzerez Started."), std::string::npos) << log;
  EXPECT_NE(log.find("Operating-system error:"), std::string::npos) << log;
  EXPECT_NE(log.find("RoZodOzerez Closed."), std::string::npos) << log;
  EXPECT_EQ((log + MainLogText()).find("pw-Syb7"), std::string::npos);

  // The first run's output file is removed so OutputWhenEnds reads only the pooled run's text.
  std::filesystem::remove("_stdout0.txt");
  Configure(1, "DB_MAX_CONN = 2\n", "0 = pooled.zs\n");
  Start();
  std::string pooled = OutputWhenEnds(0, "end|", 60000);
  // In pooled mode DbOpen gives 0 and the refusal shows up only when the statement runs, as -100.
  EXPECT_EQ(pooled.substr(0, 7), "0|-100|") << pooled;
  EXPECT_NE(pooled.find("Connection refused"), std::string::npos) << pooled;
  // The Nkt library keeps its own connections: no pooled handle of it.
  EXPECT_NE(pooled.find("|-2|Open: kind 7 has no pooled connections|end|"), std::string::npos)
      << pooled;
  EXPECT_EQ(Quit(), 0);
}

}  // namespace
