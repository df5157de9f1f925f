// MariaDB and MySQL servers through the client library, loaded at run time: the platform runs
// without it, and this kind then opens nothing.
#include <dlfcn.h>
#include <mariadb/mysql.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "db/SqlBackEnds.h"
#include "db/SqlLog.h"
#include "log/Log.h"
#include "platform/Platform.h"

namespace zadiz::db {

namespace {

// Client errors of a connection the server dropped ("gone away", "lost connection") and the
// server's own "connection was killed".
constexpr unsigned kServerGone = 2006, kServerLost = 2013, kConnectionKilled = 1927;
// A handle whose server could not be reached tries again on a later statement, at most this
// often, so that a server that restarts is found again without every statement waiting for a
// connection attempt.
constexpr uint32_t kRetryMs = 1000;

// Entry points of the client library, filled in by Api from the first candidate library that has
// them. One instance lives for the process and every handle points at it.
struct TagMySqlApi {
  void *lib = nullptr;
  std::string name;
  decltype(&mysql_init) init = nullptr;
  decltype(&mysql_real_connect) realConnect = nullptr;
  decltype(&mysql_free_result) freeResult = nullptr;
  decltype(&mysql_close) close = nullptr;
  decltype(&mysql_real_query) realQuery = nullptr;
  decltype(&mysql_store_result) storeResult = nullptr;
  decltype(&mysql_error) error = nullptr;
  decltype(&mysql_errno) errnum = nullptr;
  decltype(&mysql_num_fields) numFields = nullptr;
  decltype(&mysql_fetch_field_direct) fetchFieldDirect = nullptr;
  decltype(&mysql_fetch_row) fetchRow = nullptr;
  decltype(&mysql_fetch_lengths) fetchLengths = nullptr;
  decltype(&mysql_field_count) fieldCount = nullptr;
  decltype(&mysql_affected_rows) affectedRows = nullptr;
  // Prepared statements, for statements with bound values.
  decltype(&mysql_stmt_init) stmtInit = nullptr;
  decltype(&mysql_stmt_prepare) stmtPrepare = nullptr;
  decltype(&mysql_stmt_param_count) stmtParamCount = nullptr;
  decltype(&mysql_stmt_bind_param) stmtBindParam = nullptr;
  decltype(&mysql_stmt_execute) stmtExecute = nullptr;
  decltype(&mysql_stmt_result_metadata) stmtResultMetadata = nullptr;
  decltype(&mysql_stmt_store_result) stmtStoreResult = nullptr;
  decltype(&mysql_stmt_bind_result) stmtBindResult = nullptr;
  decltype(&mysql_stmt_fetch) stmtFetch = nullptr;
  decltype(&mysql_stmt_fetch_column) stmtFetchColumn = nullptr;
  decltype(&mysql_stmt_error) stmtError = nullptr;
  decltype(&mysql_stmt_errno) stmtErrno = nullptr;
  decltype(&mysql_stmt_close) stmtClose = nullptr;
  // The prepared-statement entry points are looked up when the library loads but are not required
  // for it to load. ExecParams calls this and refuses bound values when any of them is missing.
  bool HasStatements() const {
    return stmtInit && stmtPrepare && stmtParamCount && stmtBindParam && stmtExecute &&
           stmtResultMetadata && stmtStoreResult && stmtBindResult && stmtFetch &&
           stmtFetchColumn && stmtError && stmtErrno && stmtClose;
  }
};

// Candidate library names, which Api tries in order. The first is the name MarkLibraryMissing
// reports when nothing loads.
std::vector<std::string> Libraries() {
  return ClientLibraries("ZADIZ_MYSQL_LIBRARY", {"libmariadb.so.3", "libmysqlclient.so.21"});
}

// Loaded once, on the first open; nullptr when no client library is usable.
const TagMySqlApi *Api() {
  static TagMySqlApi api;
  static std::once_flag once;
  // call_once makes concurrent first opens wait for a single load. The outcome stays for the rest
  // of the process, including a nullptr outcome.
  std::call_once(once, [] {
    for (const std::string &name : Libraries()) {
      void *lib = LoadClientLibrary(name);
      if (!lib) continue;
      FindSym(lib, api.init, "mysql_init");
      // Without mysql_init the library is closed and the next candidate is tried.
      if (!api.init) {
        WriteRawLog("GetProcAddress('mysql_init') : NULL.");
        WriteRawLog("FreeLibrary(mySqlHd)...");
        dlclose(lib);
        WriteRawLog("FreeLibrary(mySqlHd).");
        continue;
      }
      FindSym(lib, api.realConnect, "mysql_real_connect");
      FindSym(lib, api.freeResult, "mysql_free_result");
      FindSym(lib, api.close, "mysql_close");
      FindSym(lib, api.realQuery, "mysql_real_query");
      FindSym(lib, api.storeResult, "mysql_store_result");
      FindSym(lib, api.error, "mysql_error");
      FindSym(lib, api.errnum, "mysql_errno");
      FindSym(lib, api.numFields, "mysql_num_fields");
      FindSym(lib, api.fetchFieldDirect, "mysql_fetch_field_direct");
      FindSym(lib, api.fetchRow, "mysql_fetch_row");
      FindSym(lib, api.fetchLengths, "mysql_fetch_lengths");
      FindSym(lib, api.fieldCount, "mysql_field_count");
      FindSym(lib, api.affectedRows, "mysql_affected_rows");
      FindSym(lib, api.stmtInit, "mysql_stmt_init");
      FindSym(lib, api.stmtPrepare, "mysql_stmt_prepare");
      FindSym(lib, api.stmtParamCount, "mysql_stmt_param_count");
      FindSym(lib, api.stmtBindParam, "mysql_stmt_bind_param");
      FindSym(lib, api.stmtExecute, "mysql_stmt_execute");
      FindSym(lib, api.stmtResultMetadata, "mysql_stmt_result_metadata");
      FindSym(lib, api.stmtStoreResult, "mysql_stmt_store_result");
      FindSym(lib, api.stmtBindResult, "mysql_stmt_bind_result");
      FindSym(lib, api.stmtFetch, "mysql_stmt_fetch");
      FindSym(lib, api.stmtFetchColumn, "mysql_stmt_fetch_column");
      FindSym(lib, api.stmtError, "mysql_stmt_error");
      FindSym(lib, api.stmtErrno, "mysql_stmt_errno");
      FindSym(lib, api.stmtClose, "mysql_stmt_close");
      // Only these core functions are required. A library lacking one is closed, init is cleared
      // and the next name is tried. api.lib stays null, so Api returns nullptr when no candidate
      // passes.
      if (!api.realConnect || !api.freeResult || !api.close || !api.realQuery || !api.storeResult ||
          !api.error || !api.errnum || !api.numFields || !api.fetchFieldDirect || !api.fetchRow ||
          !api.fetchLengths || !api.fieldCount) {
        api.init = nullptr;
        dlclose(lib);
        continue;
      }
      // api.lib is set only here, after every check, so it alone marks a usable api.
      api.lib = lib;
      api.name = name;
      RawLogF("LoadLibrary('%s') : 0, OK.", name.c_str());
      return;
    }
  });
  return api.lib ? &api : nullptr;
}

// The database a USE statement names: the rest of the statement without blanks, a closing ';'
// or quoting backticks.
std::string UseTarget(std::string_view sql) {
  // The caller has checked that the trimmed statement starts with "USE ", so substr(4) skips that
  // word. For "USE `shop`;" the rest is "`shop`;": the ';' is dropped, then the backticks, leaving
  // "shop".
  std::string_view s = TrimBlanks(sql.substr(4));
  while (!s.empty() && (s.back() == ';' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// One server connection. Send or SendBound copies each statement's rows, names and widths whole
// into result_, so reads through TagStoredData need nothing from the client library once the
// statement has run.
class TagMySqlData : public TagStoredData {
public:
  // a1 is split into host, port or socket, a2 and a3 are user and password, and a4 names the log.
  // No database is chosen here: database_ stays empty until the first USE. Without a library no
  // connection is tried, and MarkLibraryMissing records why.
  explicit TagMySqlData(const TagDbOpenArgs &a) : api_(Api()), user_(a.a2), password_(a.a3) {
    SplitHost(a.a1);
    log_.StartNamed(a.a4);
    if (!api_)
      MarkLibraryMissing(*this, log_, Libraries().front());
    else
      status = Connect();
  }
  ~TagMySqlData() override {
    Close();
    log_.Write("End.");
  }

  // Returns Send's 0 or -1, or a negative result when no connection can be had. A statement that
  // drops the connection is sent once more after one reconnection.
  int Exec(const std::string &sql) override {
    lastError.clear();
    std::string_view s = TrimBlanks(sql);
    if (useSql_.empty() && StartsWithNoCase(s, "USE ")) {
      // The first USE chooses the database for good: reconnections come back to it.
      useSql_ = sql;
      database_ = UseTarget(s);
      // The open connection was made without this database, so it is dropped and reopened with
      // database_. lastTryMs_ is cleared so the wait in Reconnect does not refuse this attempt.
      Disconnect();
      lastTryMs_ = 0;
      // A failure leaves conn_ null and lastTryMs_ set, so the check below returns at once with
      // lastError giving the cause.
      Reconnect(false);
    } else if (setSql_.empty() && StartsWithNoCase(s, "set ")) {
      // Only the first statement beginning "set " is kept. Reconnect sends it again on every new
      // connection.
      setSql_ = sql;
    }
    // When this statement is the stored SET itself, reconnection skips replaying it because Send
    // runs it anyway. With "set names utf8" stored, Exec("set names utf8") gives true and any
    // other SET gives false.
    const bool isSet = StartsWithNoCase(s, "set ") && sql == setSql_;
    // Either branch returns a negative value: Connect's -1 after a failed attempt, or -1.
    if (!conn_ && !Reconnect(isSet)) return status < 0 ? status : -1;
    if (debug == 1) log_.Write(sql);
    int r = Send(sql);
    // Only a lost connection is retried: error 2006, 2013 or 1927, or the "gone away" text.
    // lastTryMs_ is cleared so the one-second wait does not refuse this reconnection.
    if (r < 0 && ConnectionLost()) {
      Disconnect();
      lastTryMs_ = 0;
      if (Reconnect(isSet)) r = Send(sql);
    }
    if (r < 0) {
      // With conn_ gone there is no handle to ask, so lastError keeps what Reconnect wrote.
      lastError = conn_ ? api_->error(conn_) : lastError;
      log_.WriteFailure(debug, sql, lastError);
    }
    return r;
  }
  // Unlike Exec, a handle without a connection returns at once without trying to reconnect, and no
  // USE or SET is recorded. kParamMismatch is returned as is, with no retry.
  int ExecParams(const std::string &sql, const TagDbParams &params) override {
    lastError.clear();
    if (!conn_) return status < 0 ? status : -1;
    if (!api_->HasStatements()) {
      lastError = "the client library has no prepared statements";
      return -1;
    }
    if (debug == 1) log_.Write(sql);
    int r = SendBound(sql, params);
    // SendBound sets lost_ only for the three lost-connection codes. Then there is one
    // reconnection without the retry wait, the stored SET is replayed with its result ignored, and
    // the statement gets one more try.
    if (r == -1 && lost_) {
      log_.Write("Reconnecting...");
      Disconnect();
      status = Connect();
      log_.WriteF("Open('%s') is %d.", database_.c_str(), status);
      if (conn_ && !setSql_.empty()) Send(setSql_);
      if (conn_) r = SendBound(sql, params);
    }
    if (r < 0) log_.WriteFailure(debug, sql, lastError);
    return r;
  }
  int GetFieldByIndex(std::string &out, int col, int row) override {
    int r = TagStoredData::GetFieldByIndex(out, col, row);
    // Failed reads are logged unless debug is 2.
    if (r < 0 && debug != 2) log_.WriteF("GetVar() Error: row=%d, colIndex=%d", row, col);
    return r;
  }
  void Close() override { Disconnect(); }

private:
  // Connects a handle whose connection is gone, with the session's SET statement again; false
  // (lastError saying why) when the server cannot be reached or was tried a moment ago.
  bool Reconnect(bool skipSet) {
    if (!api_) {
      lastError = "no client library";
      return false;
    }
    const uint32_t now = GetTickCount32();
    // A try at 5000 with now at 5400 gives 400 and is refused; with now at 6000 it goes ahead.
    // Unsigned subtraction keeps the difference right when the tick count wraps.
    if (lastTryMs_ != 0 && now - lastTryMs_ < kRetryMs) {
      lastError = "not connected: " + lastWhy_;
      return false;
    }
    // OR-ing in 1 keeps the stored time from being 0, which means no try is pending; it moves the
    // time by at most one.
    lastTryMs_ = now | 1;
    log_.Write("Reconnecting...");
    status = Connect();
    log_.WriteF("Open('%s') is %d.", database_.c_str(), status);
    if (!conn_) {
      // lastWhy_ keeps the cause so that refusals during the wait can repeat it.
      lastWhy_ = lastError.empty() ? "the server cannot be reached" : lastError;
      lastError = "not connected: " + lastWhy_;
      return false;
    }
    // Success clears the wait, so a later loss reconnects at once.
    lastTryMs_ = 0;
    if (!setSql_.empty() && !skipSet) Send(setSql_);
    return true;
  }
  void SplitHost(const std::string &a1) {
    // "host", "host:port", or the path of the server's socket.
    if (!a1.empty() && a1[0] == '/') {
      // A path goes to the client library as its socket, with "localhost" as the host.
      socket_ = a1;
      host_ = "localhost";
      return;
    }
    size_t colon = a1.rfind(':');
    // A port is split off only when there is exactly one colon. "db:3307" gives host db and port
    // 3307, while "fe80::1" has two colons and is kept whole as the host with port 0. A port that
    // is not a number gives 0.
    if (colon != std::string::npos && a1.find(':') == colon) {
      host_ = a1.substr(0, colon);
      port_ = static_cast<unsigned>(std::strtoul(a1.c_str() + colon + 1, nullptr, 10));
    } else {
      host_ = a1;
    }
  }
  // Allocates a fresh handle on every call. Returns 0 with conn_ set, or -1 with conn_ null and
  // lastError set.
  int Connect() {
    conn_ = api_->init(nullptr);
    if (!conn_) {
      lastError = "Open:Connect Err";
      return -1;
    }
    // A database name is passed only after a USE has chosen one. Port 0 and a null socket leave
    // the choice to the client library's defaults.
    if (!api_->realConnect(conn_, host_.c_str(), user_.c_str(), password_.c_str(),
                           database_.empty() ? nullptr : database_.c_str(), port_,
                           socket_.empty() ? nullptr : socket_.c_str(), 0)) {
      log_.WriteF("Failed to connect to database: Error: %s\n", api_->error(conn_));
      // The error text is copied before close because it belongs to the handle that close frees.
      lastError = api_->error(conn_);
      api_->close(conn_);
      conn_ = nullptr;
      return -1;
    }
    return 0;
  }
  void Disconnect() {
    // The stored result is dropped as well, so no rows from an old connection stay readable.
    result_.Clear();
    if (conn_) api_->close(conn_);
    conn_ = nullptr;
  }
  // Reads only the handle's last error, and returns false without a connection.
  bool ConnectionLost() const {
    if (!conn_) return false;
    unsigned e = api_->errnum(conn_);
    return e == kServerGone || e == kServerLost || e == kConnectionKilled ||
           strcasestr(api_->error(conn_), "server has gone away") != nullptr;
  }
  // Sends one statement and stores its result; 0, or -1 on failure.
  int Send(const std::string &sql) {
    result_.Clear();
    if (api_->realQuery(conn_, sql.data(), sql.size()) != 0) return -1;
    MYSQL_RES *res = api_->storeResult(conn_);
    // No result with a field count of 0 means the statement returns no rows, as an INSERT does,
    // and it succeeds. A nonzero count means rows were due but could not be stored.
    if (!res) return api_->fieldCount(conn_) == 0 ? 0 : -1;
    const unsigned cols = api_->numFields(res);
    for (unsigned c = 0; c < cols; ++c) {
      MYSQL_FIELD *f = api_->fetchFieldDirect(res, c);
      result_.names.emplace_back(f && f->name ? f->name : "");
      // The width is the larger of the column's declared length and its longest stored value,
      // capped at kMaxColumnWidth.
      result_.declared.push_back(f ? static_cast<int>(std::min<unsigned long>(
                                         std::max(f->length, f->max_length), kMaxColumnWidth))
                                   : 0);
    }
    while (MYSQL_ROW row = api_->fetchRow(res)) {
      unsigned long *len = api_->fetchLengths(res);
      std::vector<std::string> values(cols);
      for (unsigned c = 0; c < cols; ++c)
        if (row[c]) values[c].assign(row[c], len ? len[c] : std::strlen(row[c]));
      result_.rows.push_back(std::move(values));
    }
    api_->freeResult(res);
    // present marks that a result set was stored, even one with no rows.
    result_.present = true;
    return 0;
  }

  // One statement through the server's prepared statements, the values bound to its
  // placeholders; its rows are stored as Send stores them. 0, -1 on failure (lost_ tells whether
  // the connection went away), kParamMismatch when the values do not fit the placeholders.
  int SendBound(const std::string &sql, const TagDbParams &params) {
    result_.Clear();
    lost_ = false;
    MYSQL_STMT *st = api_->stmtInit(conn_);
    if (!st) {
      lastError = api_->error(conn_);
      return -1;
    }
    // Closer closes the statement on every return below, the fail paths included.
    struct Closer {
      const TagMySqlApi *api;
      MYSQL_STMT *st;
      ~Closer() { api->stmtClose(st); }
    } closer{api_, st};
    // fail records whether the error means the connection went away, takes the statement's error
    // text, and drops any rows stored so far.
    auto fail = [&] {
      const unsigned e = api_->stmtErrno(st);
      lost_ = e == kServerGone || e == kServerLost || e == kConnectionKilled;
      lastError = api_->stmtError(st);
      result_.Clear();
      return -1;
    };
    if (api_->stmtPrepare(st, sql.data(), sql.size()) != 0) return fail();
    const unsigned long wanted = api_->stmtParamCount(st);
    // The placeholder count is checked before anything is bound. A mismatch sets neither lost_ nor
    // a statement error.
    if (wanted != params.size()) {
      lastError = ParamCountError(wanted, params.size());
      return kParamMismatch;
    }
    // The binds point into these vectors, which are sized once before binding so their addresses
    // stay put until stmtExecute reads them. Text binds point straight at the caller's strings.
    std::vector<MYSQL_BIND> in(params.size());
    std::vector<long long> ints(params.size());
    std::vector<double> floats(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      const TagDbParam &p = params[k];
      MYSQL_BIND &b = in[k];
      std::memset(&b, 0, sizeof b);
      switch (p.kind) {
        // A NULL is bound by its type alone, with no buffer.
        case TagDbParam::kNull: b.buffer_type = MYSQL_TYPE_NULL; break;
        case TagDbParam::kInt:
          ints[k] = p.i;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[k];
          break;
        case TagDbParam::kFloat:
          floats[k] = p.f;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &floats[k];
          break;
        case TagDbParam::kText:
          lengths[k] = p.text.size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char *>(p.text.data());
          b.buffer_length = p.text.size();
          b.length = &lengths[k];
          break;
      }
    }
    // A statement without placeholders skips binding.
    if (!in.empty() && api_->stmtBindParam(st, in.data())) return fail();
    if (api_->stmtExecute(st) != 0) return fail();
    MYSQL_RES *meta = api_->stmtResultMetadata(st);
    // No metadata and no error means the statement has no result set, as with an UPDATE.
    if (!meta) return api_->stmtErrno(st) == 0 ? 0 : fail();
    const unsigned cols = api_->numFields(meta);
    for (unsigned c = 0; c < cols; ++c) {
      MYSQL_FIELD *f = api_->fetchFieldDirect(meta, c);
      result_.names.emplace_back(f && f->name ? f->name : "");
      // Only the declared length is used here, because the longest values are not known before the
      // rows are stored.
      result_.declared.push_back(
          f ? static_cast<int>(std::min<unsigned long>(f->length, kMaxColumnWidth)) : 0);
    }
    api_->freeResult(meta);
    // Storing the whole result on the client side lets stmtFetchColumn read a column of the
    // current row again.
    if (api_->stmtStoreResult(st) != 0) return fail();
    // Every column comes as text; a value longer than its buffer is fetched again whole.
    constexpr unsigned long kFirstBuffer = 256;
    std::vector<MYSQL_BIND> out(cols);
    std::vector<std::vector<char>> bufs(cols, std::vector<char>(kFirstBuffer));
    std::vector<unsigned long> got(cols);
    std::vector<my_bool> isNull(cols), truncated(cols);
    for (unsigned c = 0; c < cols; ++c) {
      MYSQL_BIND &b = out[c];
      std::memset(&b, 0, sizeof b);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = bufs[c].data();
      b.buffer_length = kFirstBuffer;
      b.length = &got[c];
      b.is_null = &isNull[c];
      b.error = &truncated[c];
    }
    if (cols > 0 && api_->stmtBindResult(st, out.data())) return fail();
    int rc;
    // MYSQL_DATA_TRUNCATED still counts as a row: each column too long for its buffer is read
    // whole below.
    while ((rc = api_->stmtFetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      std::vector<std::string> row(cols);
      for (unsigned c = 0; c < cols; ++c) {
        if (isNull[c]) continue;
        // got is the value's full length, so anything up to 256 bytes is already complete in its
        // buffer.
        if (got[c] <= kFirstBuffer) {
          row[c].assign(bufs[c].data(), got[c]);
          continue;
        }
        // For a 1000-byte value the first fetch fills 256 bytes and sets got to 1000. The string
        // is resized to 1000, and stmtFetchColumn copies the value into it from offset 0.
        row[c].resize(got[c]);
        MYSQL_BIND whole;
        std::memset(&whole, 0, sizeof whole);
        unsigned long len = 0;
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = row[c].data();
        whole.buffer_length = got[c];
        whole.length = &len;
        if (api_->stmtFetchColumn(st, &whole, c, 0) != 0) return fail();
      }
      result_.rows.push_back(std::move(row));
    }
    // The loop ends with MYSQL_NO_DATA only after the last row. Any other code fails, and fail
    // drops the rows read so far.
    if (rc != MYSQL_NO_DATA) return fail();
    result_.present = true;
    return 0;
  }

  // The process-wide table from Api, or nullptr when no client library loaded.
  const TagMySqlApi *api_;
  // Set by SendBound when its failure was a lost connection.
  bool lost_ = false;
  MYSQL *conn_ = nullptr;
  std::string host_, socket_, user_, password_, database_;
  unsigned port_ = 0;
  // useSql_ is only tested for emptiness, so later USE statements go to the server without
  // changing database_.
  std::string useSql_, setSql_;
  uint32_t lastTryMs_ = 0;  // when a failed reconnection was tried (0: none pending)
  std::string lastWhy_;     // why it failed
  TagSqlLog log_;
};

}  // namespace

// The object is built even without a client library; its status and lastError then report the
// missing library.
std::unique_ptr<TagDataSet> OpenMySqlData(const TagDbOpenArgs &a) {
  return std::make_unique<TagMySqlData>(a);
}

}  // namespace zadiz::db
