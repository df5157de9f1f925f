// DB-Library servers (kind 1) through the DB-Library client, loaded at run time: the platform
// runs without it, and this kind then opens nothing. a1 is the server ("host", "host:port" or a
// name of the client's configuration), a2 the login, a3 the password, a4 the application name
// and the name of the log every connection of the process shares.
#include <sybdb.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "db/SqlBackEnds.h"
#include "db/SqlLog.h"
#include "log/Log.h"

namespace zadiz::db {

namespace {

constexpr int kServerNameMax = 64;
constexpr int kLoginSeconds = 10;  // a server that does not answer fails the open, never hangs it
constexpr int kSendFailed = -1, kResultFailed = -2, kDeadConnection = -100;

struct TagSybApi {
  void *lib = nullptr;
  std::string name;
  decltype(&dbinit) init = nullptr;
  decltype(&dblogin) login = nullptr;
  decltype(&dbloginfree) loginFree = nullptr;
  decltype(&dberrhandle) errHandle = nullptr;
  decltype(&dbmsghandle) msgHandle = nullptr;
  decltype(&dbsetlname) setLName = nullptr;
  decltype(&dbsetlogintime) setLoginTime = nullptr;
  decltype(&tdsdbopen) open = nullptr;
  decltype(&dbclose) close = nullptr;
  decltype(&dbcmd) cmd = nullptr;
  decltype(&dbsqlsend) sqlSend = nullptr;
  decltype(&dbsqlok) sqlOk = nullptr;
  decltype(&dbresults) results = nullptr;
  decltype(&dbhasretstat) hasRetStat = nullptr;
  decltype(&dbretstatus) retStatus = nullptr;
  decltype(&dbnumcols) numCols = nullptr;
  decltype(&dbcolname) colName = nullptr;
  decltype(&dbcoltype) colType = nullptr;
  decltype(&dbcollen) colLen = nullptr;
  decltype(&dbbind) bind = nullptr;
  decltype(&dbnextrow) nextRow = nullptr;
  decltype(&dbcanquery) canQuery = nullptr;
  decltype(&dbcancel) cancel = nullptr;
  decltype(&dbdead) dead = nullptr;
  decltype(&dbsafestr) safeStr = nullptr;  // the library's quoting of text values
};

std::vector<std::string> Libraries() {
  return ClientLibraries("ZADIZ_DBLIB_LIBRARY", {"libsybdb.so.5"});
}

// The log every DB-Library connection writes: opened by the first connection that names one,
// closed when the last connection goes.
struct TagSybShared {
  std::mutex lock;
  TagSqlLog log;
  int connections = 0;
} g_shared;

void SharedLog(const std::string &text) {
  std::lock_guard<std::mutex> g(g_shared.lock);
  g_shared.log.Write(text);
}

class TagSybData;
// The connection whose library call is running on this thread: the library reports errors
// through process-wide handlers, called on the thread that made the call.
thread_local TagSybData *t_current = nullptr;

int ErrHandler(DBPROCESS *proc, int severity, int dberr, int oserr, char *dberrstr, char *oserrstr);
int MsgHandler(DBPROCESS *proc, DBINT msgno, int msgstate, int severity, char *msgtext,
               char *srvname, char *procname, int line);

// Loaded once, on the first open; nullptr when the library is missing or unusable.
const TagSybApi *Api() {
  static TagSybApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const std::string &name : Libraries()) {
      void *lib = LoadClientLibrary(name);
      if (!lib) continue;
      FindSym(lib, api.init, "dbinit");
      if (!api.init) {
        WriteRawLog("GetProcAddress('dbinit') : NULL.");
        dlclose(lib);
        continue;
      }
      FindSym(lib, api.login, "dblogin");
      FindSym(lib, api.loginFree, "dbloginfree");
      FindSym(lib, api.errHandle, "dberrhandle");
      FindSym(lib, api.msgHandle, "dbmsghandle");
      FindSym(lib, api.setLName, "dbsetlname");
      FindSym(lib, api.setLoginTime, "dbsetlogintime");
      FindSym(lib, api.open, "tdsdbopen");
      FindSym(lib, api.close, "dbclose");
      FindSym(lib, api.cmd, "dbcmd");
      FindSym(lib, api.sqlSend, "dbsqlsend");
      FindSym(lib, api.sqlOk, "dbsqlok");
      FindSym(lib, api.results, "dbresults");
      FindSym(lib, api.hasRetStat, "dbhasretstat");
      FindSym(lib, api.retStatus, "dbretstatus");
      FindSym(lib, api.numCols, "dbnumcols");
      FindSym(lib, api.colName, "dbcolname");
      FindSym(lib, api.colType, "dbcoltype");
      FindSym(lib, api.colLen, "dbcollen");
      FindSym(lib, api.bind, "dbbind");
      FindSym(lib, api.nextRow, "dbnextrow");
      FindSym(lib, api.canQuery, "dbcanquery");
      FindSym(lib, api.cancel, "dbcancel");
      FindSym(lib, api.dead, "dbdead");
      FindSym(lib, api.safeStr, "dbsafestr");
      const bool complete = api.login && api.loginFree && api.errHandle && api.msgHandle &&
                            api.setLName && api.setLoginTime && api.open && api.close && api.cmd &&
                            api.sqlSend && api.sqlOk && api.results && api.hasRetStat &&
                            api.retStatus && api.numCols && api.colName && api.colType &&
                            api.colLen && api.bind && api.nextRow && api.canQuery && api.cancel &&
                            api.dead;
      if (!complete || api.init() == FAIL) {
        WriteRawLog("FreeLibrary(sybDbHd)...");
        dlclose(lib);
        WriteRawLog("FreeLibrary(sybDbHd).");
        api = TagSybApi{};
        continue;
      }
      api.errHandle(ErrHandler);
      api.msgHandle(MsgHandler);
      api.setLoginTime(kLoginSeconds);
      api.lib = lib;
      api.name = name;
      RawLogF("LoadLibrary('%s') : 0, OK.", name.c_str());
      return;
    }
  });
  return api.lib ? &api : nullptr;
}

// How wide a column's text is kept, by the server's type of the column.
int ColumnWidth(int type, int len) {
  int w;
  switch (type) {
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE: w = 2 * len; break;
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR: w = 256; break;
    case SYBINT1:
    case SYBBIT:
    case SYBBITN: w = 3; break;
    case SYBINT2: w = 6; break;
    case SYBINT4: w = 11; break;
    case SYBINT8: w = 20; break;
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN: w = 26; break;
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN: w = 27; break;
    case SYBFLT8:
    case SYBREAL:
    case SYBFLTN: w = 20; break;
    case SYBNUMERIC:
    case SYBDECIMAL: w = 41; break;
    default: w = std::max(len, 40);  // dates, times and identifiers in their text form
  }
  return std::clamp(w, 1, kMaxColumnWidth);
}

class TagSybData : public TagStoredData {
public:
  explicit TagSybData(const TagDbOpenArgs &a)
      : api_(Api()), server_(a.a1), user_(a.a2), password_(a.a3), app_(a.a4) {
    {
      std::lock_guard<std::mutex> g(g_shared.lock);
      if (!g_shared.log.IsOpen() && !a.a4.empty() && g_shared.log.Open(a.a4 + ".log"))
        g_shared.log.Write("RoZodOzerez Started.");
      ++g_shared.connections;
    }
    if (!api_) {
      lastError = LoadFailure();
      SharedLog(lastError);
      status = -2;
      return;
    }
    if (server_.size() > static_cast<size_t>(kServerNameMax)) {
      lastError = "Open: the server name is longer than 64 characters";
      status = -1;
      return;
    }
    SharedLog("Start SqlServer[" + server_ + "] ...");
    status = Connect() ? 0 : -1;
  }
  ~TagSybData() override {
    Close();
    std::lock_guard<std::mutex> g(g_shared.lock);
    if (--g_shared.connections == 0 && g_shared.log.IsOpen()) {
      g_shared.log.Write("RoZodOzerez Closed.");
      g_shared.log.Close();
    }
  }

  // DB-Library has no bound values: the default places each value into the statement as a
  // literal, text quoted by the library's own dbsafestr.
  std::string QuoteParam(const TagDbParam &p) override {
    if (p.kind != TagDbParam::kText || !api_ || !api_->safeStr || !proc_)
      return TagDataSet::QuoteParam(p);
    std::vector<char> out(p.text.size() * 2 + 1);
    if (api_->safeStr(proc_, p.text.data(), static_cast<DBINT>(p.text.size()), out.data(),
                      static_cast<DBINT>(out.size()), DBSINGLE) != SUCCEED)
      return TagDataSet::QuoteParam(p);
    return "'" + std::string(out.data()) + "'";
  }

  int Exec(const std::string &sql) override {
    lastError.clear();
    serverSaid_ = false;
    if (!api_) {
      lastError = LoadFailure();
      return kDeadConnection;
    }
    Current current(this);
    if ((!proc_ || api_->dead(proc_)) && !Reopen()) return kDeadConnection;
    if (debug) SharedLog("--> [" + sql + "]");
    int r = Send(sql);
    if (r == kSendFailed) {
      SharedLog("Err: [" + sql + "]");
      // Only a connection found dead is opened again and the statement repeated: repeating
      // a batch the server refused could run its first statements twice.
      if (api_->dead(proc_)) {
        if (!Reopen()) return kDeadConnection;
        r = Send(sql);
      }
    }
    if (r >= 0 && useSql_.empty() && StartsWithNoCase(TrimBlanks(sql), "USE ")) useSql_ = sql;
    return r;
  }
  // 1 when the value was found, as DB-Library scripts expect.
  int GetFieldByIndex(std::string &out, int col, int row) override {
    int r = TagStoredData::GetFieldByIndex(out, col, row);
    return r < 0 ? r : 1;
  }
  void Close() override {
    result_.Clear();
    if (proc_) {
      Current current(this);
      api_->close(proc_);
    }
    proc_ = nullptr;
  }

  // Called by the library's handlers while this connection's call runs.
  void OnError(DBPROCESS *proc, int dberr, int oserr, const char *dberrstr, const char *oserrstr) {
    // A connection that failed while opening is already dead: the reason is logged all the same.
    if (proc && api_->dead(proc)) SharedLog("DB-Connection status : DEAD!");
    const bool osError = oserr > 0 && oserrstr && *oserrstr;
    std::string text = std::string("DB-Library error:\n\t") + (dberrstr ? dberrstr : "");
    if (osError) text += std::string("\nOperating-system error:\n\t") + oserrstr;
    SharedLog(text);
    // A value cut to its column's width is the rule, not an error; a refused statement is
    // explained better by the server's own message, which came first.
    if (dberr == SYBECOFL || serverSaid_) return;
    lastError = dberrstr ? dberrstr : "DB-Library error";
    if (osError) lastError += std::string(" (") + oserrstr + ")";
  }
  void OnMessage(DBINT msgno, int msgstate, int severity, const char *msgtext, const char *srvname,
                 const char *procname, int line) {
    char head[128];
    std::snprintf(head, sizeof head, "Msg %ld, Level %d, State %d : ", static_cast<long>(msgno),
                  severity, msgstate);
    std::string text = head;
    if (srvname && *srvname) text += std::string("Server '") + srvname + "', ";
    if (procname && *procname) text += std::string("Procedure '") + procname + "', ";
    if (line > 0) text += "Line " + std::to_string(line);
    text += std::string("\n\t") + (msgtext ? msgtext : "") + "\n";
    SharedLog(text);
    // Informational messages (a changed database, a changed language) are no error.
    if (severity > 10 && msgtext) {
      lastError = msgtext;
      serverSaid_ = true;
    }
  }

private:
  static std::string LoadFailure() {
    return "Load " + Libraries().front() +
           " fail, Must install FreeTDS DB-Library (Debian package libsybdb5) first.";
  }
  // Marks this connection as the one the handlers report to for the length of a call.
  struct Current {
    explicit Current(TagSybData *d) : prev(t_current) { t_current = d; }
    ~Current() { t_current = prev; }
    TagSybData *prev;
  };

  bool Connect() {
    Current current(this);
    serverSaid_ = false;
    LOGINREC *login = api_->login();
    if (!login) {
      lastError = "Open: no login record";
      return false;
    }
    api_->setLName(login, user_.c_str(), DBSETUSER);
    api_->setLName(login, password_.c_str(), DBSETPWD);
    api_->setLName(login, app_.empty() ? "ZaDiz" : app_.c_str(), DBSETAPP);
    proc_ = api_->open(login, server_.c_str(), 1);
    api_->loginFree(login);
    if (!proc_ && lastError.empty()) lastError = "Open:Connect Err";
    return proc_ != nullptr;
  }
  // Opens a dead or closed connection again and chooses its database again.
  bool Reopen() {
    if (proc_) api_->close(proc_);
    proc_ = nullptr;
    result_.Clear();
    const bool ok = Connect();
    SharedLog(std::string("ReConnect ") + (ok ? "OK" : "Failed"));
    if (ok && !useSql_.empty()) Send(useSql_);
    status = ok ? 0 : -1;
    return ok;
  }

  // Sends a batch and reads every result set it gives; the last one with columns stays. The
  // row count of that set, kSendFailed or kResultFailed.
  int Send(const std::string &sql) {
    result_.Clear();
    if (api_->cmd(proc_, sql.c_str()) == FAIL || api_->sqlSend(proc_) == FAIL ||
        api_->sqlOk(proc_) == FAIL) {
      if (!api_->dead(proc_)) api_->cancel(proc_);
      return kSendFailed;
    }
    int rows = 0;
    RETCODE rc;
    while ((rc = api_->results(proc_)) != NO_MORE_RESULTS) {
      if (rc == FAIL) return ResultFailed("'" + sql + "' _dbresults Err!");
      const int cols = api_->numCols(proc_);
      if (cols > 0) {
        if (!ReadRows(cols)) return ResultFailed("'" + sql + "' Err!");
        rows = static_cast<int>(result_.rows.size());
      } else {
        api_->canQuery(proc_);
      }
      if (api_->hasRetStat(proc_)) text2 = std::to_string(api_->retStatus(proc_));
    }
    return rows;
  }

  // Drops what is left of the batch so that the connection serves the next statement.
  int ResultFailed(const std::string &logLine) {
    SharedLog(logLine);
    if (!api_->dead(proc_)) api_->cancel(proc_);
    result_.Clear();
    return kResultFailed;
  }

  bool ReadRows(int cols) {
    TagStoredResult r;
    std::vector<std::vector<char>> buffers(cols);
    for (int c = 0; c < cols; ++c) {
      const char *n = api_->colName(proc_, c + 1);
      r.names.emplace_back(n ? n : "");
      const int width = ColumnWidth(api_->colType(proc_, c + 1), api_->colLen(proc_, c + 1));
      r.declared.push_back(width);
      buffers[c].assign(width + 1, 0);
      if (api_->bind(proc_, c + 1, NTBSTRINGBIND, width + 1,
                     reinterpret_cast<BYTE *>(buffers[c].data())) == FAIL)
        return false;
    }
    STATUS s;
    while ((s = api_->nextRow(proc_)) != NO_MORE_ROWS) {
      if (s == FAIL) return false;
      if (s != REG_ROW) continue;  // compute rows are not part of the result set
      std::vector<std::string> row(cols);
      for (int c = 0; c < cols; ++c) row[c] = buffers[c].data();
      r.rows.push_back(std::move(row));
    }
    r.present = true;
    result_ = std::move(r);
    return true;
  }

  const TagSybApi *api_;
  DBPROCESS *proc_ = nullptr;
  std::string server_, user_, password_, app_;
  std::string useSql_;
  bool serverSaid_ = false;  // the server explained the current call's failure itself
};

int ErrHandler(DBPROCESS *proc, int, int dberr, int oserr, char *dberrstr, char *oserrstr) {
  if (t_current) t_current->OnError(proc, dberr, oserr, dberrstr, oserrstr);
  return INT_CANCEL;
}

int MsgHandler(DBPROCESS *, DBINT msgno, int msgstate, int severity, char *msgtext, char *srvname,
               char *procname, int line) {
  if (t_current) t_current->OnMessage(msgno, msgstate, severity, msgtext, srvname, procname, line);
  return 0;
}

}  // namespace

std::unique_ptr<TagDataSet> OpenSybData(const TagDbOpenArgs &a) {
  return std::make_unique<TagSybData>(a);
}

}  // namespace zadiz::db
