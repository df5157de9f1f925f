// ODBC data sources (kind 4): a1 is an ODBC connection string. Queries, data-changing statements
// and stored-procedure calls are told apart by their first word.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "db/SqlBackEnds.h"
#include "db/SqlLog.h"
#include "log/ShowError.h"
#include "db/DbFamily.h"

namespace zadiz::db {

namespace {

// kSqlError when the driver gave a message, kSqlFailed when it gave none.
constexpr int kSqlError = -3, kSqlFailed = -4;
// Seconds the driver may wait for a login before SQLDriverConnect fails.
constexpr SQLULEN kLoginTimeoutSec = 5;

// One log for every ODBC handle of the process.
TagSqlLog &SharedLog() {
  static TagSqlLog log;
  static std::once_flag once;
  // The log directory is relative to the working directory. An error from mkdir, such as the
  // directory already existing, is ignored.
  std::call_once(once, [] {
    mkdir("log", 0755);
    log.Open("log/sqlapp.log");
  });
  return log;
}
// Serializes writes to the shared log from every handle and thread.
std::mutex g_logLock;
void Log(const std::string &text) {
  std::lock_guard<std::mutex> g(g_logLock);
  SharedLog().Write(text);
}

enum class TagStmtKind {
  kQuery,
  kChange,
  kProcedure
};

// Compares the first seven characters, upper-cased, with words that include their trailing space.
// "select * from t" is a query, "insert into t" a change, and anything else, "exec p 1" included,
// a procedure call. A keyword followed by a tab or newline does not match.
TagStmtKind Classify(std::string_view s) {
  std::string head(s.substr(0, 7));
  for (char &c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head == "SELECT ") return TagStmtKind::kQuery;
  for (const char *w :
       {"UPDATE ", "DELETE ", "INSERT ", "CREATE ", "DROP ", "ALTER ", "USE ", "SET "})
    if (head.compare(0, std::strlen(w), w) == 0) return TagStmtKind::kChange;
  return TagStmtKind::kProcedure;
}

// A procedure name the platform may put into a call escape: letters, digits and the characters
// of qualified or quoted names, nothing that could end the call or start another statement.
bool SafeProcedureName(const std::string &n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!std::isalnum(c) && !std::strchr("_.$#@[]`\"", c) && c < 0x80) return false;
  return true;
}

// "exec p 'a b', 3": the procedure p and the parameters "a b" and "3". Commas inside quotes
// belong to the parameter; '' inside quotes is one quote.
bool ParseCall(std::string_view s, std::string &name, std::vector<std::string> &params) {
  size_t pos = 0;
  // word skips blanks and then takes characters up to the next blank or comma.
  auto word = [&] {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    size_t b = pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != ',') ++pos;
    return std::string(s.substr(b, pos - b));
  };
  name = word();
  // Only "exec" and "EXEC" are recognized as the optional leading word.
  if (name == "exec" || name == "EXEC") name = word();
  std::string_view rest = s.substr(pos);
  std::string cur;
  bool quoted = false, wasQuoted = false, any = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (quoted) {
      if (c == '\'' && i + 1 < rest.size() && rest[i + 1] == '\'') {
        cur += c;
        ++i;
      } else if (c == '\'') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '\'') {
      // Blanks before an opening quote are dropped; any other text before it stays in the
      // parameter.
      if (TrimBlanks(cur).empty()) cur.clear();
      quoted = wasQuoted = any = true;
    } else if (c == ',') {
      params.push_back(wasQuoted ? cur : std::string(TrimBlanks(cur)));
      cur.clear();
      wasQuoted = false;
      any = true;
    } else if (!(wasQuoted && (c == ' ' || c == '\t'))) {
      cur += c;
      if (c != ' ' && c != '\t') any = true;
    }
  }
  // any makes "exec p" give no parameters while "exec p ''" gives one empty parameter.
  if (any) params.push_back(wasQuoted ? cur : std::string(TrimBlanks(cur)));
  // Only the name is checked; the parameters are bound later, never placed in the statement text.
  return SafeProcedureName(name);
}

// One ODBC connection. Run or RunBound copies each statement's rows, names and widths into result_
// for TagStoredData to serve.
class TagOdbcData : public TagStoredData {
public:
  // a1 is the whole connection string. When the connection fails, ShowError reports it and status
  // stays negative: Connect's own code, or -2 with a fixed message when the driver gave none.
  explicit TagOdbcData(const std::string &conn) : connStr_(conn) {
    noResultIndex_ = -1;
    Log("Start.");
    status = Connect();
    if (status < 0) {
      ShowError(lastError.empty() ? "TagAdoData::Open() Err." : lastError, "初始化ADO错误...");
      if (lastError.empty()) {
        lastError = "TagAdoData::Open() Err.";
        status = -2;
      }
    }
  }
  ~TagOdbcData() override { Close(); }

  int Exec(const std::string &sql) override { return Retried(sql, nullptr); }
  int ExecParams(const std::string &sql, const TagDbParams &params) override {
    return Retried(sql, &params);
  }
  // The connection is disconnected and freed before its environment, which ODBC requires since a
  // handle must be freed before its parent.
  void Close() override {
    result_.Clear();
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = env_ = nullptr;
  }

private:
  // Bound values go through RunBound, everything else through Run. A failure gets at most one more
  // try.
  int Retried(const std::string &sql, const TagDbParams *params) {
    lastError.clear();
    std::string_view s = TrimBlanks(sql);
    if (debug == 1) Log(sql);
    auto Run = [&](std::string_view text) {
      return params ? RunBound(text, *params) : this->Run(text);
    };
    int r = Run(s);
    // Connection errors, shown by these words or an SQLSTATE of class 08, close the whole
    // connection and reconnect once before the retry.
    if (r < 0 && (Has("连接失败") || Has("Connect") || state_.rfind("08", 0) == 0)) {
      Log("重连step1...");
      Close();
      status = Connect();
      Log("重连.");
      if (status >= 0) r = Run(s);
    } else if (r < 0 && (Has("死锁") || Has("Lock") || state_ == "40001")) {
      r = Run(s);
    }
    if (r < 0 && debug != 2) {
      // In debug 1 the statement was already logged before it ran.
      if (debug != 1) Log(sql);
      Log(lastError);
    }
    return r;
  }
  bool Has(const char *word) const { return lastError.find(word) != std::string::npos; }

  // Reads only the first diagnostic record. Both fields are cleared first, so a handle with no
  // diagnostics leaves them empty rather than stale.
  void TakeError(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    state_.clear();
    lastError.clear();
    if (h && SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) {
      state_ = reinterpret_cast<char *>(state);
      lastError = reinterpret_cast<char *>(text);
    }
  }

  int Connect() {
    // env_ is kept when the steps below fail; Close frees it later.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return -2;
    // ODBC 3 behaviour has to be declared on the environment before a connection is allocated from
    // it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      dbc_ = nullptr;
      return -2;
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSec),
                      0);
    std::vector<SQLCHAR> in(connStr_.begin(), connStr_.end());
    in.push_back(0);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // SQL_DRIVER_NOPROMPT makes the driver fail instead of asking for missing connection details.
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, in.data(), SQL_NTS, out, sizeof out, &outLen,
                                    SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      TakeError(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = nullptr;
      return -1;
    }
    return 0;
  }

  // Frees the statement and returns kSqlError with a message or kSqlFailed without one. A driver
  // message containing "return a result set" is taken as success with 0.
  int Fail(SQLHSTMT st) {
    TakeError(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (lastError.find("return a result set") != std::string::npos) {
      lastError.clear();
      return 0;
    }
    return lastError.empty() ? kSqlFailed : kSqlError;
  }

  // Clears the last result and allocates a statement on the connection; 0, or the result a
  // statement gets when it cannot start.
  int NewStatement(SQLHSTMT &st) {
    result_.Clear();
    state_.clear();
    // SQLSTATE 08003 makes Retried treat a missing connection as a connection error and reconnect.
    if (!dbc_) {
      lastError = "Connect: not connected";
      state_ = "08003";
      return kSqlError;
    }
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
      TakeError(SQL_HANDLE_DBC, dbc_);
      return lastError.empty() ? kSqlFailed : kSqlError;
    }
    return 0;
  }

  int Run(std::string_view s) {
    SQLHSTMT st = nullptr;
    if (int rc = NewStatement(st); rc != 0) return rc;
    const TagStmtKind kind = Classify(s);
    SQLRETURN rc;
    std::vector<std::string> params;
    std::vector<SQLLEN> lengths;
    if (kind == TagStmtKind::kProcedure) {
      std::string name;
      if (!ParseCall(s, name, params)) {
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        lastError = "not a procedure call: " + std::string(s.substr(0, 64));
        return kSqlError;
      }
      // The parameters travel bound, never inside the statement text.
      std::string call = "{call " + name + "(";
      // Two parameters give "{call p(?,?)}".
      for (size_t i = 0; i < params.size(); ++i) call += i ? ",?" : "?";
      call += ")}";
      lengths.resize(params.size());
      for (size_t i = 0; i < params.size(); ++i) {
        lengths[i] = static_cast<SQLLEN>(params[i].size());
        // Each parameter is bound as VARCHAR input, with a column size of at least 1 so an empty
        // string still has a valid size. params and lengths stay alive until SQLExecDirect.
        SQLBindParameter(st, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                         SQL_VARCHAR, std::max<SQLULEN>(1, params[i].size()), 0, params[i].data(),
                         lengths[i], &lengths[i]);
      }
      rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS);
    } else {
      std::string text(s);
      rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(text.data()),
                         static_cast<SQLINTEGER>(text.size()));
    }
    // SQL_NO_DATA, which a change touching no rows can return, counts as success.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Fail(st);
    int result = 0;
    // Only change statements return their row count, and only when it is positive. Queries and
    // calls return 0.
    if (kind == TagStmtKind::kChange) {
      SQLLEN n = 0;
      if (SQL_SUCCEEDED(SQLRowCount(st, &n)) && n > 0) result = static_cast<int>(n);
    }
    if (!StoreRows(st)) return Fail(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return result;
  }

  // The statement prepared as written, its values bound with the driver's own binding.
  int RunBound(std::string_view s, const TagDbParams &params) {
    SQLHSTMT st = nullptr;
    if (int rc = NewStatement(st); rc != 0) return rc;
    std::string text(s);
    if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR *>(text.data()),
                                  static_cast<SQLINTEGER>(text.size()))))
      return Fail(st);
    SQLSMALLINT wanted = 0;
    if (!SQL_SUCCEEDED(SQLNumParams(st, &wanted))) return Fail(st);
    if (static_cast<size_t>(wanted) != params.size()) {
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      lastError = ParamCountError(static_cast<size_t>(wanted), params.size());
      return kParamMismatch;
    }
    // The driver reads the values at SQLExecute: they stay here until then.
    std::vector<SQLLEN> lengths(params.size());
    std::vector<SQLBIGINT> ints(params.size());
    std::vector<double> floats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const TagDbParam &p = params[i];
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc = SQL_SUCCESS;
      switch (p.kind) {
        case TagDbParam::kNull:
          // A NULL is given by its length indicator, with no buffer.
          lengths[i] = SQL_NULL_DATA;
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                                &lengths[i]);
          break;
        case TagDbParam::kInt:
          ints[i] = p.i;
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[i],
                                0, nullptr);
          break;
        case TagDbParam::kFloat:
          floats[i] = p.f;
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &floats[i],
                                0, nullptr);
          break;
        case TagDbParam::kText:
          lengths[i] = static_cast<SQLLEN>(p.text.size());
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                std::max<SQLULEN>(1, p.text.size()), 0,
                                const_cast<char *>(p.text.data()), lengths[i], &lengths[i]);
          break;
      }
      if (!SQL_SUCCEEDED(rc)) return Fail(st);
    }
    SQLRETURN rc = SQLExecute(st);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Fail(st);
    int result = 0;
    SQLLEN n = 0;
    // Like Run: the affected row count only for a change statement and only when it is positive.
    if (Classify(s) == TagStmtKind::kChange && SQL_SUCCEEDED(SQLRowCount(st, &n)) && n > 0)
      result = static_cast<int>(n);
    if (!StoreRows(st)) return Fail(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return result;
  }

  // Returns true without storing anything when the statement has no columns, and present then
  // stays false. Otherwise it returns true only when the fetches ended with SQL_NO_DATA.
  bool StoreRows(SQLHSTMT st) {
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(st, &cols)) || cols <= 0) return true;
    std::vector<SQLSMALLINT> types(cols);
    for (SQLSMALLINT c = 0; c < cols; ++c) {
      SQLCHAR name[256] = {0};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(st, c + 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
      result_.names.emplace_back(reinterpret_cast<char *>(name));
      const bool text = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR ||
                        type == SQL_WCHAR || type == SQL_WVARCHAR;
      // Text columns use their size as width, and other types three times their size: a numeric
      // column of size 10 gets 30. Both are capped at kMaxColumnWidth.
      result_.declared.push_back(
          static_cast<int>(std::min<SQLULEN>(text ? size : size * 3, kMaxColumnWidth)));
      types[c] = type;
    }
    const bool bitDigits = DbBitfieldIsDigit();
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      std::vector<std::string> row(cols);
      for (SQLSMALLINT c = 0; c < cols; ++c) {
        char buf[4096];
        SQLLEN got = 0;
        std::string &v = row[c];
        while (true) {
          // Reads in chunks. A chunk that does not finish the value holds 4095 bytes, as the
          // driver ends it with a zero, so a 10000-byte value arrives as 4095, 4095 and 1810, the
          // last with SQL_SUCCESS.
          SQLRETURN g = SQLGetData(st, c + 1, SQL_C_CHAR, buf, sizeof buf, &got);
          // A NULL or an error leaves what was read so far, an empty string for a NULL.
          if (g == SQL_NO_DATA || !SQL_SUCCEEDED(g) || got == SQL_NULL_DATA) break;
          size_t n = got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(sizeof buf)
                         ? sizeof buf - 1
                         : static_cast<size_t>(got);
          v.append(buf, n);
          if (g == SQL_SUCCESS) break;
        }
        // BIT values become "1"/"0" or "True"/"False" as DbBitfieldIsDigit chooses; any value
        // other than "1" is taken as false.
        if (types[c] == SQL_BIT && !v.empty())
          v = bitDigits ? (v == "1" ? "1" : "0") : (v == "1" ? "True" : "False");
      }
      result_.rows.push_back(std::move(row));
    }
    result_.present = true;
    return rc == SQL_NO_DATA;
  }

  std::string connStr_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  // SQLSTATE of the last diagnostic read, empty when there was none.
  std::string state_;
};

}  // namespace

// Only a1, the connection string, is used; the log is shared by all ODBC handles.
std::unique_ptr<TagDataSet> OpenOdbcData(const TagDbOpenArgs &a) {
  return std::make_unique<TagOdbcData>(a.a1);
}

}  // namespace zadiz::db
